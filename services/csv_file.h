#pragma once
// CSV as spreadsheets read it: RFC 4180 quoting, CRLF line ends, UTF-8 (what is not becomes
// U+FFFD, as in the JSON output); and a CSV file written whole or not at all.

#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// One line of cells, quoted where a cell holds a comma, a quote or a line break.
std::string CsvLine(const std::vector<std::string>& cells);

// Replaces the file at strPath (through a link, the file it leads to) only once the whole text
// is written: a failure leaves the file as it was and nothing beside it. False with a message
// in strError when it cannot be written, or when strPath is there and is no regular file (a
// FIFO, a device, a folder), which it never replaces.
bool WriteCsvFile(const std::string& strPath, std::string_view strCsv, std::string& strError);

}  // namespace kestrel
