// kestrel-cli history: the runs in the journal, newest first, or one run in full. It only reads
// the journal, so that a user who may not write it can read it too.

#include <string>
#include <vector>

#include "commands.h"
#include "csv_output.h"
#include "history_args.h"
#include "history_format.h"
#include "protocol/exit_codes.h"
#include "run_sources.h"
#include "services/journal_csv.h"

namespace kestrel {
namespace {

int ShowRun(CCliOutput& out, const std::vector<CJournalRow>& rows, int64_t nId)
{
    if (rows.empty()) {
        out.Error("There is no run " + std::to_string(nId) + " in " + JournalFilePath() + ".");
        return kExitFileError;
    }
    out.Text(HistoryDetails(rows.front()), false);
    out.Object(HistoryJson(rows.front()));
    return kExitOk;
}

int Refusal(CCliOutput& out, const std::string& strWhat)
{
    out.Error(strWhat);
    return kExitUsage;
}

}  // namespace

int RunHistoryCommand(CCliOutput& out, const SHistoryArgs& args)
{
    if (RefusedAsCsv(out, args.strCsv)) return kExitUsage;
    if (!args.strStation.empty() && !args.bFleet) return Refusal(out, "--station picks runs of the fleet: it goes with --fleet.");
    // A run's number is its station's: show reads this station's journal.
    if (args.bFleet && args.filter.optId) return Refusal(out, "history show reads this station's journal; --fleet lists.");
    int nExit = kExitOk;
    const auto optRows = args.bFleet ? FleetRunsFor(out, args.strJournalUrl, {args.filter, args.strStation}, nExit)
                                     : StationRuns(out, args.filter, nExit);
    if (!optRows) return nExit;
    if (args.filter.optId) return ShowRun(out, *optRows, *args.filter.optId);
    if (!args.strCsv.empty())
        return WriteCsvOutput(out, args.strCsv, JournalCsv(*optRows), static_cast<int64_t>(optRows->size()), "runs");
    out.Text(HistoryListing(*optRows, args.bFleet), false);
    for (const CJournalRow& row : *optRows) out.Object(HistoryJson(row));
    return kExitOk;
}

}  // namespace kestrel
