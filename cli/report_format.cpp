/*
 * Renders yield-report lines as an aligned table, as one JSON object per line, or as CSV. Station
 * totals (bStationTotal) show "all" for slot and image in the table. In JSON they become
 * report_station events without slot, image or hash, and CSV leaves them out. Failure counts are
 * read by the index of kFailureOutcomes in all three forms.
 */
#include "report_format.h"

#include "aligned_columns.h"
#include "services/csv_file.h"
#include "terminal_text.h"

namespace kestrel {
namespace {

// An empty name prints as "-", so a missing slot or image still fills its cell.
std::string Shown(const std::string& strText) { return strText.empty() ? "-" : TerminalSafe(strText); }

// "handset-error 1, stopped 2"; "-" for none.
std::string FailuresText(const SUnitReportLine& line)
{
    std::string strText;
    // Outcomes with no failures are skipped: counts {0, 1, 2} list only the second and third
    // outcomes, joined by ", ".
    for (std::size_t n = 0; n < kFailureOutcomes.size(); ++n) {
        if (line.failures[n] == 0) continue;
        if (!strText.empty()) strText += ", ";
        strText += std::string(kFailureOutcomes[n]) + " " + std::to_string(line.failures[n]);
    }
    return strText.empty() ? "-" : strText;
}

}  // namespace

std::string ReportListing(const std::vector<SUnitReportLine>& lines)
{
    // The header row comes first, then one row per report line in the order given.
    std::vector<std::vector<std::string>> cells{
        {"Station", "Slot", "Image", "Units", "Completed", "Failed", "Yield", "Mean time", "Failed by outcome"}};
    for (const SUnitReportLine& line : lines) {
        const SUnitCounts& counts = line.counts;
        // Texts from the journal go through Shown for the terminal. The counts are numbers and
        // need no escaping.
        cells.push_back({Shown(line.strStation), line.bStationTotal ? "all" : Shown(line.strSlot),
                         line.bStationTotal ? "all" : Shown(line.strImage), std::to_string(counts.nUnits),
                         std::to_string(counts.nCompleted), std::to_string(counts.Failed()), OneDecimal(counts.YieldPercent()) + " %",
                         OneDecimal(counts.MeanSeconds()) + " s", FailuresText(line)});
    }
    return AlignedColumns(cells);
}

CJsonObject ReportJson(const SUnitReportLine& line)
{
    CJsonObject object;
    object.Add("event", line.bStationTotal ? "report_station" : "report_group")
        .Add("station", line.strStation)
        .Add("station_id", line.strStationId);
    if (!line.bStationTotal) {
        // Only the hash becomes null when empty; slot and image stay texts even when empty.
        object.Add("slot", line.strSlot).Add("image", line.strImage).AddTextOrNull("image_sha256", line.strImageSha256);
    }
    const SUnitCounts& counts = line.counts;
    CJsonObject failures;
    // Every outcome gets a key, zeros included, so each group object carries the same keys.
    for (std::size_t n = 0; n < kFailureOutcomes.size(); ++n) failures.Add(kFailureOutcomes[n], line.failures[n]);
    return object.Add("units", counts.nUnits)
        .Add("completed", counts.nCompleted)
        .Add("failed", counts.Failed())
        .Add("yield_percent", counts.YieldPercent())
        .Add("mean_seconds", counts.MeanSeconds())
        .Add("failed_by_outcome", failures);
}

std::string ReportCsv(const std::vector<SUnitReportLine>& lines)
{
    std::vector<std::string> cells{"station", "station_id", "slot", "image", "image_sha256", "units", "completed", "failed",
                                   "yield_percent", "mean_seconds"};
    // The outcome columns follow the fixed ones in kFailureOutcomes order, matching the counts
    // appended for each line below.
    cells.insert(cells.end(), kFailureOutcomes.begin(), kFailureOutcomes.end());
    std::string strCsv = CsvLine(cells);
    for (const SUnitReportLine& line : lines) {
        // Keeping totals out means that summing a column counts each unit once.
        if (line.bStationTotal) continue;
        const SUnitCounts& counts = line.counts;
        cells = {line.strStation, line.strStationId, line.strSlot, line.strImage, line.strImageSha256, std::to_string(counts.nUnits),
                 std::to_string(counts.nCompleted), std::to_string(counts.Failed()), OneDecimal(counts.YieldPercent()),
                 OneDecimal(counts.MeanSeconds())};
        for (const int nFailures : line.failures) cells.push_back(std::to_string(nFailures));
        strCsv += CsvLine(cells);
    }
    return strCsv;
}

}  // namespace kestrel
