// kestrel-cli station: handsets flashed as they appear on the ports, until Ctrl+C or --count
// units, with a line for each unit and a summary at the end.

#include "cli_session.h"
#include "commands.h"
#include "protocol/exit_codes.h"
#include "station_terminal_view.h"

namespace kestrel {
namespace {

// The unit's text line is the view's, which knows the node the unit was taken on.
void WriteUnitObject(CCliOutput& out, const CStationPort& port, const SRunSummary& summary)
{
    const SEnding result = EndingOf(summary.eOutcome);
    out.Object(CJsonObject().Add("event", "unit").Add("port", port.Id().Label()).Add("slot", port.Id().strSlot)
                   .Add("result", result.result).Add("exit_code", result.exitCode)
                   .Add("seconds", static_cast<double>(summary.nDurationMs) / 1000.0)
                   .Add("bytes_per_second", summary.nBytesPerSecond));
}

void WriteSummary(CCliOutput& out, const SUnitCounts& counts, int64_t nNowMs)
{
    if (out.Json()) {
        CJsonObject summary;
        summary.Add("event", "summary").Add("units", counts.nUnits).Add("completed", counts.nCompleted)
            .Add("failed", counts.Failed());
        // No unit has no yield: null, as the text's "-".
        if (counts.nUnits > 0)
            summary.Add("yield_percent", counts.YieldPercent());
        else
            summary.AddNull("yield_percent");
        out.Object(summary.Add("units_per_hour", counts.UnitsPerHour(nNowMs)).Add("mean_seconds", counts.MeanSeconds()));
        return;
    }
    out.Text("units: " + CountsText(counts, nNowMs));
}

}  // namespace

int RunStationCommand(CCliOutput& out, const std::vector<CPortOptions>& ports, const SFlashArgs& args)
{
    if (const std::string strMistake = JobMistake(args); !strMistake.empty()) {
        out.Error(strMistake);
        return kExitUsage;
    }
    CCliSession cli(out, ports, "station", [&](std::function<int64_t()> clock) {
        return std::make_unique<CStationTerminalView>(out, false, true, std::move(clock), EPortRuns::UnitsAsTheyCome);
    });
    if (!cli.Load(args)) {
        out.Object(CJsonObject().Add("event", "end").Add("port", "all").Add("result", "error")
                       .Add("exit_code", int{kExitFileError}));
        return kExitFileError;
    }
    CRunSession& session = cli.Session();
    CStation& station = session.Station();
    // No more handsets are taken; the event loop ends once the runs going on have.
    const auto endWhenIdle = [&] {
        station.SetStartOnArrival(false);
        cli.QuitWhenIdle();
    };
    cli.SetOnUnitEnded([&](int index, const SRunSummary& summary) {
        WriteUnitObject(out, session.Port(index), summary);
        if (args.count && session.Counts().nUnits >= *args.count) endWhenIdle();
    });
    const char* pszStopping = ports.size() == 1 ? "Stopping the run and taking no more handsets; press Ctrl+C again to abandon it."
                                                : "Stopping every port and taking no more handsets; press Ctrl+C again to abandon the runs.";
    if (!cli.CatchInterrupts(pszStopping, endWhenIdle)) return kExitUsage;
    // --count N is N units exactly, however many handsets are there at once.
    station.SetStartOnArrival(true, args.count);
    session.WatchHandsets();
    if (!out.Json()) out.Text("Waiting for handsets on " + std::to_string(ports.size()) + " port(s); Ctrl+C ends.");
    cli.Exec([] {});
    cli.Finish();
    WriteSummary(out, session.Counts(), cli.NowMs());
    return cli.ExitCode();
}

}  // namespace kestrel
