/*
 * Keeps the run journal in SQLite. Open creates the folder and checks the file through
 * OpenAndCheck and CheckContent; a file that is not a journal is moved aside and the path is
 * opened afresh. Open then migrates the schema, reads the station identity, ties it to this
 * machine and marks runs of dead processes interrupted. Every failure goes through Fail, which
 * sets LastError and closes the connection. Save builds an INSERT or UPDATE from the field table,
 * and Runs reads through Query, reading again when ReadWasSound rejects a read. OnBusy is the
 * connection's busy handler and decides how long statements wait.
 */
#include "services/journal.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QStandardPaths>
#include <filesystem>
#include <vector>

#include "services/journal_columns.h"
#include "services/machine_id.h"
#include "services/process_owner.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// How often a statement held up by another connection tries again.
constexpr int kBusyPollMs = 10;

// Result codes that say the file is something other than an SQLite database, or a damaged one.
bool MeansNotADatabase(int nResult)
{
    // SQLite's extended result codes keep the primary code in the low byte, so extended forms of
    // SQLITE_NOTADB and SQLITE_CORRUPT are caught here too.
    const int nPrimary = nResult & 0xFF;
    return nPrimary == SQLITE_NOTADB || nPrimary == SQLITE_CORRUPT;
}

bool MeansBusy(int nResult)
{
    const int nPrimary = nResult & 0xFF;
    return nPrimary == SQLITE_BUSY || nPrimary == SQLITE_LOCKED;
}

// "journal.sqlite" becomes "journal.unreadable-20261210T150038Z.sqlite", with a number after
// the time when that name is taken.
std::string AsideName(const std::string& strPath)
{
    const fs::path path(strPath);
    const std::string strStamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
    const std::string strStem = (path.parent_path() / path.stem()).string() + ".unreadable-" + strStamp;
    std::string strAside = strStem + path.extension().string();
    // Numbering starts at 2: when the first name is taken, the next one tried is
    // journal.unreadable-<time>-2.sqlite, then -3, until a name does not exist.
    for (int n = 2; fs::exists(strAside); ++n) strAside = strStem + "-" + std::to_string(n) + path.extension().string();
    return strAside;
}

// The columns of the fields but the id, in order, for the statement that inserts a row.
std::string InsertedColumns()
{
    std::string strColumns;
    for (const SJournalFieldInfo& info : JournalFields()) {
        if (info.eField == JournalField::Id) continue;
        if (!strColumns.empty()) strColumns += ", ";
        strColumns += info.strColumn;
    }
    return strColumns;
}

CJournalRow ReadRow(const CStatement& query)
{
    CJournalRow row;
    int nColumn = 0;
    // Columns are read by position, so the SELECT list in m_strColumns must name the fields in
    // JournalFields order, id included.
    for (const SJournalFieldInfo& info : JournalFields()) row.Set(info.eField, query.Column(nColumn++));
    return row;
}

}  // namespace

std::string JournalFilePath()
{
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/NORVALE/TIDEWELL/journal.sqlite"))
        .toStdString();
}

bool CJournal::Fail(const std::string& strWhat)
{
    m_strError = strWhat;
    m_db.Close();
    return false;
}

bool CJournal::Fail(const std::string& strWhat, int nResult)
{
    m_bBusy = MeansBusy(nResult);
    // The connection's own message is taken while it is still open; when the open itself failed,
    // the result code's generic text is used.
    return Fail(strWhat + ": " + (m_db.IsOpen() ? m_db.Error() : sqlite3_errstr(nResult)));
}

void CJournal::Reset(const std::string& strPath)
{
    m_db.Close();
    m_strMovedAside.clear();
    m_strMovedAsideReason.clear();
    m_strError.clear();
    m_bBusy = false;
    m_strPath = strPath;
    m_bNoJournalYet = false;
    m_bImmutable = false;
    m_nVersion = 0;
    m_strStationId.clear();
    m_strIdentityChange.clear();
}

bool CJournal::Open(const std::string& strPath)
{
    // Reset clears what an earlier open left, so one object can be opened again on another path.
    Reset(strPath);
    std::error_code error;
    fs::create_directories(fs::path(strPath).parent_path(), error);
    if (error) return Fail("The folder of " + strPath + " cannot be made: " + error.message());

    EVerdict eVerdict = OpenAndCheck(strPath);
    // A file judged not a journal is closed, renamed aside, and the path is opened again, where
    // SQLITE_OPEN_CREATE makes a fresh database. A second such verdict is a failure, not another
    // move.
    if (eVerdict == EVerdict::kNotAJournal) {
        m_db.Close();
        if (!MoveAside(strPath)) return false;
        m_strMovedAsideReason = m_strNotAJournal;
        eVerdict = OpenAndCheck(strPath);
        if (eVerdict == EVerdict::kNotAJournal) return Fail(strPath + " is still not a journal: " + m_strNotAJournal);
    }
    if (eVerdict != EVerdict::kUsable) return false;
    std::string strError;
    if (!MigrateJournal(m_db, kJournalSchemaVersion, strError)) {
        // MigrateJournal gives back only text, so whether it failed on a lock is read from the
        // connection's last result code.
        m_bBusy = MeansBusy(sqlite3_errcode(m_db.Get()));
        return Fail(strPath + " cannot be used: " + strError);
    }
    if (!JournalSelectList(m_db, kJournalSchemaVersion, m_strColumns, strError)) return Fail(strPath + " cannot be read: " + strError);
    m_nVersion = kJournalSchemaVersion;
    // The id is read after migration and before TieIdentityToMachine may replace it, so
    // IdentityChange can name both ids.
    CStatement station(m_db, "SELECT id FROM station");
    if (station.Step() != SQLITE_ROW) return Fail(strPath + " has no station identity: " + m_db.Error());
    m_strStationId = station.Text(0);
    return TieIdentityToMachine() && MarkInterrupted();
}

bool CJournal::TieIdentityToMachine()
{
    const std::string strMachine = ThisMachineId();
    if (strMachine.empty()) return true;
    CStatement noted(m_db, "SELECT machine_id FROM station");
    // When the journal is already noted for this machine, nothing is written.
    if (noted.Step() == SQLITE_ROW && noted.Text(0) == strMachine) return true;
    // A journal from before machines were noted is taken as this machine's. One statement, so
    // that of two programs opening a copied journal at once, one makes the new identity.
    CStatement tie(m_db, "UPDATE station SET id = CASE WHEN machine_id IS NULL THEN id ELSE lower(hex(randomblob(16))) END,"
                         " machine_id = ?1 WHERE machine_id IS NOT ?1 RETURNING id");
    tie.Bind(1, strMachine);
    // With RETURNING, the first step gives a row when the station row was changed, and the next
    // step gives SQLITE_DONE; a first step of SQLITE_DONE means the WHERE matched nothing.
    int nResult = tie.Step();
    if (nResult == SQLITE_ROW) {
        const std::string strNewId = tie.Text(0);
        // A journal that was tied to no machine keeps its id, so only a journal noted on another
        // machine reports a change.
        if (strNewId != m_strStationId)
            m_strIdentityChange = "Journal: " + m_strPath + " was made on another machine; this station forwards its runs as " +
                                  strNewId + " from now on, and the runs made there keep " + m_strStationId + ".";
        m_strStationId = strNewId;
        nResult = tie.Step();
    }
    if (nResult != SQLITE_DONE) return Fail(m_strPath + " cannot note its machine", nResult);
    return true;
}

CJournal::EVerdict CJournal::OpenAndCheck(const std::string& strPath)
{
    // SQLITE_OPEN_CREATE makes an empty database when the path does not exist, and CheckContent
    // accepts that as a new journal.
    const int nOpened = m_db.Open(strPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (nOpened != SQLITE_OK) {
        Fail(strPath + " cannot be opened", nOpened);
        return EVerdict::kUnavailable;
    }
    // MoveAside compares the inode of this stamp, so it renames only the file this connection
    // judged.
    m_openedStamp = StampOf(strPath).value_or(SFileStamp{});
    sqlite3_busy_handler(m_db.Get(), &CJournal::OnBusy, this);
    // SQLite falls back to read-only when the file cannot be written, and such a connection is
    // refused here.
    if (sqlite3_db_readonly(m_db.Get(), "main") == 1) {
        Fail(strPath + " is read-only");
        return EVerdict::kUnavailable;
    }
    const EVerdict eVerdict = CheckContent();
    if (eVerdict != EVerdict::kUsable) {
        if (eVerdict == EVerdict::kUnavailable) Fail(strPath + " cannot be read", SQLITE_ERROR);
        return eVerdict;
    }
    CStatement walMode(m_db, "PRAGMA journal_mode = WAL");
    const int nResult = walMode.Step();
    if (nResult != SQLITE_ROW || walMode.Text(0) != "wal") {
        if (MeansNotADatabase(nResult)) return EVerdict::kNotAJournal;
        Fail(strPath + " cannot be written", nResult);
        return EVerdict::kUnavailable;
    }
    return EVerdict::kUsable;
}

// A journal carries Kestrel's application id; a database without one and without tables is
// new (or was made empty). Anything else, and a damaged file, is not written into: it goes aside.
CJournal::EVerdict CJournal::CheckContent()
{
    // Maps the first step of a check. A row means the check ran. A not-a-database or corrupt code
    // sends the file aside with SQLite's message. Anything else, busy included, counts as
    // unavailable now.
    const auto step = [this](CStatement& query) {
        const int nResult = query.Step();
        if (nResult == SQLITE_ROW) return EVerdict::kUsable;
        if (MeansNotADatabase(nResult)) {
            m_strNotAJournal = m_db.Error();
            return EVerdict::kNotAJournal;
        }
        return EVerdict::kUnavailable;
    };
    // One statement, one snapshot: another process may be making the journal meanwhile.
    CStatement owner(m_db, "SELECT application_id, (SELECT count(*) FROM sqlite_master) FROM pragma_application_id");
    if (const EVerdict e = step(owner); e != EVerdict::kUsable) return e;
    const int64_t nApplicationId = owner.Int(0);
    // A file is accepted when it has the journal's application id, or has id 0 and no schema
    // objects at all, as a file just created has. For example, id 0 with one table is another
    // program's database.
    if (nApplicationId != kJournalApplicationId && !(nApplicationId == 0 && owner.Int(1) == 0)) {
        m_strNotAJournal = "a database of another program";
        return EVerdict::kNotAJournal;
    }
    CStatement check(m_db, "PRAGMA quick_check");
    if (const EVerdict e = step(check); e != EVerdict::kUsable) return e;
    // quick_check returns the single row "ok" when it finds nothing wrong; otherwise its first row
    // names a problem.
    if (check.Text(0) != "ok") {
        m_strNotAJournal = "damaged: " + check.Text(0);
        return EVerdict::kNotAJournal;
    }
    return EVerdict::kUsable;
}

// The file goes with its write-ahead log and index, under one new name; nothing is deleted.
bool CJournal::MoveAside(const std::string& strPath)
{
    // Another process may have moved it already and started a new journal: that one stays.
    const std::optional<SFileStamp> optNow = StampOf(strPath);
    // The inode is compared because a rename keeps it. A different inode means the path now holds
    // another file, and a missing path means the file was already moved; both count as done.
    if (!optNow || optNow->qwInode != m_openedStamp.qwInode) return true;
    const std::string strAside = AsideName(strPath);
    std::error_code error;
    fs::rename(strPath, strAside, error);
    if (error) return Fail(strPath + " is not a journal (" + m_strNotAJournal + ") and cannot be moved aside: " + error.message());
    m_strMovedAside = strAside;
    // A write-ahead log left behind would be played into the new journal.
    for (const char* pszSuffix : {"-wal", "-shm", "-journal"}) {
        // -shm is the WAL index and -journal a rollback journal; each one present takes the aside
        // name plus its suffix.
        if (fs::exists(strPath + pszSuffix)) fs::rename(strPath + pszSuffix, strAside + pszSuffix, error);
        if (error) return Fail(strPath + pszSuffix + " cannot be moved aside: " + error.message());
    }
    return true;
}

int CJournal::OnBusy(void* pJournal, int nTries)
{
    auto& journal = *static_cast<CJournal*>(pJournal);
    const auto now = std::chrono::steady_clock::now();
    if (nTries == 0) journal.m_busySince = now;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - journal.m_busySince);
    // SQLite passes 0 on the first call of each wait, so the clock restarts for every statement
    // that is held up. By default a statement sleeps kBusyPollMs per try and gives up once 1000 ms
    // have passed, after about a hundred sleeps.
    const bool bWaitOn = journal.m_keepWaiting ? journal.m_keepWaiting(waited)
                                               : waited < std::chrono::milliseconds(kJournalBusyTimeoutMs);
    if (bWaitOn) sqlite3_sleep(kBusyPollMs);
    // Returning 0 makes the statement fail with SQLITE_BUSY, which the callers report through
    // LastFailureWasBusy().
    return bWaitOn ? 1 : 0;
}

// The rows of every dead process change in one transaction: a journal left with thousands of
// them is not held up by a commit each.
bool CJournal::MarkInterrupted()
{
    std::vector<std::string> deadOwners;
    {
        // The owners are read and checked first, in a scope of their own, so the SELECT is over
        // before the write transaction starts.
        CStatement owners(m_db, "SELECT DISTINCT owner FROM runs WHERE outcome = ?1");
        owners.Bind(1, std::string(kOutcomeRunning));
        while (owners.Step() == SQLITE_ROW)
            if (std::string strOwner = owners.Text(0); !IsOwnerAlive(strOwner)) deadOwners.push_back(std::move(strOwner));
    }
    if (deadOwners.empty()) return true;
    const auto fail = [this](int nResult) {
        // The message is read before ROLLBACK, which would replace it.
        const std::string strError = m_db.Error();
        m_db.Exec("ROLLBACK");
        m_bBusy = MeansBusy(nResult);
        return Fail("Interrupted runs cannot be marked: " + strError);
    };
    // IMMEDIATE takes the write lock at BEGIN, so the wait for it happens there, through OnBusy,
    // and not at the first UPDATE.
    if (const int nResult = m_db.Exec("BEGIN IMMEDIATE"); nResult != SQLITE_OK) return fail(nResult);
    for (const std::string& strOwner : deadOwners) {
        // The condition outcome = ?3 leaves unmarked any row that stopped running after the owners
        // were read.
        CStatement mark(m_db, "UPDATE runs SET outcome = ?1, revision = revision + 1 WHERE owner = ?2 AND outcome = ?3");
        mark.Bind(1, std::string(kOutcomeInterrupted));
        mark.Bind(2, strOwner);
        mark.Bind(3, std::string(kOutcomeRunning));
        if (const int nResult = mark.Step(); nResult != SQLITE_DONE) return fail(nResult);
    }
    if (const int nResult = m_db.Exec("COMMIT"); nResult != SQLITE_OK) return fail(nResult);
    return true;
}

bool CJournal::Save(CJournalRow& row)
{
    if (!IsOpen()) return false;
    const std::optional<int64_t> optId = row.Number(JournalField::Id);
    // A row saved without its station's identity is this station's, also when it is updated.
    if (row.Text(JournalField::StationId).empty()) row.Set(JournalField::StationId, m_strStationId);
    std::string strSql;
    if (optId) {
        strSql = "UPDATE runs SET ";
        int nParam = 1;
        for (const SJournalFieldInfo& info : JournalFields()) {
            if (info.eField == JournalField::Id) continue;
            if (nParam > 1) strSql += ", ";
            strSql += std::string(info.strColumn) + " = ?" + std::to_string(nParam);
            ++nParam;
        }
        // Example with fields id, a, b: "UPDATE runs SET a = ?1, b = ?2, revision = revision + 1
        // WHERE id = ?3".
        strSql += ", revision = revision + 1 WHERE id = ?" + std::to_string(nParam);
    } else {
        strSql = "INSERT INTO runs (" + InsertedColumns() + ", owner) VALUES (";
        for (int n = 1; n < kJournalFieldCount; ++n) strSql += "?" + std::to_string(n) + ", ";
        // With fields id, a, b, this reads "INSERT INTO runs (a, b, owner) VALUES (?1, ?2, ?3)":
        // the last placeholder is the owner.
        strSql += "?" + std::to_string(kJournalFieldCount) + ")";
    }
    CStatement save(m_db, strSql);
    int nParam = 1;
    for (const SJournalFieldInfo& info : JournalFields())
        if (info.eField != JournalField::Id) save.Bind(nParam++, row.Get(info.eField));
    // The last parameter is the id for an update and this process's owner for an insert; the owner
    // is what MarkInterrupted later checks for being alive.
    save.Bind(nParam, optId ? JournalValue(*optId) : JournalValue(ThisProcessOwner()));
    const int nResult = save.Step();
    if (nResult != SQLITE_DONE) {
        m_strError = "The run cannot be recorded: " + m_db.Error();
        m_bBusy = MeansBusy(nResult);
        return false;
    }
    // Only an insert learns its id, from the connection's last rowid, so a second Save of the same
    // row updates it.
    if (!optId) row.Set(JournalField::Id, static_cast<int64_t>(sqlite3_last_insert_rowid(m_db.Get())));
    return true;
}

std::optional<std::vector<CJournalRow>> CJournal::Runs(const SJournalFilter& filter)
{
    if (m_bNoJournalYet) return std::vector<CJournalRow>{};
    auto optRows = Query(filter);
    // A writer that came meanwhile may have changed what was read: read again, sharing its locks.
    for (int nRead = 1; optRows && !ReadWasSound(); ++nRead) {
        if (nRead == 3) {
            m_strError = m_strPath + " kept changing while it was read.";
            return std::nullopt;
        }
        if (!OpenReadOnly(m_strPath)) return std::nullopt;
        optRows = m_bNoJournalYet ? std::vector<CJournalRow>{} : Query(filter);
    }
    return optRows;
}

std::optional<std::vector<CJournalRow>> CJournal::Query(const SJournalFilter& filter)
{
    if (!IsOpen()) {
        m_strError = "The journal is not open.";
        return std::nullopt;
    }
    std::string strWhere;
    std::vector<JournalValue> params;
    // Every ? of the test is the value's parameter.
    const auto condition = [&](std::string_view test, JournalValue value) {
        params.push_back(std::move(value));
        strWhere += strWhere.empty() ? " WHERE " : " AND ";
        // Each ? in the test becomes the number of the value just added, so one value can fill two
        // placeholders. With an id and a slot set, strWhere is " WHERE id = ?1 AND (device = ?2 OR
        // slot = ?2)".
        for (const char c : test) strWhere += c == '?' ? "?" + std::to_string(params.size()) : std::string(1, c);
    };
    if (filter.optId) condition("id = ?", *filter.optId);
    if (filter.optPort) condition("port = ?", int64_t{*filter.optPort});
    if (!filter.strSlotOrDevice.empty()) condition("(device = ? OR slot = ?)", filter.strSlotOrDevice);
    if (!filter.strSince.empty()) condition("started_at >= ?", filter.strSince);
    if (!filter.strOutcome.empty()) condition("outcome = ?", filter.strOutcome);
    // The filters see the rows as they read: a running row whose process died is interrupted.
    CStatement query(m_db, "SELECT * FROM (SELECT " + m_strColumns + " FROM runs)" + strWhere + " ORDER BY id DESC LIMIT " +
                               std::to_string(filter.nLimit));
    // Parameters bind by the numbers condition gave them. SQLite treats LIMIT -1, nLimit's
    // default, as no limit.
    for (std::size_t n = 0; n < params.size(); ++n) query.Bind(static_cast<int>(n + 1), params[n]);
    std::vector<CJournalRow> rows;
    int nResult;
    while ((nResult = query.Step()) == SQLITE_ROW) rows.push_back(ReadRow(query));
    if (nResult != SQLITE_DONE) {
        m_strError = m_strPath + " cannot be read: " + m_db.Error();
        return std::nullopt;
    }
    return rows;
}

}  // namespace kestrel
