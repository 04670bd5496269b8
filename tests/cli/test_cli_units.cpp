/*
 * Tests the CLI's helpers directly, without starting the program: the JSON object writer, escaping
 * for the terminal, clipping and aligning text by display columns, fitting status lines to a
 * pseudo-terminal's width, reading --since as an instant in UTC, and resolving ports from
 * arguments, settings and the environment. Tests that change the C locale save its name first and
 * restore it afterwards. The port tests unset the KESTREL_COM variables they use and supply
 * settings through SettingLookup callables, mostly built by LookupIn from a map.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "aligned_columns.h"
#include "cli_output.h"
#include "display_columns.h"
#include "history_since.h"
#include "json_writer.h"
#include "services/port_options.h"
#include "terminal_text.h"
#include "tests/support/pty_pair.h"

namespace kestrel {
namespace {

TEST(JsonObject, EscapesControlsAndReplacesInvalidUtf8)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"({"text":"plain"})"},
        {"a\"b\\c", R"({"text":"a\"b\\c"})"},
        {"\nline\r\t", R"({"text":"\nline\r\t"})"},
        {std::string("\x01", 1), R"({"text":"\u0001"})"},
        {"한글", "{\"text\":\"한글\"}"},
        {"\xFF", "{\"text\":\"\xEF\xBF\xBD\"}"},
        {"a\xED\xA0\x80" "b", "{\"text\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\"}"},  // a surrogate is not UTF-8
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CJsonObject().Add("text", in).Str(), out);
}

TEST(JsonObject, KeepsTheKeysInOrderAndNumbersFreeOfTheLocale)
{
    // Qt takes the locale from the environment: a German one writes decimal commas.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // The German locale checks that the number 2.497 still gets a decimal point. The test stops
    // here if that locale cannot be set.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup.sh makes this locale";
    const std::string json = CJsonObject()
                                 .Add("event", "unit")
                                 .Add("seconds", 2.497)
                                 .Add("count", 3)
                                 .Add("list", std::vector<std::string>{"a", "b"})
                                 .AddNull("none")
                                 .Add("ok", true)
                                 .Str();
    // The saved name puts back the locale the test started with, so later tests do not run with
    // decimal commas.
    std::setlocale(LC_ALL, before.c_str());
    // Keys keep the order they were added in, integers get no fraction, and AddNull writes a bare
    // null.
    EXPECT_EQ(json, R"({"event":"unit","seconds":2.497,"count":3,"list":["a","b"],"none":null,"ok":true})");
}

// What a device or a setting says must not steer the terminal it is shown on.
TEST(TerminalSafe, EscapesControlAndFormatCharactersAndKeepsTheRest)
{
    const std::pair<std::string, std::string> cases[] = {
        {"R58M123ABC", "R58M123ABC"},
        {"", ""},
        {"Hub \xC3\x84 port 3", "Hub \xC3\x84 port 3"},
        // udev's own escapes in a by-id link's name stay as the name has them.
        {"/dev/serial/by-id/usb-Foo\\x20Bar-if00", "/dev/serial/by-id/usb-Foo\\x20Bar-if00"},
        {"R58\x1b[2JA", "R58\\x1b[2JA"},
        {"\t\n\r\x7F", "\\x09\\x0a\\x0d\\x7f"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\xC2\x9B" "31m", "\\x9b31m"},              // the one-character CSI of C1
        {"abc\xE2\x80\xAE" "fed", "abc\\u202efed"},  // a right-to-left override
        {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(TerminalSafe(in), out) << testing::PrintToString(in);
}

TEST(ClipToColumns, WideCharactersTakeTwoColumnsAndNoneStraddlesTheEdge)
{
    // As a factory script often runs it: no UTF-8 locale of its own.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // Under the C locale the widths must still hold: 중 takes two columns, so "Programming 중" needs
    // 14 columns, and at 13 the character is dropped whole rather than cut.
    std::setlocale(LC_ALL, "C");
    struct Case {
        std::string text;
        int columns;
        std::string kept;
    } cases[] = {
        {"Flash", 9, "Flash"},
        {"Flash", 5, "Flash"},
        {"Flash", 3, "Fla"},
        {"Flash", 0, ""},
        {"", 4, ""},
        {"Programming 중", 14, "Programming 중"},
        {"Programming 중", 13, "Programming "},  // 중 would straddle the edge
        {"한국어", 5, "한국"},
        {"한국어", 1, ""},
        {"\xEF\xBC\xA1\xEF\xBC\xA2", 3, "\xEF\xBC\xA1"},       // fullwidth Latin letters
        {"\xF0\x9F\x98\x80!", 2, "\xF0\x9F\x98\x80"},           // a four-byte wide character
        {"e\xCC\x81x", 1, "e\xCC\x81"},                        // a combining accent stays with its letter
        {"\xE2\x88\x9A ok", 2, "\xE2\x88\x9A "},                 // the check mark is narrow
        {"a\xFF" "bc", 2, "a\xFF"},                            // a byte that is not UTF-8 takes one column
        {"ab\xED\x95", 3, "ab\xED"},                          // so does each byte of a cut-off sequence
    };
    // A combining accent adds no column and stays with its letter. A byte that is not UTF-8,
    // including each byte of a cut-off sequence, counts as one column.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " in " + std::to_string(c.columns));
        EXPECT_EQ(ClipToColumns(c.text, c.columns), c.kept);
    }
    std::setlocale(LC_ALL, before.c_str());
}

// The width is read from the terminal at every redraw: one resized meanwhile is followed.
TEST(AlignedColumns, ColumnsLineUpOnTheTerminalWithWideCharactersToo)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    // Columns are padded by display width to the widest cell plus two spaces. In the first column
    // bench-22 is the widest at 8, so each cell is padded to 10: 한국-1 is 6 columns wide and gets
    // four spaces. The last column and the short row "x" get no trailing padding.
    EXPECT_EQ(AlignedColumns({{"Station", "Slot", "Units"}, {"한국-1", "COM3", "12"}, {"bench-22", "/dev/ttyACM0", "7"}, {"x"}}),
              "Station   Slot          Units\n"
              "한국-1    COM3          12\n"
              "bench-22  /dev/ttyACM0  7\n"
              "x\n");
    std::setlocale(LC_ALL, before.c_str());
}

TEST(CliOutput, StatusLinesFitTheTerminalAsItIsNow)
{
    // The pseudo-terminal's slave side becomes the error stream of CCliOutput. The width is set on
    // the master with TIOCSWINSZ, and FitToTerminal reads it again on each call.
    test::CPtyPair terminal;
    ASSERT_TRUE(terminal.Ok());
    const int slave = open(terminal.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    std::FILE* err = fdopen(slave, "w");
    ASSERT_NE(err, nullptr);
    const CCliOutput out(stdout, err, false);
    const std::string line = "COM3   Flash Programming 중";
    struct Case {
        unsigned short columns;  // 0: the terminal does not tell
        std::string shown;
    } cases[] = {{80, line}, {27, line}, {26, "COM3   Flash Programming "}, {10, "COM3   Fla"}, {0, line}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        // The winsize fields are rows, columns and two pixel sizes: 24 rows, the case's columns
        // and no pixels.
        const winsize size{24, c.columns, 0, 0};
        ASSERT_EQ(ioctl(terminal.Master(), TIOCSWINSZ, &size), 0);
        EXPECT_EQ(out.FitToTerminal(line), c.shown);
    }
    // fclose on the stream from fdopen also closes the slave descriptor opened above.
    std::fclose(err);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // A temporary file is no terminal and has no width to read, so the line is never clipped.
    EXPECT_EQ(CCliOutput(stdout, file, false).FitToTerminal(line), line) << "not a terminal";
    std::fclose(file);
}

// Settings read from a table, as the store would give them.
SettingLookup LookupIn(const std::map<std::string, std::string>& settings)
{
    // The lambda captures the map by reference, so the lookup must not outlive it. A name missing
    // from the map gives an empty string.
    return [&settings](const std::string& name) {
        const auto it = settings.find(name);
        return it == settings.end() ? std::string() : it->second;
    };
}

// --since is read as the instant it names, in the form the journal writes, whatever TZ says.
TEST(HistorySince, TakesStrictIso8601AndGivesTheInstantInUtc)
{
    // A fraction rounds up to the next millisecond: .1231 becomes .124, and 23:59:59.9999 carries
    // into the next day. An offset is subtracted, so 17:30+09:00 becomes 08:30Z, and -00:00 counts
    // as UTC. Offsets may cross a year's end in either direction.
    const std::pair<const char*, const char*> taken[] = {
        {"2026-12-10", "2026-12-10T00:00:00.000Z"},
        {"2026-12-10T08:30", "2026-12-10T08:30:00.000Z"},
        {"2026-12-10T08:30:01", "2026-12-10T08:30:01.000Z"},
        {"2026-12-10T08:30:01.5", "2026-12-10T08:30:01.500Z"},
        {"2026-12-10T08:30:01.123Z", "2026-12-10T08:30:01.123Z"},
        // A run at .123 started before .1231: the fraction rounds up, never down.
        {"2026-12-10T08:30:01.1231", "2026-12-10T08:30:01.124Z"},
        {"2026-12-10T23:59:59.9999", "2026-12-11T00:00:00.000Z"},
        {"2026-12-10T08:30:01.000000000", "2026-12-10T08:30:01.000Z"},
        {"2026-12-10T17:30+09:00", "2026-12-10T08:30:00.000Z"},
        {"2026-12-10T03:30-05:00", "2026-12-10T08:30:00.000Z"},
        {"2026-12-10T08:30-00:00", "2026-12-10T08:30:00.000Z"},
        {"2026-01-01T05:00+09:30", "2025-12-31T19:30:00.000Z"},
        {"2026-12-31T20:00-04:00", "2027-01-01T00:00:00.000Z"},
        {"2024-02-29", "2024-02-29T00:00:00.000Z"},
        {"0000-01-01T00:00Z", "0000-01-01T00:00:00.000Z"},
    };
    for (const auto& [pszIn, pszOut] : taken) EXPECT_EQ(SinceUtc(pszIn), std::optional<std::string>(pszOut)) << pszIn;

    // These are refused: wrong separators, lowercase t or z, a comma fraction, more than nine
    // fraction digits, offsets without a colon or out of range, missing or out-of-range fields,
    // invalid dates, surrounding spaces, a leading sign, fullwidth digits, and offsets that would
    // move the instant outside years 0000 to 9999.
    const char* const refused[] = {
        "", "yesterday", "2026-12-10garbage", "2026-12-10 ", " 2026-12-10", "2026-13-01", "2026-00-10", "2026-02-30",
        "2025-02-29", "2026-12-32", "26-12-10", "2026-1-10", "20261210", "2026-12-10T", "2026-12-10T08", "2026-12-10T99:99",
        "2026-12-10T24:00", "2026-12-10T08:60", "2026-12-10T08:30:60", "2026-12-10T8:30", "2026-12-10 08:30",
        "2026-12-10t08:30", "2026-12-10T08:30z", "2026-12-10T08:30:01.", "2026-12-10T08:30:01.1234567891",
        "2026-12-10T08:30:01,5", "2026-12-10T08:30.5", "2026-12-10T08:30+0900", "2026-12-10T08:30+09",
        "2026-12-10T08:30+24:00", "2026-12-10T08:30+09:60", "2026-12-10T08:30Z+09:00", "2026-12-10T08:30+09:00Z",
        "2026-12-10Z", "0000-01-01T00:00+00:01", "9999-12-31T23:59-00:01", "+2026-12-10", "２０２６-12-10",
    };
    for (const char* pszIn : refused) EXPECT_EQ(SinceUtc(pszIn), std::nullopt) << pszIn;
}

TEST(PortOptions, CommandLineSettingsAndDefaults)
{
    // Without KESTREL_COM3 in the environment, COM3 resolves to /dev/ttyACM0 from the fixed map.
    unsetenv("KESTREL_COM3");
    // The BAUD setting of 1 does not become the rate: the case that uses these settings with no
    // --baud still expects 115200.
    const auto settings = [](const std::string& name) -> std::string {
        if (name == "PORT") return "12";
        if (name == "BAUD") return "1";
        return {};
    };
    struct Case {
        std::string port, baud;
        SettingLookup lookup;
        bool ok;
        int n;
        std::string device;
        uint32_t rate;
    } cases[] = {
        {"", "", nullptr, true, 1, "/dev/ttyS0", 115200},
        {"", "", settings, true, 12, "/dev/ttyUSB1", 115200},
        {"COM3", "57600", settings, true, 3, "/dev/ttyACM0", 57600},
        {"4", "", nullptr, true, 4, "/dev/ttyACM1", 115200},
        {"/dev/pts/9", "115200", nullptr, true, 0, "/dev/pts/9", 115200},
        {"COM256", "", nullptr, false, 0, "", 0},
        {"3x", "", nullptr, false, 0, "", 0},
        {"3", "9600", nullptr, false, 0, "", 0},
        {"", "", [](const std::string& n) { return n == "PORT" ? std::string("300") : std::string(); }, false, 0, "", 0},
    };
    // With nothing given, the result is port 1 on /dev/ttyS0 at 115200. A device path gets port
    // number 0. COM256, "3x", a rate of 9600 and a stored PORT of 300 are all refused, and each
    // refusal must come with a message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port + "/" + c.baud);
        CPortOptions o;
        std::string error;
        ASSERT_EQ(ResolvePortOptions(c.port, c.baud, c.lookup, o, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(o.nPort, c.n);
        EXPECT_EQ(o.strDevicePath, c.device);
        EXPECT_EQ(o.dwBaudRate, c.rate);
    }
}

TEST(PortOptions, AListNamesTheNumberWithoutADeviceAndRefusesAPortGivenTwice)
{
    // KESTREL_COM22 is set only for the case that names it and is unset right after each call, so
    // a mapping never carries over into the next case.
    unsetenv("KESTREL_COM22");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> settings;
        const char* env22;                 // KESTREL_COM22, or null
        std::vector<std::string> devices;  // when the list is taken
        std::string refusal;               // else a part of the message
    } cases[] = {
        {"numbers of the fixed map", {"3", "COM20"}, {}, nullptr, {"/dev/ttyACM0", "/dev/ttyUSB9"}, ""},
        {"numbers past it", {"21", "22"}, {}, nullptr, {}, "--port 21: no device is mapped to COM21"},
        {"a range that runs past it", {"19-22"}, {}, nullptr, {}, "--port 21: no device is mapped to COM21"},
        {"mapped by a setting and the variable", {"21", "22"}, {{"COM21", "/tmp/h21"}}, "/tmp/h22",
         {"/tmp/h21", "/tmp/h22"}, ""},
        {"one of them mapped", {"21", "22"}, {{"COM21", "/tmp/h21"}}, nullptr, {}, "no device is mapped to COM22"},
        {"the PORT setting", {}, {{"PORT", "25"}}, nullptr, {}, "The PORT setting 25: no device is mapped to COM25"},
        {"a slot that names a number", {"SLOT1"}, {{"SLOT1", "COM30"}}, nullptr, {},
         "--port SLOT1: no device is mapped to COM30"},
        {"the same number twice", {"3", "COM3"}, {}, nullptr, {},
         "--port COM3 is given twice: it is /dev/ttyACM0, as --port 3 is."},
        {"two numbers of one device", {"3", "4"}, {{"COM4", "/dev/ttyACM0"}}, nullptr, {},
         "--port 4 is given twice: it is /dev/ttyACM0, as --port 3 is."},
        {"a number and a slot of one device", {"21", "SLOT2"}, {{"COM21", "/tmp/h21"}, {"SLOT2", "/tmp/h21"}}, nullptr,
         {}, "--port SLOT2 is given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env22 != nullptr) setenv("KESTREL_COM22", c.env22, 1);
        const SettingLookup lookup = LookupIn(c.settings);
        std::vector<CPortOptions> ports;
        std::string error;
        const bool taken = ResolvePortList(c.args, "", lookup, ports, error);
        unsetenv("KESTREL_COM22");
        // A list is taken exactly when the case expects no refusal. A refusal is matched by part
        // of its message: the first port that fails is the one named, for example 21 when the
        // range 19-22 is given.
        ASSERT_EQ(taken, c.refusal.empty()) << error;
        if (!taken) {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            continue;
        }
        std::vector<std::string> devices;
        for (const CPortOptions& port : ports) devices.push_back(port.strDevicePath);
        EXPECT_EQ(devices, c.devices);
    }
}

// Links are resolved before ports are compared: two names of one device are one port, whose
// second run would only find the device taken. Two slots of one name could not be told apart.
TEST(PortOptions, TwoNamesOfOneDeviceOrTwoSlotsOfOneNameAreRefused)
{
    // The process id in the folder's name keeps concurrent test processes apart. Links a
    // (absolute), b (relative) and c (a link to a) all lead to the same file, node.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kestrel-links-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string node = (folder / "node").string();
    const std::string other = (folder / "other").string();
    for (const std::string& file : {node, other}) std::fclose(std::fopen(file.c_str(), "w"));
    const std::string linkA = (folder / "a").string();
    const std::string linkB = (folder / "b").string();
    const std::string linkC = (folder / "c").string();
    std::filesystem::create_symlink(node, linkA);
    std::filesystem::create_symlink("node", linkB);  // relative to its folder
    std::filesystem::create_symlink(linkA, linkC);   // a link to a link
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> settings;
        std::string refusal;  // a part of the message; "" when the list is taken
    } cases[] = {
        {"two links to one device", {linkA, linkB}, {}, "--port " + linkB + " is given twice: it is " + node + ", as --port " + linkA + " is."},
        {"a link and its target", {linkA, node}, {}, "--port " + node + " is given twice"},
        {"a link to a link", {linkC, linkB}, {}, "--port " + linkB + " is given twice"},
        {"a number mapped to a link", {"21", linkB}, {{"COM21", linkA}}, "--port " + linkB + " is given twice"},
        {"a path spelt otherwise", {node, (folder / "." / "node").string()}, {}, "is given twice"},
        {"two devices", {linkA, other}, {}, ""},
        {"two slots of one label", {"SLOT1", "SLOT2"},
         {{"SLOT1", linkA}, {"SLOT1_LABEL", "Hub A"}, {"SLOT2", other}, {"SLOT2_LABEL", "Hub A"}},
         "--port SLOT2 is named Hub A, as --port SLOT1 is: give each slot a label of its own."},
        {"a label that is another port's name", {"SLOT1", "21"}, {{"SLOT1", other}, {"SLOT1_LABEL", "COM21"}, {"COM21", linkA}},
         "--port 21 is named COM21"},
        {"slots of their own labels", {"SLOT1", "SLOT2"},
         {{"SLOT1", linkA}, {"SLOT1_LABEL", "Hub A"}, {"SLOT2", other}, {"SLOT2_LABEL", "Hub B"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CPortOptions> ports;
        std::string error;
        const bool taken = ResolvePortList(c.args, "", LookupIn(c.settings), ports, error);
        // EXPECT rather than ASSERT lets every case run, so remove_all below still clears the
        // folder when a case fails.
        EXPECT_EQ(taken, c.refusal.empty()) << error;
        if (!taken) {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        }
    }
    std::filesystem::remove_all(folder);
}

// A stored PORT is kept when it is usable, and ports mapped by settings or the environment are
// kept whether or not their device is there. Present handset devices add their numbers,
// /dev/ttyACM1 giving 4 and /dev/ttyUSB9 giving 20, while /dev/ttyS0 and /dev/ttyS1 are added only
// when stored. A number found in several ways appears once.
TEST(PortOptions, AStationStartsWithTheStoredTheMappedAndThePresentPorts)
{
    unsetenv("KESTREL_COM30");
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        std::set<std::string> devices;  // the device nodes that are there
        const char* env30;              // KESTREL_COM30, or null
        std::vector<int> ports;
    } cases[] = {
        {"nothing", {}, {}, nullptr, {}},
        {"the stored port", {{"PORT", "12"}}, {}, nullptr, {12}},
        {"an unusable stored port", {{"PORT", "300"}}, {}, nullptr, {}},
        {"mapped by settings, there or not", {{"COM7", "/tmp/h7"}, {"COM40", "/tmp/h40"}}, {"/tmp/h7"}, nullptr, {7, 40}},
        {"mapped by the environment", {}, {}, "/tmp/h30", {30}},
        {"handset ports that are there", {}, {"/dev/ttyACM1", "/dev/ttyUSB9", "/dev/ttyS0", "/dev/ttyS1"}, nullptr, {4, 20}},
        {"the machine's own port when stored", {{"PORT", "1"}}, {"/dev/ttyS0"}, nullptr, {1}},
        {"all of them once each", {{"PORT", "4"}, {"COM4", "/tmp/h4"}}, {"/dev/ttyACM1", "/dev/ttyACM2"}, nullptr, {4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env30 != nullptr) setenv("KESTREL_COM30", c.env30, 1);
        const SettingLookup lookup = LookupIn(c.settings);
        // The presence callback answers from the case's set of device nodes, so the real /dev is
        // never looked at.
        EXPECT_EQ(DefaultStationPorts(lookup, [&c](const std::string& device) { return c.devices.count(device) > 0; }),
                  c.ports);
        // KESTREL_COM30 is unset after each case so that only the environment case sees it.
        unsetenv("KESTREL_COM30");
    }
}

}  // namespace
}  // namespace kestrel
