/*
 * Builds CSV text with a header of column names from the field table and one line per row. Each
 * field appears as CJournalRow::Text gives it, empty for a field without a value, and WriteCsvFile
 * writes the result.
 */
#include "services/journal_csv.h"

#include "services/csv_file.h"

namespace kestrel {

std::string JournalCsv(const std::vector<CJournalRow>& rows)
{
    std::vector<std::string> cells;
    for (const SJournalFieldInfo& info : JournalFields()) cells.emplace_back(info.strColumn);
    std::string strCsv = CsvLine(cells);
    for (const CJournalRow& row : rows) {
        cells.clear();
        for (const SJournalFieldInfo& info : JournalFields()) cells.push_back(row.Text(info.eField));
        strCsv += CsvLine(cells);
    }
    return strCsv;
}

bool WriteJournalCsv(const std::string& strPath, const std::vector<CJournalRow>& rows, std::string& strError)
{
    return WriteCsvFile(strPath, JournalCsv(rows), strError);
}

}  // namespace kestrel
