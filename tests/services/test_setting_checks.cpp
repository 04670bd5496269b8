// Stored settings as the front ends read them: a text that cannot be used gives the default
// and one line naming the setting, the text and what is used instead.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>

#include "services/setting_checks.h"

namespace kestrel {
namespace {

// A lookup over a fixed map. An unknown name reads as an empty string, so an absent setting and an
// empty one look the same to the checks.
SettingLookup LookupOf(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](const std::string& strName) {
        const auto it = values.find(strName);
        return it == values.end() ? std::string() : it->second;
    };
}

// Empty text gives the default index 1 with no note, and only "0" and "1" are taken. Partial
// numbers, negatives, overflow and text with control bytes all fall back to 1 with a note.
TEST(SettingChecks, ANumberOutOfItsRangeGivesTheDefaultAndSaysSo)
{
    struct Case {
        const char* pszBaud;
        int32_t nIndex;
        const char* pszNote;  // "" for none
    } cases[] = {
        {"", 1, ""},
        {"0", 0, ""},
        {"1", 1, ""},
        {"abc", 1, "The setting BAUD is \"abc\", not 0 (57600) or 1 (115200): 1 (115200) is used."},
        {"2", 1, "The setting BAUD is \"2\", not 0 (57600) or 1 (115200): 1 (115200) is used."},
        {"-1", 1, "The setting BAUD is \"-1\", not 0 (57600) or 1 (115200): 1 (115200) is used."},
        {"0x", 1, "The setting BAUD is \"0x\", not 0 (57600) or 1 (115200): 1 (115200) is used."},
        {"99999999999", 1, "The setting BAUD is \"99999999999\", not 0 (57600) or 1 (115200): 1 (115200) is used."},
        {"1\x7F\x01", 1, "The setting BAUD is \"1\\x7F\\x01\", not 0 (57600) or 1 (115200): 1 (115200) is used."},
    };
    // Control bytes are echoed in the note as \x escapes, so the note stays on one printable line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszBaud);
        const SCheckedSetting<int32_t> baud = CheckBaudSetting(LookupOf({{"BAUD", c.pszBaud}}));
        EXPECT_EQ(baud.value, c.nIndex);
        EXPECT_EQ(baud.strNote, c.pszNote);
    }
}

// Each checker takes the name and default from the caller. The note quotes the name exactly as it
// was looked up, including any "station/" prefix.
TEST(SettingChecks, EachKindNamesItsSettingAndTheValueUsed)
{
    const SettingLookup settings = LookupOf({{"DLOAD_TYPE", "99"},
                                             {"station/DLOAD_TYPE", "6"},
                                             {"station/ANSWER_YES", "maybe"},
                                             {"station/START_ON_ARRIVAL", "1"},
                                             {"station/FONT_ADDRESS", "12345678Z"},
                                             {"FONT_OK", "0x8000"}});
    // "99" lies outside 0 to 6, so the default 0 is used. "6" is the upper bound and is accepted
    // with no note.
    const auto type = CheckDownloadTypeSetting(settings, "DLOAD_TYPE", 0);
    EXPECT_EQ(type.value, 0);
    EXPECT_EQ(type.strNote, "The setting DLOAD_TYPE is \"99\", not a download type from 0 to 6: 0 (NORMAL) is used.");
    EXPECT_EQ(CheckDownloadTypeSetting(settings, "station/DLOAD_TYPE", 0).value, 6);
    EXPECT_TRUE(CheckDownloadTypeSetting(settings, "station/DLOAD_TYPE", 0).strNote.empty());

    // "maybe" falls back to the default true with a note. "1" reads as true, and an unset name
    // gives its default false with no note.
    const auto answer = CheckFlagSetting(settings, "station/ANSWER_YES", true);
    EXPECT_TRUE(answer.value);
    EXPECT_EQ(answer.strNote, "The setting station/ANSWER_YES is \"maybe\", not 0 or 1: 1 is used.");
    EXPECT_TRUE(CheckFlagSetting(settings, "station/START_ON_ARRIVAL", false).value);
    EXPECT_FALSE(CheckFlagSetting(settings, "UNSET", false).value);

    // The 'Z' breaks the hex form, so the note prints the default as lowercase hex without a
    // prefix. "0x8000" is accepted, so a 0x prefix is allowed.
    const auto address = CheckFontAddressSetting(settings, "station/FONT_ADDRESS", 0xE00000);
    EXPECT_EQ(address.value, 0xE00000u);
    EXPECT_EQ(address.strNote,
              "The setting station/FONT_ADDRESS is \"12345678Z\", not 1 to 8 hexadecimal digits: e00000 is used.");
    EXPECT_EQ(CheckFontAddressSetting(settings, "FONT_OK", 0xE00000).value, 0x8000u);
}

// An empty path means no image and no note. An existing file is used unchanged. A missing path and
// a directory both give no image, with notes that tell the two apart.
TEST(SettingChecks, AnImageThatCannotBeReadIsNotUsed)
{
    QTemporaryDir dir;
    const std::string strDir = dir.path().toStdString();
    const std::string strImage = strDir + "/PHONE.bin";
    // A few bytes are enough for the file to exist and be readable.
    std::ofstream(strImage) << "image";
    struct Case {
        std::string strPath;
        std::string strUsed;
        std::string strNote;
    } cases[] = {
        {"", "", ""},
        {strImage, strImage, ""},
        {strDir + "/GONE.bin", "", "The setting IMG names " + strDir + "/GONE.bin, which is not there: no image is used."},
        {strDir, "", "The setting IMG names " + strDir + ", which is no file that can be read: no image is used."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strPath);
        const SCheckedSetting<std::string> image = CheckImagePathSetting(LookupOf({{"IMG", c.strPath}}), "IMG");
        EXPECT_EQ(image.value, c.strUsed);
        EXPECT_EQ(image.strNote, c.strNote);
    }
}

}  // namespace
}  // namespace kestrel
