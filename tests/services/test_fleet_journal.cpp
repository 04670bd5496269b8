// The fleet's journal on a real PostgreSQL server of the test's own: stations' rows meet on
// it, keyed so that nothing is counted twice; a server that goes away, cleanly or killed,
// loses and doubles nothing; its schema is made, brought forward and checked, never
// overwritten; and a password never shows.

#include <gtest/gtest.h>

#include <QDateTime>
#include <map>
#include <mutex>
#include <thread>

#include "services/fleet_forwarder.h"
#include "services/fleet_server.h"
#include "services/journal.h"
#include "tests/image/test_files.h"
#include "tests/services/fleet_station.h"
#include "tests/support/pg_server.h"

namespace kestrel::test {
namespace {

// Each test gets its own server with a "station" role, a fleet database and a station URI. That
// URI reaches the password through a pass file, so the password is never written in the URI
// itself.
class FleetJournal : public testing::Test {
protected:
    void SetUp() override
    {
        m_server.CreateRole("station", "station-pw");
        m_strDb = m_server.CreateDatabase("fleet");
        m_strStationUri = m_server.Uri(m_strDb, "station", m_server.WritePassFile("station", "station-pw"));
    }
    // The schema made by the admin, and the grants a station needs, as README gives them.
    void PrepareAsAdmin()
    {
        // Declared before the connection, so it is destroyed after it.
        const CPgInterrupt interrupt;
        CPgConnection pg(interrupt);
        ASSERT_TRUE(pg.Connect(m_server.AdminUri(m_strDb), Deadline())) << pg.LastError();
        std::string strError;
        // The admin makes the schema. The station is then granted only reads of the schema table
        // and select, insert and update on the runs, never delete, so forwarding must work without
        // removing rows.
        ASSERT_TRUE(PrepareFleetSchema(pg, Deadline(), strError)) << strError;
        m_server.Sql("GRANT SELECT ON kestrel_schema TO station; GRANT SELECT, INSERT, UPDATE ON kestrel_runs TO station", m_strDb);
    }
    // A fresh 20-second deadline is taken at each call, not one for the whole test.
    static PgClock::time_point Deadline() { return PgClock::now() + kGenerous; }
    // What the server has: "station_name|local_id|outcome|revision" per row, ordered.
    std::vector<std::string> ServerRows()
    {
        const CPgInterrupt interrupt;
        CPgConnection pg(interrupt);
        EXPECT_TRUE(pg.Connect(m_server.AdminUri(m_strDb), Deadline())) << pg.LastError();
        // The fields are joined on the server, so whole rows compare as plain strings. The order
        // by station and local id matches the order LocalRows builds for stations taken in name
        // order.
        const auto optResult = pg.Exec("SELECT station_name || '|' || local_id || '|' || outcome || '|' || revision"
                                       " FROM kestrel_runs ORDER BY station_name, local_id",
                                       {}, Deadline());
        EXPECT_TRUE(optResult.has_value()) << pg.LastError();
        std::vector<std::string> rows;
        for (int n = 0; optResult && n < optResult->Rows(); ++n) rows.push_back(optResult->Text(n, 0));
        return rows;
    }
    // The same, from a station's journal.
    static std::vector<std::string> LocalRows(CStationJournal& station, const std::string& strName)
    {
        std::vector<std::string> rows;
        CSqliteDb db;
        // Opened read-only, so reading back a journal cannot change what a forwarder will find in
        // it.
        EXPECT_EQ(db.Open(station.Path(), SQLITE_OPEN_READONLY), SQLITE_OK);
        CStatement query(db, "SELECT id, outcome, revision FROM runs ORDER BY id");
        while (query.Step() == SQLITE_ROW)
            rows.push_back(strName + "|" + std::to_string(query.Int(0)) + "|" + query.Text(1) + "|" + std::to_string(query.Int(2)));
        return rows;
    }

    CPgServer m_server;
    CTempDir m_dir;
    std::string m_strDb;
    std::string m_strStationUri;
};

TEST_F(FleetJournal, ThreeStationsMeetOnOneServerEachRowOnceWithItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(PrepareAsAdmin());
    std::vector<std::unique_ptr<CStationJournal>> stations;
    std::vector<std::string> expected;
    for (int n = 0; n < 3; ++n) {
        std::filesystem::create_directories(m_dir.Path("station" + std::to_string(n)));
        stations.push_back(std::make_unique<CStationJournal>(m_dir.Path("station" + std::to_string(n))));
        CStationJournal& station = *stations.back();
        const std::string strName = "bench-" + std::to_string(n);
        // The first run is saved while still running, before any forwarder exists; the first
        // forwarder sends it in that state.
        CJournalRow first = station.Start(3);
        {
            // The start goes first; the end follows as an update of the same row.
            CFleetForwarder forwarder(station.Path(), m_strStationUri, strName, nullptr);
            forwarder.Wake();
            forwarder.Close(20000);
        }
        {
            // The second forwarder exists before the second start and both ends. It must therefore
            // pick up a new row and a later revision of a row the server already has.
            CFleetForwarder forwarder(station.Path(), m_strStationUri, strName, nullptr);
            CJournalRow second = station.Start(4);
            station.End(first, "completed");
            station.End(second, n == 1 ? "handset-error" : "completed");
            forwarder.Wake();
            forwarder.Close(20000);
        }
        // After Close nothing waits, so Close sends all that was saved before it returns.
        EXPECT_EQ(station.Waiting(), 0) << strName;
        for (const std::string& strRow : LocalRows(station, strName)) expected.push_back(strRow);
    }
    EXPECT_EQ(ServerRows(), expected);
    // Three stations with two runs each, and the server holds every row once, with its last
    // outcome and revision.
    EXPECT_EQ(expected.size(), 6u);

    // Sent again from the start (a journal copied back, a lost acknowledgement): still one row each.
    CSqliteDb db;
    ASSERT_EQ(db.Open(stations[0]->Path(), SQLITE_OPEN_READWRITE), SQLITE_OK);
    // Clearing the forwarded flag makes every row of station 0 wait again, as if it had never been
    // sent.
    ASSERT_EQ(db.Exec("UPDATE runs SET forwarded = 0"), SQLITE_OK);
    {
        CFleetForwarder forwarder(stations[0]->Path(), m_strStationUri, "bench-0", nullptr);
        // No Wake is called: the forwarder sends what waits on its own before Close returns.
        forwarder.Close(20000);
    }
    EXPECT_EQ(stations[0]->Waiting(), 0);
    // The rows sent again replace, not add, so the server still has exactly the six rows.
    EXPECT_EQ(ServerRows(), expected);
}

// Rows saved while the server is stopped, then killed mid-series: none lost, none doubled, and
// every row on the server as its station last saved it.
TEST_F(FleetJournal, AServerThatGoesAwayLosesAndDoublesNothing)
{
    ASSERT_NO_FATAL_FAILURE(PrepareAsAdmin());
    CStationJournal station(m_dir.Folder());
    SNotices notices;
    auto pForwarder = std::make_unique<CFleetForwarder>(station.Path(), m_strStationUri, "bench-1", notices.Sink());
    // Each run wakes the forwarder twice, once after its start and once after its end. Every fifth
    // run (n = 0, 5) ends as no-response, and the ports cycle 3 to 6.
    const auto series = [&](int nRuns) {
        for (int n = 0; n < nRuns; ++n) {
            CJournalRow row = station.Start(3 + n % 4);
            pForwarder->Wake();
            station.End(row, n % 5 == 0 ? "no-response" : "completed");
            pForwarder->Wake();
        }
    };
    series(10);
    // The second series is saved while the server is stopped cleanly; the fourth after it is
    // killed. Ten runs go in each of the four series, so 40 rows are saved in all.
    m_server.Stop();
    series(10);
    // The notice comes from the forwarder's thread, so it is waited for instead of checked at
    // once.
    ASSERT_TRUE(WaitFor([&] { return notices.All().find("the runs wait in this station's journal") != std::string::npos; })) << notices.All();
    // Neither the notices nor anything they quote may carry the station's password.
    EXPECT_EQ(notices.All().find("station-pw"), std::string::npos);
    const auto optForwarding = station.Journal().Forwarding();
    ASSERT_TRUE(optForwarding.has_value());
    EXPECT_GT(optForwarding->nWaiting, 0);
    EXPECT_FALSE(optForwarding->strError.empty()) << "journal status says why";
    m_server.Start();
    series(10);
    m_server.Kill();
    series(10);
    m_server.Start();
    // Closing after the last restart must send everything still waiting before the forwarder is
    // destroyed.
    pForwarder->Close(20000);
    pForwarder.reset();
    EXPECT_EQ(station.Waiting(), 0) << notices.All();
    // The server's rows match the journal's, revision included, so no row was lost, doubled or
    // left at an older revision.
    EXPECT_EQ(ServerRows(), LocalRows(station, "bench-1"));
    EXPECT_EQ(ServerRows().size(), 40u);
    EXPECT_NE(notices.All().find("the server takes runs again"), std::string::npos) << notices.All();
}

TEST_F(FleetJournal, TheSchemaIsMadeFromNothingAndFromTheVersionBefore)
{
    const CPgInterrupt interrupt;
    CPgConnection pg(interrupt);
    ASSERT_TRUE(pg.Connect(m_server.AdminUri(m_strDb), Deadline())) << pg.LastError();
    std::string strError;
    // The last argument makes the schema only up to version 1, so the next call has an older
    // schema to bring forward.
    ASSERT_TRUE(PrepareFleetSchema(pg, Deadline(), strError, 1)) << strError;
    ASSERT_TRUE(pg.Exec("INSERT INTO kestrel_runs (station_id, local_id, revision, started_at, front_end, outcome)"
                        " VALUES ('old', 1, 1, now(), 'cli', 'completed')",
                        {}, Deadline()))
        << pg.LastError();
    // Called without a version, the schema is brought to kFleetSchemaVersion over the version-1
    // table and its row.
    ASSERT_TRUE(PrepareFleetSchema(pg, Deadline(), strError)) << strError;
    const auto optState = pg.Exec("SELECT (SELECT max(version) FROM kestrel_schema), (SELECT count(*) FROM kestrel_runs),"
                                  " (SELECT count(*) FROM pg_indexes WHERE tablename = 'kestrel_runs')",
                                  {}, Deadline());
    ASSERT_TRUE(optState.has_value()) << pg.LastError();
    EXPECT_EQ(optState->Text(0, 0), std::to_string(kFleetSchemaVersion));
    EXPECT_EQ(optState->Text(0, 1), "1") << "the row from before is kept";
    // Three indexes on kestrel_runs after the upgrade.
    EXPECT_EQ(optState->Text(0, 2), "3") << "the key and the two lookups";
    // Made already: a second station changes nothing.
    ASSERT_TRUE(PrepareFleetSchema(pg, Deadline(), strError)) << strError;
}

TEST_F(FleetJournal, ATableOfAnotherShapeIsRefusedAndLeftAsItIs)
{
    struct Case {
        const char* name;
        const char* sql;
        const char* error;
    } cases[] = {
        {"another program's table", "CREATE TABLE kestrel_runs (id serial PRIMARY KEY, note text)", "that Kestrel did not make"},
        {"a column of another type",
         "CREATE TABLE kestrel_schema (version integer NOT NULL); INSERT INTO kestrel_schema VALUES (2);"
         "CREATE TABLE kestrel_runs (station_id text, local_id bigint, revision bigint, started_at text)",
         "column started_at is text, not timestamp with time zone"},
        {"a newer schema", "CREATE TABLE kestrel_schema (version integer NOT NULL); INSERT INTO kestrel_schema VALUES (99)",
         "version 99, from a newer Kestrel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own database, named shape0, shape1 or shape2 from the case's index in
        // the array.
        const std::string strDb = m_server.CreateDatabase(std::string("shape") + std::to_string(&c - cases));
        m_server.Sql(c.sql, strDb);
        const CPgInterrupt interrupt;
        CPgConnection pg(interrupt);
        ASSERT_TRUE(pg.Connect(m_server.AdminUri(strDb), Deadline())) << pg.LastError();
        std::string strError;
        // Preparing refuses each shape, and the error must name what was wrong.
        EXPECT_FALSE(PrepareFleetSchema(pg, Deadline(), strError));
        EXPECT_NE(strError.find(c.error), std::string::npos) << strError;
        const auto optTables = pg.Exec("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'", {}, Deadline());
        ASSERT_TRUE(optTables.has_value());
        // A case that made both tables must still have 2 and one that made a single table must
        // have 1, so nothing was added or dropped.
        EXPECT_EQ(optTables->Text(0, 0), std::string(c.sql).find("kestrel_runs") != std::string::npos &&
                                                 std::string(c.sql).find("kestrel_schema") != std::string::npos
                                             ? "2"
                                             : "1");
    }
}

TEST_F(FleetJournal, AWrongPasswordIsToldWithoutThePassword)
{
    const std::string strSecret = "wr0ng-Secret_42";
    // The wrong password is put straight into the URI, not in a pass file, so the test can look
    // for it in every text that comes back.
    const std::string strUri = "postgresql://station:" + strSecret + "@/" + m_strDb + "?host=" + m_server.Folder() +
                               "&port=" + std::to_string(CPgServer::kPort);
    const CPgInterrupt interrupt;
    CPgConnection pg(interrupt);
    EXPECT_FALSE(pg.Connect(strUri, Deadline()));
    EXPECT_NE(pg.LastError().find("password authentication failed"), std::string::npos) << pg.LastError();
    EXPECT_EQ(pg.LastError().find(strSecret), std::string::npos) << pg.LastError();
    // The redacted form still names the user, so the connection can be told apart without showing
    // the secret.
    const std::string strShown = RedactedConnection(strUri);
    EXPECT_EQ(strShown.find(strSecret), std::string::npos) << strShown;
    EXPECT_NE(strShown.find("user=station"), std::string::npos) << strShown;
    // A URI libpq cannot read may be quoted back by it: the quote goes.
    EXPECT_FALSE(pg.Connect("postgresql://station:" + strSecret + "%zz@/db", Deadline()));
    EXPECT_EQ(pg.LastError().find(strSecret), std::string::npos) << pg.LastError();
}

}  // namespace
}  // namespace kestrel::test
