/*
 * Checks and writes the --csv output of the commands that read runs. RefusedAsCsv runs first and
 * stops any path that names the journal, then WriteCsvOutput sends the CSV text to standard output
 * or to the named file.
 */
#include "csv_output.h"

#include "protocol/exit_codes.h"
#include "services/csv_file.h"
#include "services/journal.h"
#include "services/journal_files.h"

namespace kestrel {

bool RefusedAsCsv(CCliOutput& out, const std::string& strCsv)
{
    // Only a real path that names the journal is refused: no --csv at all and "-" both pass
    // without a check.
    if (strCsv.empty() || strCsv == kCsvToStandardOutput || !IsJournalFile(strCsv, JournalFilePath())) return false;
    out.Error("--csv " + JournalFileRefusal(strCsv));
    return true;
}

int WriteCsvOutput(CCliOutput& out, const std::string& strCsv, const std::string& strText, int64_t nCount, const char* pszWhat)
{
    // The CSV is then the whole output: a line about it would end up among its rows.
    if (strCsv == kCsvToStandardOutput) {
        out.Data(strText);
        return kExitOk;
    }
    std::string strError;
    // On failure only the error is reported, and no "written to" line or csv event follows.
    if (!WriteCsvFile(strCsv, strText, strError)) {
        out.Error(strError);
        return kExitFileError;
    }
    out.Text(std::to_string(nCount) + " " + pszWhat + " written to " + strCsv);
    out.Object(CJsonObject().Add("event", "csv").Add("path", strCsv).Add(pszWhat, nCount));
    return kExitOk;
}

}  // namespace kestrel
