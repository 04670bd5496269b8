// history --fleet and report --fleet read every station's runs from a real PostgreSQL server,
// as a reporting role that may only read; a server that cannot be reached is told without
// its password.

#include <gtest/gtest.h>

#include <algorithm>

#include "services/fleet_forwarder.h"
#include "services/journal.h"
#include "tests/cli/history_child.h"
#include "tests/image/test_files.h"
#include "tests/support/pg_server.h"
#include "tests/support/scoped_journal.h"

namespace kestrel::test {
namespace {

// This station's four sample runs and another station's one, forwarded to the server.
class CliFleet : public testing::Test {
protected:
    // SetUp builds what every test here reads: a new database, this station's sample runs in the
    // scoped journal, and one run saved in a second journal under m_other as station bench-2, both
    // forwarded before the read-only role exists. A fatal failure in any ASSERT_NO_FATAL_FAILURE
    // step ends SetUp, and the test body is then skipped instead of running against a half-filled
    // server.
    void SetUp() override
    {
        m_strDb = m_server.CreateDatabase("fleet");
        ASSERT_NO_FATAL_FAILURE(AddSampleRuns(m_journal));
        ASSERT_NO_FATAL_FAILURE(SaveOtherStationsRun(m_other.Path("journal.sqlite"), "bench-2"));
        // Both journals are forwarded with the admin URI because the role made below may only
        // read. Each forwarder is closed before the loop moves on, and the tests below expect all
        // five runs to be on the server.
        for (const std::string& strPath : {JournalFilePath(), m_other.Path("journal.sqlite")}) {
            // The tests expect bench-1 and bench-2 in the listings, not the "unnamed" passed here.
            CFleetForwarder forwarder(strPath, m_server.AdminUri(m_strDb), "unnamed", nullptr);
            forwarder.Close(20000);
        }
        // The reporting role as README grants it.
        m_server.CreateRole("quality", "quality-pw");
        // The role gets SELECT on kestrel_schema and kestrel_runs only; every Fleet call below
        // must succeed with no more rights than these.
        m_server.Sql("GRANT SELECT ON kestrel_schema, kestrel_runs TO quality", m_strDb);
        // The password reaches Uri through what WritePassFile returns, not as a literal argument.
        m_strQualityUri = m_server.Uri(m_strDb, "quality", m_server.WritePassFile("quality", "quality-pw"));
    }
    // Fleet inserts --fleet and the reporting role's URI ahead of the caller's arguments, and
    // RunCliCommand then puts the command name in front. For example, Fleet("history", {"--limit",
    // "2"}) runs: cli history --fleet --journal-url URI --limit 2.
    ChildResult Fleet(const char* pszCommand, std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--fleet", "--journal-url", m_strQualityUri});
        return RunCliCommand(pszCommand, std::move(args));
    }

    // Declared first, the server is constructed before the journals and destroyed after them.
    CPgServer m_server;
    CScopedJournal m_journal;
    CTempDir m_other;
    // m_strDb is the name CreateDatabase returned; the tests pass it to Sql and AdminUri and also
    // build URIs from it by hand.
    std::string m_strDb;
    std::string m_strQualityUri;
};

// Run ids repeat across stations, so each listed row is checked as a "station id" pair, newest
// first.
TEST_F(CliFleet, HistoryListsEveryStationsRunsWithTheFilters)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> stationsAndIds;  // newest first
    } cases[] = {
        {{}, {"bench-1 4", "bench-1 3", "bench-1 2", "bench-1 1", "bench-2 1"}},
        {{"--station", "bench-2"}, {"bench-2 1"}},
        {{"--station", "nowhere"}, {}},
        {{"--outcome", "completed"}, {"bench-1 1", "bench-2 1"}},
        {{"--since", "2026-03-01"}, {"bench-1 4", "bench-1 3"}},
        {{"--limit", "2"}, {"bench-1 4", "bench-1 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = Fleet("history", c.args);
        ASSERT_EQ(r.nExitCode, 0) << r.strErr;
        // In fleet mode the header starts with a Station column; the local listing starts with ID.
        EXPECT_EQ(r.strOut.rfind("Station  ID  Started (UTC)", 0), 0u) << r.strOut;
        const std::vector<std::string> stations = ListedColumn(r.strOut, 0);
        const std::vector<std::string> ids = ListedColumn(r.strOut, 1);
        std::vector<std::string> listed;
        // ListedColumn yields one word per line after the header, so both vectors have the same
        // size. For example, "bench-2" and "1" become "bench-2 1".
        for (std::size_t n = 0; n < stations.size(); ++n) listed.push_back(stations[n] + " " + ids[n]);
        EXPECT_EQ(listed, c.stationsAndIds) << r.strOut;
    }
    const auto json = Fleet("history", {"--json", "--station", "bench-2"});
    // The JSON object must start the output with its event, id and start time in this order.
    EXPECT_EQ(json.strOut.find(R"({"event":"run","id":1,"started_at":"2026-01-05T08:00:00.000Z",)"), 0u) << json.strOut;
    EXPECT_NE(json.strOut.find(R"("station_name":"bench-2"})"), std::string::npos) << json.strOut;
    // Exactly one newline means one object per line and one run for bench-2.
    EXPECT_EQ(std::count(json.strOut.begin(), json.strOut.end(), '\n'), 1);
}

TEST_F(CliFleet, TheReportOfTheFleetHasEveryStationAndAgreesWithEachJournal)
{
    // The report has one row per slot and image for each station, then an "all" row. For example,
    // bench-1 has 4 units with 1 completed, so its yield is 1 / 4 = 25.0 %.
    const auto fleet = Fleet("report", {});
    ASSERT_EQ(fleet.nExitCode, 0) << fleet.strErr;
    EXPECT_EQ(fleet.strOut,
              "Station  Slot      Image       Units  Completed  Failed  Yield    Mean time  Failed by outcome\n"
              "bench-1  COM3      /img/a.bin  2      1          1       50.0 %   0.0 s      handset-error 1\n"
              "bench-1  COM11     /img/b.bin  1      0          1       0.0 %    0.0 s      stopped 1\n"
              "bench-1  /tmp/pts  /img/c.bin  1      0          1       0.0 %    0.0 s      interrupted 1\n"
              "bench-1  all       all         4      1          3       25.0 %   0.0 s      stopped 1, handset-error 1, interrupted 1\n"
              "bench-2  COM3      /img/a.bin  1      1          0       100.0 %  0.0 s      -\n"
              "bench-2  all       all         1      1          0       100.0 %  0.0 s      -\n");
    // This station's objects are the same from either source; the other station's follow.
    struct Case {
        std::vector<std::string> args;
        std::size_t nOtherStationsLines;
    } cases[] = {{{"--json"}, 2}, {{"--json", "--since", "2026-02-10"}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto fleetJson = Fleet("report", c.args);
        // Without --fleet, the same report reads this station's own journal.
        const auto localJson = RunCliCommand("report", c.args);
        ASSERT_EQ(localJson.nExitCode, 0) << localJson.strErr;
        // The local output must be an exact prefix of the fleet output.
        EXPECT_EQ(fleetJson.strOut.substr(0, localJson.strOut.size()), localJson.strOut) << fleetJson.strOut;
        // std::min keeps substr from throwing out_of_range when the fleet output is shorter than
        // the local one.
        const std::string strOthers = fleetJson.strOut.substr(std::min(localJson.strOut.size(), fleetJson.strOut.size()));
        // Unfiltered, bench-2 adds 2 lines. After 2026-02-10 its only run, started 2026-01-05,
        // drops out, so it adds none.
        EXPECT_EQ(static_cast<std::size_t>(std::count(strOthers.begin(), strOthers.end(), '\n')), c.nOtherStationsLines) << strOthers;
        EXPECT_EQ(strOthers.find("bench-1"), std::string::npos) << strOthers;
    }
}

TEST_F(CliFleet, AServerThatIsGoneIsAFileErrorToldWithoutThePassword)
{
    // With the server stopped, both commands below meet a server that cannot be reached.
    m_server.Stop();
    // The password is written into the URI itself, so the checks below can look for it in the
    // output.
    const std::string strUri = "postgresql://quality:Pa55-word@/" + m_strDb + "?host=" + m_server.Folder();
    for (const char* pszCommand : {"history", "report"}) {
        SCOPED_TRACE(pszCommand);
        const auto r = RunCliCommand(pszCommand, {"--fleet", "--journal-url", strUri});
        // Exit code 3 is the same code the history tests expect for a file that cannot be written.
        EXPECT_EQ(r.nExitCode, 3);
        EXPECT_NE(r.strErr.find("Fleet journal: "), std::string::npos) << r.strErr;
        EXPECT_EQ(r.strErr.find("Pa55-word"), std::string::npos) << r.strErr;
        // On failure nothing goes to standard output; only standard error explains.
        EXPECT_EQ(r.strOut, "");
    }
}

// A run the server refused is listed with the server's word, in text and JSON; a password in
// the URI is warned of, and shown nowhere.
TEST_F(CliFleet, JournalStatusListsTheRunsSetAside)
{
    // The constraint makes the server refuse any row whose port is 99, so only the run saved below
    // is refused.
    m_server.Sql("ALTER TABLE kestrel_runs ADD CONSTRAINT slot_99_is_retired CHECK (port IS DISTINCT FROM 99)", m_strDb);
    CJournal journal;
    ASSERT_TRUE(journal.Open(JournalFilePath())) << journal.LastError();
    CJournalRow row;
    row.Set(JournalField::StartedAt, std::string("2026-04-01T10:00:00.000Z"));
    row.Set(JournalField::FrontEnd, std::string("cli"));
    // Port 99 is the value that trips the check constraint added above.
    row.Set(JournalField::Port, int64_t{99});
    row.Set(JournalField::Outcome, std::string("completed"));
    ASSERT_TRUE(journal.Save(row)) << journal.LastError();
    {
        // Forwarding with the admin URI meets the refusal; the status output below lists that run
        // as set aside.
        CFleetForwarder forwarder(JournalFilePath(), m_server.AdminUri(m_strDb), "bench-1", nullptr);
        forwarder.Close(20000);
    }
    const std::string strUri = "postgresql://quality:Pa55-word@/" + m_strDb + "?host=" + m_server.Folder();
    const auto text = RunCliCommand("journal", {"status", "--journal-url", strUri});
    ASSERT_EQ(text.nExitCode, 0) << text.strErr;
    // Waiting stays 0 because the refused run is counted as set aside, not as waiting.
    EXPECT_NE(text.strOut.find("Waiting:      0 runs not forwarded yet\nLast attempt: "), std::string::npos) << text.strOut;
    // The set-aside line carries the run's own id and the server's error text word for word.
    EXPECT_NE(text.strOut.find("Set aside:    1 run the server refused\n  run " + row.Text(JournalField::Id) +
                               " started 2026-04-01T10:00:00.000Z: ERROR:  new row for relation \"kestrel_runs\" violates check "
                               "constraint \"slot_99_is_retired\""),
              std::string::npos)
        << text.strOut;
    // A password written in the URI draws a warning on standard error that points at ~/.pgpass.
    EXPECT_NE(text.strErr.find("~/.pgpass"), std::string::npos) << text.strErr;
    const auto json = RunCliCommand("journal", {"status", "--json", "--journal-url", strUri});
    ASSERT_EQ(json.nExitCode, 0) << json.strErr;
    EXPECT_NE(json.strOut.find(R"("set_aside":[{"id":)" + row.Text(JournalField::Id) + R"(,"started_at":"2026-04-01T10:00:00.000Z","error":"ERROR:  new row)"),
              std::string::npos)
        << json.strOut;
    // The password must appear in neither stream of either call.
    for (const ChildResult& r : {text, json}) EXPECT_EQ((r.strOut + r.strErr).find("Pa55-word"), std::string::npos) << r.strOut << r.strErr;
}

}  // namespace
}  // namespace kestrel::test
