/*
 * Turns journal rows into report lines. Each ended run is counted twice: once into the group keyed
 * by its station, slot and image, and once into its station's total. Stations are then ordered by
 * name. Each station's groups are appended, sorted by slot and image, and that station's total
 * follows them. The groups map is scanned once per station, and lines are moved out of both maps
 * as they are emitted.
 */
#include "services/unit_report.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "serial/com_map.h"

namespace kestrel {
namespace {

using enum JournalField;

// Falls back in this order: the row's slot text, then the COM name of its port number, then its
// device path, then "-". Every row therefore lands in some slot group.
std::string SlotOf(const CJournalRow& row)
{
    if (std::string strSlot = row.Text(Slot); !strSlot.empty()) return strSlot;
    if (const auto optPort = row.Number(Port)) return PortName(static_cast<int>(*optPort));
    if (std::string strDevice = row.Text(Device); !strDevice.empty()) return strDevice;
    return "-";
}

void Count(SUnitReportLine& line, const CJournalRow& row)
{
    const std::string strOutcome = row.Text(Outcome);
    // Every ended run adds one unit with its success flag and its duration, 0 when the row has
    // none.
    line.counts.Add(IsSuccessOutcome(strOutcome), row.Number(DurationMs).value_or(0));
    // An outcome listed in kFailureOutcomes also adds one at its index in failures. Any other
    // outcome that is not a success only shows in counts.
    const auto it = std::find(kFailureOutcomes.begin(), kFailureOutcomes.end(), strOutcome);
    if (it != kFailureOutcomes.end()) ++line.failures[static_cast<std::size_t>(it - kFailureOutcomes.begin())];
}

bool SlotBefore(const std::string& strLeft, const std::string& strRight)
{
    // Length is compared first and text second, so "COM3" (4 characters) sorts before "COM11" (5),
    // which plain text order would reverse.
    return std::forward_as_tuple(strLeft.size(), strLeft) < std::forward_as_tuple(strRight.size(), strRight);
}

}  // namespace

std::vector<SUnitReportLine> UnitReport(const std::vector<CJournalRow>& rows)
{
    // Keyed by station identity, slot and image; the rows come newest first, so the first row
    // of a group names it.
    using Key = std::tuple<std::string, std::string, std::string>;
    std::map<Key, SUnitReportLine> groups;
    std::map<std::string, SUnitReportLine> totals;
    for (const CJournalRow& row : rows) {
        if (row.Text(Outcome) == kOutcomeRunning) continue;
        const std::string strStationId = row.Text(StationId);
        const std::string strSha256 = row.Text(ImageSha256);
        const std::string strSlot = SlotOf(row);
        // A row without a SHA-256 is keyed by "file:" plus its image name, so runs of a file whose
        // bytes were never read group by name alone.
        auto [itGroup, bNewGroup] = groups.try_emplace({strStationId, strSlot, strSha256.empty() ? "file:" + row.Text(Image) : strSha256});
        auto [itTotal, bNewStation] = totals.try_emplace(strStationId);
        if (bNewGroup) {
            itGroup->second.strStationId = strStationId;
            itGroup->second.strSlot = strSlot;
            itGroup->second.strImage = row.Text(Image);
            itGroup->second.strImageSha256 = strSha256;
        }
        if (bNewStation) {
            itTotal->second.strStationId = strStationId;
            itTotal->second.strStation = row.Text(StationName);
            itTotal->second.bStationTotal = true;
        }
        Count(itGroup->second, row);
        Count(itTotal->second, row);
    }

    std::vector<SUnitReportLine> stations;
    for (auto& [strId, total] : totals) stations.push_back(std::move(total));
    // stable_sort keeps stations that share a name in the totals map's order, which is by station
    // id.
    std::stable_sort(stations.begin(), stations.end(),
                     [](const SUnitReportLine& left, const SUnitReportLine& right) { return left.strStation < right.strStation; });
    std::vector<SUnitReportLine> report;
    for (SUnitReportLine& station : stations) {
        const std::size_t nFirst = report.size();
        for (auto& [key, group] : groups) {
            if (group.strStationId != station.strStationId) continue;
            // Every group line shows the name stored in its station's total, which was taken from
            // that station's first row.
            group.strStation = station.strStation;
            report.push_back(std::move(group));
        }
        // Only the lines appended since nFirst are sorted. Groups with the same slot and image
        // name stay in map order, which is by SHA-256 key.
        std::stable_sort(report.begin() + static_cast<std::ptrdiff_t>(nFirst), report.end(),
                         [](const SUnitReportLine& left, const SUnitReportLine& right) {
                             if (left.strSlot != right.strSlot) return SlotBefore(left.strSlot, right.strSlot);
                             return left.strImage < right.strImage;
                         });
        // The total comes right after its station's groups.
        report.push_back(std::move(station));
    }
    return report;
}

}  // namespace kestrel
