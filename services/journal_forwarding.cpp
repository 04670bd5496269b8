// What the journal keeps for the fleet's server: which revision of each row it has, and how
// the last attempt to reach it went.

#include <QDateTime>

#include "services/journal.h"

namespace kestrel {

// Returns up to nMax rows whose current revision the server lacks, lowest id first, leaving out
// any row refused at that same revision. The columns after revision must come in JournalFields
// order, because each one is set to the next field. Returns nullopt on failure, and m_bBusy tells
// whether the journal was busy.
std::optional<std::vector<CJournal::SRevisedRow>> CJournal::RowsToForward(int nMax)
{
    if (!IsOpen()) return std::nullopt;
    CStatement query(m_db, "SELECT revision, " + m_strColumns +
                               " FROM runs WHERE forwarded < revision AND (refused IS NULL OR refused < revision) ORDER BY id LIMIT ?1");
    query.Bind(1, int64_t{nMax});
    std::vector<SRevisedRow> rows;
    int nResult;
    while ((nResult = query.Step()) == SQLITE_ROW) {
        SRevisedRow revised;
        revised.nRevision = query.Int(0);
        int nColumn = 1;
        for (const SJournalFieldInfo& info : JournalFields()) revised.row.Set(info.eField, query.Column(nColumn++));
        rows.push_back(std::move(revised));
    }
    if (nResult != SQLITE_DONE) {
        m_strError = m_strPath + " cannot be read: " + m_db.Error();
        // Masking keeps the primary result code, so the extended busy codes count as busy too.
        m_bBusy = (nResult & 0xFF) == SQLITE_BUSY;
        return std::nullopt;
    }
    return rows;
}

// Every row is marked in one transaction, so a failure leaves none of them marked.
bool CJournal::MarkForwarded(const std::vector<SRevisedRow>& rows)
{
    if (!IsOpen()) return false;
    if (m_db.Exec("BEGIN IMMEDIATE") != SQLITE_OK) {
        m_strError = m_db.Error();
        return false;
    }
    for (const SRevisedRow& revised : rows) {
        // The forwarded value only grows: a row already marked at revision 3 is left alone when
        // revision 2 is marked. A row that is saved again while it is being sent, say to revision
        // 4 after revision 3 was read, stays below its revision and is sent again.
        CStatement mark(m_db, "UPDATE runs SET forwarded = ?2, refused = NULL, refused_error = NULL WHERE id = ?1 AND forwarded < ?2");
        mark.Bind(1, revised.row.Get(JournalField::Id));
        mark.Bind(2, revised.nRevision);
        if (mark.Step() != SQLITE_DONE) {
            m_strError = m_db.Error();
            m_db.Exec("ROLLBACK");
            return false;
        }
    }
    if (m_db.Exec("COMMIT") != SQLITE_OK) {
        m_strError = m_db.Error();
        m_db.Exec("ROLLBACK");
        return false;
    }
    return true;
}

bool CJournal::SetAside(const SRevisedRow& revised, const std::string& strError)
{
    if (!IsOpen()) return false;
    // Sets refused to the revision that was sent, so RowsToForward skips the row until a save
    // raises revision above it, for example refused 3 and revision 4.
    CStatement mark(m_db, "UPDATE runs SET refused = ?2, refused_error = ?3 WHERE id = ?1");
    mark.Bind(1, revised.row.Get(JournalField::Id));
    mark.Bind(2, revised.nRevision);
    mark.Bind(3, strError);
    if (mark.Step() == SQLITE_DONE) return true;
    m_strError = m_db.Error();
    return false;
}

bool CJournal::NoteForwarding(const std::string& strError)
{
    if (!IsOpen()) return false;
    if (m_db.Exec("BEGIN IMMEDIATE") != SQLITE_OK) return false;
    CStatement note(m_db, "INSERT INTO forwarding (attempted_at, error) VALUES (?1, ?2)");
    note.Bind(1, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString());
    note.Bind(2, strError.empty() ? SqlValue() : SqlValue(strError));
    // The table holds a single row: each attempt replaces the one before, and an empty error is
    // stored as NULL.
    const bool bSaved = m_db.Exec("DELETE FROM forwarding") == SQLITE_OK && note.Step() == SQLITE_DONE;
    if (!bSaved || m_db.Exec("COMMIT") != SQLITE_OK) {
        m_strError = m_db.Error();
        m_db.Exec("ROLLBACK");
        return false;
    }
    return true;
}

std::optional<CJournal::SForwarding> CJournal::Forwarding()
{
    SForwarding forwarding;
    // With no journal file yet, nothing waits and nothing has been tried.
    if (m_bNoJournalYet) return forwarding;
    if (!IsOpen()) return std::nullopt;
    const bool bTracked = m_nVersion >= 5;
    const bool bSetAside = m_nVersion >= 6;
    // Before version 5 there is no revision to compare, so every row counts as waiting. Before
    // version 6 no row can be set aside.
    CStatement waiting(m_db, bSetAside ? "SELECT count(*) FROM runs WHERE forwarded < revision AND (refused IS NULL OR refused < revision)"
                             : bTracked ? "SELECT count(*) FROM runs WHERE forwarded < revision"
                                        : "SELECT count(*) FROM runs");
    if (waiting.Step() != SQLITE_ROW) {
        m_strError = m_strPath + " cannot be read: " + m_db.Error();
        return std::nullopt;
    }
    forwarding.nWaiting = waiting.Int(0);
    if (!bTracked) return forwarding;
    CStatement station(m_db, "SELECT id FROM station");
    if (station.Step() == SQLITE_ROW) forwarding.strStationId = station.Text(0);
    CStatement last(m_db, "SELECT attempted_at, error FROM forwarding");
    if (last.Step() == SQLITE_ROW) {
        forwarding.strAttemptedAt = last.Text(0);
        forwarding.strError = last.Text(1);
    }
    if (!bSetAside) return forwarding;
    // These are the rows refused at their current revision and not forwarded since.
    CStatement setAside(m_db, "SELECT id, started_at, refused_error FROM runs WHERE refused >= revision AND forwarded < revision ORDER BY id");
    int nResult;
    while ((nResult = setAside.Step()) == SQLITE_ROW) forwarding.setAside.push_back({setAside.Int(0), setAside.Text(1), setAside.Text(2)});
    if (nResult != SQLITE_DONE) {
        m_strError = m_strPath + " cannot be read: " + m_db.Error();
        return std::nullopt;
    }
    return forwarding;
}

}  // namespace kestrel
