// The station window itself: start-up, the ports and their tiles, Start all and Stop all,
// handsets coming and going, and closing.

#include "app/station_dlg.h"

#include "services/fleet_settings.h"

#include <sys/stat.h>

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextDocument>

#include "app/app_startup.h"
#include "app/bitmap_button.h"
#include "app/log_pane.h"
#include "app/station_tile.h"
#include "app/type_list.h"
#include "controls/flat_combo_box.h"
#include "image/download_type.h"
#include "services/journal.h"
#include "services/port_options.h"
#include "services/settings_store.h"

namespace kestrel {
namespace {

// Passed to each port log's document as its maximum block count; once a log holds that many lines,
// Qt drops the oldest blocks first.
constexpr int kLogLinesKept = 20000;

// Handed to DefaultStationPorts as its existence test: true when stat succeeds on the path. An
// empty path is refused before stat is called.
bool DeviceExists(const std::string& strPath)
{
    struct stat st {};
    return !strPath.empty() && ::stat(strPath.c_str(), &st) == 0;
}

// Two ids name the same slot only when the number, the device path and the label all match.
// BuildStation and HasSlots use this to decide whether a slot keeps its tile.
bool IsSameSlot(const SStationPortId& a, const SStationPortId& b)
{
    return a.nPort == b.nPort && a.strSlot == b.strSlot && a.strLabel == b.strLabel;
}

// Joins the names PortName gives for the numbers with single spaces, in the given order. An empty
// list gives an empty string.
QString PortsText(const std::vector<int>& ports)
{
    QStringList names;
    for (const int nPort : ports) names.push_back(QString::fromStdString(PortName(nPort)));
    return names.join(QLatin1Char(' '));
}

}  // namespace

// Owns its journal writer, whose notices reach the message line on this window's thread. m_journal
// is bound to *m_pOwnJournal, so the header must keep m_pOwnJournal declared before m_journal.
CStationDlg::CStationDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowCloseButtonHint),
      m_pOwnJournal(std::make_unique<CJournalWriter>(
          JournalFilePath(), NoticeOnThreadOf(this, [this](const std::string& text) { ShowMessageLine(text); }))),
      m_journal(*m_pOwnJournal)
{
    // Forwarding is set up before Init builds the session that writes to this journal.
    m_journal.ForwardTo(FleetJournalUrl());
    Init();
}

// Shares the caller's writer. m_pNoticeScope, held until this window is destroyed, sends the
// writer's notices to this window's message line.
CStationDlg::CStationDlg(CJournalWriter& journal, QWidget* pParent)
    : QDialog(pParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowCloseButtonHint),
      m_journal(journal),
      m_pNoticeScope(m_journal.ShowNoticesIn(NoticeOnThreadOf(this, [this](const std::string& text) { ShowMessageLine(text); })))
{
    Init();
}

// The controls must exist before the restore steps fill them. RestoreJob comes before RestorePorts
// because BuildStation ends by loading the job into the new ports. Notes gathered meanwhile are
// shown last, once the port logs exist.
void CStationDlg::Init()
{
    setWindowTitle(QString::fromUtf8(kStationTitle.data(), static_cast<qsizetype>(kStationTitle.size())));
    setWindowIcon(QIcon(QString::fromUtf8(kIconResource.data(), static_cast<qsizetype>(kIconResource.size()))));
    CreateControls();
    m_controls.SetToolTips();
    connect(&m_clock, &QTimer::timeout, this, &CStationDlg::OnClockTick);

    // There is no log yet, so the problem waits among the notes.
    if (const std::string strProblem = SettingsFileProblem(); !strProblem.empty()) m_settingNotes.push_back(strProblem);
    RestoreJob();
    RestorePorts();
    UpdateControls();
    ShowSettingNotes();
}

// The setting itself is not rewritten here; only OnPortsEdited stores the field. A stored value
// that fails is replaced in the field by the ports found now, and its problems become a note.
void CStationDlg::RestorePorts()
{
    const std::string strPorts = ReadText(kSettingStationPorts);
    // The ports found now until the operator chooses some; his choice is kept.
    const QString strFound = PortsText(DefaultStationPorts(StoredSettingLookup(), DeviceExists));
    m_editPorts->setText(strPorts.empty() ? strFound : QString::fromStdString(strPorts));
    if (ApplyPortsField()) return;
    std::string strProblems = m_labelPortsProblems->text().toStdString();
    // The problems label puts one problem per line, but the note must read as one line.
    std::replace(strProblems.begin(), strProblems.end(), '\n', ' ');
    m_settingNotes.push_back("The setting " + std::string(kSettingStationPorts) + " is \"" + strPorts + "\": " +
                             strProblems + " The ports found now are used: " +
                             (strFound.isEmpty() ? std::string("none") : strFound.toStdString()) + ".");
    m_editPorts->setText(strFound);
    // Its result is not checked. If the found ports fail as well, the label keeps their problems
    // and no session is made at start-up.
    ApplyPortsField();
}

void CStationDlg::ShowSettingNotes()
{
    // Each port's log begins with them, whichever the operator looks at; without a port, the
    // message line has them.
    for (const std::string& strNote : m_settingNotes)
        for (const SPortView& view : m_ports) view.pLog->WriteLog(kLogError, strNote);
    // Only when there are no tiles at all do the notes go to the message line, joined by single
    // spaces.
    if (m_ports.empty() && !m_settingNotes.empty()) {
        std::string strText;
        for (const std::string& strNote : m_settingNotes) strText += (strText.empty() ? "" : " ") + strNote;
        ShowMessageLine(strText);
    }
    // Cleared so that each note is shown once.
    m_settingNotes.clear();
}

CStationDlg::~CStationDlg() = default;

// Goes the same way as an edit by the operator, so an applied value is also stored.
void CStationDlg::SetPorts(const QString& strPorts)
{
    m_editPorts->setText(strPorts);
    OnPortsEdited();
}

void CStationDlg::OnPortsEdited()
{
    // A refused or faulty field leaves the stored setting as it was.
    if (ApplyPortsField()) WriteText(kSettingStationPorts, m_strPortsApplied.toStdString());
}

void CStationDlg::OnPortsTyped()
{
    // While typing, problems are only taken away, never shown. The label hides as soon as the text
    // parses cleanly; new problems wait for OnPortsEdited.
    if (m_labelPortsProblems->isHidden()) return;
    std::vector<CPortOptions> ports;
    if (ReadPortsField(ports).empty()) m_labelPortsProblems->hide();
}

std::string CStationDlg::ReadPortsField(std::vector<CPortOptions>& ports) const
{
    std::vector<std::string> args;
    // Splits at any run of spaces, commas or semicolons and drops empty pieces, so "5, 6;7" gives
    // three arguments.
    for (const QString& strArg : m_editPorts->text().split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts))
        args.push_back(strArg.toStdString());
    // No port at all is an empty grid, not the stored port the command line would take.
    ports.clear();
    if (args.empty()) return {};
    // CheckPortList fills ports; the text of each problem is joined with newlines.
    const std::vector<SPortProblem> problems = CheckPortList(args, StoredSettingLookup(), ports);
    std::string text;
    for (const SPortProblem& problem : problems) {
        if (!text.empty()) text += '\n';
        text += ProblemText(problem, "");
    }
    return text;
}

bool CStationDlg::ApplyPortsField()
{
    // While a run goes on, the field is put back to the applied text and the change is refused.
    if (IsAnyRunOn()) {
        m_editPorts->setText(m_strPortsApplied);
        return false;
    }
    // simplified() collapses whitespace, so " 5  6 " compares equal to an applied "5 6". Unchanged
    // text with a session in place skips parsing.
    const QString strPorts = m_editPorts->text().simplified();
    if (m_pSession && strPorts == m_strPortsApplied) return true;
    std::vector<CPortOptions> ports;
    const std::string strProblems = ReadPortsField(ports);
    m_labelPortsProblems->setText(QString::fromStdString(strProblems));
    m_labelPortsProblems->setVisible(!strProblems.empty());
    // With problems, the tiles and m_strPortsApplied stay as they were.
    if (!strProblems.empty()) return false;
    m_strPortsApplied = strPorts;
    std::vector<SStationPortId> ids;
    for (const CPortOptions& port : ports) ids.push_back({port.nPort, port.strDevicePath, port.strLabel});
    // The same slots written another way are the same tiles.
    if (!m_pSession || !HasSlots(ids)) BuildStation(ids);
    return true;
}

// Compares by position, so the same slots in another order rebuild the station. It assumes that
// m_ports and the session hold the same number of ports.
bool CStationDlg::HasSlots(const std::vector<SStationPortId>& ids) const
{
    if (ids.size() != m_ports.size()) return false;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (!IsSameSlot(m_pSession->Port(static_cast<int>(i)).Id(), ids[i])) return false;
    return true;
}

// Moves the old session and views aside, then for each id either carries over the matching old
// slot's view and port state or makes a new tile and log. A carried view's pTile is set to null in
// oldViews, so the later cleanup deletes only slots no longer named.
void CStationDlg::BuildStation(const std::vector<SStationPortId>& ids)
{
    // Told to the logs of the slots as they were.
    if (m_pSession) m_pSession->StopUnitHooks();
    // No run goes on: the session can be made anew, with what the window shows of each slot kept.
    std::unique_ptr<CRunSession> pOld = std::move(m_pSession);
    std::vector<SPortView> oldViews = std::move(m_ports);
    m_ports.clear();
    // The selection is remembered by tile pointer because indexes change. A carried-over tile
    // keeps the selection; otherwise the first tile is selected, or none (-1) when ids is empty.
    const CStationTile* pSelected = m_nSelected >= 0 ? oldViews[static_cast<std::size_t>(m_nSelected)].pTile : nullptr;
    // The cast picks the private IStationObserver base as the session's observer.
    m_pSession = std::make_unique<CRunSession>(m_qtScheduler, m_settings, m_journal, "station",
                                               static_cast<IStationObserver&>(*this));
    // The station's counts go on over a change of its ports.
    if (pOld) m_pSession->ContinueCounts(pOld->Counts());
    m_pSession->SetUnitHook(m_editOnUnit->text().trimmed().toStdString());
    int nSelected = ids.empty() ? -1 : 0;
    std::vector<int> made;
    for (const SStationPortId& id : ids) {
        const int nIndex = m_pSession->AddPort(id);
        SPortView view;
        std::size_t nOld = 0;
        // Finds the first old slot with an equal id that no earlier id has claimed yet. A nulled
        // pTile marks a claimed slot, so duplicate ids cannot share one view.
        while (nOld < oldViews.size() && !(oldViews[nOld].pTile && IsSameSlot(pOld->Port(static_cast<int>(nOld)).Id(), id)))
            ++nOld;
        if (nOld < oldViews.size()) {
            m_pSession->ContinuePort(nIndex, *pOld, static_cast<int>(nOld));
            view = oldViews[nOld];
            oldViews[nOld].pTile = nullptr;
            // The old Clicked connection captured the old index; it goes before one with nIndex is
            // made.
            disconnect(view.pTile, &CStationTile::Clicked, this, nullptr);
            if (view.pTile == pSelected) nSelected = nIndex;
        } else {
            view.pTile = new CStationTile(id);
            view.pLog = new CLogPane;
            // A port's log keeps its runs one after another; a day's worth, not forever.
            view.pLog->document()->setMaximumBlockCount(kLogLinesKept);
            m_stackLogs->addWidget(view.pLog);
            made.push_back(nIndex);
        }
        connect(view.pTile, &CStationTile::Clicked, this, [this, nIndex] { SelectTile(nIndex); });
        m_ports.push_back(view);
    }
    // The old session is destroyed only after every carried-over port has been continued from it.
    pOld.reset();
    for (const SPortView& old : oldViews) {
        if (!old.pTile) continue;
        delete old.pTile;
        delete old.pLog;
    }
    // Carried-over tiles keep what they show; only new ones are filled in.
    for (const int nIndex : made) ShowPresence(nIndex);
    // Resetting to 0 makes ReflowTiles place every tile again, even when the column count is
    // unchanged.
    m_nTileColumns = 0;
    ReflowTiles();
    SelectTile(nSelected);
    ShowCounts();
    LoadJob();
    m_pSession->WatchHandsets();
}

bool CStationDlg::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // Each viewport resize lays the tiles out again.
    if (pEvent->type() == QEvent::Resize && pWatched == m_scrollTiles->viewport()) ReflowTiles();
    return QDialog::eventFilter(pWatched, pEvent);
}

// Every tile is measured by tile 0's size. Example: a 620-pixel viewport with 10+10 margins leaves
// 600; with 180-pixel tiles and spacing 6, (600+6)/(180+6) gives 3 columns.
void CStationDlg::ReflowTiles()
{
    if (TileCount() == 0) return;
    const int nSpacing = m_gridTiles->spacing();
    const QMargins margins = m_gridTiles->contentsMargins();
    const int nTileWidth = Tile(0).width(), nTileHeight = Tile(0).height();
    const int nWidth = m_scrollTiles->viewport()->width() - margins.left() - margins.right();
    // At least one column, even when the area is narrower than a tile.
    const int nColumns = std::max(1, (nWidth + nSpacing) / (nTileWidth + nSpacing));
    if (nColumns != m_nTileColumns) {
        m_nTileColumns = nColumns;
        // All tiles are removed first, so re-adding puts tile i at row i/n, column i%n.
        for (int i = 0; i < TileCount(); ++i) m_gridTiles->removeWidget(&Tile(i));
        for (int i = 0; i < TileCount(); ++i) m_gridTiles->addWidget(&Tile(i), i / nColumns, i % nColumns);
    }
    // Once the operator has moved the splitter, his sizes are kept.
    if (m_bSplitterMoved) return;
    const int nRows = (TileCount() + nColumns - 1) / nColumns;
    const int nFrame = 2 * m_scrollTiles->frameWidth();
    // Example: 7 tiles in 3 columns give (7+2)/3 = 3 rows; 100-pixel tiles need 300 + 2*6, plus
    // margins and both frame edges.
    const int nNeeded = nRows * nTileHeight + (nRows - 1) * nSpacing + margins.top() + margins.bottom() + nFrame;
    const int nTotal = m_splitter->height() - m_splitter->handleWidth();
    // Capped at the splitter's space, so the log's share is never negative.
    const int nTiles = std::min(nNeeded, nTotal);
    m_splitter->setSizes({nTiles, nTotal - nTiles});
}

// The session goes before the tiles and logs it reports to.
void CStationDlg::ClearPorts()
{
    if (m_pSession) m_pSession->StopUnitHooks();
    m_pSession.reset();
    for (const SPortView& view : m_ports) {
        delete view.pTile;
        delete view.pLog;
    }
    m_ports.clear();
    m_nSelected = -1;
}

void CStationDlg::ApplyStartOnArrival()
{
    // On only while the box is checked and a job is loaded; without a session there is nothing to
    // set.
    if (m_pSession) m_pSession->Station().SetStartOnArrival(m_checkStartOnArrival->isChecked() && m_bJobLoaded);
}

void CStationDlg::OnStartOnArrivalToggled()
{
    WriteNumber(kSettingStationStartOnArrival, m_checkStartOnArrival->isChecked() ? 1 : 0);
    ApplyStartOnArrival();
    // Handsets that were waiting for an image are settled as soon as the choice changes.
    SettleWaitsForImage();
}

void CStationDlg::OnUnitHookEdited()
{
    const QString strCommand = m_editOnUnit->text().trimmed();
    if (m_pSession) m_pSession->SetUnitHook(strCommand.toStdString());
    // The command is applied to the session even when it cannot be stored; only the failed write
    // is reported.
    if (!WriteText(kSettingStationOnUnit, strCommand.toStdString()))
        ShowMessageLine("The command runs, but the settings file cannot keep it: " + SettingsFilePath() + " cannot be written.");
}

// An index matching no tile (-1) deselects every tile, titles the group " Log " and leaves the
// shown log as it was.
void CStationDlg::SelectTile(int nIndex)
{
    m_nSelected = nIndex;
    QString strTitle = QStringLiteral(" Log ");
    for (int i = 0; i < TileCount(); ++i) {
        Tile(i).SetSelected(i == nIndex);
        if (i != nIndex) continue;
        m_stackLogs->setCurrentWidget(&Log(i));
        // m_pSession is dereferenced only when an index matches, which needs tiles and so a
        // session.
        strTitle = QStringLiteral(" Log : %1 ").arg(QString::fromStdString(m_pSession->Port(i).Id().Label()));
    }
    m_groupLog->setTitle(strTitle);
}

void CStationDlg::OnStartAll()
{
    // Refused without a session or a loaded job, and while any engine is busy.
    if (!m_pSession || !m_bJobLoaded || m_pSession->Station().AnyBusy()) return;
    ShowMessageLine(SkippedText(m_pSession->Station().StartNewUnits()));
}

// "Start all left COM5, COM6 alone: no handset. COM7 alone: ..." by reason, in port order.
std::string CStationDlg::SkippedText(const std::vector<CStation::SSkipped>& skipped) const
{
    // Reasons keep the order in which they first appear; a linear search is used to find a reason
    // already seen. An empty list gives "".
    std::vector<std::pair<std::string, std::string>> byReason;  // reason, labels
    for (const auto& skip : skipped) {
        const std::string label = m_pSession->Port(skip.nIndex).Id().Label();
        auto it = std::find_if(byReason.begin(), byReason.end(), [&](const auto& entry) { return entry.first == skip.strReason; });
        if (it == byReason.end())
            byReason.emplace_back(skip.strReason, label);
        else
            it->second += ", " + label;
    }
    std::string text;
    for (const auto& [reason, labels] : byReason) text += (text.empty() ? "Start all left " : " ") + labels + " alone: " + reason + ".";
    return text;
}

void CStationDlg::OnFlashFailedAgain()
{
    if (!m_pSession || !m_bJobLoaded) return;
    m_pSession->Station().Start(FailedSlotsPresent());
}

std::vector<int> CStationDlg::FailedSlotsPresent() const
{
    std::vector<int> failed;
    for (int i = 0; i < TileCount(); ++i) {
        // Before its first run a port's summary is a stop, not a failure.
        // A handset that took the place of the failed one is a new unit, not a failure.
        if (IsFailure(m_pSession->Summary(i).eOutcome) && !m_pSession->Port(i).IsRunning() && IsRunUnitThere(i))
            failed.push_back(i);
    }
    return failed;
}

void CStationDlg::OnStopAll()
{
    if (m_pSession) m_pSession->Station().StopAll();
}

bool CStationDlg::IsAnyRunOn() const { return m_pSession && (m_pSession->Station().AnyRunning() || m_pSession->Station().AnyBusy()); }

void CStationDlg::UpdateControls()
{
    // Buttons follow the runs; a handler pressed while an engine waits refuses by itself.
    const bool bIdle = !(m_pSession && m_pSession->Station().AnyRunning());
    for (CBitmapButton* pButton : {m_btnOpen, m_btnOpenOld}) {
        pButton->setEnabled(bIdle);
        pButton->setChecked(bIdle);
    }
    m_comboType->setEnabled(bIdle);
    m_editFontAddress->setEnabled(bIdle && IsFontType(m_nDloadType));
    m_checkYes->setEnabled(bIdle);
    m_editPorts->setEnabled(bIdle);
    bool bAnyIdlePort = false;
    // With no tiles, Start all stays disabled.
    for (int i = 0; i < TileCount(); ++i) bAnyIdlePort = bAnyIdlePort || !m_pSession->Port(i).IsRunning();
    m_btnStartAll->setEnabled(m_bJobLoaded && bAnyIdlePort);
    m_btnFlashFailed->setEnabled(m_bJobLoaded && m_pSession && !FailedSlotsPresent().empty());
    // Stop all is enabled only while a port runs; an engine that is merely busy does not enable
    // it.
    m_btnStopAll->setEnabled(!bIdle);
}

void CStationDlg::closeEvent(QCloseEvent* pEvent)
{
    // Ignored first, so every early return keeps the window open; the event is accepted only once
    // the ports are cleared.
    pEvent->ignore();
    // m_bClosingNow, set by CloseNow or by an earlier pass, skips the question.
    if (!m_bClosingNow && IsAnyRunOn()) {
        AskBeforeClosing();
        return;
    }
    m_bClosingNow = true;
    // Runs still going on end where they stand, as in the main window; a wait under way is
    // cancelled, so each run has ended as stopped, in the journal too, before the ports go.
    if (m_pSession) m_pSession->Station().AbandonAll();
    // An after-unit command does not keep the window open either.
    if (m_pSession) m_pSession->StopUnitHooks();
    // An engine at work further up this very call lets go once it is free.
    if (m_pSession && !m_pSession->IsIdle()) {
        // Queued so that close() runs again after the current call unwinds, not inside the
        // session's callback. On that pass m_bClosingNow is already set.
        m_pSession->CallWhenIdle([this] { QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection); });
        return;
    }
    ClearPorts();
    QDialog::done(QDialog::Accepted);
    pEvent->accept();
}

void CStationDlg::AskBeforeClosing()
{
    if (m_pCloseQuestion) {
        m_pCloseQuestion->raise();
        return;
    }
    int nRuns = 0;
    // Counts ports that run or whose engine is busy. Exactly 1 takes the singular text.
    for (int i = 0; i < TileCount(); ++i) nRuns += m_pSession->Port(i).IsRunning() || m_pSession->Port(i).IsBusy() ? 1 : 0;
    m_pCloseQuestion = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                       nRuns == 1 ? QStringLiteral("1 run is under way.")
                                                  : QStringLiteral("%1 runs are under way.").arg(nRuns),
                                       QMessageBox::NoButton, this);
    // Deleted when closed; the QPointer then reads null, so a later close asks again.
    m_pCloseQuestion->setAttribute(Qt::WA_DeleteOnClose);
    m_pCloseQuestion->setInformativeText(QString::fromUtf8(kCloseQuestionText.data(), static_cast<qsizetype>(kCloseQuestionText.size())));
    QPushButton* pStop = m_pCloseQuestion->addButton(QStringLiteral("Stop, then close"), QMessageBox::AcceptRole);
    QPushButton* pNow = m_pCloseQuestion->addButton(QStringLiteral("Close now"), QMessageBox::DestructiveRole);
    m_pCloseQuestion->addButton(QMessageBox::Cancel);
    m_pCloseQuestion->setDefaultButton(pStop);
    // Cancel matches neither button, so the window simply stays open.
    connect(m_pCloseQuestion, &QMessageBox::buttonClicked, this, [this, pStop, pNow](QAbstractButton* pButton) {
        if (pButton == pStop) CloseWhenStopped();
        else if (pButton == pNow) CloseNow();
    });
    // Window-modal and shown with open(), not exec(): the event loop goes on and so do the runs
    // while the operator decides.
    m_pCloseQuestion->setWindowModality(Qt::WindowModal);
    m_pCloseQuestion->open();
}

void CStationDlg::CloseWhenStopped()
{
    // With no session or nothing at work, the window closes at once.
    if (!m_pSession || m_pSession->IsIdle()) {
        CloseNow();
        return;
    }
    m_pSession->Station().StopAll();
    ShowMessageLine("Stopping every run: the window closes once they have ended.");
    // Queued for the same reason as in closeEvent: CloseNow runs after the session's callback
    // returns.
    m_pSession->CallWhenIdle([this] { QMetaObject::invokeMethod(this, [this] { CloseNow(); }, Qt::QueuedConnection); });
}

void CStationDlg::CloseNow()
{
    // The question is closed first, so it cannot act after the window has begun closing.
    if (m_pCloseQuestion) m_pCloseQuestion->close();
    m_bClosingNow = true;
    close();
}

}  // namespace kestrel
