#include "services/csv_file.h"

#include <sys/stat.h>

#include "image/replacing_file.h"
#include "services/journal_files.h"
#include "services/valid_utf8.h"

namespace kestrel {
namespace {

std::string CsvCell(std::string_view strBytes)
{
    const std::string strText = ValidUtf8(strBytes);
    if (strText.find_first_of(",\"\r\n") == std::string::npos) return strText;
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
    // A rename would put a plain file where a FIFO or a device node was. Asked of the path as
    // given too: the kernel follows links such as /dev/stdout that name no path of their own.
    const std::string strTarget = ResolvedPath(strPath);
    const auto isOther = [](const std::string& strFile) {
        struct stat target {};
        return stat(strFile.c_str(), &target) == 0 && !S_ISREG(target.st_mode);
    };
    if (isOther(strPath) || isOther(strTarget)) {
        strError = strPath + " is not a regular file; the CSV goes only into a file of its own.";
        return false;
    }
    CReplacingFile file(strTarget);
    if (file.Write(strCsv.data(), strCsv.size()) && file.Commit()) return true;
    strError = strPath + " cannot be written: " + file.Failure();
    return false;
}

}  // namespace kestrel
