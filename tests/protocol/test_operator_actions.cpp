// The buttons: refusals before anything is sent, Stop, ToDM, and what a late reply may do.

#include "engine_fixture.h"

#include "image/download_type.h"

namespace kestrel::test {
namespace {

// Each case rebuilds the fixture, puts the engine in one refusable state and runs. Every case must
// then end with no write seen, no port opened, no font address asked, exactly one message and a
// single Refused outcome.
TEST_F(EngineTest, RunIsRefusedBeforeAnythingIsSent)
{
    // A case holds a name for the trace, a setup that leaves the engine in the state to refuse,
    // and the exact message expected. A null message means only the count of messages is checked.
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* message;
    } cases[] = {
        {"no image for a NORMAL run", [this] { m_pEngine->SetDloadType(DLOAD_EMERGENCY); }, "First, Select right bin file"},
        {"no type selected",
         [this] {
             // An image is loaded first, so the only thing left for the run to refuse is the type
             // set on the next line.
             LoadNew(BootImage(2048), DLOAD_CHANGE_EMERGENCY);
             m_pEngine->SetDloadType(9);
         },
         "Select a download type first."},
        {"empty image", [this] { LoadNew(Bytes{}, DLOAD_FONT_EMERGENCY); },
         "The bin file is empty: there is nothing to download."},
        {"image changed on disk since it was loaded",
         [this] {
             LoadNew(BootImage(2048), DLOAD_CHANGE_EMERGENCY);
             // The file is rewritten with a different size after loading, so what is on disk no
             // longer matches what was loaded. No text is fixed for this message; only that there
             // is exactly one.
             WriteImage("new.bin", BootImage(1024));
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Torn down and set up again, with the seen writes and the recording view emptied in
        // between, so that nothing from the previous case is counted in this one.
        TearDown();
        m_seen.clear();
        m_view = CRecordingView();
        SetUp();
        c.setup();
        Run();
        EXPECT_TRUE(m_seen.empty());
        // No open means the refusal comes before the port is touched, not after a failed exchange.
        EXPECT_TRUE(m_pDevice->Opens().empty());
        EXPECT_TRUE(m_view.fontPresets.empty()) << "a font address asked of a run that is refused";
        // ASSERT rather than EXPECT, so that messages[0] is never read when the count is wrong.
        ASSERT_EQ(m_view.messages.size(), 1u);
        if (c.message) {
            EXPECT_EQ(m_view.messages[0], c.message);
        }
        EXPECT_EQ(m_view.outcomes, std::vector<RunOutcome>{RunOutcome::Refused});
    }
}

// Opens are made to fail. The operator then gets an info prompt and an error naming the device
// path, the outcome is PortError and the link is left down.
TEST_F(EngineTest, PortThatDoesNotOpenIsReportedAndNothingStarts)
{
    LoadNew(BootImage(2048), DLOAD_CHANGE_EMERGENCY);
    m_pDevice->FailOpens(true);
    Run();
    EXPECT_TRUE(m_view.HasLine("USB 연결 상태를 확인하세요.", kLogInfo));
    EXPECT_TRUE(m_view.HasLine("/dev/kestrel-test-handset does not exist. Is the handset connected?", kLogError));
    EXPECT_EQ(m_view.outcomes, std::vector<RunOutcome>{RunOutcome::PortError});
    EXPECT_FALSE(m_pEngine->IsLinkUp());
}

// These tests hold a run at a chosen point by leaving one write unanswered, then press Stop there.
class StopRule : public EngineTest {
protected:
    // A FONT run of 70 blocks whose handset stops answering after `answered` blocks.
    void HoldAtBlock(int answered)
    {
        LoadNew(Bytes(70 * 1024, 0x3C), DLOAD_FONT_EMERGENCY);
        // Every write is answered except block writes from nth == answered - 1 on. The tests then
        // find the run waiting at block index `answered`, e.g. 64 for HoldAtBlock(64).
        m_script = [answered](const SeenWrite& w, int nth) -> std::optional<Bytes> {
            if (w.kind == Seen::Block && nth >= answered - 1) return std::nullopt;
            return GoodReply(w);
        };
        m_pEngine->OnRun();
        // Lets the work already due run, so the run advances as far as the first write that gets
        // no reply.
        m_scheduler.RunFor(0);
    }
};

TEST_F(StopRule, RefusedDuringTheEraseAndUpToBlock64)
{
    LoadNew(Bytes(4096, 0x3C), DLOAD_FONT_EMERGENCY);
    m_script = [](const SeenWrite& w, int) -> std::optional<Bytes> {
        // Only the erase goes unanswered, so the run waits in WaitFlash, before any block is sent.
        return w.kind == Seen::Erase ? std::nullopt : GoodReply(w);
    };
    m_pEngine->OnRun();
    m_scheduler.RunFor(0);
    ASSERT_EQ(m_pEngine->Run().eStep, RunStep::WaitFlash);
    m_pEngine->OnStop();
    // Stop is refused and logged as an error, and the link stays up, so the run can still carry
    // on.
    EXPECT_TRUE(m_view.HasLine("can't stop downloading", kLogError));
    EXPECT_TRUE(m_pEngine->IsLinkUp());
}

TEST_F(StopRule, AtBlockIndex64ItIsRefused)
{
    HoldAtBlock(64);
    ASSERT_EQ(m_pEngine->Run().eStep, RunStep::FlashWrite);
    // Block index 64 is the last index at which Stop is refused; the next test shows 65 is
    // accepted.
    ASSERT_EQ(m_pEngine->Run().nBlockIndex, 64);
    m_pEngine->OnStop();
    EXPECT_TRUE(m_view.HasLine("can't stop downloading", kLogError));
    // A refused Stop reports no outcome, so the run is still counted as going.
    EXPECT_TRUE(m_view.outcomes.empty());
}

TEST_F(StopRule, AtBlockIndex65ItEndsTheRunAndTheLink)
{
    HoldAtBlock(65);
    ASSERT_EQ(m_pEngine->Run().nBlockIndex, 65);
    m_pEngine->OnStop();
    EXPECT_TRUE(m_view.HasLine("Tidewell stopped!!", kLogInfo));
    EXPECT_EQ(m_view.outcomes, std::vector<RunOutcome>{RunOutcome::Stopped});
    EXPECT_FALSE(m_pEngine->IsLinkUp());
    EXPECT_FALSE(m_pDevice->IsOpen());
    EXPECT_EQ(m_pEngine->Run().eStep, RunStep::Idle);
    // Five button states after the stop; all are enabled except the last.
    EXPECT_EQ(m_view.buttons, (std::vector<bool>{true, true, true, true, false}));
    // The title and the type selector are only checked after the scheduler runs, so their
    // restoring is deferred, not done inside OnStop.
    m_scheduler.RunFor(0);
    EXPECT_EQ(m_view.title, "Kestrel");
    EXPECT_TRUE(m_view.bTypeSelector);
    // The block timer is cancelled, so no retry can fire for the ended run.
    EXPECT_FALSE(m_scheduler.TimerPending(kTimerBlock));
}

TEST_F(EngineTest, AReplyAfterTheRunEndedChangesNothing)
{
    LoadNew(BootImage(4 * 1024), DLOAD_CHANGE_EMERGENCY);
    m_script = [](const SeenWrite& w, int) -> std::optional<Bytes> {
        return w.kind == Seen::Block ? std::nullopt : GoodReply(w);
    };
    m_pEngine->OnRun();
    m_scheduler.RunFor(0);
    const std::size_t sent = m_seen.size();
    m_pEngine->OnStop();
    // The reply was on its way when the run ended.
    m_pDevice->Inject(Reply(ACK, 0, 0));
    // Ten seconds of scheduler time, long enough for any reply timer to have fired; still nothing
    // more is written and the engine stays Idle.
    m_scheduler.RunFor(10000);
    EXPECT_EQ(m_seen.size(), sent);
    EXPECT_EQ(m_pEngine->Run().eStep, RunStep::Idle);
}

TEST_F(EngineTest, RunAfterAGiveUpStartsAfresh)
{
    LoadNew(BootImage(2048), DLOAD_CHANGE_EMERGENCY);
    m_script = [](const SeenWrite& w, int nth) -> std::optional<Bytes> {
        // Jump writes with nth 0, 1 and 2 get no reply, enough for the first run to give up with
        // NoResponse.
        if (w.kind == Seen::Jump && nth < 3) return std::nullopt;
        return GoodReply(w);
    };
    Run();
    ASSERT_EQ(m_view.outcomes, std::vector<RunOutcome>{RunOutcome::NoResponse});
    EXPECT_FALSE(m_pEngine->IsLinkUp()) << "a run that gave up has closed its link";
    const auto opensBefore = m_pDevice->Opens().size();
    Run();
    // A second open shows the new run does not reuse the link the failed run had.
    EXPECT_GT(m_pDevice->Opens().size(), opensBefore);
    EXPECT_EQ(m_view.outcomes, (std::vector<RunOutcome>{RunOutcome::NoResponse, RunOutcome::Completed}));
}

TEST_F(EngineTest, ToDmSendsTheCommandOnlyOnAnOpenPort)
{
    // ToDM is pressed with no port open. The line is logged and all five buttons stay enabled, but
    // nothing is written.
    m_pEngine->OnToDM();
    EXPECT_TRUE(m_view.HasLine("단말기를 DM 상태로 바꿈", kLogInfo));
    EXPECT_EQ(m_view.buttons, (std::vector<bool>{true, true, true, true, true}));
    EXPECT_TRUE(m_seen.empty());
}

}  // namespace
}  // namespace kestrel::test
