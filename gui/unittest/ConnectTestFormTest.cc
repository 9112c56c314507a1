/*
 * Checks the connect tab's form as generated: each object's name, class, text, parent and layout
 * cell, the sizes, fonts, spacings and policies the layout relies on, and that the real tab shows
 * the port table. The first two tests run setupUi on a bare QWidget, so they see only what the
 * form sets. The third builds ConnectTestWidget itself and counts rows through the lists' layouts.
 */
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

#include "FormCheck.h"
#include "WidgetProbe.h"
#include "gui/ConnectTestWidget.h"
#include "gui/PortListWidget.h"
#include "gui/TftpBlockSizeWidget.h"
#include "ui_ConnectTestWidget.h"

namespace {

// kViewport is the object name Qt gives a scroll area's viewport, which parents the widget the
// area holds. A kForm entry reads name, class, text, parent, layout, then place: row,column (rows
// x columns) in a grid, #index in a box.
const char kTab[] = "ConnectTestWidget";
const char kViewport[] = "qt_scrollarea_viewport";

// Every widget and layout of the form in creation order. The list and grid
// widgets carry no meta-object of their own, so Qt knows them as QWidget.
const std::vector<FormObject> kForm = {
    {"gridLayout", "QGridLayout", nullptr, kTab, nullptr, nullptr},
    {"gridLayout_2", "QGridLayout", nullptr, "gridLayout", "gridLayout", "2,0 (1x3)"},
    {"label_2", "QLabel", "TCP ports", kTab, "gridLayout_2", "0,0 (1x1)"},
    {"label_5", "QLabel", "UDP ports", kTab, "gridLayout_2", "0,1 (1x1)"},
    {"tcpScrollArea", "QScrollArea", nullptr, kTab, "gridLayout_2", "1,0 (1x1)"},
    {"tcpPortListWidget", "QWidget", nullptr, kViewport, nullptr, nullptr},
    {"udpScrollArea", "QScrollArea", nullptr, kTab, "gridLayout_2", "1,1 (3x1)"},
    {"udpPortListWidget", "QWidget", nullptr, kViewport, nullptr, nullptr},
    {"horizontalLayout_2", "QHBoxLayout", nullptr, "gridLayout_2", "gridLayout_2", "2,0 (2x1)"},
    {"label_4", "QLabel", "Connection Type", kTab, "horizontalLayout_2", "#0"},
    {"portDescriptionLineEdit", "QLineEdit", "", kTab, "horizontalLayout_2", "#1"},
    {"label_3", "QLabel", "Port Number", kTab, "horizontalLayout_2", "#2"},
    {"portLineEdit", "QLineEdit", "", kTab, "horizontalLayout_2", "#3"},
    {"addPortPushButton", "QPushButton", "Add TCP Port", kTab, "horizontalLayout_2", "#4"},
    {"testConnectButton", "QPushButton", "Test Connectivity", kTab, "gridLayout", "0,1 (1x1)"},
    {"tftpScrollArea", "QScrollArea", nullptr, kTab, "gridLayout", "4,0 (1x3)"},
    {"tftpBlockSizeWidget", "QWidget", nullptr, kViewport, nullptr, nullptr},
    {"testStatusLabel", "ElidedLabel", "", kTab, "gridLayout", "7,0 (1x3)"},
    {"label", "QLabel", "Block size data", kTab, "gridLayout", "3,0 (1x3)"},
};
// Handed to the form check with kForm: the three widgets whose rows and labels their own classes
// build.
const QStringList kOwnInsides = {"tcpPortListWidget", "udpPortListWidget", "tftpBlockSizeWidget"};

// Each direction is compared alone, so stretch factors do not sway the answer.
bool SizePolicyIs(QWidget* widget, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical) {
  return widget->sizePolicy().horizontalPolicy() == horizontal &&
         widget->sizePolicy().verticalPolicy() == vertical;
}

// One less for the header at grid row 0; a TCP list of 39 ports fills 40 rows and gives 39.
int ResultRows(QWidget* list) { return FilledRows(qobject_cast<QGridLayout*>(list->layout())) - 1; }

}  // namespace

class ConnectTestFormTest : public QObject {
  Q_OBJECT

 private slots:
  void FormHoldsTheNamedObjects() {
    QWidget tab;
    Ui_ConnectTestWidget ui;
    ui.setupUi(&tab);
    CVN_VERIFY_FORM(&tab, kForm, kOwnInsides);
    // Column 2 of the top row, beside the button, must hold a spacer item rather than a widget.
    QVERIFY(ui.gridLayout->itemAtPosition(0, 2)->spacerItem());
    QCOMPARE(ui.tcpScrollArea->widget(), ui.tcpPortListWidget);
    QCOMPARE(ui.udpScrollArea->widget(), ui.udpPortListWidget);
    QCOMPARE(ui.tftpScrollArea->widget(), ui.tftpBlockSizeWidget);
    // kForm can only call the promoted widgets QWidget, so dynamic_cast proves each is really
    // built as its own class.
    QVERIFY(dynamic_cast<PortListWidget*>(tab.findChild<QWidget*>("tcpPortListWidget")));
    QVERIFY(dynamic_cast<PortListWidget*>(tab.findChild<QWidget*>("udpPortListWidget")));
    QVERIFY(dynamic_cast<TftpBlockSizeWidget*>(tab.findChild<QWidget*>("tftpBlockSizeWidget")));
    QCOMPARE(tab.windowTitle(), QString("Form"));
  }

  void Settings() {
    QWidget tab;
    Ui_ConnectTestWidget ui;
    ui.setupUi(&tab);
    QCOMPARE(tab.size(), QSize(688, 775));
    // It takes all the height it gets, but asks for no more than its least:
    // the TCP list's wish for 24 lines must not make the window taller.
    QVERIFY(SizePolicyIs(&tab, QSizePolicy::Preferred, QSizePolicy::Expanding));
    // 75 is the value QFont::Bold has on the weight scale these labels are read with.
    for (QLabel* bold : {ui.label_2, ui.label_5, ui.label_4, ui.label_3, ui.label}) {
      QCOMPARE(bold->font().weight(), 75);
    }
    QCOMPARE(ui.gridLayout_2->horizontalSpacing(), 10);
    QCOMPARE(ui.gridLayout_2->verticalSpacing(), 5);
    QCOMPARE(ui.horizontalLayout_2->spacing(), 10);
    QCOMPARE(ui.horizontalLayout_2->contentsMargins().top(), 0);

    for (QScrollArea* area : {ui.tcpScrollArea, ui.udpScrollArea, ui.tftpScrollArea}) {
      QCOMPARE(area->frameShape(), QFrame::Panel);
      QCOMPARE(area->lineWidth(), 3);
      QCOMPARE(area->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);
      QVERIFY(area->widgetResizable());
    }
    QCOMPARE(ui.tcpScrollArea->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QVERIFY(SizePolicyIs(ui.tftpScrollArea, QSizePolicy::Expanding, QSizePolicy::Preferred));
    // The casts give the initializer list one element type, since the three widgets are of
    // different classes.
    for (QWidget* list : {static_cast<QWidget*>(ui.tcpPortListWidget),
                          static_cast<QWidget*>(ui.udpPortListWidget),
                          static_cast<QWidget*>(ui.tftpBlockSizeWidget)}) {
      // Vertical Minimum: a list may grow taller than its size hint but never shrink below it.
      QVERIFY(SizePolicyIs(list, QSizePolicy::Preferred, QSizePolicy::Minimum));
    }

    QCOMPARE(ui.testStatusLabel->maximumHeight(), 25);
    QCOMPARE(ui.testStatusLabel->frameShape(), QFrame::StyledPanel);
    QCOMPARE(ui.testStatusLabel->alignment(), Qt::AlignCenter);
    QVERIFY(ui.testConnectButton->isEnabled());
  }

  // The tab shows the port table's TCP ports, its UDP then TFTP ports, and an
  // empty block-size grid.
  void TabShowsThePortTable() {
    // Building the real widget fills the lists from the process-wide port table, so the counts
    // below follow that table.
    ConnectTestWidget tab;
    auto* tcp = tab.findChild<PortListWidget*>("tcpPortListWidget");
    auto* udp = tab.findChild<PortListWidget*>("udpPortListWidget");
    auto* grid = tab.findChild<TftpBlockSizeWidget*>("tftpBlockSizeWidget");
    QVERIFY(tcp && udp && grid);
    QCOMPARE(ResultRows(tcp), 39);
    QCOMPARE(ResultRows(udp), 5);
    // Grid row 5 is the last UDP-list row, where the TFTP port follows the four UDP ones.
    QCOMPARE(CellText(udp->layout(), 5, 0), QString("TFTP (Alternate)"));
    QCOMPARE(ResultRows(grid), 3);
  }
};

// QTEST_MAIN supplies main and the QApplication every widget here needs.
QTEST_MAIN(ConnectTestFormTest)
#include "ConnectTestFormTest.moc"
