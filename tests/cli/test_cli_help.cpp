// kestrel-cli's help, version and usage errors as a newcomer meets them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/child_process.h"

namespace kestrel {
namespace {

// RunCli starts the CLI with no launcher and gives it 5000 to finish, where the history helpers
// give 20000.
test::ChildResult RunCli(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {KESTREL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::CChildProcess(argv).Finish(5000);
}

// Every case must exit 0 with empty standard error and contain each listed text somewhere on
// standard output. Cases also check that -h works like --help, even after global options such as
// --port 3.
TEST(CliHelp, EveryLevelPrintsItsHelpOnStandardOutput)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> says;
    } cases[] = {
        {{"--help"}, {"Usage: kestrel-cli [OPTIONS] COMMAND", "--port", "--baud", "--json", "station", "todm", "list the serial ports", "Exit codes"}},
        {{"-h"}, {"Usage: kestrel-cli [OPTIONS] COMMAND"}},
        {{"flash", "--help"}, {"Usage: kestrel-cli flash [OPTIONS] IMAGE", "--type NAME|0-6", "--font-address HEX", "--yes"}},
        {{"--port", "3", "station", "-h"}, {"Usage: kestrel-cli station [OPTIONS] IMAGE", "--count N"}},
        {{"info", "--help"}, {"Usage: kestrel-cli info [OPTIONS] IMAGE"}},
        {{"compare", "--help"}, {"Usage: kestrel-cli compare [OPTIONS] NEW OLD"}},
        {{"request", "--help"}, {"Usage: kestrel-cli request [OPTIONS] REQUEST", "erase START LENGTH"}},
        {{"todm", "--help"}, {"Usage: kestrel-cli todm"}},
        {{"ports", "--help"}, {"Usage: kestrel-cli ports", "--json"}},
        {{"history", "--help"}, {"Usage: kestrel-cli history [OPTIONS] [COMMAND]", "--limit N", "--port N|COMn|PATH|usb:ID_PATH|SLOTn",
                                  "--since DATE", "--outcome O", "--csv FILE", "show", "--json goes before or after"}},
        {{"history", "show", "-h"}, {"Usage: kestrel-cli history show [OPTIONS] ID"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = RunCli(c.args);
        EXPECT_EQ(r.nExitCode, 0);
        EXPECT_EQ(r.strErr, "");
        for (const char* text : c.says) EXPECT_NE(r.strOut.find(text), std::string::npos) << text << "\n" << r.strOut;
    }
}

TEST(CliHelp, VersionIsTheProjectVersion)
{
    const auto r = RunCli({"--version"});
    EXPECT_EQ(r.nExitCode, 0);
    // rfind(text, 0) == 0 is a starts-with test: the version line must begin with the name and the
    // project version.
    EXPECT_EQ(r.strOut.rfind(std::string("kestrel-cli ") + KESTREL_PROJECT_VERSION, 0), 0u) << r.strOut;
    // The only newline must be the last character, so the output is exactly one line.
    EXPECT_EQ(r.strOut.find('\n'), r.strOut.size() - 1) << r.strOut;
}

// A usage error is one line of reason on standard error, then where help is.
TEST(CliHelp, UsageErrorsGiveAReasonAndPointAtHelp)
{
    // reason must appear in the first line of standard error, and hint must begin the text right
    // after it.
    struct Case {
        std::vector<std::string> args;
        const char* reason;
        const char* hint;
    } cases[] = {
        {{}, "kestrel-cli: a command is missing", "Try 'kestrel-cli --help'"},
        {{"todm", "--bogus"}, "--bogus", "Try 'kestrel-cli todm --help'"},
        {{"flash"}, "IMAGE is required", "Try 'kestrel-cli flash --help'"},
        {{"flash", "x.bin", "--type", "9"}, "--type takes a type name", "Try 'kestrel-cli flash --help'"},
        {{"station", "x.bin", "--count", "0"}, "--count takes a number", "Try 'kestrel-cli station --help'"},
        {{"--port", "3", "--port", "4", "todm"}, "todm takes one port.", "Try 'kestrel-cli todm --help'"},
        {{"todm", "now"}, "now", "Try 'kestrel-cli todm --help'"},
        // An unset variable in a script is an empty word, never the default port or no file.
        {{"--port", "", "flash", "x.bin"}, "--port is empty", "Try 'kestrel-cli flash --help'"},
        {{"--port", " ", "--port", "3", "flash", "x.bin"}, "--port is empty", "Try 'kestrel-cli flash --help'"},
        {{"flash", ""}, "IMAGE is empty", "Try 'kestrel-cli flash --help'"},
        {{"flash", "x.bin", "--old", ""}, "--old is empty", "Try 'kestrel-cli flash --help'"},
        {{"flash", "x.bin", "--type", ""}, "--type takes a type name", "Try 'kestrel-cli flash --help'"},
        {{"history", "--since", "2026-12-10T99:99"}, "such as 2026-12-10,", "Try 'kestrel-cli history --help'"},
        {{"history", "--bogus"}, "--bogus", "Try 'kestrel-cli history --help'"},
        // A speed is a mistake whichever command it goes with, one that opens no port too.
        {{"--baud", "9600", "info", "x.bin"}, "--baud takes 57600 or 115200.", "Try 'kestrel-cli info --help'"},
        {{"info", "x.bin", "--baud", "9600"}, "--baud takes 57600 or 115200.", "Try 'kestrel-cli info --help'"},
        // Known from the command line alone, before the image is read.
        {{"flash", "x.bin", "--type", "COMPARE(EMERGENCY)"}, "give it with --old OLD", "Try 'kestrel-cli flash --help'"},
        {{"station", "x.bin", "--type", "6"}, "give it with --old OLD", "Try 'kestrel-cli station --help'"},
        // Before the command --port is a port to open; history opens none.
        {{"--port", "3", "history"}, "history takes --port after its name", "Try 'kestrel-cli history --help'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = RunCli(c.args);
        // Every usage error exits with 2 and writes nothing to standard output.
        EXPECT_EQ(r.nExitCode, 2);
        EXPECT_EQ(r.strOut, "");
        const std::size_t firstLineEnd = r.strErr.find('\n');
        // ASSERT stops the case when there is no newline, so the substr calls below never see
        // npos.
        ASSERT_NE(firstLineEnd, std::string::npos) << r.strErr;
        EXPECT_NE(r.strErr.substr(0, firstLineEnd).find(c.reason), std::string::npos) << r.strErr;
        // The hint must start the second line, not merely appear somewhere later in standard
        // error.
        EXPECT_EQ(r.strErr.substr(firstLineEnd + 1).rfind(c.hint, 0), 0u) << r.strErr;
    }
}

// The settings file has an unclosed section header. The CLI must name the file exactly once and
// leave its bytes unchanged.
TEST(CliSettings, ASettingsFileThatCannotBeReadIsNamedOnceAndKept)
{
    // mkdtemp rewrites the six X's in place, so dir must be a writable array.
    char dir[] = "/tmp/kestrel-cli-settings-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = std::string(dir) + "/NORVALE";
    const std::string file = folder + "/TIDEWELL.ini";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string content = "[General\nPORT=4\n";
    FILE* pFile = std::fopen(file.c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    std::fputs(content.c_str(), pFile);
    std::fclose(pFile);
    // The file sits at NORVALE/TIDEWELL.ini under this folder, where the test expects the child to
    // look through XDG_CONFIG_HOME.
    setenv("XDG_CONFIG_HOME", dir, 1);

    // The port path does not exist; the test expects exit code 4, with the settings message
    // written before that.
    const auto r = RunCli({"--port", "/dev/kestrel-absent", "request", "start"});
    EXPECT_EQ(r.nExitCode, 4);
    const std::string said = "The settings file " + file + " cannot be read as settings";
    const std::size_t at = r.strErr.find(said);
    EXPECT_NE(at, std::string::npos) << r.strErr;
    // Searching again from at + 1 finds any second copy of the message.
    EXPECT_EQ(r.strErr.find(said, at + 1), std::string::npos) << r.strErr;
    // The 64-byte buffer is larger than the 16-byte content, so one fread gets it all, and the
    // string is cut to the count fread returns.
    char kept[64] = {};
    pFile = std::fopen(file.c_str(), "r");
    ASSERT_NE(pFile, nullptr);
    EXPECT_EQ(std::string(kept, std::fread(kept, 1, sizeof kept, pFile)), content);
    std::fclose(pFile);
    std::filesystem::remove_all(dir);
}

// Settings out of range are named once each, with the default that is used instead.
TEST(CliSettings, SettingsOutOfRangeAreNamedOnceWithTheDefaultUsed)
{
    char dir[] = "/tmp/kestrel-cli-settings-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = std::string(dir) + "/NORVALE";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    FILE* pFile = std::fopen((folder + "/TIDEWELL.ini").c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    // Both values are out of range: BAUD is not a number, and 99 is above the download types 0 to
    // 6.
    std::fputs("[General]\nBAUD=abc\nDLOAD_TYPE=99\n", pFile);
    std::fclose(pFile);
    const std::string image = std::string(dir) + "/PHONE.bin";
    pFile = std::fopen(image.c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    // The image is 4096 bytes of 'Z', enough for flash to get past reading IMAGE.
    std::fputs(std::string(4096, 'Z').c_str(), pFile);
    std::fclose(pFile);
    setenv("XDG_CONFIG_HOME", dir, 1);

    const auto r = RunCli({"--port", "/dev/kestrel-absent", "flash", image});
    // Each message names the bad value, the allowed range and the default used in its place, and
    // must appear exactly once.
    for (const std::string said : {"The setting BAUD is \"abc\", not 0 (57600) or 1 (115200): 1 (115200) is used.",
                                   "The setting DLOAD_TYPE is \"99\", not a download type from 0 to 6: 0 (NORMAL) is used."}) {
        const std::size_t at = r.strErr.find(said);
        EXPECT_NE(at, std::string::npos) << r.strErr;
        EXPECT_EQ(r.strErr.find(said, at + 1), std::string::npos) << r.strErr;
    }
    // Given on the command line, the settings are not read, and not named.
    const auto given = RunCli({"--port", "/dev/kestrel-absent", "--baud", "57600", "flash", image, "--type", "NORMAL"});
    // With --baud and --type given, no message starting "The setting" may appear at all.
    EXPECT_EQ(given.strErr.find("The setting"), std::string::npos) << given.strErr;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrel
