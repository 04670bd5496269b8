#include "services/csv_file.h"

#include "image/replacing_file.h"
#include "services/journal_files.h"

namespace kestrel {
namespace {

std::string CsvCell(std::string_view strText)
{
    if (strText.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(strText);
    std::string strCell = "\"";
    for (const char c : strText) strCell += c == '"' ? std::string("\"\"") : std::string(1, c);
    return strCell + '"';
}

}  // namespace

std::string CsvLine(const std::vector<std::string>& cells)
{
    std::string strLine;
    const char* pszSeparator = "";
    for (const std::string& strCell : cells) {
        strLine += pszSeparator + CsvCell(strCell);
        pszSeparator = ",";
    }
    return strLine + "\r\n";
}

bool WriteCsvFile(const std::string& strPath, std::string_view strCsv, std::string& strError)
{
    CReplacingFile file(ResolvedPath(strPath));
    if (file.Write(strCsv.data(), strCsv.size()) && file.Commit()) return true;
    strError = strPath + " cannot be written: " + file.Failure();
    return false;
}

}  // namespace kestrel
