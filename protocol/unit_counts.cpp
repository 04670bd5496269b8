/*
 * Counts units as they finish and turns the counts into yield, mean time per unit and pace, then
 * into one line of text. Add with a run summary takes completion from IsSuccess on its outcome and
 * forwards to the other Add. Each derived value is 0 before the first unit, so no caller divides
 * by zero. OneDecimal uses std::to_chars, which ignores the locale.
 */
#include "protocol/unit_counts.h"

#include <charconv>

namespace kestrel {
namespace {

constexpr double kMsPerHour = 3600.0 * 1000.0;

}  // namespace

void SUnitCounts::Add(const SRunSummary& summary) { Add(IsSuccess(summary.eOutcome), summary.nDurationMs); }

void SUnitCounts::Add(bool bCompleted, int64_t nDurationMs)
{
    ++nUnits;
    if (bCompleted) ++nCompleted;
    nTotalDurationMs += nDurationMs;
}

double SUnitCounts::YieldPercent() const { return nUnits > 0 ? 100.0 * nCompleted / nUnits : 0.0; }

double SUnitCounts::MeanSeconds() const { return nUnits > 0 ? static_cast<double>(nTotalDurationMs) / 1000.0 / nUnits : 0.0; }

double SUnitCounts::UnitsPerHour(int64_t nNowMs) const
{
    const int64_t nElapsedMs = nNowMs - nSinceMs;
    // For example, 30 units over 1,800,000 ms gives 30 × 3,600,000 / 1,800,000 = 60 units/h; a
    // clock at or before nSinceMs gives 0.
    return nUnits > 0 && nElapsedMs > 0 ? nUnits * kMsPerHour / static_cast<double>(nElapsedMs) : 0.0;
}

std::string OneDecimal(double dValue)
{
    char text[32];
    // to_chars writes no terminator, so the string runs from text up to result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, dValue, std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

std::string CountsText(const SUnitCounts& counts, int64_t nNowMs)
{
    // No unit has no yield yet: 0 % would read as a line where every unit failed.
    const std::string strYield = counts.nUnits > 0 ? OneDecimal(counts.YieldPercent()) + " %" : std::string("-");
    return std::to_string(counts.nCompleted) + " completed, " + std::to_string(counts.Failed()) + " failed, yield " +
           strYield + ", " + OneDecimal(counts.UnitsPerHour(nNowMs)) + " units/h, " +
           OneDecimal(counts.MeanSeconds()) + " s per unit";
}

}  // namespace kestrel
