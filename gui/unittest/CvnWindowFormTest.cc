/*
 * Checks the widget tree and first state of a newly built CvnWindow. CVN_VERIFY_FORM compares the
 * window's children with kForm, and the slots add what kForm can't express: spacers, margins,
 * title, size, tab order, the hidden line and which widgets start disabled or hidden. Each slot
 * builds its own window on the stack. The only state they share is the global g_pMainWindow, which
 * construction sets and destruction clears.
 */
#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include "FormCheck.h"
#include "gui/CvnWindow.h"

namespace {

// Parent name for the two top-level rows of kForm, centralwidget and statusbar; WindowAndTabs
// checks that the window's objectName matches it.
const char kWindow[] = "CvnWindow";

// Every widget and layout of the window's own form in creation order; the
// tabs' insides are their forms'.
const std::vector<FormObject> kForm = {
    {"centralwidget", "QWidget", nullptr, kWindow, nullptr, nullptr},
    {"gridLayout", "QGridLayout", nullptr, "centralwidget", nullptr, nullptr},
    {"widget", "QWidget", nullptr, "centralwidget", "gridLayout", "2,1 (4x1)"},
    {"gridLayout_2", "QGridLayout", nullptr, "widget", nullptr, nullptr},
    {"addressLineEdit", "QLineEdit", "", "widget", "gridLayout_2", "1,0 (1x1)"},
    {"addressPushButton", "QPushButton", "Enter", "widget", "gridLayout_2", "1,1 (1x1)"},
    {"label", "QLabel", "VRX domain name or IP address (v4 or v6)", "widget", "gridLayout_2",
     "0,0 (1x2)"},
    {"groupBox", "QGroupBox", "", "widget", "gridLayout_2", "2,0 (1x2)"},
    {"horizontalLayout", "QHBoxLayout", nullptr, "groupBox", nullptr, nullptr},
    {"ipv6RadioButton", "QRadioButton", "IPv6", "groupBox", "horizontalLayout", "#0"},
    {"ipv4RadioButton", "QRadioButton", "IPv4", "groupBox", "horizontalLayout", "#1"},
    {"resolvedIpLabel", "ElidedLabel", "", "centralwidget", "gridLayout", "3,2 (1x1)"},
    {"tabWidget", "QTabWidget", nullptr, "centralwidget", "gridLayout", "6,0 (1x5)"},
    {"connectTestWidget", "ConnectTestWidget", nullptr, "qt_tabwidget_stackedwidget", nullptr,
     nullptr},
    {"line", "QFrame", nullptr, "connectTestWidget", nullptr, nullptr},
    {"loadTestWidget", "LoadTestWidget", nullptr, "qt_tabwidget_stackedwidget", nullptr, nullptr},
    {"mediaAddress", "ElidedLabel", "", "centralwidget", "gridLayout", "4,2 (1x1)"},
    {"statusbar", "QStatusBar", nullptr, kWindow, nullptr, nullptr},
};

}  // namespace

class CvnWindowFormTest : public QObject {
  Q_OBJECT

 private slots:
  void FormHoldsTheNamedObjects() {
    CvnWindow window;
    CVN_VERIFY_FORM(&window, kForm, {"connectTestWidget", "loadTestWidget"});
    auto* grid = window.findChild<QGridLayout*>("gridLayout");
    // Cell 2,4 of the central grid holds a spacer item, which kForm cannot describe because it
    // lists only widgets and layouts.
    QVERIFY(grid->itemAtPosition(2, 4)->spacerItem());
    auto* radios = window.findChild<QHBoxLayout*>("horizontalLayout");
    // Index 2 follows the two radio buttons (#0 and #1 in kForm), so the spacer sits after them
    // and pushes them to the left.
    QVERIFY(radios->itemAt(2)->spacerItem());
    // Zero spacing and margins keep the two buttons flush inside the group box.
    QCOMPARE(radios->spacing(), 0);
    QCOMPARE(radios->contentsMargins(), QMargins(0, 0, 0, 0));
  }

  void WindowAndTabs() {
    CvnWindow window;
    QCOMPARE(window.objectName(), QString("CvnWindow"));
    QCOMPARE(window.windowTitle(), QString("Corvane - version 4.14.0.41-01"));
    QCOMPARE(window.size(), QSize(737, 600));
    // Constructing the window is enough to publish it through the global pointer; nothing else has
    // to be called first.
    QCOMPARE(g_pMainWindow, &window);

    auto* tabs = window.findChild<QTabWidget*>("tabWidget");
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QString("Connect Test"));
    QCOMPARE(tabs->widget(0)->objectName(), QString("connectTestWidget"));
    QCOMPARE(tabs->tabText(1), QString("Load Test"));
    QCOMPARE(tabs->widget(1)->objectName(), QString("loadTestWidget"));
    // The connect tab is the one shown when the window opens.
    QCOMPARE(tabs->currentIndex(), 0);

    auto* line = window.findChild<QFrame*>("line");
    // At x 750 the line starts beyond the 737-pixel window width checked above.
    QCOMPARE(line->geometry(), QRect(750, 160, 118, 3));
    QCOMPARE(line->frameShape(), QFrame::HLine);
    QCOMPARE(line->frameShadow(), QFrame::Sunken);
    // Wherever it lay, it would show in the gap between the port lists or
    // across one of them.
    QVERIFY(line->isHidden());
  }

  // Until a name resolves there is no family to choose, so both radio buttons start disabled and
  // neither is checked; only the address field accepts input.
  void AddressEntryStartsLocked() {
    CvnWindow window;
    for (const char* name : {"ipv6RadioButton", "ipv4RadioButton"}) {
      auto* radio = window.findChild<QRadioButton*>(name);
      QVERIFY(!radio->isEnabled());
      QVERIFY(!radio->isChecked());
    }
    QVERIFY(window.findChild<QWidget*>("addressLineEdit")->isEnabled());
    // Nothing to test against yet, nothing resolved to show.
    QVERIFY(!window.findChild<QWidget*>("connectTestWidget")->isEnabled());
    QVERIFY(!window.findChild<QWidget*>("loadTestWidget")->isEnabled());
    QVERIFY(window.findChild<QWidget*>("resolvedIpLabel")->isHidden());
    QVERIFY(window.findChild<QWidget*>("mediaAddress")->isHidden());
  }

  // Both labels show what the user typed or the gateway sent: plain text.
  void ResultLabels() {
    CvnWindow window;
    for (const char* name : {"resolvedIpLabel", "mediaAddress"}) {
      auto* label = window.findChild<QLabel*>(name);
      QCOMPARE(label->frameShape(), QFrame::Panel);
      QCOMPARE(label->frameShadow(), QFrame::Sunken);
      QCOMPARE(label->lineWidth(), 2);
      QCOMPARE(label->textFormat(), Qt::PlainText);
    }
  }

  // The inner block destroys the window before the second comparison, so that comparison checks
  // what destruction leaves in the global pointer.
  void MainWindowPointerFollowsTheWindow() {
    {
      CvnWindow window;
      QCOMPARE(g_pMainWindow, &window);
    }
    // The cast gives both operands the same pointer type, which QCOMPARE requires.
    QCOMPARE(g_pMainWindow, static_cast<CvnWindow*>(nullptr));
  }
};

// The .moc include supplies the meta-object code for a Q_OBJECT class declared in a .cc file.
QTEST_MAIN(CvnWindowFormTest)
#include "CvnWindowFormTest.moc"
