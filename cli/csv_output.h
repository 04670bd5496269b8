#pragma once
// --csv FILE of the commands that read runs: never the journal, and the file whole or not at
// all.

#include <cstdint>
#include <string>

#include "cli_output.h"

namespace kestrel {

// --csv - writes the CSV to standard output.
inline constexpr char kCsvToStandardOutput[] = "-";

// True, having told the reader, when the path names the journal or one of its files.
bool RefusedAsCsv(CCliOutput& out, const std::string& strCsv);
// Writes the CSV text and says so: "N <what> written to PATH", or {"event":"csv","path":...,
// "<what>":N}; to standard output alone for "-". The exit code.
int WriteCsvOutput(CCliOutput& out, const std::string& strCsv, const std::string& strText, int64_t nCount, const char* pszWhat);

}  // namespace kestrel
