// kestrel-cli report on a journal of four known runs: the yield per slot and image with the
// station's total, as text, JSON and CSV, --since, and what the command refuses.

#include <gtest/gtest.h>

#include "tests/cli/history_child.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scoped_journal.h"

namespace kestrel {
namespace {

using test::RunCliCommand;

// Every test here runs the report subcommand through RunCliCommand and checks the exit code,
// standard output and standard error that come back in one ChildResult.
test::ChildResult RunReport(std::vector<std::string> args) { return RunCliCommand("report", std::move(args)); }

class CliReport : public testing::Test {
protected:
    // The four sample runs go into the journal before each test, and ASSERT_NO_FATAL_FAILURE stops
    // SetUp on a failed insertion, so no test body runs against a journal that is only partly
    // filled.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::AddSampleRuns(m_journal)); }

    // The fixture holds the scoped journal for the whole test, so what SetUp put in it stays in
    // place while the CLI runs.
    test::CScopedJournal m_journal;
};

TEST_F(CliReport, ListsEachSlotAndImageThenTheStationsTotal)
{
    // With no arguments the four runs make three slot and image groups and the station's total.
    // COM3 has 2 units with 1 completed, giving 50.0 %, and the total of 1 completed in 4 units
    // gives 25.0 %.
    const auto r = RunReport({});
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(r.strOut,
              "Station  Slot      Image       Units  Completed  Failed  Yield   Mean time  Failed by outcome\n"
              "bench-1  COM3      /img/a.bin  2      1          1       50.0 %  0.0 s      handset-error 1\n"
              "bench-1  COM11     /img/b.bin  1      0          1       0.0 %   0.0 s      stopped 1\n"
              "bench-1  /tmp/pts  /img/c.bin  1      0          1       0.0 %   0.0 s      interrupted 1\n"
              "bench-1  all       all         4      1          3       25.0 %  0.0 s      stopped 1, handset-error 1, interrupted 1\n");
}

TEST_F(CliReport, JsonHasAnObjectPerGroupAndPerStation)
{
    // From 2026-03-01T12:00 on, only two groups remain: COM3 with one handset-error and /tmp/pts
    // with one interrupted. The station object adds them up to 2 units with none completed, and
    // every failed_by_outcome object lists all seven outcomes, zeros included.
    const auto r = RunReport({"--json", "--since", "2026-03-01T12:00"});
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(r.strOut,
              R"({"event":"report_group","station":"bench-1","station_id":"5a3c0de1b2c4d6e8f0a1b3c5d7e9f1a2","slot":"COM3",)"
              R"("image":"/img/a.bin","image_sha256":null,"units":1,"completed":0,"failed":1,"yield_percent":0.0,"mean_seconds":0.0,)"
              R"("failed_by_outcome":{"stopped":0,"handset-error":1,"no-response":0,"port-error":0,"file-error":0,"refused":0,"interrupted":0}})"
              "\n"
              R"({"event":"report_group","station":"bench-1","station_id":"5a3c0de1b2c4d6e8f0a1b3c5d7e9f1a2","slot":"/tmp/pts",)"
              R"("image":"/img/c.bin","image_sha256":null,"units":1,"completed":0,"failed":1,"yield_percent":0.0,"mean_seconds":0.0,)"
              R"("failed_by_outcome":{"stopped":0,"handset-error":0,"no-response":0,"port-error":0,"file-error":0,"refused":0,"interrupted":1}})"
              "\n"
              R"({"event":"report_station","station":"bench-1","station_id":"5a3c0de1b2c4d6e8f0a1b3c5d7e9f1a2","units":2,"completed":0,)"
              R"("failed":2,"yield_percent":0.0,"mean_seconds":0.0,)"
              R"("failed_by_outcome":{"stopped":0,"handset-error":1,"no-response":0,"port-error":0,"file-error":0,"refused":0,"interrupted":1}})"
              "\n");
}

TEST_F(CliReport, CsvHasTheGroupsAlone)
{
    const std::string strCsv = m_journal.Folder() + "/yield.csv";
    // With --csv the rows go into the file, and standard output holds only a line that counts the
    // groups.
    const auto r = RunReport({"--csv", strCsv});
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(r.strOut, "3 groups written to " + strCsv + "\n");
    // The CSV has no row for the station's total. Its lines end in CRLF, and the image_sha256 that
    // JSON writes as null is an empty field here.
    EXPECT_EQ(test::FileBytes(strCsv),
              "station,station_id,slot,image,image_sha256,units,completed,failed,yield_percent,mean_seconds,"
              "stopped,handset-error,no-response,port-error,file-error,refused,interrupted\r\n"
              "bench-1,5a3c0de1b2c4d6e8f0a1b3c5d7e9f1a2,COM3,/img/a.bin,,2,1,1,50.0,0.0,0,1,0,0,0,0,0\r\n"
              "bench-1,5a3c0de1b2c4d6e8f0a1b3c5d7e9f1a2,COM11,/img/b.bin,,1,0,1,0.0,0.0,1,0,0,0,0,0,0\r\n"
              "bench-1,5a3c0de1b2c4d6e8f0a1b3c5d7e9f1a2,/tmp/pts,/img/c.bin,,1,0,1,0.0,0.0,0,0,0,0,0,0,1\r\n");
}

TEST_F(CliReport, RefusesWhatItCannotDo)
{
    // With KESTREL_JOURNAL_URL removed from the environment, --fleet is expected to be refused for
    // having no server.
    unsetenv("KESTREL_JOURNAL_URL");
    struct Case {
        std::vector<std::string> args;
        int nExit;
        std::string strError;
    } cases[] = {
        {{"--csv", JournalFilePath()}, 2, "is the journal or one of its files"},
        {{"--csv", JournalFilePath() + "-wal"}, 2, "is the journal or one of its files"},
        {{"--csv", "/nonexistent-folder/yield.csv"}, 3, "/nonexistent-folder/yield.csv cannot be written"},
        {{"--since", "yesterday"}, 2, "--since takes a date or a time in ISO 8601"},
        {{"--fleet"}, 2, "--fleet needs the fleet's server"},
        {{"--port", "3"}, 2, "report opens no port."},
        {{"--limit", "3"}, 2, "--limit"},
    };
    // Usage errors exit with 2 and a CSV file that cannot be written exits with 3. Each case
    // checks only a part of the message and expects nothing on standard output.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = RunReport(c.args);
        EXPECT_EQ(r.nExitCode, c.nExit);
        EXPECT_NE(r.strErr.find(c.strError), std::string::npos) << r.strErr;
        EXPECT_EQ(r.strOut, "");
    }
}

TEST(CliReportNoJournal, AStationWithoutAJournalHasNoUnitsYet)
{
    // This journal gets no runs, so report prints only its header with each column as wide as its
    // title, exits with 0, and says on standard error that there is no journal yet.
    const test::CScopedJournal journal;
    const auto r = RunReport({});
    EXPECT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(r.strOut, "Station  Slot  Image  Units  Completed  Failed  Yield  Mean time  Failed by outcome\n");
    EXPECT_NE(r.strErr.find("There is no journal yet"), std::string::npos) << r.strErr;
}

}  // namespace
}  // namespace kestrel
