// kestrel-cli report: yield per station, slot and image, from this station's journal or, with
// --fleet, from every station's runs on the fleet's server. It only reads.

#include <algorithm>

#include "commands.h"
#include "csv_output.h"
#include "protocol/exit_codes.h"
#include "report_args.h"
#include "report_format.h"
#include "run_sources.h"

namespace kestrel {

int RunReportCommand(CCliOutput& out, const SReportArgs& args)
{
    if (RefusedAsCsv(out, args.strCsv)) return kExitUsage;
    int nExit = kExitOk;
    const auto optRows = args.bFleet ? FleetRunsFor(out, args.strJournalUrl, {args.filter, {}}, nExit) : StationRuns(out, args.filter, nExit);
    if (!optRows) return nExit;
    const std::vector<SUnitReportLine> lines = UnitReport(*optRows);
    if (!args.strCsv.empty()) {
        const auto nGroups = std::count_if(lines.begin(), lines.end(), [](const SUnitReportLine& line) { return !line.bStationTotal; });
        return WriteCsvOutput(out, args.strCsv, ReportCsv(lines), nGroups, "groups");
    }
    out.Text(ReportListing(lines), false);
    for (const SUnitReportLine& line : lines) out.Object(ReportJson(line));
    return kExitOk;
}

}  // namespace kestrel
