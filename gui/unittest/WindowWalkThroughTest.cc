// A person's walk through the whole window on an X server (Xvfb under
// ctest), against the gateway emulator: type the gateway's IPv4 address and
// press Return, run the connect tests, then type its IPv6 address, choose a
// CSV file deep down a long path and run the load test on the other tab.
// The window keeps the size it opened with all along, but for a moment
// during the load test at the smallest size it can be made, within the one
// it opens with, where the plot and the bars still read. A picture of the
// window is taken after each run, and at that smallest size, and kept in
// the build tree for people to look at: gui/artefacts/window-connect-tab.png,
// gui/artefacts/window-load-tab.png and
// gui/artefacts/window-load-tab-smallest.png.

#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

#include "GatewayForTab.h"
#include "LoadTabFixture.h"
#include "SaveDialogAnswer.h"
#include "WidgetProbe.h"
#include "gui/CvnWindow.h"
#include "gui/PortListWidget.h"

namespace {

constexpr int kRunMs = 60000;

// Takes the window as the X server shows it and keeps it under `name`.
bool KeepPicture(QWidget* window, const QString& name) {
  QTest::qWait(200);  // the last repaint
  const QPixmap shot = window->screen()->grabWindow(window->winId());
  if (shot.size() != window->size()) return false;
  if (!QDir().mkpath(CVN_ARTEFACT_DIR)) return false;
  const QString path = QDir(CVN_ARTEFACT_DIR).filePath(name);
  qInfo("picture: %s", qPrintable(path));
  return shot.save(path);
}

// Clicks on the tab bar's tab `index`, as a person does.
void ClickTab(QTabWidget* tabs, int index) {
  QTabBar* bar = tabs->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
}

}  // namespace

class WindowWalkThroughTest : public QObject {
  Q_OBJECT

 private slots:
  void ConnectRunThenLoadRun() {
    if (QGuiApplication::platformName() != "xcb") {
      QSKIP("the pictures are taken from an X server (ctest runs this under xvfb-run)");
    }
    e2e::GatewayEmulator gateway;
    CVN_QT_START_EMULATOR(gateway, e2e::EmulatorConfig()
                                       .EnableIpv6()
                                       .Set("load.delay_ms", 8)
                                       .Set("load.jitter_ms", 12)
                                       .Set("load.loss_to", 0.01));

    // As the program starts it.
    CvnWindow window;
    window.show();
    window.setStyleSheet(QString());
    window.resize(1000, 800);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QString("Corvane - version 4.14.0.41-01"));
    QCOMPARE(window.size(), QSize(1000, 800));

    auto* field = window.findChild<QLineEdit*>("addressLineEdit");
    auto* result = window.findChild<QLabel*>("resolvedIpLabel");
    auto* tabs = window.findChild<QTabWidget*>("tabWidget");
    auto* connectButton = window.findChild<QPushButton*>("testConnectButton");
    auto* connectStatus = window.findChild<QLabel*>("testStatusLabel");
    auto* loadButton = window.findChild<QPushButton*>("loadTestButton");
    auto* sent = window.findChild<QLabel*>("packetsSentLabel");
    auto* logBox = window.findChild<QCheckBox*>("logCheckBox");
    QVERIFY(field && result && tabs && connectButton && connectStatus && loadButton && sent &&
            logBox);

    // The IPv4 address, then the connect tests.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QString::fromStdString(gateway.Address()));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(result->text(),
             QString::fromStdString(gateway.Address() + " resolved to " + gateway.Address()));
    QVERIFY(window.findChild<QRadioButton*>("ipv4RadioButton")->isChecked());
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QVERIFY(!field->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(connectStatus->text(), QString("Done"), kRunMs);
    QVERIFY(field->isEnabled());
    const QStringList udpRows = GridRows(window.findChild<PortListWidget*>("udpPortListWidget"));
    QCOMPARE(udpRows.filter("|OK").size(), udpRows.size());
    // Every column of the UDP list in view, the RTP rows' too, once the
    // layouts have taken in the last rows.
    QTRY_VERIFY_WITH_TIMEOUT(
        !window.findChild<QScrollArea*>("udpScrollArea")->horizontalScrollBar()->isVisible(), 5000);
    QCOMPARE(window.size(), QSize(1000, 800));
    QVERIFY(KeepPicture(&window, "window-connect-tab.png"));

    // The IPv6 address, then the load test on the other tab.
    field->selectAll();
    QTest::keyClicks(field, QString::fromStdString(gateway.Address6()));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(window.findChild<QRadioButton*>("ipv6RadioButton")->isChecked());
    ClickTab(tabs, 1);
    QCOMPARE(tabs->currentIndex(), 1);
    // A file whose path is wider than the window.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString deep = dir.filePath(QString(60, 'd') + "/" + QString(60, 'e'));
    QVERIFY(QDir().mkpath(deep));
    const QString csv = deep + "/results-of-the-load-test-against-the-gateway.csv";
    {
      const SaveQuestionAnswer answer(csv);
      QTest::mouseClick(logBox, Qt::LeftButton);
    }
    QCOMPARE(logBox->toolTip(), csv);
    QTest::mouseClick(loadButton, Qt::LeftButton);
    QVERIFY(!field->isEnabled());
    // Three 2-second summaries after the first one.
    QTRY_VERIFY_WITH_TIMEOUT(sent->text().toInt() >= 300, kRunMs);
    QCOMPARE(window.size(), QSize(1000, 800));
    QVERIFY(KeepPicture(&window, "window-load-tab.png"));
    window.resize(0, 0);  // it takes no less than its minimum
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), window.minimumSize(), 5000);
    QVERIFY2(window.width() <= 1000 && window.height() <= 800,
             qPrintable(QString("%1 x %2").arg(window.width()).arg(window.height())));
    QCOMPARE(LowCharts(&window), QString());
    QVERIFY(KeepPicture(&window, "window-load-tab-smallest.png"));
    window.resize(1000, 800);
    QTest::mouseClick(loadButton, Qt::LeftButton);
    QVERIFY(WaitUntilIdle(loadButton));
    QVERIFY(field->isEnabled());
    QVERIFY(FileLines(csv).size() >= 3);

    // The load tab streamed to the IPv6 address it was handed.
    std::set<std::string> reached;
    for (const e2e::PacketRecord& p : gateway.Packets("load")) reached.insert(p.local);
    QCOMPARE(reached, std::set<std::string>{gateway.Address6()});
  }
};

QTEST_MAIN(WindowWalkThroughTest)
#include "WindowWalkThroughTest.moc"
