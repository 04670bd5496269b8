#pragma once
// Yield per station, slot and image, from the runs of this station's journal or of the fleet:
// units, how many completed, how many failed and how, the yield and the mean time per unit,
// as the station counts them while it runs.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/unit_counts.h"
#include "services/journal_fields.h"

namespace kestrel {

// The outcomes of a unit that did not complete, each counted on its own.
inline constexpr std::array<std::string_view, 7> kFailureOutcomes{"stopped",    "handset-error", "no-response", "port-error",
                                                                  "file-error", "refused",       "interrupted"};

struct SUnitReportLine {
    std::string strStationId;
    std::string strStation;  // its name, as its latest run gives it
    bool bStationTotal = false;
    // Of a group; empty on a station's total.
    std::string strSlot;  // the slot as the station gives it, else the port: COM3, or the device's path
    std::string strImage;  // the image file as the group's latest run names it
    std::string strImageSha256;
    SUnitCounts counts;
    std::array<int, kFailureOutcomes.size()> failures{};  // by kFailureOutcomes
};

// A unit is a run that has ended: a run still going is none yet. Runs of one image are those
// of its bytes (its SHA-256) wherever its file lay, and of its file where the bytes were never
// read. Stations by name, each with its groups by slot (the shorter name first, so that COM3
// comes before COM11) and image, and then the station's total.
std::vector<SUnitReportLine> UnitReport(const std::vector<CJournalRow>& rows);

}  // namespace kestrel
