/*
 * Keeps the fleet's PostgreSQL table of runs. It creates or steps the schema under a
 * transaction-scoped advisory lock, checks the table's columns, writes journal rows as one upsert,
 * and reads runs back as journal rows. kColumns drives all four (the created table, the expected
 * shape, the insert's arrays and the select), and each walks it in the same order. SchemaVersion
 * reads the version that both PrepareFleetSchema and CheckFleetSchema start from, and both go on
 * to CheckShape when that version allows.
 */
#include "services/fleet_server.h"

#include <array>
#include <map>

#include "services/server_text.h"

namespace kestrel {
namespace {

using enum JournalField;

// TypeName gives each kind's SQL type; ForwardRows sends every value as text and casts integers
// and times back.
enum class EKind { kText, kInteger, kTime };

// bRequired adds NOT NULL to the created column, and ForwardRows then sends an empty value as
// empty text rather than NULL.
struct SServerColumn {
    JournalField eField;
    EKind eKind;
    bool bRequired = false;
};

// Every field but the id (the server's local_id) and the station's identity, which lead the key.
// Times are timestamptz on the server and ISO 8601 text in the journal.
constexpr std::array<SServerColumn, kJournalFieldCount - 2> kColumns{{
    {StationName, EKind::kText},
    {StartedAt, EKind::kTime, true},
    {EndedAt, EKind::kTime},
    {FrontEnd, EKind::kText, true},
    {Port, EKind::kInteger},
    {Device, EKind::kText},
    {UsbSerial, EKind::kText},
    {UsbVendorId, EKind::kText},
    {UsbProductId, EKind::kText},
    {Image, EKind::kText},
    {ImageSize, EKind::kInteger},
    {ImageSha256, EKind::kText},
    {ImageVersion, EKind::kText},
    {OldImage, EKind::kText},
    {OldImageSha256, EKind::kText},
    {DownloadType, EKind::kText},
    {Outcome, EKind::kText, true},
    {Retransmissions, EKind::kInteger},
    {SupervisionExpiries, EKind::kInteger},
    {BlocksSent, EKind::kInteger},
    {BytesWritten, EKind::kInteger},
    {DurationMs, EKind::kInteger},
    {BytesPerSecond, EKind::kInteger},
    {LastRedLine, EKind::kText},
    {Slot, EKind::kText},
    {SlotLabel, EKind::kText},
    {Opened, EKind::kText},
    {HookStatus, EKind::kText},
}};

const char* TypeName(EKind eKind)
{
    switch (eKind) {
    case EKind::kInteger: return "bigint";
    case EKind::kTime: return "timestamp with time zone";
    case EKind::kText: break;
    }
    return "text";
}

std::string Column(const SServerColumn& column) { return std::string(FieldInfo(column.eField).strColumn); }

// Which columns of a row hold text escaped as ServerText escapes it, by name, comma-separated.
constexpr const char* kEscapedColumns = "escaped_columns";

// 1: the runs. 2: what the history and the report look runs up by. 3: which texts of a row
// came escaped, as they held bytes that are not UTF-8.
std::string Step(int nStep)
{
    if (nStep == 1) {
        // Step 1 creates every column now in kColumns, around the key, the revision and
        // forwarded_at; escaped_columns comes only with step 3.
        std::string strSql = "CREATE TABLE kestrel_runs (station_id text NOT NULL, local_id bigint NOT NULL, revision bigint NOT NULL";
        for (const SServerColumn& column : kColumns)
            strSql += ", " + Column(column) + " " + TypeName(column.eKind) + (column.bRequired ? " NOT NULL" : "");
        return strSql + ", forwarded_at timestamp with time zone NOT NULL DEFAULT now(), PRIMARY KEY (station_id, local_id))";
    }
    if (nStep == 3) return std::string("ALTER TABLE kestrel_runs ADD COLUMN ") + kEscapedColumns + " text";
    // Step 2 is two statements in one string, sent with one Exec.
    return "CREATE INDEX kestrel_runs_by_start ON kestrel_runs (started_at);"
           "CREATE INDEX kestrel_runs_by_station ON kestrel_runs (station_name, started_at)";
}

// What the table must have, column by column, to be read, and to be written (which needs the
// last step); more columns are the fleet's own business.
std::map<std::string, std::string> ExpectedShape(bool bWriting)
{
    // These are the columns step 1 adds around kColumns, with their types spelled as
    // information_schema's data_type spells them.
    std::map<std::string, std::string> shape{
        {"station_id", "text"}, {"local_id", "bigint"}, {"revision", "bigint"}, {"forwarded_at", "timestamp with time zone"}};
    for (const SServerColumn& column : kColumns) shape[Column(column)] = TypeName(column.eKind);
    // escaped_columns comes with step 3 only, so a reader accepts a version-2 table without it.
    if (bWriting) shape[kEscapedColumns] = "text";
    return shape;
}

// Extra columns pass; a missing column, or one of another data_type, fails, and all the
// differences go into one message.
bool CheckShape(CPgConnection& pg, PgClock::time_point deadline, std::string& strError, bool bWriting)
{
    const auto optColumns = pg.Exec("SELECT column_name, data_type FROM information_schema.columns"
                                    " WHERE table_schema = current_schema() AND table_name = 'kestrel_runs'",
                                    {}, deadline);
    if (!optColumns) {
        strError = pg.LastError();
        return false;
    }
    std::map<std::string, std::string> found;
    for (int n = 0; n < optColumns->Rows(); ++n) found[optColumns->Text(n, 0)] = optColumns->Text(n, 1);
    std::string strMissing, strOtherTypes;
    for (const auto& [strName, strType] : ExpectedShape(bWriting)) {
        const auto it = found.find(strName);
        if (it == found.end()) strMissing += (strMissing.empty() ? "" : ", ") + strName;
        else if (it->second != strType) strOtherTypes += "; column " + strName + " is " + it->second + ", not " + strType;
    }
    if (strMissing.empty() && strOtherTypes.empty()) return true;
    // The map iterates by name. For example, a table with no revision and an integer local_id
    // gives "another shape: it has no revision; column local_id is integer, not bigint".
    strError = "the server's table kestrel_runs has another shape" + (strMissing.empty() ? "" : ": it has no " + strMissing) + strOtherTypes;
    return false;
}

// Returns 0 when neither table exists. Returns nullopt with strError when kestrel_runs exists
// without kestrel_schema, when kestrel_schema has no row, or when a query fails.
std::optional<int> SchemaVersion(CPgConnection& pg, PgClock::time_point deadline, std::string& strError)
{
    const auto optFound = pg.Exec("SELECT to_regclass('kestrel_schema') IS NOT NULL, to_regclass('kestrel_runs') IS NOT NULL", {}, deadline);
    if (!optFound) {
        strError = pg.LastError();
        return std::nullopt;
    }
    // to_regclass is NULL for a missing table, so each test comes back as 't' or 'f'.
    if (optFound->Text(0, 0) != "t") {
        if (optFound->Text(0, 1) == "t") {
            strError = "the server has a table kestrel_runs that Kestrel did not make";
            return std::nullopt;
        }
        return 0;
    }
    const auto optVersion = pg.Exec("SELECT max(version) FROM kestrel_schema", {}, deadline);
    // max over no rows is NULL, hence the empty-table error.
    if (!optVersion || optVersion->IsNull(0, 0)) {
        strError = optVersion ? "the server's kestrel_schema table is empty" : pg.LastError();
        return std::nullopt;
    }
    return std::stoi(optVersion->Text(0, 0));
}

}  // namespace

// The version is read again under the lock, since another station may have stepped it meanwhile.
// The steps and the version update share one transaction, so a failure at any of them leaves the
// schema as it was.
bool PrepareFleetSchema(CPgConnection& pg, PgClock::time_point deadline, std::string& strError, int toVersion)
{
    const auto exec = [&](const std::string& strSql) {
        if (pg.Exec(strSql, {}, deadline)) return true;
        strError = pg.LastError();
        return false;
    };
    // Read first without a lock: a station role that may not create tables needs none.
    std::optional<int> optVersion = SchemaVersion(pg, deadline, strError);
    if (!optVersion) return false;
    if (*optVersion < toVersion) {
        // pg_advisory_xact_lock waits for any other session holding the same key, and the lock is
        // released at COMMIT or ROLLBACK.
        if (!exec("BEGIN") || !exec("SELECT pg_advisory_xact_lock(1263752274)")) return false;
        // The ROLLBACK's own result is ignored; the message is the error that led here, with a
        // prefix.
        const auto rollback = [&] {
            const std::string strKept = strError;
            pg.Exec("ROLLBACK", {}, deadline);
            strError = "the server's schema cannot be made: " + strKept;
            return false;
        };
        optVersion = SchemaVersion(pg, deadline, strError);
        if (!optVersion) return rollback();
        // A table of another shape is left as it is, not stepped forward.
        if (*optVersion > 0 && *optVersion <= kFleetSchemaVersion && !CheckShape(pg, deadline, strError, false)) return rollback();
        // With no tables yet, the version table starts at 0 so that the steps from 1 run in the
        // same transaction.
        if (*optVersion == 0 && !exec("CREATE TABLE kestrel_schema (version integer NOT NULL); INSERT INTO kestrel_schema VALUES (0)"))
            return rollback();
        // For example, from version 1 to 3, steps 2 and 3 run.
        for (int nStep = *optVersion + 1; nStep <= toVersion; ++nStep)
            if (!exec(Step(nStep))) return rollback();
        if (!exec("UPDATE kestrel_schema SET version = " + std::to_string(std::max(*optVersion, toVersion))) || !exec("COMMIT"))
            return rollback();
    }
    // escaped_columns is required only when preparing up to kFleetSchemaVersion.
    return CheckFleetSchema(pg, deadline, strError, toVersion == kFleetSchemaVersion);
}

bool CheckFleetSchema(CPgConnection& pg, PgClock::time_point deadline, std::string& strError, bool bWriting)
{
    const std::optional<int> optVersion = SchemaVersion(pg, deadline, strError);
    if (!optVersion) return false;
    if (*optVersion == 0) {
        strError = "the server has no runs of any station yet";
        return false;
    }
    if (*optVersion > kFleetSchemaVersion) {
        strError = "the server's schema is version " + std::to_string(*optVersion) + ", from a newer Kestrel";
        return false;
    }
    return CheckShape(pg, deadline, strError, bWriting);
}

bool ForwardRows(CPgConnection& pg, const std::vector<CJournal::SRevisedRow>& rows, const std::string& strStationName,
                 PgClock::time_point deadline, std::string& strError)
{
    // One statement whatever the number of rows: each column goes as one array, so that a
    // batch costs one round trip to the server.
    struct SArray {
        // strLiteral is a PostgreSQL array literal with one element per row; the closing brace is
        // added when the parameters are made.
        std::string strColumn, strCast, strLiteral;
        void Add(const PgParam& value)
        {
            strLiteral += strLiteral.empty() ? "{" : ",";
            if (!value) {
                strLiteral += "NULL";
                return;
            }
            // Every value is quoted, with quotes and backslashes escaped, so a"b goes as "a\"b"
            // and a value reading NULL or holding commas stays text; only an unquoted NULL is a
            // null element.
            strLiteral += '"';
            for (const char c : *value) {
                if (c == '"' || c == '\\') strLiteral += '\\';
                strLiteral += c;
            }
            strLiteral += '"';
        }
    };
    // The order is these three, then kColumns, then escaped_columns. Add is called in that order
    // for each row, and the column list is built from the arrays in the same order.
    std::vector<SArray> arrays{{"station_id", "", ""}, {"local_id", "::bigint", ""}, {"revision", "::bigint", ""}};
    for (const SServerColumn& column : kColumns)
        arrays.push_back({Column(column), column.eKind == EKind::kInteger ? "::bigint" : column.eKind == EKind::kTime ? "::timestamptz" : "", ""});
    arrays.push_back({kEscapedColumns, "", ""});

    for (const CJournal::SRevisedRow& revised : rows) {
        std::size_t nArray = 0;
        arrays[nArray++].Add(revised.row.Text(StationId));
        arrays[nArray++].Add(revised.row.Text(Id));
        arrays[nArray++].Add(std::to_string(revised.nRevision));
        std::string strEscaped;
        for (const SServerColumn& column : kColumns) {
            std::string strValue = revised.row.Text(column.eField);
            if (column.eField == StationName && strValue.empty()) strValue = strStationName;
            if (column.eKind == EKind::kText) {
                bool bEscaped = false;
                // ServerText escapes text that is not UTF-8 and says whether it did; each escaped
                // column's name joins the row's list.
                strValue = ServerText(strValue, bEscaped);
                if (bEscaped) strEscaped += (strEscaped.empty() ? "" : ",") + Column(column);
            }
            // Empty values go as NULL, unless the column is required, in which case the empty text
            // is sent.
            arrays[nArray++].Add(strValue.empty() && !column.bRequired ? PgParam() : PgParam(std::move(strValue)));
        }
        arrays[nArray].Add(strEscaped.empty() ? PgParam() : PgParam(strEscaped));
    }

    // revision starts the update list, so the loop adds only the arrays from the fourth on and
    // leaves the conflict key, station_id and local_id, untouched.
    std::string strColumns, strSelected, strTypes, strUpdates = "revision = EXCLUDED.revision, forwarded_at = now()";
    std::vector<PgParam> params;
    for (SArray& array : arrays) {
        const std::string strParam = "$" + std::to_string(params.size() + 1);
        strColumns += (params.empty() ? "" : ", ") + array.strColumn;
        strSelected += (params.empty() ? "" : ", ") + array.strColumn + array.strCast;
        // Each array is one text[] parameter; the select casts its elements back to bigint or
        // timestamptz.
        strTypes += (params.empty() ? "" : ", ") + strParam + "::text[]";
        if (params.size() >= 3) strUpdates += ", " + array.strColumn + " = EXCLUDED." + array.strColumn;
        params.push_back(array.strLiteral + "}");
    }
    // This reads INSERT INTO kestrel_runs (station_id, local_id, revision, …) SELECT station_id,
    // local_id::bigint, revision::bigint, … FROM unnest($1::text[], $2::text[], $3::text[], …).
    // unnest pairs the arrays element by element, one row per journal row, and the WHERE leaves a
    // stored row alone unless the sent revision is newer.
    const std::string strSql = "INSERT INTO kestrel_runs (" + strColumns + ") SELECT " + strSelected + " FROM unnest(" + strTypes +
                               ") AS batch(" + strColumns + ") ON CONFLICT (station_id, local_id) DO UPDATE SET " + strUpdates +
                               " WHERE kestrel_runs.revision < EXCLUDED.revision";
    if (pg.Exec(strSql, params, deadline)) return true;
    strError = pg.LastError();
    return false;
}

// So 22P02 (invalid text for a type) and 23502 (a null where NOT NULL) count as refusals, but
// 08006 (connection failure) does not.
bool IsRefusal(const std::string& strState)
{
    // Data exceptions, integrity constraints, and what a trigger raises.
    return strState.starts_with("22") || strState.starts_with("23") || strState == "P0001";
}

// The select follows kColumns, so result column n + 2 holds kColumns[n]; times come back as UTC
// ISO 8601 text with milliseconds, like the journal's.
std::optional<std::vector<CJournalRow>> FleetRuns(CPgConnection& pg, const SFleetFilter& filter, PgClock::time_point deadline,
                                                  std::string& strError)
{
    const auto shown = [](const SServerColumn& column) {
        const std::string strName = Column(column);
        return column.eKind == EKind::kTime
                   ? "to_char(" + strName + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"
                   : strName;
    };
    std::string strSelect = "local_id, station_id";
    for (const SServerColumn& column : kColumns) strSelect += ", " + shown(column);
    std::string strWhere;
    std::vector<PgParam> params;
    // Every $ of the test is the value's parameter.
    const auto condition = [&](std::string_view test, std::string strValue) {
        params.push_back(std::move(strValue));
        strWhere += strWhere.empty() ? " WHERE " : " AND ";
        // As the third condition, "(device = $ OR slot = $)" becomes "(device = $3 OR slot = $3)",
        // one parameter used twice.
        for (const char c : test) strWhere += c == '$' ? "$" + std::to_string(params.size()) : std::string(1, c);
    };
    const SJournalFilter& journal = filter.journal;
    if (journal.optId) condition("local_id = $", std::to_string(*journal.optId));
    if (journal.optPort) condition("port = $", std::to_string(*journal.optPort));
    if (!journal.strSlotOrDevice.empty()) condition("(device = $ OR slot = $)", journal.strSlotOrDevice);
    if (!journal.strSince.empty()) condition("started_at >= $", journal.strSince);
    if (!journal.strOutcome.empty()) condition("outcome = $", journal.strOutcome);
    if (!filter.strStation.empty()) condition("station_name = $", filter.strStation);
    // Runs that started at once are listed by their station's name, the same way every time.
    std::string strSql = "SELECT " + strSelect + " FROM kestrel_runs" + strWhere +
                         " ORDER BY started_at DESC, station_name, station_id, local_id DESC";
    // A negative limit means no LIMIT.
    if (journal.nLimit >= 0) strSql += " LIMIT " + std::to_string(journal.nLimit);
    const auto optResult = pg.Exec(strSql, params, deadline);
    if (!optResult) {
        strError = pg.LastError();
        return std::nullopt;
    }
    std::vector<CJournalRow> rows;
    for (int nRow = 0; nRow < optResult->Rows(); ++nRow) {
        CJournalRow row;
        row.Set(Id, std::stoll(optResult->Text(nRow, 0)));
        row.Set(StationId, optResult->Text(nRow, 1));
        int nColumn = 2;
        for (const SServerColumn& column : kColumns) {
            const std::optional<std::string> optValue = optResult->Value(nRow, nColumn++);
            // A NULL column stays unset in the row; integers are parsed from their decimal text,
            // while times and texts stay text.
            if (!optValue) continue;
            row.Set(column.eField, column.eKind == EKind::kInteger ? JournalValue(std::stoll(*optValue)) : JournalValue(*optValue));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::vector<CJournalRow>> ReadFleetRuns(const std::string& strUrl, const SFleetFilter& filter, std::string& strError,
                                                      const CPgInterrupt& interrupt)
{
    CPgConnection pg(interrupt);
    // One deadline covers connecting, the schema check and the query together.
    const PgClock::time_point deadline = PgClock::now() + std::chrono::milliseconds(kFleetReadMs);
    if (!pg.Connect(strUrl, deadline)) {
        strError = RedactedConnection(strUrl) + " cannot be reached: " + pg.LastError();
        return std::nullopt;
    }
    // The schema is checked as a reader, so escaped_columns is not required.
    if (!CheckFleetSchema(pg, deadline, strError)) {
        strError = RedactedConnection(strUrl) + ": " + strError;
        return std::nullopt;
    }
    return FleetRuns(pg, filter, deadline, strError);
}

}  // namespace kestrel
