/*
 * Runs the journal's saves on one worker thread, fed by a queue of jobs, and relays notices to the
 * latest front end that asked for them. Post queues work, TakeJob hands it to Work, and each row
 * written wakes the optional fleet forwarder. A save that finds the journal busy parks its row in
 * m_waiting, every later row queues behind it, and the rows are retried about once a second. Close
 * finishes the queued jobs, gives waiting rows one last try within a time budget, names the runs
 * lost, and then closes the forwarder.
 */
#include "services/journal_writer.h"

#include <algorithm>

#include "services/call_inbox.h"
#include "services/fleet_settings.h"

namespace kestrel {
namespace {

int64_t SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "the run on port 3 started 2026-12-11T08:00:01.123Z", as an operator finds it again.
std::string DescribeRun(const CJournalRow& row)
{
    std::string strWhere;
    // Port is preferred over slot, and slot over device; with none of them the text is just "the
    // run started ...".
    if (const auto optPort = row.Number(JournalField::Port)) strWhere = " on port " + std::to_string(*optPort);
    else if (const std::string strSlot = row.Text(JournalField::Slot); !strSlot.empty()) strWhere = " on slot " + strSlot;
    else if (const std::string strDevice = row.Text(JournalField::Device); !strDevice.empty()) strWhere = " on " + strDevice;
    return "the run" + strWhere + " started " + row.Text(JournalField::StartedAt);
}

}  // namespace

// The front ends that show notices, latest last; the writer's own first.
struct CJournalWriter::CNoticeScope::SRelay {
    // The writer's own notice takes id 0 and scope ids start at 1, so it is never erased and
    // back() always has a listener.
    explicit SRelay(Notice first) { listeners.emplace_back(0, std::move(first)); }

    std::mutex mutex;
    std::vector<std::pair<int, Notice>> listeners;
    int nLastId = 0;

    void Tell(const std::string& strText)
    {
        Notice notice;
        {
            const std::lock_guard lock(mutex);
            // The notice is copied under the lock and called outside it, so a notice may make or
            // drop a scope without deadlocking.
            notice = listeners.back().second;
        }
        if (notice) notice(strText);
    }
};

CJournalWriter::CNoticeScope::~CNoticeScope()
{
    const std::lock_guard lock(m_pRelay->mutex);
    std::erase_if(m_pRelay->listeners, [this](const auto& listener) { return listener.first == m_nId; });
}

CJournalWriter::CJournalWriter(std::string strPath, Notice notice)
    : m_strPath(std::move(strPath)),
      m_pRelay(std::make_shared<CNoticeScope::SRelay>(std::move(notice))),
      m_thread([this] { Work(); })
{
    m_journal.SetKeepWaiting([this](std::chrono::milliseconds waited) { return KeepWaiting(waited); });
    // Opened at once, so that leftovers of runs that died are marked, and a journal that
    // cannot be used is told, before the first run. A busy journal is opened at the first row.
    Post([this] {
        // A busy journal is not treated as a loss here, because the first row tries the open
        // again. Any other failure is told once, with no row to name.
        if (!EnsureOpen() && !m_journal.LastFailureWasBusy()) Lose(nullptr);
    });
}

CJournalWriter::~CJournalWriter() { Close(); }

void CJournalWriter::Post(std::function<void()> job)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_bClosing) return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

std::unique_ptr<CJournalWriter::CNoticeScope> CJournalWriter::ShowNoticesIn(Notice notice)
{
    const std::lock_guard lock(m_pRelay->mutex);
    m_pRelay->listeners.emplace_back(++m_pRelay->nLastId, std::move(notice));
    return std::unique_ptr<CNoticeScope>(new CNoticeScope(m_pRelay, m_pRelay->nLastId));
}

void CJournalWriter::ForwardTo(const std::string& strUrl)
{
    if (strUrl.empty()) return;
    auto pForwarder = std::make_shared<CFleetForwarder>(m_strPath, strUrl, ThisStationName(),
                                                        [pRelay = m_pRelay](const std::string& strText) { pRelay->Tell(strText); });
    // The forwarder is stored by a job, so only the writer's thread touches m_pForwarder until
    // Close has joined that thread.
    Post([this, pForwarder] { m_pForwarder = pForwarder; });
}

void CJournalWriter::Flush()
{
    std::unique_lock lock(m_mutex);
    // m_bBusy is set under the same lock that pops a job, so a job in progress never looks idle.
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_bBusy; });
}

void CJournalWriter::Close()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_bClosing) return;
        m_bClosing = true;
    }
    // Set before the thread is woken, so the last retry and any job still queued see the budget
    // and stop waiting on a busy journal.
    m_nGiveUpAtMs = SteadyNowMs() + kJournalCloseBudgetMs;
    m_wake.notify_one();
    m_thread.join();
    if (m_pForwarder) m_pForwarder->Close(kFleetCloseBudgetMs);
}

void CJournalWriter::Work()
{
    std::function<void()> job;
    while (TakeJob(job)) {
        if (job) job();
        else RetryWaiting();
        {
            const std::lock_guard lock(m_mutex);
            m_bBusy = false;
        }
        m_idle.notify_all();
    }
    // One last try for the waiting rows, cut short by KeepWaiting once the close budget is spent;
    // whatever still waits is then lost.
    RetryWaiting();
    DropWaiting();
}

// False once the writer closes and every job is done. An empty job: time to retry the rows
// that wait.
bool CJournalWriter::TakeJob(std::function<void()>& job)
{
    std::unique_lock lock(m_mutex);
    const auto ready = [this] { return m_bClosing || !m_jobs.empty(); };
    // While rows wait, the wait ends after kJournalRetryMs at the latest; a timeout returns an
    // empty job, which Work takes as a retry.
    if (m_waiting.empty()) m_wake.wait(lock, ready);
    else if (!m_wake.wait_for(lock, std::chrono::milliseconds(kJournalRetryMs), ready)) {
        job = nullptr;
        m_bBusy = true;
        return true;
    }
    // A close with jobs still queued keeps taking them, so this returns false only once the queue
    // is empty.
    if (m_jobs.empty()) return false;
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_bBusy = true;
    return true;
}

bool CJournalWriter::KeepWaiting(std::chrono::milliseconds waited) const
{
    // The journal calls this while it waits for a lock; it gives up after kJournalBusyTimeoutMs,
    // or once the close budget has run out.
    return waited < std::chrono::milliseconds(kJournalBusyTimeoutMs) && !IsPastCloseBudget();
}

bool CJournalWriter::IsPastCloseBudget() const { return SteadyNowMs() >= m_nGiveUpAtMs; }

bool CJournalWriter::EnsureOpen()
{
    if (m_journal.IsOpen()) return true;
    if (!m_journal.Open(m_strPath)) return false;
    if (!m_journal.IdentityChange().empty()) Tell(m_journal.IdentityChange());
    if (!m_journal.MovedAside().empty())
        Tell("Journal: " + m_strPath + " could not be read as a journal (" + m_journal.MovedAsideReason() + "); it was moved to " +
             m_journal.MovedAside() + " and a new journal started.");
    return true;
}

CJournalWriter::ESaved CJournalWriter::TrySave(CJournalRow& row)
{
    if (EnsureOpen() && m_journal.Save(row)) {
        if (m_pForwarder) m_pForwarder->Wake();
        return ESaved::kWritten;
    }
    return m_journal.LastFailureWasBusy() ? ESaved::kBusy : ESaved::kFailed;
}

void CJournalWriter::SaveRow(const std::shared_ptr<CJournalRow>& pRow)
{
    // Behind a row that waits, so that the journal keeps the order of the runs.
    if (!m_waiting.empty()) {
        // A row posted again while it waits is queued only once; because the row is shared, it is
        // saved as it stands when retried.
        if (std::find(m_waiting.begin(), m_waiting.end(), pRow) == m_waiting.end()) m_waiting.push_back(pRow);
        return;
    }
    switch (TrySave(*pRow)) {
    case ESaved::kWritten:
        // A row lost earlier but written now is not named at the close.
        std::erase(m_lost, pRow);
        return;
    case ESaved::kBusy:
        m_waiting.push_back(pRow);
        Tell("Journal: " + m_strPath + " is held by another program (" + m_journal.LastError() + "); " + DescribeRun(*pRow) +
             " and the runs after it wait, and are recorded when the journal is free.");
        return;
    case ESaved::kFailed: Lose(pRow); return;
    }
}

void CJournalWriter::RetryWaiting()
{
    if (m_waiting.empty()) return;
    std::size_t nWritten = 0;
    for (; !m_waiting.empty(); m_waiting.erase(m_waiting.begin())) {
        const std::shared_ptr<CJournalRow> pRow = m_waiting.front();
        const ESaved eSaved = TrySave(*pRow);
        // Returning here skips the erase in the loop's step, so this row stays first. A pass that
        // stops here tells nothing, even for rows it wrote.
        if (eSaved == ESaved::kBusy) return;
        if (eSaved == ESaved::kFailed) {
            Lose(pRow);
        } else {
            std::erase(m_lost, pRow);
            ++nWritten;
        }
    }
    if (nWritten > 0)
        Tell("Journal: " + std::string(nWritten == 1 ? "the run that waited is" : "the runs that waited are") + " recorded now.");
}

void CJournalWriter::Lose(const std::shared_ptr<CJournalRow>& pRow)
{
    // Each row is listed once, however often it fails, and the notice goes out once per writer.
    if (pRow && std::find(m_lost.begin(), m_lost.end(), pRow) == m_lost.end()) m_lost.push_back(pRow);
    if (m_bToldNotRecorded) return;
    m_bToldNotRecorded = true;
    Tell("Journal: runs are not recorded. " + m_journal.LastError());
}

void CJournalWriter::DropWaiting()
{
    for (const std::shared_ptr<CJournalRow>& pRow : m_waiting)
        if (std::find(m_lost.begin(), m_lost.end(), pRow) == m_lost.end()) m_lost.push_back(pRow);
    m_waiting.clear();
    if (m_lost.empty()) return;
    std::string strRuns;
    for (const std::shared_ptr<CJournalRow>& pRow : m_lost) strRuns += (strRuns.empty() ? "" : "; ") + DescribeRun(*pRow);
    Tell("Journal: " + std::to_string(m_lost.size()) + (m_lost.size() == 1 ? " run is" : " runs are") + " not recorded: " + strRuns + ".");
}

void CJournalWriter::Tell(const std::string& strText) const { m_pRelay->Tell(strText); }

CJournalWriter::Notice NoticeOnThreadOf(QObject* pContext, std::function<void(const std::string&)> show)
{
    const CCallInbox::CPoster poster = (new CCallInbox(pContext))->Poster();
    // Each notice posts a call that carries its own copy of the text, so show runs on the
    // context's thread.
    return [poster, show = std::move(show)](const std::string& strText) { poster.Post([show, strText] { show(strText); }); };
}

}  // namespace kestrel
