// The fleet's link as a line has it: a server tens of milliseconds away (a delaying proxy in
// front of a throwaway server), one that is away, one whose name does not resolve, a row it
// refuses, and a journal copied onto another machine.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include "services/fleet_batch.h"
#include "services/fleet_forwarder.h"
#include "services/fleet_server.h"
#include "services/machine_id.h"
#include "tests/image/test_files.h"
#include "tests/services/fleet_station.h"
#include "tests/support/delaying_proxy.h"
#include "tests/support/pg_server.h"

namespace kestrel::test {
namespace {

// Each test gets one server with a "fleet" database. TearDown clears any machine-id file a test
// chose, so the next test reads the default.
class FleetLink : public testing::Test {
protected:
    void SetUp() override { m_server.CreateDatabase("fleet"); }
    void TearDown() override { SetMachineIdFileForTests({}); }

    // The server's Unix socket, which the proxies forward to.
    std::string Socket() const { return m_server.Folder() + "/.s.PGSQL." + std::to_string(CPgServer::kPort); }
    // Through the proxy, by address or by the name given (which a test's resolver answers).
    static std::string ProxyUri(const CDelayingProxy& proxy, const std::string& strHost = "127.0.0.1")
    {
        // The admin role through the proxy. With sslmode and gssencmode disabled, libpq sends no
        // encryption requests through it.
        return "postgresql://" + std::string(CPgServer::kAdminRole) + "@" + strHost + ":" + std::to_string(proxy.Port()) +
               "/fleet?sslmode=disable&gssencmode=disable";
    }
    static PgClock::time_point Deadline() { return PgClock::now() + kGenerous; }
    // One text per row of the query, as the admin runs it.
    std::vector<std::string> ServerTexts(const std::string& strSql)
    {
        const CPgInterrupt interrupt;
        CPgConnection pg(interrupt);
        EXPECT_TRUE(pg.Connect(m_server.AdminUri("fleet"), Deadline())) << pg.LastError();
        const auto optResult = pg.Exec(strSql, {}, Deadline());
        EXPECT_TRUE(optResult.has_value()) << pg.LastError();
        std::vector<std::string> texts;
        // A SQL NULL comes back as the text "NULL", so it can be told apart from an empty string.
        for (int n = 0; optResult && n < optResult->Rows(); ++n) texts.push_back(optResult->Value(n, 0).value_or("NULL"));
        return texts;
    }
    void PrepareSchema()
    {
        const CPgInterrupt interrupt;
        CPgConnection pg(interrupt);
        ASSERT_TRUE(pg.Connect(m_server.AdminUri("fleet"), Deadline())) << pg.LastError();
        std::string strError;
        ASSERT_TRUE(PrepareFleetSchema(pg, Deadline(), strError)) << strError;
    }
    void Forward(const std::string& strUri, SNotices& notices, const std::string& strJournal)
    {
        // The forwarder sends what waits on its own after it is made. Close waits up to 20 s, so
        // the journal is sent before this returns.
        CFleetForwarder forwarder(strJournal, strUri, "line2-pc3", notices.Sink());
        forwarder.Close(20000);
    }

    CPgServer m_server;
    CTempDir m_dir;
};

// Rows with consecutive ids from nFirstId, all at revision 1 for the same station. Calls with
// ranges that do not overlap give rows the server counts separately.
std::vector<CJournal::SRevisedRow> Rows(int nFirstId, int nCount)
{
    std::vector<CJournal::SRevisedRow> rows;
    for (int nId = nFirstId; nId < nFirstId + nCount; ++nId) {
        CJournal::SRevisedRow revised;
        revised.nRevision = 1;
        revised.row.Set(JournalField::Id, int64_t{nId});
        revised.row.Set(JournalField::StationId, std::string("5a3c"));
        revised.row.Set(JournalField::StartedAt, std::string("2026-12-11T09:12:44.120Z"));
        revised.row.Set(JournalField::FrontEnd, std::string("station"));
        revised.row.Set(JournalField::Image, std::string("/srv/fw/PHONE.bin"));
        revised.row.Set(JournalField::Outcome, std::string("completed"));
        rows.push_back(std::move(revised));
    }
    return rows;
}

TEST_F(FleetLink, ABatchIsOneRoundTripWhateverItsRows)
{
    ASSERT_NO_FATAL_FAILURE(PrepareSchema());
    CDelayingProxy proxy(Socket(), std::chrono::milliseconds(10));
    const CPgInterrupt interrupt;
    CPgConnection pg(interrupt);
    ASSERT_TRUE(pg.Connect(ProxyUri(proxy), Deadline())) << pg.LastError();
    int nFirstId = 1;
    // Each batch starts where the last ended, ids 1, 2 to 11 and 12 to 2011, so the total on the
    // server is 2011.
    for (const int nRows : {1, 10, 2000}) {
        SCOPED_TRACE(nRows);
        const int nBefore = proxy.RoundTrips();
        std::string strError;
        ASSERT_TRUE(ForwardRows(pg, Rows(nFirstId, nRows), "line2-pc3", Deadline(), strError)) << strError;
        // Whatever the row count, a batch costs exactly one round trip through the proxy.
        EXPECT_EQ(proxy.RoundTrips() - nBefore, 1);
        nFirstId += nRows;
    }
    EXPECT_EQ(ServerTexts("SELECT count(*) FROM kestrel_runs"), std::vector<std::string>{"2011"});
}

// A constraint an administrator added refuses one run; a path that is not UTF-8 is taken
// escaped; the rest arrive, and the refused run waits aside until it is saved again.
TEST_F(FleetLink, ARefusedRowIsSetAsideAndTheRestArrive)
{
    ASSERT_NO_FATAL_FAILURE(PrepareSchema());
    // The constraint refuses any run on port 13, which only the row made with n == 7 has.
    m_server.Sql("ALTER TABLE kestrel_runs ADD CONSTRAINT slot_13_is_retired CHECK (port <> 13)", "fleet");
    CStationJournal station(m_dir.Folder());
    std::vector<CJournalRow> rows;
    for (int n = 0; n < 30; ++n) rows.push_back(station.Start(n == 7 ? 13 : 3));
    // The path holds a lone byte \xE9 that is not valid UTF-8, and a backslash. Saving it with End
    // gives the row a new revision.
    rows[12].Set(JournalField::Image, std::string("/fw/caf\xE9\\1.bin"));
    station.End(rows[12], "completed");

    SNotices notices;
    Forward(m_server.AdminUri("fleet"), notices, station.Path());
    EXPECT_EQ(ServerTexts("SELECT count(*) FROM kestrel_runs"), std::vector<std::string>{"29"});
    EXPECT_EQ(ServerTexts("SELECT image || ' ' || escaped_columns FROM kestrel_runs WHERE local_id = " + rows[12].Text(JournalField::Id)),
              std::vector<std::string>{"/fw/caf\\xE9\\\\1.bin image"});
    auto optForwarding = station.Journal().Forwarding();
    ASSERT_TRUE(optForwarding.has_value());
    EXPECT_EQ(optForwarding->nWaiting, 0);
    ASSERT_EQ(optForwarding->setAside.size(), 1u);
    // The row set aside is the port-13 row, and its error names the constraint that refused it.
    EXPECT_EQ(optForwarding->setAside[0].nId, *rows[7].Number(JournalField::Id));
    EXPECT_NE(optForwarding->setAside[0].strError.find("slot_13_is_retired"), std::string::npos) << optForwarding->setAside[0].strError;
    const std::string strNotices = notices.All();
    EXPECT_NE(strNotices.find("set aside"), std::string::npos) << strNotices;

    // Nothing new: the run set aside is not tried again.
    Forward(m_server.AdminUri("fleet"), notices, station.Path());
    // With nothing newly saved, the run set aside stays aside and is not sent again.
    EXPECT_EQ(station.Journal().Forwarding()->setAside.size(), 1u);
    // A later revision goes.
    rows[7].Set(JournalField::Port, int64_t{14});
    station.End(rows[7], "completed");
    Forward(m_server.AdminUri("fleet"), notices, station.Path());
    EXPECT_EQ(ServerTexts("SELECT count(*) FROM kestrel_runs"), std::vector<std::string>{"30"});
    optForwarding = station.Journal().Forwarding();
    EXPECT_TRUE(optForwarding->setAside.empty());
    EXPECT_EQ(optForwarding->nWaiting, 0);
}

TEST_F(FleetLink, AServerAwayIsTriedOncePerBackOffWhateverIsSaved)
{
    // The proxy points at a socket path no server listens on, so every attempt fails, with no
    // added delay.
    CDelayingProxy proxy(m_dir.Path("no-server-here"), std::chrono::milliseconds(0));
    CStationJournal station(m_dir.Folder());
    SNotices notices;
    const auto started = std::chrono::steady_clock::now();
    CFleetForwarder forwarder(station.Path(), ProxyUri(proxy), "line2-pc3", notices.Sink());
    // 2.5 s of runs saved every 25 ms: attempts at 0 s and 1 s; the next is due at 3 s.
    while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(2500)) {
        station.Start(3);
        forwarder.Wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Zero: the close does not wait, so no attempt is made past 2.5 s.
    forwarder.Close(0);
    EXPECT_GE(proxy.Connections(), 2);
    // Exactly two connections: the hundred or so wakes in between do not bring an attempt forward
    // of the back-off.
    EXPECT_LE(proxy.Connections(), 2) << notices.All() << station.Journal().Forwarding()->strError;
}

TEST_F(FleetLink, ANameIsLookedUpWithinTheAttemptsTime)
{
    ASSERT_NO_FATAL_FAILURE(PrepareSchema());
    CDelayingProxy proxy(Socket(), std::chrono::milliseconds(5));
    struct Case {
        const char* name;
        bool bAnswers;
    } cases[] = {{"a slow name server", true}, {"a name server that never answers", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        CStationJournal station(dir.Folder());
        station.Start(3);
        // The promise is shared with the resolver, so it stays alive even when the resolver is
        // still waiting after the forwarder is gone.
        auto pRelease = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = pRelease->get_future().share();
        auto pAsked = std::make_shared<std::atomic<bool>>(false);
        const HostResolver resolver = [bAnswers = c.bAnswers, released, pAsked](const std::string& strHost, std::string&) {
            *pAsked = true;
            EXPECT_EQ(strHost, "fleet.line2.example");
            // The answering resolver returns within 300 ms. The other waits until the case's end
            // releases it, which is past the forwarder's close.
            if (bAnswers) released.wait_for(std::chrono::milliseconds(300));
            else released.wait();
            return std::vector<std::string>{"127.0.0.1"};
        };
        {
            CFleetForwarder forwarder(station.Path(), ProxyUri(proxy, "fleet.line2.example"), "line2-pc3", nullptr, resolver);
            // The lookup must have begun before the test measures the close.
            ASSERT_TRUE(WaitFor([&] { return pAsked->load(); }));
            if (c.bAnswers) {
                ASSERT_TRUE(WaitFor([&] { return station.Waiting() == 0; }));
            }
            const auto closing = std::chrono::steady_clock::now();
            forwarder.Close(200);
            // Not a measure of speed: a close that waited for the name server would never end.
            EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(5));
        }
        if (!c.bAnswers) {
            // The run was never sent, and the error says the name was not looked up in time.
            EXPECT_EQ(station.Waiting(), 1);
            const std::string strError = station.Journal().Forwarding()->strError;
            EXPECT_NE(strError.find("fleet.line2.example\" was not looked up in time"), std::string::npos) << strError;
        }
        // Releases a resolver still waiting, so its thread can end before the next case.
        pRelease->set_value();
    }
}

TEST_F(FleetLink, AJournalCopiedOntoAnotherMachineForwardsUnderANewIdentity)
{
    const auto onMachine = [&](const std::string& strId) {
        const std::string strPath = m_dir.Path("machine-id-" + strId);
        // Writes a machine-id file holding the given id and makes it the one the journal reads.
        std::ofstream(strPath) << strId << "\n";
        SetMachineIdFileForTests(strPath);
    };
    onMachine("0f3a");
    std::string strFirst, strSecond;
    CJournalRow made;
    {
        CStationJournal station(m_dir.Folder());
        strFirst = station.Journal().StationId();
        // A journal opened for the first time reports no identity change.
        EXPECT_TRUE(station.Journal().IdentityChange().empty()) << "a journal's first machine is its own";
        made = station.Start(3);
    }
    {
        CStationJournal station(m_dir.Folder());
        EXPECT_EQ(station.Journal().StationId(), strFirst) << "still on its machine";
    }
    onMachine("77c1");
    {
        CStationJournal station(m_dir.Folder());
        strSecond = station.Journal().StationId();
        EXPECT_NE(strSecond, strFirst);
        EXPECT_NE(station.Journal().IdentityChange().find(strSecond), std::string::npos) << station.Journal().IdentityChange();
        station.Start(4);
        // The row made on the first machine is ended on the second one.
        station.End(made, "completed");
    }
    SNotices notices;
    Forward(m_server.AdminUri("fleet"), notices, m_dir.Path("journal.sqlite"));
    // Each row is sent under the station id it was made under. The first row keeps strFirst though
    // it ended on the second machine; the row made there carries strSecond.
    EXPECT_EQ(ServerTexts("SELECT station_id || ' ' || port FROM kestrel_runs ORDER BY local_id"),
              (std::vector<std::string>{strFirst + " 3", strSecond + " 4"}));
}

}  // namespace
}  // namespace kestrel::test
