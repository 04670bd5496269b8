// The yield report from journal rows: what makes a group, what counts as a unit and as a
// failure, and the order a reader finds the lines in.

#include <gtest/gtest.h>

#include <algorithm>

#include "services/unit_report.h"

namespace kestrel {
namespace {

using enum JournalField;

// One run's fields for Rows. The empty string, a port of 0 and a negative duration all mean the
// field is left unset.
struct SRun {
    const char* pszStationId;
    const char* pszStation;
    const char* pszSlot;  // "": none
    int nPort;            // 0: none
    const char* pszDevice;
    const char* pszImage;
    const char* pszSha256;  // "": the image was never read
    const char* pszOutcome;
    int64_t nDurationMs;
};

// Newest first, as the journal and the server give them.
std::vector<CJournalRow> Rows(std::initializer_list<SRun> runs)
{
    std::vector<CJournalRow> rows;
    for (const SRun& run : runs) {
        CJournalRow row;
        row.Set(StationId, std::string(run.pszStationId));
        row.Set(StationName, std::string(run.pszStation));
        // An empty slot leaves the field out of the row rather than setting it to "". The port,
        // device and hash below follow the same rule.
        if (*run.pszSlot) row.Set(Slot, std::string(run.pszSlot));
        if (run.nPort > 0) row.Set(Port, int64_t{run.nPort});
        if (*run.pszDevice) row.Set(Device, std::string(run.pszDevice));
        row.Set(Image, std::string(run.pszImage));
        if (*run.pszSha256) row.Set(ImageSha256, std::string(run.pszSha256));
        row.Set(Outcome, std::string(run.pszOutcome));
        // Runs still going or cut short pass -1, so their row has no duration at all.
        if (run.nDurationMs >= 0) row.Set(DurationMs, run.nDurationMs);
        rows.push_back(std::move(row));
    }
    return rows;
}

// "station|slot|image|units|completed|mean ms|failures by kFailureOutcomes"; a total's slot and
// image are "*".
std::string Described(const SUnitReportLine& line)
{
    // The mean is an integer division by at least 1, so a line with no units prints 0 instead of
    // dividing by zero.
    std::string strText = line.strStation + "|" + (line.bStationTotal ? "*" : line.strSlot) + "|" +
                          (line.bStationTotal ? "*" : line.strImage) + "|" + std::to_string(line.counts.nUnits) + "|" +
                          std::to_string(line.counts.nCompleted) + "|" + std::to_string(line.counts.nTotalDurationMs / std::max(line.counts.nUnits, 1)) + "|";
    // Each failure count is one digit, in kFailureOutcomes order. A count above 9 would run into
    // its neighbour; these tests stay below that.
    for (const int nFailures : line.failures) strText += std::to_string(nFailures);
    return strText;
}

std::vector<std::string> Described(const std::vector<SUnitReportLine>& report)
{
    std::vector<std::string> lines;
    for (const SUnitReportLine& line : report) lines.push_back(Described(line));
    return lines;
}

TEST(UnitReport, GroupsByStationSlotAndImageWithEachStationsTotalAfterItsGroups)
{
    // Failures by: stopped, handset-error, no-response, port-error, file-error, refused, interrupted.
    const auto report = UnitReport(Rows({
        {"id-b", "bench-b", "", 11, "/dev/ttyUSB0", "/fw/x.bin", "aa", "no-response", 3000},
        {"id-a", "bench-a", "usb:pci-0:1.2", 0, "/dev/ttyACM1", "/fw/x.bin", "aa", "completed", 1000},
        {"id-a", "bench-a", "", 11, "/dev/ttyUSB3", "/fw/x.bin", "aa", "running", -1},
        {"id-a", "bench-a", "", 11, "/dev/ttyUSB3", "/fw/x.bin", "aa", "handset-error", 2000},
        {"id-a", "bench-a", "", 3, "/dev/ttyACM0", "/fw/x.bin", "aa", "stopped", 500},
        {"id-a", "bench-a", "", 3, "/dev/ttyACM0", "/fw/x.bin", "aa", "nothing-to-do", 100},
        {"id-a", "bench-a", "", 3, "/dev/ttyACM0", "/fw/x.bin", "aa", "completed", 3000},
        {"id-a", "bench-a", "", 0, "/dev/pts/4", "/fw/y.bin", "bb", "interrupted", -1},
        {"id-a", "bench-a", "", 0, "", "/fw/z.bin", "", "file-error", 0},
    }));
    // "running" rows count nowhere; "nothing-to-do" counts as completed, giving COM3 3 units and 2
    // completed with a mean of 3600/3 = 1200. The bench-a total has 7 units and 6600 ms, because
    // the duration-less "interrupted" row adds 0, so 6600/7 = 942. A row with no slot, port or
    // device shows as "-". One with only a device is named by that device. COM3 precedes COM11, so
    // ports go by number, not as text. Each station's total comes after its groups.
    EXPECT_EQ(Described(report), (std::vector<std::string>{
                                     "bench-a|-|/fw/z.bin|1|0|0|0000100",
                                     "bench-a|COM3|/fw/x.bin|3|2|1200|1000000",
                                     "bench-a|COM11|/fw/x.bin|1|0|2000|0100000",
                                     "bench-a|/dev/pts/4|/fw/y.bin|1|0|0|0000001",
                                     "bench-a|usb:pci-0:1.2|/fw/x.bin|1|1|1000|0000000",
                                     "bench-a|*|*|7|3|942|1100101",
                                     "bench-b|COM11|/fw/x.bin|1|0|3000|0010000",
                                     "bench-b|*|*|1|0|3000|0010000",
                                 }));
    EXPECT_DOUBLE_EQ(report[1].counts.YieldPercent(), 200.0 / 3.0);
    EXPECT_DOUBLE_EQ(report[5].counts.MeanSeconds(), 6.6 / 7.0);
}

TEST(UnitReport, AnImageIsItsBytesWhereverItsFileLayAndNamedByItsLatestRun)
{
    const auto report = UnitReport(Rows({
        {"id-a", "bench-a", "", 3, "", "/new/fw.bin", "aa", "completed", 10},
        {"id-a", "bench-a", "", 3, "", "/old/fw-copy.bin", "aa", "completed", 10},
        {"id-a", "bench-a", "", 3, "", "/new/fw.bin", "cc", "completed", 10},  // the same name, other bytes
        {"id-a", "bench-a", "", 3, "", "/new/fw.bin", "", "file-error", 0},
    }));
    // The three hashes "aa", "cc" and "" (never read) make three groups, plus the station total.
    ASSERT_EQ(report.size(), 4u);
    std::vector<std::pair<std::string, int>> images;
    // The last line, the station total, is left out. The groups are sorted because their order is
    // not what this test checks.
    for (std::size_t n = 0; n + 1 < report.size(); ++n) images.emplace_back(report[n].strImageSha256, report[n].counts.nUnits);
    std::sort(images.begin(), images.end());
    EXPECT_EQ(images, (std::vector<std::pair<std::string, int>>{{"", 1}, {"aa", 2}, {"cc", 1}}));
    for (std::size_t n = 0; n + 1 < report.size(); ++n) {
        if (report[n].strImageSha256 == "aa") {
            // Rows come newest first, so the "aa" group takes its name from the first row,
            // /new/fw.bin, not from /old/fw-copy.bin.
            EXPECT_EQ(report[n].strImage, "/new/fw.bin");
        }
    }
}

TEST(UnitReport, StationsAreTheirIdentitiesNamedByTheirLatestRun)
{
    // A station renamed is still one station; two stations of one name stay two.
    const auto report = UnitReport(Rows({
        {"id-a", "line-1", "", 3, "", "/fw.bin", "aa", "completed", 10},
        {"id-a", "bench-a", "", 3, "", "/fw.bin", "aa", "completed", 10},
        {"id-c", "line-1", "", 3, "", "/fw.bin", "aa", "port-error", 10},
    }));
    // id-a's two runs form one station named line-1, from its newest row. id-c, also named line-1,
    // stays a separate station with its own total.
    EXPECT_EQ(Described(report), (std::vector<std::string>{"line-1|COM3|/fw.bin|2|2|10|0000000", "line-1|*|*|2|2|10|0000000",
                                                           "line-1|COM3|/fw.bin|1|0|10|0001000", "line-1|*|*|1|0|10|0001000"}));
    EXPECT_TRUE(UnitReport({}).empty());
    // A station whose only run is still running gives no line, not even a total.
    EXPECT_TRUE(UnitReport(Rows({{"id-a", "a", "", 3, "", "/fw.bin", "aa", "running", -1}})).empty());
}

}  // namespace
}  // namespace kestrel
