/*
 * Sits between the station and a front end's view. For each port event it keeps what it needs
 * first: the last log line, the run's summary, the counts and, through the port's recorder, the
 * journal row. Only then does it pass the event on to the view. When a run ends and an after-unit
 * command is set, the recorder's row-saved callback is posted back through the inbox to start the
 * command. The command's end then adds its status to that same row. m_nHooksToEnd, together with
 * the station's running and busy states, decides when the session is idle, and each event that can
 * end work calls CallIfIdle.
 */
#include "services/run_session.h"

#include <QMetaObject>

#include "image/download_type.h"
#include "protocol/run_ending.h"
#include "services/device_presence.h"
#include "services/settings_store.h"
#include "services/slot_resolver.h"
#include "services/unit_hook_environment.h"
#include "services/usb_identity.h"

namespace kestrel {
namespace {

// What the journal records of a port's run at its start. The node is not known yet: the slot
// is resolved as the run opens it, and the recorder hears of each node opened.
SRunSetup SetupOf(const CStationPort& port)
{
    SRunSetup setup;
    setup.nPort = port.Id().nPort;
    setup.nDloadType = port.Engine().DloadType();
    setup.pNewImage = &port.Engine().NewImage();
    setup.pOldImage = &port.Engine().OldImage();
    // A COM number is the slot the operator gave: the node it maps to is the device, recorded
    // as it is opened.
    setup.strSlot = port.Id().nPort > 0 ? PortName(port.Id().nPort) : port.Id().strSlot;
    setup.strSlotLabel = port.Id().strLabel;
    return setup;
}

// The setting is in seconds, and only 0 to 86400 is taken: 30 gives 30000 ms, while -5 or 90000
// give the default. The default is the station's millisecond default divided down to whole
// seconds.
int64_t UnitSettleMs(ISettingsReader& settings)
{
    constexpr long kDefaultSeconds = CStation::kDefaultUnitSettleMs / 1000;
    const long nSeconds = settings.ReadNumber(std::string(kSettingStationUnitSettle), kDefaultSeconds);
    return (nSeconds >= 0 && nSeconds <= 24 * 3600 ? nSeconds : kDefaultSeconds) * 1000;
}

}  // namespace

CRunSession::CRunSession(IScheduler& scheduler, ISettingsReader& settings, CJournalWriter& journal,
                         std::string strFrontEnd, IStationObserver& view)
    : m_scheduler(scheduler),
      m_journal(journal),
      m_strFrontEnd(std::move(strFrontEnd)),
      m_view(view),
      m_station(scheduler, settings, *this),
      m_pInbox(std::make_unique<CCallInbox>())
{
    // The resolver calls StoredSettingLookup at each open, so a slot's node is read from the
    // stored settings as they are at that open.
    m_station.SetSlotResolver([](const std::string& slot) { return SlotNodeToOpen(slot, StoredSettingLookup()); });
    m_station.SetUnitSettleMs(UnitSettleMs(settings));
    // m_ports is still empty here, so this only stamps the station's counts with the scheduler's
    // current time.
    ResetCounts();
}

CRunSession::~CRunSession() = default;

int CRunSession::AddPort(const SStationPortId& id, std::unique_ptr<IPortDevice> device)
{
    // The entry is pushed before the station's port exists, so events the station reports for the
    // new index find it. Its recorder shares the session's digests, and its counts start at the
    // station's since-time.
    m_ports.push_back({std::make_unique<CRunRecorder>(m_journal, m_strFrontEnd, m_pDigests), {}, {},
                       SUnitCounts{.nSinceMs = m_counts.nSinceMs}});
    return m_station.AddPort(id, std::move(device));
}

bool CRunSession::LoadJob(const SStationJob& job, std::string& error)
{
    // Recorders hear of the images only after every port loaded the job. Because the digests are
    // shared, each image is hashed once for all ports.
    if (!m_station.LoadJob(job, error)) return false;
    for (int i = 0; i < PortCount(); ++i) {
        const CDownloadController& engine = Port(i).Engine();
        CRunRecorder& recorder = *m_ports[static_cast<std::size_t>(i)].pRecorder;
        recorder.OnImageLoaded(engine.NewImage());
        // The old image is only reported when the job names one.
        if (!job.strOldImage.empty()) recorder.OnImageLoaded(engine.OldImage());
    }
    return true;
}

std::string CRunSession::TypeChangeNote(int nAsked) const
{
    // Only port 0 is consulted. An asked type out of range, or no ports, gives "". For example,
    // asked 2 and run as 3 gives "The image runs as " followed by name 3, " instead of " and name
    // 2.
    if (PortCount() == 0 || nAsked < 0 || nAsked >= kDownloadTypeCount) return {};
    const int nType = Port(0).TypeAsRun();
    if (nType == nAsked || nType < 0 || nType >= kDownloadTypeCount) return {};
    return "The image runs as " + std::string(kDownloadTypeNames[static_cast<std::size_t>(nType)]) + " instead of " +
           std::string(kDownloadTypeNames[static_cast<std::size_t>(nAsked)]) + ".";
}

void CRunSession::WatchHandsets()
{
    std::vector<std::string> slotNames;
    for (int i = 0; i < PortCount(); ++i)
        if (!Port(i).Id().strSlot.empty()) slotNames.push_back(Port(i).Id().strSlot);
    // Ports without a slot name are not watched; with none at all, no presence watcher is made.
    if (slotNames.empty()) return;
    m_pPresence = std::make_unique<CDevicePresence>(slotNames);
    QObject::connect(m_pPresence.get(), &CDevicePresence::Arrived, [this](const QString& slot) {
        // The serial tells a handset that came back from a new unit in the same slot.
        const std::optional<SUsbIdentity> optUsb = LookUpUsbIdentity(m_pPresence->DeviceOf(slot.toStdString()));
        m_station.OnDeviceArrived(slot.toStdString(), optUsb ? optUsb->strSerial : std::string());
    });
    QObject::connect(m_pPresence.get(), &CDevicePresence::Gone,
                     [this](const QString& slot) { m_station.OnDeviceGone(slot.toStdString()); });
    CDevicePresence* pPresence = m_pPresence.get();
    // Queued, so handsets already present are announced once the event loop runs, after both
    // connections above are in place.
    QMetaObject::invokeMethod(pPresence, [pPresence] { pPresence->AnnouncePresent(); }, Qt::QueuedConnection);
}

void CRunSession::CallWhenIdle(std::function<void()> then)
{
    // A later call replaces any callback still waiting.
    m_whenIdle = std::move(then);
    CallIfIdle();
}

void CRunSession::CallIfIdle()
{
    if (!m_whenIdle || !IsIdle()) return;
    // Taken out first: the call may ask again, or end the session.
    std::exchange(m_whenIdle, nullptr)();
}

void CRunSession::OnPortLog(int index, int kind, const std::string& text)
{
    // A log text whose last line is blank leaves the previous last line in place.
    if (std::string line = LastTextLine(text); !line.empty())
        m_ports[static_cast<std::size_t>(index)].strLastLine = std::move(line);
    m_view.OnPortLog(index, kind, text);
}

void CRunSession::OnPortAnswered(int index, const std::string& question, bool bYes)
{
    m_ports[static_cast<std::size_t>(index)].strLastLine = LastTextLine(AnsweredText(question, bYes));
    m_view.OnPortAnswered(index, question, bYes);
}

void CRunSession::OnPortRunStarted(int index)
{
    SPort& port = m_ports[static_cast<std::size_t>(index)];
    // Cleared so this run's summary cannot pick up the previous run's last line.
    port.strLastLine.clear();
    port.pRecorder->OnRunStarted(SetupOf(Port(index)));
    m_view.OnPortRunStarted(index);
}

void CRunSession::OnPortOpened(int index, const std::string& node)
{
    m_ports[static_cast<std::size_t>(index)].pRecorder->OnPortOpened(node);
    m_view.OnPortOpened(index, node);
}

void CRunSession::OnPortRunEnded(int index, RunOutcome outcome)
{
    SPort& port = m_ports[static_cast<std::size_t>(index)];
    const SRunStatistics& stats = Port(index).Engine().Statistics();
    port.summary = SummarizeRun(outcome, stats, port.strLastLine);
    CRunRecorder::RowSaved onSaved;
    // The count goes up at once, not when the row is saved, so IsIdle stays false from the run's
    // end until the command ends.
    if (!m_strUnitHook.empty() && !m_bUnitHooksStopped) {
        ++m_nHooksToEnd;
        // The command learns the row's id, digest and USB serial once the writer has them.
        const int nExitCode = EndingOf(outcome).exitCode;
        // The writer calls this on its own thread, and the poster hands StartUnitHook to the
        // session through its inbox.
        onSaved = [poster = m_pInbox->Poster(), this, index, nExitCode](const CJournalRow& row, std::shared_ptr<CJournalRow> pRow) {
            poster.Post([this, index, nExitCode, row, pRow = std::move(pRow)]() mutable {
                StartUnitHook(index, nExitCode, row, std::move(pRow));
            });
        };
    }
    // The order is recorder, counts, view, m_onUnitEnded and then CallIfIdle, so an idle callback
    // sees the counts and the view already updated.
    port.pRecorder->OnRunEnded(port.summary, stats, std::move(onSaved));
    m_counts.Add(port.summary);
    port.counts.Add(port.summary);
    m_view.OnPortRunEnded(index, outcome);
    if (m_onUnitEnded) m_onUnitEnded(index, port.summary);
    CallIfIdle();
}

void CRunSession::StartUnitHook(int index, int nExitCode, const CJournalRow& row, std::shared_ptr<CJournalRow> pRow)
{
    // Commands stopped between the run's end and the row being saved are never started. They still
    // end as "stopped", so the count goes down and the row gets its status.
    if (m_bUnitHooksStopped) {
        OnUnitHookEnded(index, SHookEnd{"stopped", {}}, std::move(pRow));
        return;
    }
    m_hooks.Start(m_strUnitHook, UnitHookEnvironment(row, Port(index).Id().Label(), nExitCode),
                  [this, index, pRow = std::move(pRow)](const SHookEnd& end) { OnUnitHookEnded(index, end, pRow); });
}

void CRunSession::OnUnitHookEnded(int index, const SHookEnd& end, std::shared_ptr<CJournalRow> pRow)
{
    // The command's output is logged with trailing whitespace cut off, and only when something is
    // left.
    if (const std::size_t nEnd = end.strOutput.find_last_not_of(" \t\r\n"); nEnd != std::string::npos)
        m_view.OnPortLog(index, kLogInfo, end.strOutput.substr(0, nEnd + 1));
    m_view.OnPortLog(index, end.Succeeded() ? kLogInfo : kLogError, end.LogLine());
    CJournalRow status;
    status.Set(JournalField::HookStatus, end.strStatus);
    // The status goes into the same row the writer saved for this unit.
    m_ports[static_cast<std::size_t>(index)].pRecorder->AddToRow(std::move(pRow), status);
    // Decremented before CallIfIdle so that the last command's end can make the session idle.
    --m_nHooksToEnd;
    CallIfIdle();
}

void CRunSession::StopUnitHooks()
{
    // Set first so that rows saved after this start no command.
    m_bUnitHooksStopped = true;
    m_hooks.StopAll();
}

void CRunSession::ResetCounts()
{
    // The station's counts and every port's counts restart with the same since-time.
    m_counts = SUnitCounts{.nSinceMs = m_scheduler.NowMs()};
    for (SPort& port : m_ports) port.counts = m_counts;
}

void CRunSession::OnPortFree(int index)
{
    m_view.OnPortFree(index);
    // A freed engine may be the last bit of work, so the idle callback is checked here.
    CallIfIdle();
}

}  // namespace kestrel
