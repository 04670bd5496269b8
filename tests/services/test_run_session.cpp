// A run session over scripted handsets and a real journal: each run's end is worked out once
// and the view, the journal and the counts agree on it; the call for an idle session waits
// for the last engine.

#include <gtest/gtest.h>

#include "image/download_type.h"
#include "services/run_session.h"
#include "tests/image/test_files.h"
#include "tests/protocol/engine_fixture.h"
#include "tests/support/scoped_journal.h"

namespace kestrel::test {
namespace {

// What the view saw at each run's end, read from the session as the view would.
class CSummaryView final : public IStationObserver {
public:
    // Only the run's end matters to these tests, so every other observer callback does nothing.
    void OnPortLog(int, int, const std::string&) override {}
    void OnPortCheckMark(int) override {}
    void OnPortProgress(int, const SBlockProgress&) override {}
    void OnPortRunStarted(int) override {}
    // Reads the session's summary at the moment the view is told. A match with the outcome passed
    // in shows the session settled the summary before it notified the view. pSession must be set
    // before any run can end.
    void OnPortRunEnded(int index, RunOutcome outcome) override
    {
        ends.push_back({index, outcome, pSession->Summary(index).eOutcome});
    }
    // eTold is the outcome handed to the view; eSummarized is what Summary(index) held during that
    // same call.
    struct SEnd {
        int nIndex;
        RunOutcome eTold;
        RunOutcome eSummarized;
    };
    std::vector<SEnd> ends;
    const CRunSession* pSession = nullptr;
};

using PortScript = std::function<std::optional<Bytes>(const SeenWrite&)>;

// Three ports, each on a scripted device timed by the virtual scheduler. A port answers through
// its entry in m_scripts if it has one, and through GoodReply otherwise.
class RunSessionTest : public testing::Test {
protected:
    static constexpr int kPorts = 3;

    void SetUp() override
    {
        m_view.pSession = &m_session;
        for (int i = 0; i < kPorts; ++i) {
            // The device reads the scheduler's clock, so its reply timing follows virtual time and
            // not the wall clock.
            auto device = std::make_unique<CScriptedPortDevice>([this] { return m_scheduler.NowMs(); });
            CScriptedPortDevice* raw = device.get();
            m_devices.push_back(raw);
            // Each write is classified with its baud and the current virtual time. The script for
            // port i then chooses the reply, and std::nullopt leaves the write unanswered.
            raw->SetResponder([this, i](const Bytes& bytes, uint32_t baud) -> std::optional<Bytes> {
                const SeenWrite w = Classify(bytes, baud, m_scheduler.NowMs());
                return m_scripts.count(i) ? m_scripts[i](w) : GoodReply(w);
            });
            // Port i gets slot 3 + i, a path and a label carrying i. The first test finds journal
            // rows by "COM" + (3 + i) and checks the label "bench i".
            m_session.AddPort({3 + i, "/dev/session-test-" + std::to_string(i), "bench " + std::to_string(i)}, std::move(device));
        }
        // Whenever the scheduler settles, every scripted device settles as well.
        m_scheduler.SetSettleHook([this] {
            for (auto* d : m_devices) d->Settle();
        });
    }
    // Writes a 6 KiB boot image and loads a job of the given type. ASSERT_TRUE inside this helper
    // only leaves the helper, but it records the session's error text as a fatal failure.
    void LoadJob(int type)
    {
        SStationJob job;
        job.strImage = m_files.Write("image.bin", BootImage(6 * 1024));
        job.nType = type;
        std::string error;
        ASSERT_TRUE(m_session.LoadJob(job, error)) << error;
    }
    // Flushes the writer first, so that rows still buffered are in the journal before it is read.
    std::vector<CJournalRow> Rows()
    {
        m_writer.Flush();
        return test::JournalRuns();
    }

    // Members are built in declaration order. The session comes last, so the scheduler, settings,
    // writer and view it takes are built before it and outlive it.
    CScopedJournal m_journal;
    CTempDir m_files;
    CVirtualScheduler m_scheduler;
    CMapSettings m_settings;
    CJournalWriter m_writer{JournalFilePath(), [](const std::string&) {}};
    CSummaryView m_view;
    // Maps a port index to its reply script. A port with no entry answers every write well.
    std::map<int, PortScript> m_scripts;
    std::vector<CScriptedPortDevice*> m_devices;
    CRunSession m_session{m_scheduler, m_settings, m_writer, "station", m_view};
};

TEST_F(RunSessionTest, TheViewTheJournalAndTheCountsAgreeOnHowEachRunEnded)
{
    // Port 1 refuses the erase with NAK_FAILED, which ends in HandsetError. Port 2 answers
    // everything except block writes, which ends in NoResponse. Port 0 has no script and
    // completes.
    m_scripts[1] = [](const SeenWrite& w) { return w.kind == Seen::Erase ? Reply(NAK_FAILED, 0, 0) : GoodReply(w); };
    m_scripts[2] = [](const SeenWrite& w) -> std::optional<Bytes> { return w.kind == Seen::Block ? std::nullopt : GoodReply(w); };
    LoadJob(DLOAD_CHANGE_EMERGENCY);
    m_session.Station().StartAll();
    // 120 s of virtual time is enough for all three runs to end, as the size check below requires.
    m_scheduler.RunFor(120000);

    const RunOutcome expected[] = {RunOutcome::Completed, RunOutcome::HandsetError, RunOutcome::NoResponse};
    ASSERT_EQ(m_view.ends.size(), std::size(expected));
    for (const auto& end : m_view.ends) EXPECT_EQ(end.eSummarized, end.eTold) << "port " << end.nIndex;

    const std::vector<CJournalRow> rows = Rows();
    ASSERT_EQ(rows.size(), std::size(expected));
    // Sums the per-port durations so the station-wide count can be checked against it.
    int64_t nTotalMs = 0;
    for (int i = 0; i < kPorts; ++i) {
        SCOPED_TRACE("port " + std::to_string(i));
        const SRunSummary& summary = m_session.Summary(i);
        const SRunStatistics& stats = m_session.Port(i).Engine().Statistics();
        EXPECT_EQ(summary.eOutcome, expected[i]);
        // The summary's duration is the engine's end stamp minus its start stamp.
        EXPECT_EQ(summary.nDurationMs, stats.nEndMs - stats.nStartMs);
        EXPECT_GT(summary.nDurationMs, 0);
        nTotalMs += summary.nDurationMs;
        if (i == 0) {
            EXPECT_EQ(summary.strReason, "");
        }
        if (i == 1) {
            EXPECT_FALSE(summary.strReason.empty());
            // The reason is the last text line of the engine's last red line.
            EXPECT_EQ(summary.strReason, LastTextLine(stats.strLastRedLine));
        }
        // A handset that went silent ends without a red line: its message says why.
        if (i == 2) {
            EXPECT_EQ(summary.strReason, "응답없음. 처음부터 다시 해주시기 바랍니다. 지송..");
        }
        // A COM number is recorded as the slot given, not as the node it maps to now.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const CJournalRow& r) {
            return r.Text(JournalField::Slot) == "COM" + std::to_string(3 + i);
        });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->Text(JournalField::Outcome), OutcomeName(expected[i]));
        EXPECT_EQ(row->Text(JournalField::SlotLabel), "bench " + std::to_string(i));
        EXPECT_EQ(row->Number(JournalField::DurationMs), summary.nDurationMs);
    }
    // Station totals cover all three runs: one unit each, one completion, and the summed
    // durations.
    EXPECT_EQ(m_session.Counts().nUnits, 3);
    EXPECT_EQ(m_session.Counts().nCompleted, 1);
    EXPECT_EQ(m_session.Counts().nTotalDurationMs, nTotalMs);
    for (int i = 0; i < kPorts; ++i) {
        EXPECT_EQ(m_session.Counts(i).nUnits, 1) << "port " << i;
        EXPECT_EQ(m_session.Counts(i).nCompleted, i == 0 ? 1 : 0) << "port " << i;
        EXPECT_EQ(m_session.Counts(i).nTotalDurationMs, m_session.Summary(i).nDurationMs) << "port " << i;
    }

    // A reset counts from now, for the station and each port; the next series alone counts.
    const int64_t nResetAt = m_scheduler.NowMs();
    m_session.ResetCounts();
    EXPECT_EQ(m_session.Counts().nUnits, 0);
    EXPECT_EQ(m_session.Counts().nSinceMs, nResetAt);
    EXPECT_EQ(m_session.Counts(1).nUnits, 0);
    EXPECT_EQ(m_session.Counts(1).nSinceMs, nResetAt);
    // Only port 0 is restarted. Its unscripted handset runs again, so only the station count and
    // port 0's count rise.
    m_session.Station().Port(0).Start();
    m_scheduler.RunFor(120000);
    EXPECT_EQ(m_session.Counts().nUnits, 1);
    EXPECT_EQ(m_session.Counts(0).nUnits, 1);
    EXPECT_EQ(m_session.Counts(1).nUnits, 0);
}

// CallWhenIdle runs its callback at once when nothing is running. Otherwise it holds the callback
// until the last engine stops.
TEST_F(RunSessionTest, AnIdleCallWaitsForTheLastEngineAndComesOnce)
{
    LoadJob(DLOAD_CHANGE_NORMAL);
    int nCalls = 0;
    m_session.CallWhenIdle([&] { ++nCalls; });
    EXPECT_EQ(nCalls, 1) << "an idle session calls at once";

    // Every port in the mode switch's waits.
    m_session.Station().StartAll();
    m_scheduler.RunFor(3000);
    ASSERT_FALSE(m_session.IsIdle());
    m_session.CallWhenIdle([&] { ++nCalls; });
    // Another 500 ms with every port still busy leaves the second callback unrun.
    m_scheduler.RunFor(500);
    EXPECT_EQ(nCalls, 1);
    // Abandoning every run makes each port end as Stopped. The held callback then runs exactly
    // once, which brings nCalls to 2.
    m_session.Station().AbandonAll();
    m_scheduler.RunFor(60000);
    EXPECT_TRUE(m_session.IsIdle());
    EXPECT_EQ(nCalls, 2);
    for (int i = 0; i < kPorts; ++i) EXPECT_EQ(m_session.Summary(i).eOutcome, RunOutcome::Stopped) << "port " << i;
}

// SummarizeRun gets duration, rate and reason from the outcome, the statistics and the last log
// line. For example, start 1000 and end 3000 give 2000 ms, and 10240 bytes over it give 5120 bytes
// per second. An end of -1 gives 0 ms and 0 bytes per second.
TEST(RunSummary, ReasonDurationAndRate)
{
    struct Case {
        const char* name;
        RunOutcome eOutcome;
        SRunStatistics stats;
        const char* pszLastLogLine;
        SRunSummary expected;
    } cases[] = {
        {"completed, no reason", RunOutcome::Completed, {1000, 0, 0, 10, 10240, "", "", 3000}, "Downloading completed",
         {RunOutcome::Completed, "", 2000, 5120}},
        {"the last line of a red line", RunOutcome::HandsetError, {0, 0, 0, 1, 0, "\nFlash failed\nNAK_FAILED p1=0x00\n", "", 400}, "",
         {RunOutcome::HandsetError, "NAK_FAILED p1=0x00", 400, 0}},
        {"a refusal says its message", RunOutcome::Refused, {500, 0, 0, 0, 0, "", "", 500}, "First, Select right bin file",
         {RunOutcome::Refused, "First, Select right bin file", 0, 0}},
        {"a stop needs no reason", RunOutcome::Stopped, {0, 0, 0, 3, 2048, "", "", 1000}, "Flash Programming 중",
         {RunOutcome::Stopped, "", 1000, 2048}},
        {"an end never stamped", RunOutcome::PortError, {800, 0, 0, 0, 0, "Port error", "", -1}, "",
         {RunOutcome::PortError, "Port error", 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Completed and Stopped runs carry no reason. A refusal takes the last log line as its
        // reason. A handset error takes the last non-empty line of its red line.
        const SRunSummary summary = SummarizeRun(c.eOutcome, c.stats, c.pszLastLogLine);
        EXPECT_EQ(summary.eOutcome, c.expected.eOutcome);
        EXPECT_EQ(summary.strReason, c.expected.strReason);
        EXPECT_EQ(summary.nDurationMs, c.expected.nDurationMs);
        EXPECT_EQ(summary.nBytesPerSecond, c.expected.nBytesPerSecond);
    }
}

}  // namespace
}  // namespace kestrel::test
