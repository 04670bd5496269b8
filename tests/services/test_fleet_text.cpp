// What a station shows of its connection string, and what it sends of a text the server could
// not take as it stands.

#include <gtest/gtest.h>

#include "services/pg_connection.h"
#include "services/server_text.h"

namespace kestrel::test {
namespace {

TEST(FleetSecrets, EveryOptionLibpqKeepsSecretIsLeftOut)
{
    struct Case {
        const char* uri;
        const char* secret;  // nullptr: none
        const char* kept;    // a part that stays
    } cases[] = {
        {"postgresql://station:s3cret-pw@fleet.example/kestrel?sslmode=verify-full", "s3cret-pw", "sslmode=verify-full"},
        {"postgresql://station@fleet.example/kestrel?password=s3cret-pw", "s3cret-pw", "host=fleet.example"},
        {"postgresql://station@fleet.example/kestrel?sslkey=/etc/k.key&sslpassword=key-phrase-9", "key-phrase-9", "sslkey=/etc/k.key"},
        {"host=fleet.example user=station password='quoted pw' sslpassword=other-9 dbname=kestrel", "other-9", "dbname=kestrel"},
        {"host=fleet.example user=station password='quoted pw' dbname=kestrel", "quoted pw", "user=station"},
        {"postgresql://station@fleet.example/kestrel?sslmode=verify-full", nullptr, "sslmode=verify-full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const std::string strShown = RedactedConnection(c.uri);
        EXPECT_NE(strShown.find(c.kept), std::string::npos) << strShown;
        EXPECT_EQ(HoldsSecret(c.uri), c.secret != nullptr);
        if (c.secret != nullptr) {
            EXPECT_EQ(strShown.find(c.secret), std::string::npos) << strShown;
            EXPECT_EQ(strShown.find("password"), std::string::npos) << strShown;
        }
    }
    EXPECT_EQ(RedactedConnection("postgresql://station:pw@[fleet/x"), "(unreadable)");
}

// A secret given to libpq never shows in what the connection says, whichever option held it.
TEST(FleetSecrets, AConnectionThatFailsNamesNoSecret)
{
    const CPgInterrupt interrupt;
    for (const char* pszUri : {"postgresql://station@/kestrel?host=/nonexistent&sslpassword=phrase-42-x",
                               "postgresql://station:phrase-42-x@/kestrel?host=/nonexistent"}) {
        SCOPED_TRACE(pszUri);
        CPgConnection pg(interrupt);
        EXPECT_FALSE(pg.Connect(pszUri, PgClock::now() + std::chrono::seconds(10)));
        EXPECT_FALSE(pg.LastError().empty());
        EXPECT_EQ(pg.LastError().find("phrase-42-x"), std::string::npos) << pg.LastError();
    }
}

TEST(ServerText, OnlyTextTheServerCannotTakeIsEscapedAndNothingIsLost)
{
    struct Case {
        std::string text;
        std::string sent;
        bool escaped;
    } cases[] = {
        {"/srv/fw/PHONE.bin", "/srv/fw/PHONE.bin", false},
        {"C:\\fw\\폰.bin", "C:\\fw\\폰.bin", false},  // UTF-8 with backslashes goes as it is
        {"/fw/caf\xE9.bin", "/fw/caf\\xE9.bin", true},  // Latin-1
        {"/fw/\xE9\\x41", "/fw/\\xE9\\\\x41", true},   // a backslash in an escaped text is doubled
        {std::string("a\0b", 3), "a\\x00b", true},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80", true},      // a surrogate
        {"\xC0\xAF", "\\xC0\\xAF", true},               // an overlong '/'
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", true},  // past U+10FFFF
        {"한\xE2\x82", "한\\xE2\\x82", true},              // cut short
        {"\xF0\x9F\x93\xB1", "\xF0\x9F\x93\xB1", false},    // four bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        bool bEscaped = !c.escaped;
        EXPECT_EQ(ServerText(c.text, bEscaped), c.sent);
        EXPECT_EQ(bEscaped, c.escaped);
    }
}

}  // namespace
}  // namespace kestrel::test
