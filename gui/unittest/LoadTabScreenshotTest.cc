// A picture of the load tab after a short run against the gateway emulator
// (with some delay, jitter and loss, so that every part shows something),
// taken from the X server the tab is shown on (Xvfb under ctest) and kept
// in the build tree for people to look at: gui/artefacts/load-tab.png.

#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "GatewayForTab.h"
#include "TargetRecord.h"
#include "WidgetProbe.h"
#include "gui/LoadTestWidget.h"

namespace {

constexpr int kStreamMs = 20000;

}  // namespace

class LoadTabScreenshotTest : public QObject {
  Q_OBJECT

 private slots:
  void TabAfterAShortRun() {
    if (QGuiApplication::platformName() != "xcb") {
      QSKIP("the picture is taken from an X server (ctest runs this under xvfb-run)");
    }
    e2e::GatewayEmulator gateway;
    CVN_QT_START_EMULATOR(gateway, e2e::EmulatorConfig()
                                       .Set("load.delay_ms", 8)
                                       .Set("load.jitter_ms", 12)
                                       .Set("load.loss_to", 0.01)
                                       .Set("load.loss_from", 0.01));
    LoadTestWidget tab;
    tab.resize(1000, 760);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    tab.SetAddress(TargetRecord(gateway.Address()), false);
    auto* button = tab.findChild<QPushButton*>("loadTestButton");
    QTest::mouseClick(button, Qt::LeftButton);
    // Three 2-second summaries after the first one.
    auto* sent = tab.findChild<QLabel*>("packetsSentLabel");
    QTRY_VERIFY_WITH_TIMEOUT(sent->text().toInt() >= 300, kStreamMs);
    QTest::qWait(100);  // the last repaint

    const QPixmap shot = tab.screen()->grabWindow(tab.winId());
    QTest::mouseClick(button, Qt::LeftButton);
    const QImage image = shot.toImage();
    QCOMPARE(image.size(), tab.size());
    // The X server shows the plot with its series, and the histogram bars.
    QVERIFY(HasColour(image, image.rect(), QColor(0, 64, 0)));
    QVERIFY(HasColour(image, image.rect(), QColor(255, 255, 0)));
    QVERIFY(HasColour(image, image.rect(), QColor(0, 0, 255)));

    QVERIFY(QDir().mkpath(CVN_ARTEFACT_DIR));
    const QString path = QDir(CVN_ARTEFACT_DIR).filePath("load-tab.png");
    QVERIFY(shot.save(path));
    qInfo("picture: %s", qPrintable(path));
  }
};

QTEST_MAIN(LoadTabScreenshotTest)
#include "LoadTabScreenshotTest.moc"
