// The station window without a handset: the ports it starts with, the ports field, and the
// job every port loads.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/log_pane.h"
#include "app/station_dlg.h"
#include "app/station_tile.h"
#include "image/download_type.h"
#include "image/image_path.h"
#include "services/settings_store.h"
#include "tests/app_window/window_test_support.h"

namespace kestrel::test {
namespace {

// Registered at namespace scope so it runs during static initialisation, before any test;
// googletest takes ownership of the environment and sets it up before the first test of this
// binary.
const auto* const g_pApp = ::testing::AddGlobalTestEnvironment(new CWindowAppEnvironment);

// An image; with the boot marker, version 12 and a build date.
std::vector<char> Image(std::size_t nSize, bool bBoot)
{
    // nSize must be at least 0x3B bytes, since both strings are copied in without a bounds check.
    // The 19-character date fills 0x20 to 0x32, so the byte at 0x33 keeps the filler.
    std::vector<char> image(nSize, '\x5A');
    const std::string strDate = "Mar 15 200714:22:05";
    std::copy(strDate.begin(), strDate.end(), image.begin() + 0x20);
    // The marker alone decides how the window treats the image: with the same size and date,
    // "BOOT" makes the type CHANGE(EMERGENCY) and "FONT" makes it FONT(EMRGENCY), as the loading
    // test below checks.
    const std::string strVersion = bBoot ? "12 BOOT" : "12 FONT";
    std::copy(strVersion.begin(), strVersion.end(), image.begin() + 0x34);
    return image;
}

// Members are destroyed in reverse order, so the window goes first, while the temporary directory
// and the scoped settings store it reads and writes are still there.
class StationDlgTest : public testing::Test {
protected:
    std::string Write(const std::string& strName, const std::vector<char>& content)
    {
        const std::string strPath = m_dir.path().toStdString() + "/" + strName;
        // The temporary stream truncates any earlier file of that name and is closed at the end of
        // this statement, so the file is complete before the path is returned.
        std::ofstream(strPath, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        return strPath;
    }
    void Open()
    {
        // If a window is already held, the new one is built before the old one is destroyed; the
        // reopening test resets first so that the old window is gone before the new one reads the
        // settings.
        m_pDlg = std::make_unique<CStationDlg>();
        m_pDlg->show();
    }
    // Label and device of each tile's port, in order.
    std::vector<std::pair<std::string, std::string>> Ports() const
    {
        std::vector<std::pair<std::string, std::string>> ports;
        // Relies on tile i and station port i being the same port, an order every test here
        // compares against.
        for (int i = 0; i < m_pDlg->TileCount(); ++i) {
            const SStationPortId& id = m_pDlg->Station()->Port(i).Id();
            ports.emplace_back(id.Label(), id.strSlot);
        }
        return ports;
    }
    QString Text(int nId) const
    {
        QWidget* pControl = m_pDlg->GetDlgItem(nId);
        // Tried in the order edit, label, combo; any other kind of control records a non-fatal
        // failure and returns an empty string, so the test goes on to its other checks.
        if (auto* pEdit = qobject_cast<QLineEdit*>(pControl)) return pEdit->text();
        if (auto* pLabel = qobject_cast<QLabel*>(pControl)) return pLabel->text();
        if (auto* pCombo = qobject_cast<QComboBox*>(pControl)) return pCombo->currentText();
        ADD_FAILURE() << "no text control " << nId;
        return {};
    }
    bool IsEnabled(int nId) const { return m_pDlg->GetDlgItem(nId)->isEnabled(); }
    bool IsChecked(int nId) const { return qobject_cast<QCheckBox*>(m_pDlg->GetDlgItem(nId))->isChecked(); }
    void SetChecked(int nId, bool bChecked) { qobject_cast<QCheckBox*>(m_pDlg->GetDlgItem(nId))->setChecked(bChecked); }
    void Edit(int nId, const char* pszText)
    {
        auto* pEdit = qobject_cast<QLineEdit*>(m_pDlg->GetDlgItem(nId));
        // setText alone does not emit editingFinished, and the window applies a field only on that
        // signal, so it is emitted by hand, as if the operator had left the field.
        pEdit->setText(QString::fromUtf8(pszText));
        emit pEdit->editingFinished();
    }
    void EditFontAddress(const char* pszAddress) { Edit(IDC_STATION_FONT_ADDRESS, pszAddress); }

    CScopedStore m_store;
    QTemporaryDir m_dir;
    std::unique_ptr<CStationDlg> m_pDlg;
};

TEST_F(StationDlgTest, StartsWithTheStoredAndTheMappedPortsWaitingForHandsets)
{
    const std::string strA = m_dir.path().toStdString() + "/a";
    const std::string strB = m_dir.path().toStdString() + "/b";
    // COM9 and COM4 are mapped to paths that do not exist, so their tiles have no handset; COM6
    // comes from the stored port setting and gets its device from DevicePathForPort.
    WriteText("COM9", strA);
    WriteText("COM4", strB);
    WriteText(kSettingPort, "6");
    Open();
    // Handset ports of this machine that are plugged in come on top of these.
    std::vector<std::pair<std::string, std::string>> chosen;
    QStringList labels;
    for (const auto& port : Ports()) {
        labels.push_back(QString::fromStdString(port.first));
        if (port.first == "COM4" || port.first == "COM6" || port.first == "COM9") chosen.push_back(port);
    }
    const std::vector<std::pair<std::string, std::string>> expected{
        {"COM4", strB}, {"COM6", DevicePathForPort(6, nullptr)}, {"COM9", strA}};
    EXPECT_EQ(chosen, expected);
    // The field shows every tile's label, the machine's extra ports included, joined by single
    // spaces in tile order.
    EXPECT_EQ(Text(IDC_STATION_PORTS), labels.join(QLatin1Char(' ')));
    for (int i = 0; i < m_pDlg->TileCount(); ++i) {
        EXPECT_EQ(m_pDlg->Tile(i).StateText().toStdString(), kWaitingText);
        EXPECT_EQ(m_pDlg->Tile(i).State(), CStationTile::EState::Waiting);
    }
    // Nothing to run yet.
    EXPECT_FALSE(IsEnabled(IDC_BTN_RUN));
    EXPECT_FALSE(IsEnabled(IDC_BTN_STOP));
}

TEST_F(StationDlgTest, ThePortsFieldGivesATileToEachPort)
{
    struct Case {
        const char* pszName;
        const char* pszPorts;
        std::vector<std::string> labels;  // the tiles afterwards
        const char* pszMessage;           // part of the message line; "" for none
    } cases[] = {
        {"numbers, names and paths", "COM3, 4  /tmp/h", {"COM3", "COM4", "/tmp/h"}, ""},
        {"a range", "3-5", {"COM3", "COM4", "COM5"}, ""},
        {"nothing", " ", {}, ""},
        {"a port twice keeps the tiles", "COM3 /dev/ttyACM0", {"COM7"}, "given twice"},
        {"no port keeps the tiles", "3x", {"COM7"}, "COMn, a device path, usb:ID_PATH or SLOTn"},
        {"a backward range keeps the tiles", "5-3", {"COM7"}, "the smaller first"},
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case starts from a single COM7 tile, so a field that is rejected shows up as labels
        // still equal to {"COM7"}.
        m_pDlg->SetPorts(QStringLiteral("COM7"));
        m_pDlg->SetPorts(QString::fromUtf8(c.pszPorts));
        std::vector<std::string> labels;
        for (const auto& port : Ports()) labels.push_back(port.first);
        EXPECT_EQ(labels, c.labels);
        // The tile count is checked separately from the port labels, so a tile left behind without
        // a station port would also be caught.
        EXPECT_EQ(m_pDlg->TileCount(), static_cast<int>(c.labels.size()));
        // An empty part is in every message: the line must then be empty itself.
        EXPECT_TRUE(Text(IDC_STATION_PORTS_PROBLEMS).contains(QString::fromUtf8(c.pszMessage)))
            << Text(IDC_STATION_PORTS_PROBLEMS).toStdString();
        EXPECT_EQ(Text(IDC_STATION_PORTS_PROBLEMS).isEmpty(), *c.pszMessage == '\0')
            << Text(IDC_STATION_PORTS_PROBLEMS).toStdString();
    }
}

// The same slots written another way are the same tiles, with their logs; a slot added or taken
// away changes only its own tile.
TEST_F(StationDlgTest, ThePortsWrittenAnotherWayKeepTheirTiles)
{
    Open();
    m_pDlg->SetPorts(QStringLiteral("3 4"));
    ASSERT_EQ(m_pDlg->TileCount(), 2);
    // Watched, not compared by address: a new tile may be given the address of one deleted.
    const QPointer<CStationTile> pTile3 = &m_pDlg->Tile(0);
    // A raw pointer is enough here: COM4 is in every case below, so its tile is never deleted and
    // its address stays meaningful.
    const CStationTile* const pTile4 = &m_pDlg->Tile(1);
    m_pDlg->Log(1).WriteLog(kLogInfo, "COM4's earlier run");
    m_pDlg->SelectTile(1);
    struct Case {
        const char* pszPorts;
        std::vector<std::string> labels;
        int nIndex4;  // of COM4's tile
    } cases[] = {
        {"COM3,COM4", {"COM3", "COM4"}, 1},
        {"3-4", {"COM3", "COM4"}, 1},
        {"com3;  4", {"COM3", "COM4"}, 1},
        {"3 4 5", {"COM3", "COM4", "COM5"}, 1},
        {"COM4", {"COM4"}, 0},
        {"5 COM4 3", {"COM5", "COM4", "COM3"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszPorts);
        m_pDlg->SetPorts(QString::fromUtf8(c.pszPorts));
        std::vector<std::string> labels;
        for (const auto& port : Ports()) labels.push_back(port.first);
        ASSERT_EQ(labels, c.labels);
        EXPECT_EQ(&m_pDlg->Tile(c.nIndex4), pTile4);
        EXPECT_TRUE(m_pDlg->Log(c.nIndex4).toPlainText().contains("COM4's earlier run"));
        EXPECT_TRUE(m_pDlg->Tile(c.nIndex4).IsSelected()) << "the selection stays with its tile";
        // The log group's title follows the selected tile, which is COM4's in every case.
        EXPECT_EQ(qobject_cast<QGroupBox*>(m_pDlg->GetDlgItem(IDC_STATION_LOG_GROUP))->title(), QStringLiteral(" Log : COM4 "));
    }
    // COM3 went away once: its tile now is a new one.
    EXPECT_TRUE(pTile3.isNull());
    EXPECT_FALSE(m_pDlg->Log(2).toPlainText().contains("COM4's earlier run"));
}

// Every port that cannot be used is named, in the window's words and within its width, until
// the field is right again.
TEST_F(StationDlgTest, APortsFieldThatCannotBeUsedSaysWhyUntilItIsRight)
{
    Open();
    m_pDlg->resize(1280, 800);
    m_pDlg->SetPorts(QStringLiteral("COM3"));
    auto* pEdit = qobject_cast<QLineEdit*>(m_pDlg->GetDlgItem(IDC_STATION_PORTS));
    auto* pProblems = qobject_cast<QLabel*>(m_pDlg->GetDlgItem(IDC_STATION_PORTS_PROBLEMS));
    // COM3 maps to /dev/ttyACM0, so the last entry names the same device twice; COM21 has no
    // mapping, 3x is no number and 9-7 is a backward range.
    m_pDlg->SetPorts(QStringLiteral("COM21 3x 9-7 COM3 /dev/ttyACM0"));
    QApplication::processEvents();
    const QStringList lines = pProblems->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << pProblems->text().toStdString();
    // The four problems are listed in an order that differs from the order they were typed in.
    EXPECT_TRUE(lines[0].startsWith("9-7: a range is two port numbers")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("COM21: no device is mapped to COM21")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("3x: not a number")) << lines[2].toStdString();
    EXPECT_EQ(lines[3], "/dev/ttyACM0 is given twice: it is /dev/ttyACM0, as COM3 is.");
    // The message speaks in the window's terms and never mentions the command-line option.
    EXPECT_FALSE(pProblems->text().contains("--port"));
    EXPECT_TRUE(pProblems->isVisible());
    EXPECT_EQ(m_pDlg->width(), 1280) << "the window keeps its width";
    // The label's right edge must stay inside its parent's contents, so a long line wraps instead
    // of widening the window.
    EXPECT_LE(pProblems->geometry().right(), pProblems->parentWidget()->contentsRect().right());
    EXPECT_EQ(m_pDlg->TileCount(), 1) << "the tiles stay as they were";

    // Still wrong while typing: the problems stay; right: they go before the field is left.
    QTest::keyClicks(pEdit, QStringLiteral(" "));
    EXPECT_TRUE(pProblems->isVisible());
    pEdit->selectAll();
    QTest::keyClicks(pEdit, QStringLiteral("3, 4"));
    EXPECT_FALSE(pProblems->isVisible());
    EXPECT_EQ(m_pDlg->TileCount(), 1) << "applied only when the field is left";
}

// Settings the window cannot use are each named once in the log, with what it uses instead.
TEST_F(StationDlgTest, UnusableSettingsAreNamedOnceWithWhatIsUsedInstead)
{
    const std::string strGone = m_dir.path().toStdString() + "/GONE.bin";
    struct Setting {
        std::string_view strName;
        std::string strValue;
        std::string strNote;
    } settings[] = {
        {kSettingStationImage, strGone, "The setting station/BIN_PATH names " + strGone + ", which is not there: no image is used."},
        {kSettingStationAnswerYes, "maybe", "The setting station/ANSWER_YES is \"maybe\", not 0 or 1: 1 is used."},
        {kSettingStationFontAddress, "0xZZ",
         "The setting station/FONT_ADDRESS is \"0xZZ\", not 1 to 8 hexadecimal digits: e00000 is used."},
        {kSettingStationType, "9", "The setting station/DLOAD_TYPE is \"9\", not a download type from 0 to 6: 0 (NORMAL) is used."},
        {kSettingBaud, "abc", "The setting BAUD is \"abc\", not 0 (57600) or 1 (115200): 1 (115200) is used."},
        {kSettingStationPorts, "3 COM99", "The setting station/PORTS is \"3 COM99\": COM99: no device is mapped to COM99"},
    };
    for (const Setting& setting : settings) WriteText(setting.strName, setting.strValue);
    // COM99 is unmapped, so the stored ports are rejected and the window falls back to the ports
    // it finds, which include this mapped COM8.
    WriteText("COM8", m_dir.path().toStdString() + "/h8");
    Open();
    // At least one tile, not exactly one: handset ports plugged into this machine may be found
    // too.
    ASSERT_GE(m_pDlg->TileCount(), 1) << "the ports found now";
    EXPECT_EQ(Ports().front().first, "COM8");
    const QString strLog = m_pDlg->Log(0).toPlainText();
    for (const Setting& setting : settings) {
        // Exactly one occurrence, so a note written once at opening and again at a later step
        // fails the test.
        EXPECT_EQ(strLog.count(QString::fromStdString(setting.strNote)), 1) << setting.strNote << "\n" << strLog.toStdString();
    }
    EXPECT_TRUE(strLog.contains("The ports found now are used: COM8")) << strLog.toStdString();
    EXPECT_TRUE(IsChecked(IDC_STATION_ANSWER_YES));
    EXPECT_EQ(Text(IDC_STATION_FONT_ADDRESS), "e00000");
    EXPECT_EQ(Text(IDC_COMBO_TYPE), "NORMAL");
    EXPECT_TRUE(Text(IDC_BIN_PATH).isEmpty());
    EXPECT_TRUE(Text(IDC_STATION_COUNTS).startsWith("Station: ")) << Text(IDC_STATION_COUNTS).toStdString();
    // Named at the opening, not again at the next loading.
    m_pDlg->OpenNewImage(QString::fromStdString(Write("PHONE.bin", Image(4096, true))));
    // The whole log is compared, so loading an image may add nothing at all to port 0's log, not
    // even a repeat of one note.
    EXPECT_EQ(m_pDlg->Log(0).toPlainText(), strLog);
}

TEST_F(StationDlgTest, EveryPortLoadsTheImageWithTheTypeItRunsAs)
{
    Open();
    m_pDlg->SetPorts(QStringLiteral("COM3 COM4"));
    const auto typesAsRun = [this] {
        std::vector<int> types;
        for (int i = 0; i < m_pDlg->TileCount(); ++i) types.push_back(m_pDlg->Station()->Port(i).TypeAsRun());
        return types;
    };

    // The content is a valid boot image; only the name differs from PHONE.bin below, so the
    // rejection comes from the file name.
    m_pDlg->OpenNewImage(QString::fromStdString(Write("notes.txt", Image(4096, true))));
    EXPECT_EQ(Text(IDC_STATION_MESSAGE).toStdString(), kNotNewImageMessage);
    EXPECT_FALSE(m_pDlg->IsJobLoaded());
    EXPECT_FALSE(IsEnabled(IDC_BTN_RUN));

    // A boot image runs as CHANGE(EMERGENCY), as in the main window.
    ChooseType(m_pDlg->GetDlgItem(IDC_COMBO_TYPE), "EMERGENCY");
    m_pDlg->OpenNewImage(QString::fromStdString(Write("PHONE.bin", Image(4096, true))));
    EXPECT_TRUE(Text(IDC_STATION_MESSAGE).isEmpty());
    ASSERT_TRUE(m_pDlg->IsJobLoaded());
    EXPECT_TRUE(IsEnabled(IDC_BTN_RUN));
    EXPECT_EQ(Text(IDC_COMBO_TYPE), "CHANGE(EMERGENCY)");
    EXPECT_EQ(typesAsRun(), std::vector<int>(2, DLOAD_CHANGE_EMERGENCY));
    EXPECT_EQ(Text(IDC_BIN_SIZE), "4096");
    // The stored image path is the image's directory, with a trailing slash.
    EXPECT_EQ(ReadText(kSettingBinPath), m_dir.path().toStdString() + "/");
    EXPECT_FALSE(IsEnabled(IDC_STATION_FONT_ADDRESS));

    // A font needs its address: a partial one keeps the job from the ports.
    m_pDlg->OpenNewImage(QString::fromStdString(Write("FONT.bin", Image(4096, false))));
    EXPECT_EQ(Text(IDC_COMBO_TYPE), "FONT(EMRGENCY)");
    ASSERT_TRUE(IsEnabled(IDC_STATION_FONT_ADDRESS));
    EXPECT_EQ(Text(IDC_STATION_FONT_ADDRESS), "e00000");
    EXPECT_TRUE(m_pDlg->IsJobLoaded());
    // "0x" has no digits, so the job is taken back from every port and Run is disabled until the
    // address is complete again.
    EditFontAddress("0x");
    EXPECT_FALSE(m_pDlg->IsJobLoaded());
    EXPECT_FALSE(IsEnabled(IDC_BTN_RUN));
    EXPECT_TRUE(Text(IDC_STATION_MESSAGE).startsWith("Start Address"));
    EditFontAddress("0x8000");
    EXPECT_TRUE(m_pDlg->IsJobLoaded());
    EXPECT_EQ(typesAsRun(), std::vector<int>(2, DLOAD_FONT_EMERGENCY));

    // An old image selects the comparison.
    m_pDlg->OpenNewImage(QString::fromStdString(Write("PHONE.bin", Image(4096, true))));
    m_pDlg->OpenOldImage(QString::fromStdString(Write("OLD.bin", Image(4096, true))));
    EXPECT_EQ(Text(IDC_COMBO_TYPE), "COMPARE(EMERGENCY)");
    EXPECT_EQ(Text(IDC_OLD_BIN_PATH).toStdString(), m_dir.path().toStdString() + "/OLD.bin");
    EXPECT_TRUE(m_pDlg->IsJobLoaded());
    EXPECT_EQ(typesAsRun(), std::vector<int>(2, DLOAD_COMPARE_EMERGENCY));

    // A job of ports that are added later is loaded into them too.
    m_pDlg->SetPorts(QStringLiteral("COM3 COM4 COM5"));
    EXPECT_TRUE(m_pDlg->IsJobLoaded());
    EXPECT_EQ(typesAsRun(), std::vector<int>(3, DLOAD_COMPARE_EMERGENCY));
}

TEST_F(StationDlgTest, EnterAndEscapeNeitherStartNorCloseTheCloseBoxCloses)
{
    Open();
    m_pDlg->SetPorts(QStringLiteral("COM3"));
    m_pDlg->OpenNewImage(QString::fromStdString(Write("PHONE.bin", Image(4096, true))));
    ASSERT_TRUE(IsEnabled(IDC_BTN_RUN));
    QWidget* pPorts = m_pDlg->GetDlgItem(IDC_STATION_PORTS);
    pPorts->setFocus();
    // Return and Enter from both the main keys and the keypad are tried, along with Escape; none
    // of them may act as a default or cancel button.
    for (const Qt::Key eKey : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(pPorts, eKey);
        QApplication::processEvents();
        EXPECT_TRUE(m_pDlg->isVisible()) << eKey;
        EXPECT_EQ(m_pDlg->Tile(0).StateText().toStdString(), kWaitingText) << eKey;
    }
    m_pDlg->close();
    EXPECT_FALSE(m_pDlg->isVisible());
    // Closing the window removes every tile, not just hides it.
    EXPECT_EQ(m_pDlg->TileCount(), 0);
}

TEST_F(StationDlgTest, TheJobAndThePortsAreThereAgainAtTheNextOpening)
{
    Open();
    // A station runs unattended: it answers the model-version question Yes until told otherwise.
    EXPECT_TRUE(IsChecked(IDC_STATION_ANSWER_YES));
    EXPECT_FALSE(IsChecked(IDC_STATION_START_ON_ARRIVAL));
    m_pDlg->SetPorts(QStringLiteral("COM3 COM5"));
    const std::string strImage = Write("PHONE.bin", Image(4096, true));
    const std::string strOld = Write("OLD.bin", Image(4096, true));
    m_pDlg->OpenNewImage(QString::fromStdString(strImage));
    m_pDlg->OpenOldImage(QString::fromStdString(strOld));
    // Typed without the 0x prefix; the field is stored and shown again exactly as typed.
    EditFontAddress("8000");
    SetChecked(IDC_STATION_ANSWER_YES, false);
    SetChecked(IDC_STATION_START_ON_ARRIVAL, true);
    Edit(IDC_STATION_ON_UNIT, "lp -d labels \"$KESTREL_IMAGE_SHA256\"");
    ASSERT_TRUE(m_pDlg->IsJobLoaded());
    // Destroying the window is enough to persist everything entered above; no explicit save step
    // is called.
    m_pDlg.reset();

    Open();
    EXPECT_EQ(Text(IDC_STATION_PORTS), "COM3 COM5");
    EXPECT_EQ(Text(IDC_BIN_PATH).toStdString(), strImage);
    EXPECT_EQ(Text(IDC_OLD_BIN_PATH).toStdString(), strOld);
    EXPECT_EQ(Text(IDC_COMBO_TYPE), "COMPARE(EMERGENCY)");
    EXPECT_EQ(Text(IDC_STATION_FONT_ADDRESS), "8000");
    EXPECT_FALSE(IsChecked(IDC_STATION_ANSWER_YES));
    EXPECT_TRUE(IsChecked(IDC_STATION_START_ON_ARRIVAL));
    EXPECT_EQ(Text(IDC_STATION_ON_UNIT), "lp -d labels \"$KESTREL_IMAGE_SHA256\"");
    EXPECT_TRUE(m_pDlg->IsJobLoaded());
    EXPECT_EQ(m_pDlg->TileCount(), 2);
    // Kept apart from the main window's settings.
    std::ifstream file(SettingsFilePath());
    const std::string strStore((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The station's values go into a [station] section of the same settings file.
    EXPECT_NE(strStore.find("[station]"), std::string::npos) << strStore;
}

TEST_F(StationDlgTest, APortsLogKeepsItsEarlierRuns)
{
    // A file in place of the handset: there, but no serial port, so each run fails.
    WriteText("COM3", Write("not-a-port", std::vector<char>(16, 0)));
    Open();
    m_pDlg->SetPorts(QStringLiteral("COM3"));
    m_pDlg->OpenNewImage(QString::fromStdString(Write("PHONE.bin", Image(4096, true))));
    // The file exists, so the slot counts as present, and Run only starts ports whose handset the
    // window has seen.
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_pDlg->Station()->IsPresent(0); }, 10000));
    const auto runOnce = [this](int nButton) {
        QTest::mouseClick(m_pDlg->GetDlgItem(nButton), Qt::LeftButton);
        // A run has ended only when no port is running and no engine is busy; waiting for the
        // first alone could catch an engine still finishing.
        return QTest::qWaitFor([this] { return !m_pDlg->Station()->AnyRunning() && !m_pDlg->Station()->AnyBusy(); }, 30000);
    };
    ASSERT_TRUE(runOnce(IDC_BTN_RUN));
    const QString strFirst = m_pDlg->Log(0).toPlainText();
    ASSERT_FALSE(strFirst.isEmpty());
    // The first run failed, so this second run goes through the flash-failed button instead of
    // Run.
    ASSERT_TRUE(runOnce(IDC_STATION_FLASH_FAILED));
    // Each run's lines end with a line break; a blank line sets the next run apart.
    EXPECT_EQ(m_pDlg->Log(0).toPlainText().toStdString(), (strFirst + "\n" + strFirst).toStdString());
}

// Read from across the bench: no two states share a face, a bar shows only a running write,
// and a reason too long for the tile is cut with "…" and whole in its tooltip.
TEST_F(StationDlgTest, ATileSaysItsStateByItsWholeFace)
{
    using EState = CStationTile::EState;
    // A bare tile, outside any window, so each state can be set directly without a port.
    CStationTile tile(SStationPortId{3, "/dev/ttyACM0", {}});
    tile.show();
    struct Case {
        EState eState;
        const char* pszText;
        bool bBar;
    } cases[] = {
        {EState::Waiting, "waiting for handset", false}, {EState::Ready, "handset connected", false},
        {EState::Running, "Flash Programming", true},    {EState::Completed, "completed", false},
        {EState::Failed, "Flash error!!", false},        {EState::Stopped, "stopped", false},
    };
    std::set<QRgb> faces;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        tile.ShowState(c.eState, c.pszText);
        EXPECT_EQ(tile.State(), c.eState);
        EXPECT_EQ(tile.ShownStateText(), c.pszText);
        EXPECT_EQ(tile.IsBarShown(), c.bBar);
        // Faces are compared by window colour; a set the size of the case list shows that no two
        // states share one.
        faces.insert(tile.palette().color(QPalette::Window).rgb());
    }
    EXPECT_EQ(faces.size(), std::size(cases)) << "each state has a face of its own";

    const std::string reason = "모델 버전이 틀립니다. The handset answered NAK to the erase of 0x00E00000, length 0x00200000, "
                               "three times in a row; the run was ended";
    tile.ShowState(EState::Failed, reason);
    EXPECT_EQ(tile.StateText().toStdString(), reason);
    // The shown text ends in U+2026, the ellipsis; with that one character removed, what is left
    // must be the start of the full reason.
    EXPECT_TRUE(tile.ShownStateText().endsWith(QChar(0x2026))) << tile.ShownStateText().toStdString();
    EXPECT_TRUE(reason.starts_with(tile.ShownStateText().chopped(1).toStdString()));
    bool bWholeInATooltip = false;
    // Any label of the tile may carry the tooltip; one with the whole reason is enough.
    for (const QLabel* pLabel : tile.findChildren<QLabel*>())
        bWholeInATooltip = bWholeInATooltip || pLabel->toolTip().toStdString() == reason;
    EXPECT_TRUE(bWholeInATooltip);
}

// Sixteen ports at 1280x800: every tile in sight without scrolling, the log under a splitter
// that folds away; a narrower window puts fewer tiles in a row.
TEST_F(StationDlgTest, SixteenTilesFitAt1280By800AndReflowToTheWidth)
{
    Open();
    m_pDlg->resize(1280, 800);
    m_pDlg->SetPorts(QStringLiteral("3-18"));
    ASSERT_EQ(m_pDlg->TileCount(), 16);
    QApplication::processEvents();
    // Tiles in the same column share an x coordinate, so counting the distinct x values gives the
    // number of columns.
    const auto columns = [this] {
        std::set<int> xs;
        for (int i = 0; i < m_pDlg->TileCount(); ++i) xs.insert(m_pDlg->Tile(i).x());
        return xs.size();
    };
    for (int i = 0; i < m_pDlg->TileCount(); ++i) {
        const CStationTile& tile = m_pDlg->Tile(i);
        // A bounding rect equal to the tile's own rect means no part of the tile is clipped or
        // scrolled out of sight.
        EXPECT_EQ(tile.visibleRegion().boundingRect(), tile.rect()) << "tile " << i;
    }
    const std::size_t nWide = columns();
    m_pDlg->resize(760, 800);
    QApplication::processEvents();
    // At 760 pixels wide the grid has fewer columns than at 1280, but it must still keep at least
    // two.
    EXPECT_LT(columns(), nWide);
    EXPECT_GE(columns(), 2u);

    auto* pSplitter = m_pDlg->findChild<QSplitter*>();
    ASSERT_NE(pSplitter, nullptr);
    // Only the log pane, index 1, may be folded away; the tile grid at index 0 always stays
    // visible.
    EXPECT_TRUE(pSplitter->isCollapsible(1));
    EXPECT_FALSE(pSplitter->isCollapsible(0));
}

// A handset on the slot turns a waiting tile ready; gone, it waits again.
TEST_F(StationDlgTest, ATileSaysWhetherItsHandsetIsThere)
{
    const std::string strSlot = m_dir.path().toStdString() + "/handset0";
    Open();
    m_pDlg->SetPorts(QString::fromStdString(strSlot));
    ASSERT_EQ(m_pDlg->TileCount(), 1);
    EXPECT_EQ(m_pDlg->Tile(0).State(), CStationTile::EState::Waiting);
    // Creating the file makes the slot's node exist; the window notices it on its own schedule,
    // hence the wait of up to ten seconds rather than an immediate check.
    std::ofstream(strSlot) << "";
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_pDlg->Tile(0).State() == CStationTile::EState::Ready; }, 10000));
    EXPECT_EQ(m_pDlg->Tile(0).StateText().toStdString(), kReadyText);
    std::filesystem::remove(strSlot);
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_pDlg->Tile(0).State() == CStationTile::EState::Waiting; }, 10000));
}

}  // namespace
}  // namespace kestrel::test
