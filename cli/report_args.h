#pragma once
// The options of kestrel-cli report.

#include <string>

#include "services/journal.h"

namespace CLI {
class App;
}

namespace kestrel {

struct SReportArgs {
    SJournalFilter filter;  // only --since
    std::string strCsv;
    bool bFleet = false;        // every station's runs, from the fleet's server
    std::string strJournalUrl;  // --journal-url, a global option
};

void AddReportOptions(CLI::App& command, SReportArgs& parsed);

}  // namespace kestrel
