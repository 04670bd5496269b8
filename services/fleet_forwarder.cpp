/*
 * Runs the forwarder's own thread. Work sleeps until woken, or during an outage for a retry delay,
 * then ForwardWaiting drains the journal batch by batch through ForwardBatch, marking taken rows
 * forwarded and setting refused ones aside. A failed attempt closes the server connection, notes
 * the failure in the journal and lengthens the delay; a full drain clears the delay. Close flags
 * closing, caps the shared interrupt at its budget and joins the thread. The journal, the
 * connection and the notice flags are used on that thread alone, while m_mutex guards the wake and
 * closing flags.
 */
#include "services/fleet_forwarder.h"

#include <algorithm>

#include "services/fleet_batch.h"
#include "services/fleet_server.h"

namespace kestrel {

CFleetForwarder::CFleetForwarder(std::string strJournalPath, std::string strUrl, std::string strStationName, Notice notice,
                                 HostResolver resolver)
    : m_strJournalPath(std::move(strJournalPath)),
      m_strUrl(std::move(strUrl)),
      m_strStationName(std::move(strStationName)),
      m_notice(notice ? std::move(notice) : [](const std::string&) {}),
      m_resolver(std::move(resolver)),
      m_thread([this] { Work(); })
{
}

// A zero budget caps the interrupt at once, so a thread that wakes to the close makes no last
// pass.
CFleetForwarder::~CFleetForwarder() { Close(0); }

void CFleetForwarder::Wake()
{
    {
        const std::lock_guard lock(m_mutex);
        m_bWoken = true;
    }
    m_wake.notify_one();
}

void CFleetForwarder::Close(int nBudgetMs)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_bClosing) return;
        m_bClosing = true;
    }
    m_interrupt.CapAt(PgClock::now() + std::chrono::milliseconds(nBudgetMs));
    m_wake.notify_one();
    m_thread.join();
}

void CFleetForwarder::Work()
{
    if (HoldsSecret(m_strUrl)) m_notice(SecretInConnectionWarning());
    int nRetryMs = 0;
    for (;;) {
        bool bClosing;
        {
            std::unique_lock lock(m_mutex);
            // While the server is away, runs saved meanwhile wait for the next attempt: only
            // the close cuts the wait short.
            if (nRetryMs == 0) m_wake.wait(lock, [this] { return m_bWoken || m_bClosing; });
            else m_wake.wait_for(lock, std::chrono::milliseconds(nRetryMs), [this] { return m_bClosing; });
            m_bWoken = false;
            bClosing = m_bClosing;
        }
        if (bClosing && PgClock::now() >= m_interrupt.Cap()) break;
        // A close with budget left gets one last pass, limited by the interrupt's cap, and then
        // the loop ends whatever it returned.
        const bool bForwarded = ForwardWaiting();
        if (bClosing) break;
        // After failures the delay goes 1000, 2000, 4000 and so on up to 30000 ms (0 doubled is
        // clamped to 1000); a full drain goes back to waiting for Wake.
        nRetryMs = bForwarded ? 0 : std::clamp(nRetryMs * 2, kFleetFirstRetryMs, kFleetLastRetryMs);
    }
    m_pg.Close();
    m_journal.Close();
}

bool CFleetForwarder::Failed(const std::string& strWhat)
{
    m_journal.NoteForwarding(strWhat);
    m_bNotedSuccess = false;
    // Every failure is noted in the journal, but the notice comes once per outage.
    if (!m_bToldAway) {
        m_bToldAway = true;
        m_notice("Fleet journal: " + strWhat + "; the runs wait in this station's journal and go when the server is back.");
    }
    return false;
}

void CFleetForwarder::SetAside(const std::vector<SRefusedRow>& refused)
{
    for (const SRefusedRow& row : refused) {
        // Only the first row the journal manages to set aside gets a notice, because
        // m_bToldSetAside is never cleared.
        if (!m_journal.SetAside(row.revised, row.strError) || m_bToldSetAside) continue;
        m_bToldSetAside = true;
        m_notice("Fleet journal: the server refused the run " + row.revised.row.Text(JournalField::Id) + " started " +
                 row.revised.row.Text(JournalField::StartedAt) + " (" + row.strError +
                 "); it stays in this station's journal, set aside, and the other runs go on. kestrel-cli journal status lists "
                 "the runs set aside; a later save of one is sent again.");
    }
}

void CFleetForwarder::SizeNextBatch(std::size_t nRows, PgClock::duration took)
{
    const auto nTookMs = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    // 500 rows that took 4000 ms give 500 × 2000 / 4000 = 250 next time; a full batch that took
    // under 500 ms doubles the size, up to 4000.
    if (nTookMs > kFleetBatchTargetMs)
        m_nBatchRows = std::max<int>(1, static_cast<int>(static_cast<int64_t>(nRows) * kFleetBatchTargetMs / nTookMs));
    else if (nTookMs < kFleetBatchTargetMs / 4 && static_cast<int>(nRows) == m_nBatchRows)
        m_nBatchRows = std::min(kFleetMaxBatchRows, m_nBatchRows * 2);
}

bool CFleetForwarder::ForwardWaiting()
{
    if (!m_journal.IsOpen()) {
        if (!m_journal.Open(m_strJournalPath)) return false;
        if (!m_journal.IdentityChange().empty()) m_notice(m_journal.IdentityChange());
    }
    for (;;) {
        // nullopt means a journal that cannot be read, which counts as a failed attempt but gives
        // no notice; an empty batch ends the drain.
        auto optRows = m_journal.RowsToForward(m_nBatchRows);
        if (!optRows) return false;
        if (optRows->empty()) return true;
        const PgClock::time_point deadline = PgClock::now() + std::chrono::milliseconds(kFleetAttemptMs);
        std::string strError;
        if (!m_pg.IsOpen()) {
            if (!m_pg.Connect(m_strUrl, deadline))
                return Failed(RedactedConnection(m_strUrl) + " cannot be reached: " + m_pg.LastError());
            // The schema is prepared on each new connection; a failed one is closed, so the next
            // attempt connects and prepares it again.
            if (!PrepareFleetSchema(m_pg, deadline, strError)) {
                m_pg.Close();
                return Failed(RedactedConnection(m_strUrl) + " cannot take runs: " + strError);
            }
        }
        const PgClock::time_point sent = PgClock::now();
        const SBatchOutcome outcome = ForwardBatch(m_pg, *optRows, m_strStationName, deadline);
        SizeNextBatch(optRows->size(), PgClock::now() - sent);
        // A journal that cannot mark the taken rows ends the pass as failed, with no notice.
        if (!outcome.taken.empty() && !m_journal.MarkForwarded(outcome.taken)) return false;
        SetAside(outcome.refused);
        if (!outcome.strError.empty()) {
            m_pg.Close();
            return Failed("the runs cannot be sent to " + RedactedConnection(m_strUrl) + ": " + outcome.strError);
        }
        // Success is noted once after each failure; a note that cannot be written is tried again
        // after the next batch.
        if (!m_bNotedSuccess) {
            m_bNotedSuccess = m_journal.NoteForwarding({});
            if (m_bToldAway) m_notice("Fleet journal: the server takes runs again.");
            m_bToldAway = false;
        }
    }
}

}  // namespace kestrel
