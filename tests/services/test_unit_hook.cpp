// The after-unit command on real processes: how each way of ending is told, what it is given,
// what is kept of its output, and that its whole process group goes when it is ended.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QTest>
#include <fstream>
#include <sstream>

#include "services/unit_hook.h"
#include "services/unit_hook_environment.h"
#include "tests/image/test_files.h"

namespace kestrel::test {
namespace {

// Each test gets its own QCoreApplication, so QTest::qWaitFor can spin an event loop that delivers
// the runner's ends. It also gets its own temporary directory for the files that commands write.
class UnitHookTest : public testing::Test {
protected:
    // Runs the command and waits, through the event loop, for its end.
    SHookEnd Run(CUnitHookRunner& runner, const std::string& command, const HookEnvironment& environment = {})
    {
        std::optional<SHookEnd> optEnd;
        // The callback only records the end. Run itself does not return until the callback has
        // fired or the wait below gives up.
        runner.Start(command, environment, [&](const SHookEnd& end) { optEnd = end; });
        // Start must return before the end is told, even for a command that ends at once; the end
        // may come only through the event loop.
        EXPECT_FALSE(optEnd.has_value()) << "told from within Start";
        // The event loop is spun for up to 20 seconds. That is far longer than any command here
        // needs, so a failure means the end was never told.
        EXPECT_TRUE(QTest::qWaitFor([&] { return optEnd.has_value(); }, 20000)) << command;
        // If no end came, an empty SHookEnd is returned, so the caller's expectations fail rather
        // than the test crashing on an empty optional.
        return optEnd.value_or(SHookEnd{});
    }

    static bool Gone(pid_t pid)
    {
        // A failing signal-0 probe is taken as the process being gone.
        if (::kill(pid, 0) != 0) return true;
        // An orphan nobody has reaped yet is dead too.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string strLine;
        std::getline(stat, strLine);
        // The /proc stat line is "pid (name) state ...". The last ')' is searched for because the
        // name itself may contain ')'.
        const std::size_t nParen = strLine.rfind(')');
        // The state letter sits two characters after that ')'; "Z" marks a zombie. An unreadable
        // file leaves the line empty, so the process counts as still there.
        return nParen != std::string::npos && strLine.compare(nParen + 2, 1, "Z") == 0;
    }

    // QCoreApplication keeps references to argc and argv, so both are fields declared before
    // m_app: they are built first and outlive it.
    int m_argc = 1;
    char m_name[5] = "test";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_app{m_argc, m_argv};
    CTempDir m_dir;
};

TEST_F(UnitHookTest, EachWayOfEndingIsToldAsTheJournalKeepsIt)
{
    struct Case {
        const char* command;
        const char* status;
        const char* output;
        bool succeeded;
    } cases[] = {
        {"echo printed", "exit 0", "printed\n", true},
        {"echo failed >&2; exit 3", "exit 3", "failed\n", false},
        {"kill -TERM $$", "signal 15", "", false},
        {"read line; echo \"[$line]\"", "exit 0", "[]\n", true},  // nothing to read: it never waits on the terminal
        {"printf '%s|%s' \"$KESTREL_PORT\" \"$KESTREL_EMPTY\"", "exit 0", "COM3|", true},
        {"sleep 30", "timed out", "", false},
    };
    // Built with 500, this runner ends "sleep 30" as timed out, long before Run's 20-second wait
    // runs out.
    CUnitHookRunner runner(500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The same environment goes to every case. KESTREL_EMPTY is set but empty, so the printf
        // case prints "COM3|" with nothing after the bar.
        const SHookEnd end = Run(runner, c.command, {{"KESTREL_PORT", "COM3"}, {"KESTREL_EMPTY", ""}});
        EXPECT_EQ(end.strStatus, c.status);
        EXPECT_EQ(end.strOutput, c.output);
        EXPECT_EQ(end.Succeeded(), c.succeeded);
        EXPECT_EQ(end.LogLine(), "After-unit command: " + std::string(c.status) + ".");
    }
    // Once every case has been told its end, the runner holds no process.
    EXPECT_EQ(runner.Running(), 0);
}

TEST_F(UnitHookTest, WhatTheCommandStartedGoesWithItWhenItIsEnded)
{
    const std::string pidFile = m_dir.Path("pid");
    // The shell backgrounds a sleep, writes its pid and waits for it. Ending only the shell would
    // leave the sleep behind, so its pid shows whether the whole group went.
    const std::string command = "sleep 60 & echo $! > " + pidFile + "; wait";
    CUnitHookRunner timingOut(500);
    EXPECT_EQ(Run(timingOut, command).strStatus, "timed out");
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    // The backgrounded sleep must die as well as the shell that timed out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Gone(pid); }, 5000)) << "the command's child outlived it";

    // Stopped at a window's close: told at once, before StopAll returns.
    std::filesystem::remove(pidFile);
    CUnitHookRunner runner;
    std::optional<SHookEnd> optEnd;
    runner.Start(command, {}, [&](const SHookEnd& end) { optEnd = end; });
    // The pid file may exist but still be empty while echo writes it. The error_code overload
    // returns an error instead of throwing while the file is missing.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        std::error_code error;
        return std::filesystem::file_size(pidFile, error) > 0 && !error;
    }, 5000));
    std::ifstream(pidFile) >> pid;
    runner.StopAll();
    // The end is checked right after StopAll returns, with no event loop turned, so the callback
    // must have run inside StopAll.
    ASSERT_TRUE(optEnd.has_value());
    EXPECT_EQ(optEnd->strStatus, "stopped");
    EXPECT_EQ(runner.Running(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Gone(pid); }, 5000));
}

TEST_F(UnitHookTest, OnlyTheEndOfALongOutputIsKeptFromALineStart)
{
    CUnitHookRunner runner;
    // The loop prints 2000 lines totalling 18890 bytes: 10 of 7 bytes, 90 of 8, 900 of 9 and 1000
    // of 10.
    const SHookEnd end = Run(runner, "i=0; while [ $i -lt 2000 ]; do echo \"line $i\"; i=$((i+1)); done");
    EXPECT_EQ(end.strStatus, "exit 0");
    EXPECT_LE(end.strOutput.size(), static_cast<std::size_t>(kUnitHookOutputBytes));
    // Keeping more than half the limit shows the tail was cut at a line start near the limit, not
    // at some far earlier line.
    EXPECT_GT(end.strOutput.size(), static_cast<std::size_t>(kUnitHookOutputBytes) / 2);
    EXPECT_TRUE(end.strOutput.ends_with("line 1999\n"));
    std::istringstream lines(end.strOutput);
    // Every kept line starting with "line " proves no partial line was kept at the front.
    for (std::string strLine; std::getline(lines, strLine);) EXPECT_TRUE(strLine.starts_with("line ")) << strLine;
}

TEST_F(UnitHookTest, SeveralRunAtOnce)
{
    CUnitHookRunner runner;
    const std::string fifo = m_dir.Path("fifo");
    // Opening a FIFO to read blocks until a writer opens it, and the reverse.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> statuses;
    // The first waits for the second, which could never come if they ran one after another.
    runner.Start("read line < " + fifo + "; echo \"$line\"", {}, [&](const SHookEnd& end) { statuses.push_back(end.strOutput); });
    runner.Start("echo second > " + fifo, {}, [&](const SHookEnd& end) { statuses.push_back("writer " + end.strStatus); });
    // Both commands are running before either has ended.
    EXPECT_EQ(runner.Running(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return statuses.size() == 2; }, 10000));
    // The two ends may come in either order, so each is looked for anywhere in the list.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "second\n"), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "writer exit 0"), statuses.end());
}

TEST(UnitHookEnvironment, EveryVariableComesFromTheUnitsRow)
{
    using enum JournalField;
    CJournalRow full;
    full.Set(Id, int64_t{42});
    full.Set(Slot, std::string("/dev/serial/by-path/hub-1"));
    full.Set(Device, std::string("/dev/ttyACM3"));
    full.Set(Outcome, std::string("handset-error"));
    full.Set(DurationMs, int64_t{12345});
    full.Set(Image, std::string("/srv/images/phone.bin"));
    full.Set(ImageSha256, std::string(64, 'a'));
    full.Set(UsbSerial, std::string("SN0001"));
    CJournalRow waiting;  // not taken by the journal yet, from a COM port, no USB device
    waiting.Set(Device, std::string("/dev/ttyS0"));
    waiting.Set(Outcome, std::string("completed"));
    waiting.Set(DurationMs, int64_t{7});
    waiting.Set(Port, int64_t{1});
    waiting.Set(Slot, std::string("COM1"));  // the slot of a COM number, named in KESTREL_PORT

    struct Case {
        const char* name;
        const CJournalRow& row;
        std::string port;
        int exitCode;
        HookEnvironment expected;
    } cases[] = {
        {"full row", full, "bench 1", 5,
         {{"KESTREL_PORT", "bench 1"}, {"KESTREL_SLOT", "/dev/serial/by-path/hub-1"}, {"KESTREL_DEVICE", "/dev/ttyACM3"},
          {"KESTREL_OUTCOME", "handset-error"}, {"KESTREL_EXIT_CODE", "5"}, {"KESTREL_SECONDS", "12.345"},
          {"KESTREL_IMAGE", "/srv/images/phone.bin"}, {"KESTREL_IMAGE_SHA256", std::string(64, 'a')},
          {"KESTREL_USB_SERIAL", "SN0001"}, {"KESTREL_RUN_ID", "42"}}},
        {"row still waiting", waiting, "COM1", 0,
         {{"KESTREL_PORT", "COM1"}, {"KESTREL_SLOT", ""}, {"KESTREL_DEVICE", "/dev/ttyS0"}, {"KESTREL_OUTCOME", "completed"},
          {"KESTREL_EXIT_CODE", "0"}, {"KESTREL_SECONDS", "0.007"}, {"KESTREL_IMAGE", ""}, {"KESTREL_IMAGE_SHA256", ""},
          {"KESTREL_USB_SERIAL", ""}, {"KESTREL_RUN_ID", ""}}},
        {"no row at all", CJournalRow{}, "COM2", 130,
         {{"KESTREL_PORT", "COM2"}, {"KESTREL_SLOT", ""}, {"KESTREL_DEVICE", ""}, {"KESTREL_OUTCOME", ""},
          {"KESTREL_EXIT_CODE", "130"}, {"KESTREL_SECONDS", ""}, {"KESTREL_IMAGE", ""}, {"KESTREL_IMAGE_SHA256", ""},
          {"KESTREL_USB_SERIAL", ""}, {"KESTREL_RUN_ID", ""}}},
    };
    // Every case yields the same ten variables, with missing fields given as empty strings.
    // Durations become seconds with three decimals: 12345 ms gives "12.345" and 7 ms gives
    // "0.007". The waiting row has a Port set, and its KESTREL_SLOT comes out empty.
    for (const Case& c : cases) EXPECT_EQ(UnitHookEnvironment(c.row, c.port, c.exitCode), c.expected) << c.name;
}

}  // namespace
}  // namespace kestrel::test
