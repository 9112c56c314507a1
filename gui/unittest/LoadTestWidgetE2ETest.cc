// The load tab against the gateway emulator's load echo: a run fills the
// labels and the CSV file, a stop ends the stream and closes the file, a
// restart empties it, closing the tab mid-run leaves a whole file, a stop
// on a slow path leaves the window free while the stream takes its last
// echoes, a file that takes no lines is said in the tab, and an address
// change during a run waits for the next one.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <set>

#include "GatewayForTab.h"
#include "LoadTabFixture.h"
#include "SaveDialogAnswer.h"
#include "WidgetProbe.h"
#include "TargetRecord.h"
#include "gui/DelayPlotWidget.h"
#include "gui/LoadTestWidget.h"
#include "nettest/LoadStatistics.h"
#include "nettest/TestEvent.h"
#include "resultlog/ResultFile.h"
#include "resultlog/ResultLog.h"

namespace {

// Bound on waiting for what a running stream does within a few seconds.
constexpr int kStreamMs = 15000;

const char* const kValueLabels[] = {
    "packetsSentLabel",        "packetsReceivedLabel",      "lostToVrxLabel",
    "lostFromVrxLabel",        "minDelay1sLabel",           "minDelay20sLabel",
    "averageDelay1sLabel",     "averageDelay20sLabel",      "maxDelay1sLabel",
    "maxDelay20sLabel",        "loss1sLabel",               "loss20sLabel"};
const char* const kNumberLabels[] = {
    "percentLostToVrxLabel",    "percentLostFromVrxLabel",     "percentageLoss1sLabel",
    "percentageLoss20sLabel",   "standardDeviation1sLabel",    "standardDeviation20sLabel",
    "normalizedDeviation1sLabel", "normalizedDeviation20sLabel"};
const char* const kGradeLabels[] = {
    "lostToVrxGradeLabel", "lostFromVrxGradeLabel", "delayGrade1sLabel", "delayGrade20sLabel",
    "gradeLoss1sLabel",    "gradeLoss20sLabel",     "gradeDeviation1sLabel",
    "gradeDeviation20sLabel"};

int SentShown(QWidget* tab) {
  return tab->findChild<QLabel*>("packetsSentLabel")->text().toInt();
}

std::set<int> LoadStreams(const e2e::GatewayEmulator& gateway) {
  std::set<int> ports;
  for (const e2e::PacketRecord& p : gateway.Packets("load")) ports.insert(p.peerPort);
  return ports;
}

}  // namespace

class LoadTestWidgetE2ETest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(dir.isValid()); }

  void StartStopRestart() {
    e2e::GatewayEmulator gateway;
    CVN_QT_START_EMULATOR(gateway, e2e::EmulatorConfig());
    LoadTestWidget tab;
    tab.SetAddress(TargetRecord(gateway.Address()), false);
    const QString csv = dir.filePath("run.csv");
    const SaveQuestionAnswer answer(csv);
    tab.findChild<QCheckBox*>("logCheckBox")->setChecked(true);
    auto* button = tab.findChild<QPushButton*>("loadTestButton");
    QSignalSpy started(&tab, &LoadTestWidget::LoadTestStarted);

    QTest::mouseClick(button, Qt::LeftButton);
    // The first 2-second summary fills every label.
    QTRY_VERIFY_WITH_TIMEOUT(SentShown(&tab) >= 50, kStreamMs);
    for (const char* name : kValueLabels) {
      bool isNumber = false;
      tab.findChild<QLabel*>(name)->text().toInt(&isNumber);
      QVERIFY2(isNumber, name);
    }
    for (const char* name : kNumberLabels) {
      bool isNumber = false;
      tab.findChild<QLabel*>(name)->text().toDouble(&isNumber);
      QVERIFY2(isNumber, name);
    }
    const QStringList grades{"GREAT", "GOOD", "FAIR", "POOR", "BAD"};
    for (const char* name : kGradeLabels) {
      QVERIFY2(grades.contains(tab.findChild<QLabel*>(name)->text()), name);
    }
    // A healthy gateway loses nothing.
    QCOMPARE(tab.findChild<QLabel*>("lostToVrxLabel")->text(), QString("0"));
    QCOMPARE(tab.findChild<QLabel*>("lostToVrxGradeLabel")->text(), QString("GREAT"));

    // The CSV file: the header, then a line per summary.
    QTRY_VERIFY_WITH_TIMEOUT(FileLines(csv).size() >= 3, kStreamMs);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WaitUntilIdle(button));
    QCOMPARE(BoolArguments(started), (QList<bool>{true, false}));
    bool complete = false;
    const QStringList firstRun = FileLines(csv, &complete);
    QVERIFY(complete);
    QCOMPARE(firstRun.first(), QString::fromStdString(LoadStatistics::GetCsvHeader()));
    for (int i = 1; i < firstRun.size(); ++i) QVERIFY2(IsCsvLoadLine(firstRun[i]), qPrintable(firstRun[i]));
    QVERIFY(!CsvFileStillOpen(csv));
    // The worker has ended: the gateway gets no more packets.
    const size_t packets = LoadPacketCount(gateway);
    QTest::qWait(300);
    QCOMPARE(LoadPacketCount(gateway), packets);

    // A restart makes the file anew.
    QTest::mouseClick(button, Qt::LeftButton);
    const QStringList restarted = FileLines(csv);
    QVERIFY2(restarted.size() <= 2, qPrintable(restarted.join('\n')));
    QTRY_VERIFY_WITH_TIMEOUT(FileLines(csv).size() >= 2, kStreamMs);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WaitUntilIdle(button));
    const QStringList secondRun = FileLines(csv);
    QCOMPARE(secondRun.first(), QString::fromStdString(LoadStatistics::GetCsvHeader()));
    QCOMPARE(secondRun.count(QString::fromStdString(LoadStatistics::GetCsvHeader())), 1);
    QVERIFY(secondRun.size() < firstRun.size());
    QCOMPARE(BoolArguments(started), (QList<bool>{true, false, true, false}));
    QCOMPARE(LoadStreams(gateway).size(), size_t{2});
  }

  // Ten starts and stops, some before any echo came back: no summary
  // without echoes grades anything, and none draws a 0 ms sample into the
  // plot (the gateway's path takes 10 ms each way).
  void TenStartsAndStops() {
    e2e::GatewayEmulator gateway;
    CVN_QT_START_EMULATOR(gateway, e2e::EmulatorConfig().Set("load.delay_ms", 20));
    LoadTestWidget tab;
    tab.SetAddress(TargetRecord(gateway.Address()), false);
    tab.SetBucketSize(2);
    auto* plot = tab.findChild<DelayPlotWidget*>("delayLossWidget");
    plot->setFixedSize(460, 260);
    auto* button = tab.findChild<QPushButton*>("loadTestButton");
    auto* sent = tab.findChild<QLabel*>("packetsSentLabel");
    for (int run = 0; run < 10; ++run) {
      sent->clear();
      QTest::mouseClick(button, Qt::LeftButton);
      // The summary at the start has nothing to grade: no packet is a
      // second old, and no window holds a delay.
      QTRY_VERIFY_WITH_TIMEOUT(!sent->text().isEmpty(), kStreamMs);
      for (const char* name : kGradeLabels) {
        QVERIFY2(tab.findChild<QLabel*>(name)->text() == "NO DATA", name);
      }
      QTest::qWait(run % 2 == 0 ? 0 : 150 + 50 * run);
      QTest::mouseClick(button, Qt::LeftButton);
      QVERIFY(WaitUntilIdle(button));
    }
    // Only the plot's first segment, from its start at 0 ms, reaches the
    // bottom of the plot.
    const QImage image = Render(plot);
    const QColor series[] = {QColor(255, 0, 0), QColor(255, 255, 0), QColor(0, 255, 0)};
    int firstX = image.width();
    for (const QColor& c : series) {
      for (int x = 50; x < image.width() && x < firstX; ++x) {
        if (HasColour(image, QRect(x, 10, 1, 201), c)) firstX = x;
      }
    }
    QVERIFY(firstX < image.width());
    for (const QColor& c : series) {
      QVERIFY(!HasColour(image, QRect(firstX + 9, 200, image.width() - firstX - 9, 11), c));
    }
  }

  // Closing the window mid-run: the stream ends before the CSV file is
  // closed, and the file is left whole.
  void ClosingTheTabDuringARun() {
    e2e::GatewayEmulator gateway;
    CVN_QT_START_EMULATOR(gateway, e2e::EmulatorConfig());
    auto* tab = new LoadTestWidget;
    tab->SetAddress(TargetRecord(gateway.Address()), false);
    const QString csv = dir.filePath("closed.csv");
    const SaveQuestionAnswer answer(csv);
    tab->findChild<QCheckBox*>("logCheckBox")->setChecked(true);
    QTest::mouseClick(tab->findChild<QPushButton*>("loadTestButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(FileLines(csv).size() >= 3, kStreamMs);

    delete tab;
    const size_t packets = LoadPacketCount(gateway);
    bool complete = false;
    const QStringList lines = FileLines(csv, &complete);
    QVERIFY(complete);
    for (int i = 1; i < lines.size(); ++i) QVERIFY2(IsCsvLoadLine(lines[i]), qPrintable(lines[i]));
    QVERIFY(!CsvFileStillOpen(csv));
    QCOMPARE(g_pLoadTestObserver, nullptr);
    QTest::qWait(300);
    QCOMPARE(LoadPacketCount(gateway), packets);
  }

  // On a 1.2 s path the stream takes the echoes still on their way for up
  // to a second after a stop. The press returns at once with the tab
  // stopping; the last summary, which counts those echoes, is then shown
  // and is the CSV file's last line, and the file is closed after it.
  // Closing the tab while it stops waits for the same end.
  void StopOnASlowPath_data() {
    QTest::addColumn<bool>("closeWhileStopping");
    QTest::newRow("stop") << false;
    QTest::newRow("stop, then close the tab") << true;
  }
  void StopOnASlowPath() {
    QFETCH(bool, closeWhileStopping);
    e2e::GatewayEmulator gateway;
    CVN_QT_START_EMULATOR(gateway, e2e::EmulatorConfig().Set("load.delay_ms", 1200));
    auto tab = std::make_unique<LoadTestWidget>();
    tab->SetAddress(TargetRecord(gateway.Address()), false);
    const QString csv = dir.filePath("slow.csv");
    {
      const SaveQuestionAnswer answer(csv);
      tab->findChild<QCheckBox*>("logCheckBox")->setChecked(true);
    }
    auto* button = tab->findChild<QPushButton*>("loadTestButton");
    auto* average = tab->findChild<QLabel*>("averageDelay20sLabel");
    QSignalSpy started(tab.get(), &LoadTestWidget::LoadTestStarted);
    QTest::mouseClick(button, Qt::LeftButton);
    // A summary with the path's echoes in it (a delay is half the round trip).
    QTRY_VERIFY_WITH_TIMEOUT(average->text().toInt() >= 600, kStreamMs);

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QString("Stopping Load Test..."));
    QVERIFY(!button->isEnabled());
    QCOMPARE(BoolArguments(started), (QList<bool>{true}));
    if (closeWhileStopping) {
      tab.reset();
      QCOMPARE(g_pLoadTestObserver, nullptr);
    } else {
      QVERIFY(WaitUntilIdle(button));
      QCOMPARE(BoolArguments(started), (QList<bool>{true, false}));
    }

    bool complete = false;
    const QStringList lines = FileLines(csv, &complete);
    QVERIFY(complete);
    QVERIFY(lines.size() >= 3);
    // txPkts, inFlight, LostToZan, LostFromZan: the stream sent nothing
    // after this line, and the path lost nothing.
    const QList<int> last = CsvLoadFigures(lines.last());
    QVERIFY2(last.size() == 8, qPrintable(lines.last()));
    const LoadStatisticsSnapshot end = LoadStatistics::Instance()->GetSnapshot();
    QCOMPARE(last[0], end.sentCount);
    QCOMPARE(last[2], 0);
    QCOMPARE(last[3], 0);
    // The grace took the echoes of all but the packets sent in its last
    // 0.2 s; without it a 1.2 s path would leave 60 in flight.
    QVERIFY2(last[1] < 30, qPrintable(lines.last()));
    QCOMPARE(last[1], end.inFlight);
    QVERIFY(!CsvFileStillOpen(csv));
    if (!closeWhileStopping) {
      const QStringList shown = {"packetsSentLabel", "packetsReceivedLabel", "lostToVrxLabel",
                                 "lostFromVrxLabel"};
      for (int i = 0; i < shown.size(); ++i) {
        QCOMPARE(tab->findChild<QLabel*>(shown[i])->text(), QString::number(last[i]));
      }
    }
    const size_t packets = LoadPacketCount(gateway);
    QTest::qWait(300);
    QCOMPARE(LoadPacketCount(gateway), packets);
  }

  // A CSV file that opens but takes no lines (a full disk; as root, a file
  // of /proc) is said in the tab as soon as a line fails, and logging is
  // switched off, while the run goes on. Where the file does not even open,
  // the tab says that instead, the same way.
  void CsvFileThatCannotBeWrittenIsShownInTheTab_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("full disk") << "/dev/full";
    QTest::newRow("proc file") << "/proc/version";
  }
  void CsvFileThatCannotBeWrittenIsShownInTheTab() {
    QFETCH(QString, path);
    ResultFile probe;
    const bool opens = probe.Open(path.toStdString()).empty();
    probe.Close();
    const QString said = QString(opens ? "Error - Could not write CSV file %1: "
                                       : "Error - Could not open CSV file %1: ").arg(path);
    e2e::GatewayEmulator gateway;
    CVN_QT_START_EMULATOR(gateway, e2e::EmulatorConfig());
    LoadTestWidget tab;
    tab.SetAddress(TargetRecord(gateway.Address()), false);
    auto* box = tab.findChild<QCheckBox*>("logCheckBox");
    auto* status = tab.findChild<QLabel*>("statusLabel");
    auto* button = tab.findChild<QPushButton*>("loadTestButton");
    {
      const SaveQuestionAnswer answer(path);
      box->setChecked(true);
    }
    QCOMPARE(box->text(), "Log performance results to file " + path);

    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(said), kStreamMs);
    QVERIFY2(status->text().size() > said.size(), "the reason is missing");
    QVERIFY(!box->isChecked());
    QCOMPARE(box->text(), QString("Log performance results to file"));
    // The stream goes on.
    const int sent = SentShown(&tab);
    QTRY_VERIFY_WITH_TIMEOUT(SentShown(&tab) > sent, kStreamMs);
    QCOMPARE(button->text(), QString("Stop Load Test"));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WaitUntilIdle(button));
    // Logging is off: a header sent to the result log lands nowhere.
    const QString other = dir.filePath("other.csv");
    ResultLog::Instance()->OpenCsvFile(other.toStdString());
    ResultLog::Instance()->OnEvent(EV_LOAD_BEGIN, "probe", "", "");
    ResultLog::Instance()->CloseCsvFile();
    QVERIFY(ReadFile(other).isEmpty());
  }

  // The main window may hand over another address while a run goes on; the
  // run keeps the one it started with.
  void AddressChangeWaitsForTheNextRun() {
    e2e::GatewayEmulator first;
    CVN_QT_START_EMULATOR(first, e2e::EmulatorConfig());
    e2e::GatewayEmulator second;
    CVN_QT_START_EMULATOR(second, e2e::EmulatorConfig());
    LoadTestWidget tab;
    auto* button = tab.findChild<QPushButton*>("loadTestButton");
    tab.SetAddress(TargetRecord(first.Address()), false);
    QTest::mouseClick(button, Qt::LeftButton);
    for (int i = 0; i < 50; ++i) {
      tab.SetAddress(TargetRecord(i % 2 ? first.Address() : second.Address()), i % 4 == 3);
      QTest::qWait(2);
    }
    tab.SetAddress(TargetRecord(second.Address()), false);
    QVERIFY(first.WaitForPackets("load", 20, kStreamMs));
    QCOMPARE(LoadPacketCount(second), size_t{0});
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WaitUntilIdle(button));

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(second.WaitForPackets("load", 5, kStreamMs));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WaitUntilIdle(button));
  }

 private:
  QTemporaryDir dir;
};

QTEST_MAIN(LoadTestWidgetE2ETest)
#include "LoadTestWidgetE2ETest.moc"
