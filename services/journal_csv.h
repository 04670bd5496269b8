#pragma once
// Runs of the journal as a CSV file: a header line of column names, then one line per run
// with every field.

#include <string>
#include <vector>

#include "services/journal_fields.h"

namespace kestrel {

std::string JournalCsv(const std::vector<CJournalRow>& rows);
// Written as WriteCsvFile writes: whole or not at all.
bool WriteJournalCsv(const std::string& strPath, const std::vector<CJournalRow>& rows, std::string& strError);

}  // namespace kestrel
