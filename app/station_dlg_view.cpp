// The station window as the station's observer: each port's log, bar, step and elapsed time,
// and how its run ended.

#include <QCheckBox>
#include <QLabel>
#include <QTextDocument>
#include <QTimer>

#include "app/log_pane.h"
#include "app/station_dlg.h"
#include "app/station_tile.h"

namespace kestrel {
namespace {

constexpr int kClockMs = 250;

struct SEnd {
    CStationTile::EState eState;
    std::string text;
};

// What a tile says once its run is over: "completed", "stopped", or in the log's words what
// ended it.
SEnd EndOfRun(const SRunSummary& summary)
{
    using EState = CStationTile::EState;
    switch (summary.eOutcome) {
    case RunOutcome::Completed: return {EState::Completed, "completed"};
    case RunOutcome::Stopped: return {EState::Stopped, "stopped"};
    case RunOutcome::NothingToDo: return {EState::Completed, summary.strReason};
    case RunOutcome::HandsetError:
    case RunOutcome::NoResponse:
    case RunOutcome::PortError:
    case RunOutcome::FileError:
    case RunOutcome::Refused: break;
    }
    return {EState::Failed, summary.strReason};
}

}  // namespace

void CStationDlg::OnPortLog(int index, int kind, const std::string& text)
{
    Log(index).WriteLog(kind, text);
    if (m_pSession->Port(index).IsRunning()) ShowRunning(index);
}

void CStationDlg::OnPortCheckMark(int index) { Log(index).MarkStepDone(); }

void CStationDlg::OnPortProgress(int index, const SBlockProgress& progress)
{
    // The engine's own percentage: whole per cent of the range's blocks sent.
    Tile(index).ShowPercent(progress.nTotal > 0 ? static_cast<int>(100LL * progress.nBlock / progress.nTotal) : 100);
    m_ports[static_cast<std::size_t>(index)].timeLeft.OnBlock(m_qtScheduler.NowMs(), progress.nBlock, progress.nTotal);
    ShowRunning(index);
}

void CStationDlg::OnPortRunStarted(int index)
{
    SPortView& view = m_ports[static_cast<std::size_t>(index)];
    // The port's earlier runs stay above, a blank line apart.
    if (!view.pLog->document()->isEmpty()) view.pLog->WriteLog(kLogInfo, {});
    view.timeLeft = CTimeLeft{};
    view.bHasRun = true;
    view.bWaitsForImage = false;
    view.pTile->ShowRunStarted();
    ShowRunning(index);
    if (!m_clock.isActive()) m_clock.start(kClockMs);
    UpdateControls();
}

void CStationDlg::OnPortRunEnded(int index, RunOutcome)
{
    const SRunSummary& summary = m_pSession->Summary(index);
    CStationTile& tile = Tile(index);
    // A handset that left during its run is not there to be read by its colour.
    if (IsRunUnitThere(index)) {
        const SEnd end = EndOfRun(summary);
        tile.ShowState(end.eState, end.text);
        tile.ShowElapsed(summary.nDurationMs);
    } else {
        ShowPresence(index);
    }
    if (!m_pSession->Station().AnyRunning()) m_clock.stop();
    ShowCounts();
    UpdateControls();
}

void CStationDlg::OnPortPresence(int index, bool bPresent)
{
    SPortView& view = m_ports[static_cast<std::size_t>(index)];
    // A session made anew announces the handsets already there: no news for the tiles it kept.
    const bool bChanged = view.bPresent != bPresent;
    view.bPresent = bPresent;
    UpdateControls();
    if (!bChanged) return;
    view.bWaitsForImage = bPresent && m_checkStartOnArrival->isChecked() && !m_bJobLoaded && !IsRunUnitThere(index);
    // A run under way shows its own end.
    if (!m_pSession->Port(index).IsRunning() && !m_pSession->Port(index).IsBusy()) ShowPresence(index);
}

bool CStationDlg::IsRunUnitThere(int nIndex) const
{
    return m_pSession->Station().IsPresent(nIndex) && m_pSession->Station().IsFlashedUnit(nIndex);
}

void CStationDlg::ShowPresence(int nIndex)
{
    const SPortView& view = m_ports[static_cast<std::size_t>(nIndex)];
    const std::string strLastUnit = view.bHasRun ? "last unit: " + EndOfRun(m_pSession->Summary(nIndex)).text : std::string();
    using EState = CStationTile::EState;
    if (!view.bPresent) {
        view.pTile->ShowAwaiting(EState::Waiting, std::string(kWaitingText), strLastUnit);
    } else if (view.bHasRun && IsRunUnitThere(nIndex)) {
        // Back after its run: the colour of that run is this handset's.
        const SEnd end = EndOfRun(m_pSession->Summary(nIndex));
        view.pTile->ShowAwaiting(end.eState, end.text, std::string(kSameUnitBackText));
    } else if (view.bWaitsForImage) {
        view.pTile->ShowAwaiting(EState::Ready, std::string(kWaitsForImageText), strLastUnit);
    } else {
        view.pTile->ShowAwaiting(EState::Ready, std::string(view.bHasRun ? kNewHandsetText : kReadyText), strLastUnit);
    }
}

void CStationDlg::SettleWaitsForImage()
{
    const bool bAsked = m_checkStartOnArrival->isChecked();
    if (!m_pSession || (bAsked && !m_bJobLoaded)) return;
    std::vector<int> toStart;
    for (int i = 0; i < TileCount(); ++i) {
        SPortView& view = m_ports[static_cast<std::size_t>(i)];
        if (!view.bWaitsForImage) continue;
        view.bWaitsForImage = false;
        if (bAsked && view.bPresent) toStart.push_back(i);
        else ShowPresence(i);
    }
    if (!toStart.empty()) m_pSession->Station().Start(toStart);
}

void CStationDlg::ShowRunning(int nIndex)
{
    const CStationPort& port = m_pSession->Port(nIndex);
    std::string step = port.StepText();
    // Before its first request (the mode switch, say) a run has no step of its own.
    if (step.empty()) step = m_pSession->LastLogLine(nIndex);
    // The time left of the write on the step's second line, where the tile has room for it.
    const std::string strTimeLeft = TimeLeftText(m_ports[static_cast<std::size_t>(nIndex)].timeLeft);
    if (!strTimeLeft.empty()) step += "\n" + strTimeLeft;
    CStationTile& tile = Tile(nIndex);
    tile.ShowState(CStationTile::EState::Running, step);
    tile.ShowElapsed(m_qtScheduler.NowMs() - port.Engine().Statistics().nStartMs);
}

void CStationDlg::OnClockTick()
{
    for (int i = 0; i < TileCount(); ++i)
        if (m_pSession->Port(i).IsRunning()) ShowRunning(i);
    // The pace follows the clock.
    ShowCounts();
}

void CStationDlg::ShowCounts()
{
    const int64_t nNowMs = m_qtScheduler.NowMs();
    m_labelCounts->setText(QStringLiteral("Station: ") + QString::fromStdString(CountsText(m_pSession->Counts(), nNowMs)));
    for (int i = 0; i < TileCount(); ++i) {
        const SUnitCounts& counts = m_pSession->Counts(i);
        Tile(i).ShowCounts(counts.nCompleted, counts.Failed(), CountsText(counts, nNowMs));
    }
}

void CStationDlg::OnResetCounts()
{
    if (!m_pSession) return;
    m_pSession->ResetCounts();
    ShowCounts();
}

}  // namespace kestrel
