// The station window's controls: the job above, the ports, the tiles, the selected port's log
// and the buttons below. Labels and groups are worded as in the main window.

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/bitmap_button.h"
#include "app/dialog_units.h"
#include "app/log_pane.h"
#include "app/station_dlg.h"
#include "app/type_list.h"
#include "app/log_colours.h"
#include "controls/color_ref.h"
#include "controls/flat_combo_box.h"

namespace kestrel {
namespace {

// Builds the station window from top to bottom: the job row (image group beside type group), the
// ports group, a vertical splitter with the tile area over the log, the buttons and the counts.
// Each control is registered through m_controls.Add with its ID, and the pointer it returns is
// kept in the member the other station files use. CreateControls calls every Create step before
// ConnectControls, because the connections need all those members to exist. ShowMessageLine writes
// to m_labelMessage, so it works only after CreateButtonRow has run.
constexpr int kWidth = 976;
constexpr int kHeight = 680;

// The horizontal alignment given is joined with vertical centring, so Qt::AlignRight becomes
// AlignRight | AlignVCenter.
QLineEdit* MakeReadOnlyEdit(QWidget* pParent, Qt::Alignment eAlign)
{
    auto* pEdit = new QLineEdit(pParent);
    pEdit->setReadOnly(true);
    pEdit->setAlignment(eAlign | Qt::AlignVCenter);
    return pEdit;
}

QLabel* MakeLabel(const char* pszText, QWidget* pParent) { return new QLabel(QString::fromUtf8(pszText), pParent); }

// Red, and wrapped within the width it is given: a long message never widens the window.
QLabel* MakeMessageLabel(QWidget* pParent)
{
    auto* pLabel = new QLabel(pParent);
    QPalette palette = pLabel->palette();
    palette.setColor(QPalette::WindowText, ColorFromRef(kColourRed));
    pLabel->setPalette(palette);
    pLabel->setWordWrap(true);
    // The Ignored width means the layout disregards the text's width and gives the label only the
    // space left over. The Preferred height lets the wrapped lines add height instead.
    pLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return pLabel;
}

}  // namespace

void CStationDlg::CreateControls()
{
    // This is only a starting size; the window can still be resized.
    resize(kWidth, kHeight);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(CreateJobRow());
    pLayout->addWidget(CreatePortsGroup());
    // The tiles first; the log takes what they leave and can be folded away.
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->addWidget(CreateTileArea());
    m_splitter->addWidget(CreateLogGroup());
    // The indices follow the order of addWidget: 0 is the tile area and 1 is the log group, so
    // adding a widget in between would shift them.
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(1, true);
    // The flag records that the handle was moved; nothing here clears it.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] { m_bSplitterMoved = true; });
    // Stretch 1 gives the splitter all the spare height, and the other rows keep their natural
    // heights.
    pLayout->addWidget(m_splitter, 1);
    pLayout->addLayout(CreateButtonRow());
    pLayout->addLayout(CreateCountsRow());
    ConnectControls();
}

QLayout* CStationDlg::CreateJobRow()
{
    QWidget* pFile = CreateFileGroup();
    QWidget* pControl = CreateControlGroup();
    auto* pJob = new QHBoxLayout;
    // With stretches 3 and 2, spare width is shared three to two; for example, 500 spare pixels
    // give 300 to the image group and 200 to the type group.
    pJob->addWidget(pFile, 3);
    pJob->addWidget(pControl, 2);
    return pJob;
}

// The image, as in the main window's file groups.
QWidget* CStationDlg::CreateFileGroup()
{
    // Dialog units follow the current font, so the open buttons' 14 by 17 size scales with it.
    const CDialogUnits du(font());
    auto openButton = [&](int nId, QWidget* pParent) {
        CBitmapButton* pButton = m_controls.Add(nId, new CBitmapButton(QStringLiteral("Open"), pParent));
        pButton->setFixedSize(du.Size(14, 17));
        pButton->LoadBitmaps("OPEN");
        return pButton;
    };

    auto* pFile = new QGroupBox(QStringLiteral(" New File Information "), this);
    auto* pFileGrid = new QGridLayout(pFile);
    pFileGrid->addWidget(MakeLabel("Bin   :", pFile), 0, 0);
    m_editBinPath = m_controls.Add(IDC_BIN_PATH, MakeReadOnlyEdit(pFile, Qt::AlignRight));
    // Column 0 holds the labels, 1 the size edit, 2 "byte", 3 the version label, 4 the version
    // edit and 5 the buttons. The path edits span columns 1 to 4.
    pFileGrid->addWidget(m_editBinPath, 0, 1, 1, 4);
    m_btnOpen = openButton(IDC_BTN_OPEN, pFile);
    pFileGrid->addWidget(m_btnOpen, 0, 5);
    pFileGrid->addWidget(MakeLabel("Size :", pFile), 1, 0);
    m_editBinSize = m_controls.Add(IDC_BIN_SIZE, MakeReadOnlyEdit(pFile, Qt::AlignRight));
    pFileGrid->addWidget(m_editBinSize, 1, 1);
    pFileGrid->addWidget(MakeLabel("byte", pFile), 1, 2);
    pFileGrid->addWidget(MakeLabel("Version :", pFile), 1, 3, Qt::AlignRight);
    m_editBinVersion = m_controls.Add(IDC_BIN_VERSION, MakeReadOnlyEdit(pFile, Qt::AlignRight));
    pFileGrid->addWidget(m_editBinVersion, 1, 4);
    pFileGrid->addWidget(MakeLabel("Old Bin :", pFile), 2, 0);
    m_editOldBinPath = m_controls.Add(IDC_OLD_BIN_PATH, MakeReadOnlyEdit(pFile, Qt::AlignRight));
    pFileGrid->addWidget(m_editOldBinPath, 2, 1, 1, 4);
    m_btnOpenOld = openButton(IDC_BTN_OPEN_OLD, pFile);
    pFileGrid->addWidget(m_btnOpenOld, 2, 5);
    // Only the size and version columns stretch, so the labels keep their width while the edits
    // widen.
    pFileGrid->setColumnStretch(1, 1);
    pFileGrid->setColumnStretch(4, 1);
    return pFile;
}

// The type and what it may need.
QWidget* CStationDlg::CreateControlGroup()
{
    auto* pControl = new QGroupBox(QStringLiteral(" Control "), this);
    auto* pControlGrid = new QGridLayout(pControl);
    pControlGrid->addWidget(MakeLabel("Download Type :", pControl), 0, 0);
    m_comboType = m_controls.Add(IDC_COMBO_TYPE, new CFlatComboBox(pControl));
    m_comboType->setMaxVisibleItems(7);
    FillTypeList(*m_comboType, true);
    pControlGrid->addWidget(m_comboType, 0, 1, 1, 2);
    pControlGrid->addWidget(MakeLabel("Start Address :", pControl), 1, 0);
    pControlGrid->addWidget(MakeLabel("0x", pControl), 1, 1);
    m_editFontAddress = m_controls.Add(IDC_STATION_FONT_ADDRESS, new QLineEdit(pControl));
    // Eight characters cap entry at the eight hex digits the check in MakeJob allows. The "0x"
    // label sits beside the field rather than in it.
    m_editFontAddress->setMaxLength(8);
    pControlGrid->addWidget(m_editFontAddress, 1, 2);
    // The explicit length is passed because a string_view need not end in a null character.
    const std::string_view strQuestion = kModelVersionQuestion;
    pControlGrid->addWidget(new QLabel(QString::fromUtf8(strQuestion.data(), static_cast<qsizetype>(strQuestion.size())),
                                       pControl),
                            2, 0, 1, 2);
    m_checkYes = m_controls.Add(IDC_STATION_ANSWER_YES, new QCheckBox(QStringLiteral("Yes"), pControl));
    pControlGrid->addWidget(m_checkYes, 2, 2);
    // Column 2 stretches, so the type list (spanning columns 1 to 2), the address edit and the Yes
    // box take the extra width.
    pControlGrid->setColumnStretch(2, 1);
    return pControl;
}

QWidget* CStationDlg::CreatePortsGroup()
{
    auto* pPorts = new QGroupBox(QStringLiteral(" Ports "), this);
    auto* pGrid = new QGridLayout(pPorts);
    m_editPorts = m_controls.Add(IDC_STATION_PORTS, new QLineEdit(pPorts));
    pGrid->addWidget(m_editPorts, 0, 0, 1, 2);
    pGrid->addWidget(MakeLabel("COM numbers, ranges (3-10) or device paths", pPorts), 0, 2);
    // What is wrong with the field, under it, until it is right.
    m_labelPortsProblems = m_controls.Add(IDC_STATION_PORTS_PROBLEMS, MakeMessageLabel(pPorts));
    // The label stays hidden until there is a problem to name, so an empty label takes no row
    // height.
    m_labelPortsProblems->hide();
    pGrid->addWidget(m_labelPortsProblems, 1, 0, 1, 3);
    pGrid->addWidget(MakeLabel("After each unit :", pPorts), 2, 0);
    m_editOnUnit = m_controls.Add(IDC_STATION_ON_UNIT, new QLineEdit(pPorts));
    m_editOnUnit->setToolTip(QStringLiteral("Run through /bin/sh -c after each unit, for at most 30 s. KESTREL_PORT, "
                                            "KESTREL_SLOT, KESTREL_DEVICE, KESTREL_OUTCOME, KESTREL_EXIT_CODE, "
                                            "KESTREL_SECONDS, KESTREL_IMAGE, KESTREL_IMAGE_SHA256, KESTREL_USB_SERIAL "
                                            "and KESTREL_RUN_ID tell it of the unit."));
    pGrid->addWidget(m_editOnUnit, 2, 1);
    pGrid->addWidget(MakeLabel("a shell command, told of the unit in KESTREL_* variables", pPorts), 2, 2);
    pGrid->setColumnStretch(1, 1);
    return pPorts;
}

// The tiles, as many to a row as the width takes, scrolled when there are more than fit.
QWidget* CStationDlg::CreateTileArea()
{
    auto* pScroll = new QScrollArea(this);
    m_scrollTiles = pScroll;
    // A resizable widget follows the viewport's size, so scroll bars appear only when the grid
    // needs more than the viewport has.
    pScroll->setWidgetResizable(true);
    // The viewport's events, its resizes among them, are routed to this dialog's event filter,
    // where the width for the tiles can be seen.
    pScroll->viewport()->installEventFilter(this);
    auto* pTiles = new QWidget(pScroll);
    m_gridTiles = new QGridLayout(pTiles);
    // Left and top alignment keeps the tiles packed in the corner instead of spread over the spare
    // space.
    m_gridTiles->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_gridTiles->setSpacing(8);
    m_gridTiles->setContentsMargins(4, 4, 4, 4);
    pScroll->setWidget(pTiles);
    return pScroll;
}

// The selected port's log; each port has its page in the stack.
QWidget* CStationDlg::CreateLogGroup()
{
    m_groupLog = m_controls.Add(IDC_STATION_LOG_GROUP, new QGroupBox(QStringLiteral(" Log "), this));
    auto* pLogBox = new QVBoxLayout(m_groupLog);
    // The stack is created empty; each port's page is added to it elsewhere.
    m_stackLogs = m_controls.Add(IDC_RICH_LOG, new QStackedWidget(m_groupLog));
    pLogBox->addWidget(m_stackLogs);
    // A few lines are enough beside many tiles; the splitter gives it more.
    m_groupLog->setMinimumHeight(m_groupLog->fontMetrics().lineSpacing() * 4);
    return m_groupLog;
}

QLayout* CStationDlg::CreateButtonRow()
{
    auto* pButtons = new QHBoxLayout;
    m_btnStartAll = m_controls.Add(IDC_BTN_RUN, new QPushButton(QStringLiteral("Start all"), this));
    m_btnStopAll = m_controls.Add(IDC_BTN_STOP, new QPushButton(QStringLiteral("Stop all"), this));
    m_btnFlashFailed = m_controls.Add(IDC_STATION_FLASH_FAILED, new QPushButton(QStringLiteral("Flash failed again"), this));
    // Enter in the ports field must not start the runs.
    for (QPushButton* pButton : {m_btnStartAll, m_btnStopAll, m_btnFlashFailed}) pButton->setAutoDefault(false);
    m_checkStartOnArrival =
        m_controls.Add(IDC_STATION_START_ON_ARRIVAL, new QCheckBox(QStringLiteral("start when a handset appears"), this));
    m_labelMessage = m_controls.Add(IDC_STATION_MESSAGE, MakeMessageLabel(this));
    pButtons->addWidget(m_btnStartAll);
    pButtons->addWidget(m_btnStopAll);
    pButtons->addWidget(m_btnFlashFailed);
    pButtons->addSpacing(12);
    pButtons->addWidget(m_checkStartOnArrival);
    pButtons->addSpacing(12);
    // Stretch 1 lets the message take all the width the buttons and the checkbox leave.
    pButtons->addWidget(m_labelMessage, 1);
    return pButtons;
}

// The station's counts, under everything else so that they are always in sight.
QLayout* CStationDlg::CreateCountsRow()
{
    auto* pRow = new QHBoxLayout;
    m_labelCounts = m_controls.Add(IDC_STATION_COUNTS, new QLabel(this));
    m_btnResetCounts = m_controls.Add(IDC_STATION_RESET_COUNTS, new QPushButton(QStringLiteral("Reset"), this));
    // This is for the same reason as the run buttons: Enter in a field must not press Reset.
    m_btnResetCounts->setAutoDefault(false);
    // The counts label stretches, which pushes Reset to the right edge.
    pRow->addWidget(m_labelCounts, 1);
    pRow->addWidget(m_btnResetCounts);
    return pRow;
}

void CStationDlg::ConnectControls()
{
    connect(m_btnOpen, &QAbstractButton::clicked, this, &CStationDlg::OnOpenNewImage);
    connect(m_btnOpenOld, &QAbstractButton::clicked, this, &CStationDlg::OnOpenOldImage);
    // Only the operator's choice counts, not the exchange setting the selection.
    connect(m_comboType, &QComboBox::activated, this, &CStationDlg::OnSelchangeDloadType);
    // Finishing the address and toggling Yes both rebuild and reload the whole job, because each
    // changes what MakeJob puts in it. RestoreJob blocks the Yes box's signals so that restoring
    // the settings does not trigger this.
    connect(m_editFontAddress, &QLineEdit::editingFinished, this, &CStationDlg::LoadJob);
    connect(m_checkYes, &QCheckBox::toggled, this, &CStationDlg::LoadJob);
    // editingFinished fires on Enter or loss of focus. textEdited fires only when the user types,
    // never on setText.
    connect(m_editPorts, &QLineEdit::editingFinished, this, &CStationDlg::OnPortsEdited);
    connect(m_editPorts, &QLineEdit::textEdited, this, &CStationDlg::OnPortsTyped);
    connect(m_editOnUnit, &QLineEdit::editingFinished, this, &CStationDlg::OnUnitHookEdited);
    connect(m_btnStartAll, &QPushButton::clicked, this, &CStationDlg::OnStartAll);
    connect(m_btnStopAll, &QPushButton::clicked, this, &CStationDlg::OnStopAll);
    connect(m_btnFlashFailed, &QPushButton::clicked, this, &CStationDlg::OnFlashFailedAgain);
    connect(m_checkStartOnArrival, &QCheckBox::toggled, this, &CStationDlg::OnStartOnArrivalToggled);
    connect(m_btnResetCounts, &QPushButton::clicked, this, &CStationDlg::OnResetCounts);
}

// An empty string clears the line, as LoadJobIntoPorts does before each load.
void CStationDlg::ShowMessageLine(const std::string& text) { m_labelMessage->setText(QString::fromStdString(text)); }

}  // namespace kestrel
