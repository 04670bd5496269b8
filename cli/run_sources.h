#pragma once
// Where the commands that read runs find them: this station's journal, read only, or the
// fleet's server. Each tells the reader why it cannot, and gives the exit code for that.

#include <optional>
#include <string>
#include <vector>

#include "cli_output.h"
#include "services/fleet_server.h"

namespace kestrel {

// Newest first. A journal not made yet has no runs, and the reader is told so.
std::optional<std::vector<CJournalRow>> StationRuns(CCliOutput& out, const SJournalFilter& filter, int& nExit);
// From the server that --journal-url (strGivenUrl), KESTREL_JOURNAL_URL or JOURNAL_URL names;
// none named is a usage error.
std::optional<std::vector<CJournalRow>> FleetRunsFor(CCliOutput& out, const std::string& strGivenUrl, const SFleetFilter& filter,
                                                     int& nExit);

}  // namespace kestrel
