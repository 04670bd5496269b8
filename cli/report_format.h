#pragma once
// The yield report as kestrel-cli report gives it: aligned columns with each station's total
// after its groups, one JSON object per line, or CSV of the groups alone (a spreadsheet sums
// them itself).

#include <string>
#include <vector>

#include "json_writer.h"
#include "services/unit_report.h"

namespace kestrel {

// Names are escaped as TerminalSafe escapes them.
std::string ReportListing(const std::vector<SUnitReportLine>& lines);
// {"event":"report_group", ...} or {"event":"report_station", ...}
CJsonObject ReportJson(const SUnitReportLine& line);
std::string ReportCsv(const std::vector<SUnitReportLine>& lines);

}  // namespace kestrel
