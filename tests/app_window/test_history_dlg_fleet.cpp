// The History dialog with a fleet server set: the switch to all stations reads them from a
// real PostgreSQL server on a thread of its own, and a server that cannot be reached is told
// without its password.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include "app/history_dlg.h"
#include "services/fleet_forwarder.h"
#include "tests/app_window/window_test_support.h"
#include "tests/image/test_files.h"
#include "tests/support/pg_server.h"
#include "tests/support/scoped_journal.h"

namespace kestrel::test {
namespace {

// Each test sets the fleet URL in the environment before building a History dialog, which looks
// for it when constructed; a dialog built without it has no scope switch. The first test fills a
// real PostgreSQL database by forwarding two local journals, then flips the switch and reads the
// table back by column header. The second test points the URL at an empty folder and checks only
// the status labels. Column and Status turn the dialog's table and labels into plain strings.
const auto* const g_pApp = ::testing::AddGlobalTestEnvironment(new CWindowAppEnvironment);

// KESTREL_JOURNAL_URL for as long as it lives.
class CScopedFleetUrl {
public:
    // Overwrite flag 1 replaces any value already set; the destructor unsets it rather than
    // restoring an earlier value.
    explicit CScopedFleetUrl(const std::string& strUrl) { setenv("KESTREL_JOURNAL_URL", strUrl.c_str(), 1); }
    ~CScopedFleetUrl() { unsetenv("KESTREL_JOURNAL_URL"); }
};

// Matches columns by header text, so a header the model lacks gives an empty vector, which the
// this-station view relies on to show it has no Station column.
std::vector<std::string> Column(const QTableView& table, const char* pszHeader)
{
    const QAbstractItemModel& model = *table.model();
    std::vector<std::string> cells;
    for (int nColumn = 0; nColumn < model.columnCount(); ++nColumn) {
        if (model.headerData(nColumn, Qt::Horizontal).toString() != pszHeader) continue;
        for (int nRow = 0; nRow < model.rowCount(); ++nRow) cells.push_back(model.index(nRow, nColumn).data().toString().toStdString());
    }
    return cells;
}

// Joins every label's text with no separator, so a search can match across two labels.
std::string Status(const QDialog& dlg)
{
    std::string strStatus;
    for (const QLabel* pLabel : dlg.findChildren<QLabel*>()) strStatus += pLabel->text().toStdString();
    return strStatus;
}

TEST(HistoryDlgFleet, AllStationsComeFromTheServerAndThisStationFromItsJournal)
{
    CPgServer server;
    const std::string strDb = server.CreateDatabase("fleet");
    CScopedJournal journal;
    ASSERT_NO_FATAL_FAILURE(AddSampleRuns(journal));
    CTempDir other;
    ASSERT_NO_FATAL_FAILURE(SaveOtherStationsRun(other.Path("journal.sqlite"), "bench-2"));
    // Both journals go to the server through a forwarder that is closed, with 20000 ms allowed,
    // before any dialog reads.
    for (const std::string& strPath : {JournalFilePath(), other.Path("journal.sqlite")}) {
        CFleetForwarder forwarder(strPath, server.AdminUri(strDb), "unnamed", nullptr);
        forwarder.Close(20000);
    }

    {
        CHistoryDlg plain;
        EXPECT_EQ(plain.ScopeSwitch(), nullptr) << "no server, no switch";
    }
    const CScopedFleetUrl url(server.AdminUri(strDb));
    CHistoryDlg dlg;
    dlg.show();
    const QTableView& table = *dlg.findChild<QTableView*>();
    ASSERT_NE(dlg.ScopeSwitch(), nullptr);
    EXPECT_EQ(table.model()->rowCount(), 4);
    // Index 1 reads all stations on another thread, hence the wait on IsReading.
    dlg.ScopeSwitch()->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.IsReading(); }, 20000));
    std::vector<std::string> stations = Column(table, "Station");
    std::sort(stations.begin(), stations.end());
    // Four bench-1 runs plus one bench-2 run; sorting first makes the server's order irrelevant
    // here.
    EXPECT_EQ(stations, (std::vector<std::string>{"bench-1", "bench-1", "bench-1", "bench-1", "bench-2"})) << Status(dlg);
    EXPECT_EQ(Column(table, "Started (UTC)").front(), kSampleRuns[3].pszStarted) << "newest first";
    dlg.ScopeSwitch()->setCurrentIndex(0);
    EXPECT_EQ(table.model()->rowCount(), 4);
    EXPECT_TRUE(Column(table, "Station").empty());
}

TEST(HistoryDlgFleet, AServerThatCannotBeReachedIsToldWithoutItsPassword)
{
    CScopedJournal journal;
    CTempDir nowhere;
    // The host is an empty temporary folder used as the socket directory, so the connection fails.
    const CScopedFleetUrl url("postgresql://station:Pa55-word@/fleet?host=" + nowhere.Folder());
    CHistoryDlg dlg;
    dlg.ScopeSwitch()->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.IsReading(); }, 20000));
    EXPECT_NE(Status(dlg).find("cannot be reached"), std::string::npos) << Status(dlg);
    EXPECT_EQ(Status(dlg).find("Pa55-word"), std::string::npos) << Status(dlg);
    EXPECT_EQ(dlg.findChild<QTableView*>()->model()->rowCount(), 0);
}

}  // namespace
}  // namespace kestrel::test
