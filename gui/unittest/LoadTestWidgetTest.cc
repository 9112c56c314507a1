// The load tab's start and stop and its worker's end, without a gateway:
// runs that fail at once, and runs aimed at 127.0.0.1 or at a gateway that
// keeps the stream and never answers, that are stopped, with what the
// status line keeps of their errors. Runs under ThreadSanitizer too.

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

#include "GatewayForTab.h"
#include "LoadTabFixture.h"
#include "SaveDialogAnswer.h"
#include "SilentGateway.h"
#include "TargetRecord.h"
#include "WidgetProbe.h"
#include "gui/LoadTestWidget.h"
#include "nettest/LoadStatistics.h"
#include "nettest/TestEvent.h"
#include "resultlog/ResultLog.h"

namespace {

// A loopback address of this program's own.
const char kSilentGateway[] = "127.240.3.1";

// Holds the load statistics' lock on a thread of its own until released,
// or for kHoldMs at most: a load stream that needs the lock waits meanwhile,
// and cannot end, since its last echoes and summary need it too.
class StatisticsHold {
 public:
  static constexpr int kHoldMs = 5000;

  StatisticsHold() : thread_([this] { Hold(); }) {}
  ~StatisticsHold() {
    Release();
    thread_.join();
  }
  StatisticsHold(const StatisticsHold&) = delete;
  StatisticsHold& operator=(const StatisticsHold&) = delete;

  // Waits (bounded) until the lock is held.
  bool Held() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kHoldMs), [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void Hold() {
    krlib::KrLockGuard hold(&LoadStatistics::Instance()->GetLock());
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::milliseconds(kHoldMs), [this] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;      // guarded by mutex_
  bool released_ = false;  // guarded by mutex_
  std::thread thread_;     // last: it starts once the members above exist
};

// The tab's worker, the process-wide load-test observer.
QThread* Worker() { return dynamic_cast<QThread*>(g_pLoadTestObserver); }

}  // namespace

class LoadTestWidgetTest : public QObject, LoadTabFixture {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(MakeTab()); }
  void cleanup() { tab.reset(); }

  void TheTabObservesTheLoadTest() {
    QVERIFY(g_pLoadTestObserver != nullptr);
    QVERIFY(LoadStatistics::Instance() != nullptr);
    QVERIFY(ResultLog::Instance() != nullptr);
    tab.reset();
    // A load test after the tab is gone reaches no deleted observer.
    QCOMPARE(g_pLoadTestObserver, nullptr);
  }

  // A run that fails ends the worker by itself: the tab goes back to idle
  // as a click would, closes the CSV file, and keeps the error in sight.
  void RunEndingByItselfReturnsTheTabToIdle_data() {
    QTest::addColumn<bool>("giveAddress");
    QTest::addColumn<QString>("error");
    // The empty record's address text.
    QTest::newRow("no address")
        << false << "Error - Could not resolve an ipv4 address for ***unknown address type***";
    QTest::newRow("IPv4 record, IPv6 wanted")
        << true << "Error - Could not resolve an ipv6 address for 127.0.0.1";
  }
  void RunEndingByItselfReturnsTheTabToIdle() {
    QFETCH(bool, giveAddress);
    QFETCH(QString, error);
    if (giveAddress) tab->SetAddress(TargetRecord("127.0.0.1"), true);
    const QString csv = dir.filePath("ended.csv");
    const SaveQuestionAnswer answer(csv);
    logBox->setChecked(true);
    QSignalSpy started(tab.get(), &LoadTestWidget::LoadTestStarted);

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QString("Stop Load Test"));
    QVERIFY(!g711->isEnabled() && !g729->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QString("Start Load Test"), kRunEndMs);

    QCOMPARE(status->text(), error);
    QVERIFY(g711->isEnabled() && g729->isEnabled());
    QCOMPARE(BoolArguments(started), (QList<bool>{true, false}));
    // The file was emptied at the start and is closed now: a summary
    // written after the end goes nowhere.
    ResultLog::Instance()->OnEvent(EV_LOAD_UPDATE, "late", "", "");
    QCOMPARE(ReadFile(csv), QByteArray());

    // The next click starts again.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(BoolArguments(started), (QList<bool>{true, false, true}));
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QString("Start Load Test"), kRunEndMs);
  }

  // A CSV file that cannot be made, against a gateway that never answers:
  // the error stays beside the summaries' note, also after the stop, and
  // goes at the next start, which writes no file.
  void CsvErrorStaysBesideTheNoteUntilTheNextStart() {
    tab->SetAddress(TargetRecord("127.0.0.1"), false);
    auto* sent = tab->findChild<QLabel*>("packetsSentLabel");
    const QString path = dir.filePath("gone/results.csv");
    const QString error = "Error - Could not open CSV file " + path + ": No such file or directory";
    const QString note = "No echo has come back from the VRX yet";
    {
      const SaveQuestionAnswer answer(path);
      logBox->setChecked(true);
    }
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(status->text(), error);
    QTRY_VERIFY_WITH_TIMEOUT(!sent->text().isEmpty(), kRunEndMs);
    QCOMPARE(status->text(), error + " | " + note);
    QCOMPARE(status->toolTip(), status->text());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WaitUntilIdle(button));
    QVERIFY2(status->text().startsWith(error), qPrintable(status->text()));

    sent->clear();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY2(!status->text().contains("CSV"), qPrintable(status->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!sent->text().isEmpty(), kRunEndMs);
    QCOMPARE(status->text(), note);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WaitUntilIdle(button));
  }

  // The error a run ended with stays past the next start, beside the note
  // of a gateway that does not answer.
  void RunErrorStaysPastTheNextStart() {
    const QString error =
        "Error - Could not resolve an ipv4 address for ***unknown address type***";
    auto* sent = tab->findChild<QLabel*>("packetsSentLabel");
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QString("Start Load Test"), kRunEndMs);
    QCOMPARE(status->text(), error);

    tab->SetAddress(TargetRecord("127.0.0.1"), false);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sent->text().isEmpty(), kRunEndMs);
    QCOMPARE(status->text(), error + " | No echo has come back from the VRX yet");
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WaitUntilIdle(button));
  }

  // The press returns while the stream still ends (held here at the
  // statistics' lock): the tab says it is stopping and takes no new start.
  // Once the run has ended, its last summary is on the tab and is the CSV
  // file's last line, the file is closed after it, and the controls are
  // back.
  void StopReturnsBeforeTheRunEnds() {
    SilentGateway gateway(kSilentGateway);
    QVERIFY(gateway.Ok());
    tab->SetAddress(gateway.Record(), false);
    const QString csv = dir.filePath("stopped.csv");
    {
      const SaveQuestionAnswer answer(csv);
      logBox->setChecked(true);
    }
    auto* sent = tab->findChild<QLabel*>("packetsSentLabel");
    QSignalSpy started(tab.get(), &LoadTestWidget::LoadTestStarted);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sent->text().isEmpty(), kRunEndMs);
    QVERIFY(gateway.ContactProbes() > 0);  // the stream reaches the gateway

    {
      StatisticsHold hold;
      QVERIFY(hold.Held());
      QTest::mouseClick(button, Qt::LeftButton);
      QCOMPARE(button->text(), QString("Stopping Load Test..."));
      QVERIFY(!button->isEnabled());
      QVERIFY(!g711->isEnabled() && !g729->isEnabled());
      QVERIFY(Worker() != nullptr && Worker()->isRunning());
      QCOMPARE(BoolArguments(started), (QList<bool>{true}));
      // A start must wait for the end.
      tab->RunLoadTest();
      QCOMPARE(BoolArguments(started), (QList<bool>{true}));
      QCOMPARE(button->text(), QString("Stopping Load Test..."));
    }

    QVERIFY(WaitUntilIdle(button));
    QVERIFY(!Worker()->isRunning());
    QCOMPARE(BoolArguments(started), (QList<bool>{true, false}));
    QVERIFY(g711->isEnabled() && g729->isEnabled());
    bool complete = false;
    const QStringList lines = FileLines(csv, &complete);
    QVERIFY(complete);
    QVERIFY(lines.size() >= 2);
    const QList<int> last = CsvLoadFigures(lines.last());
    QVERIFY2(!last.isEmpty(), qPrintable(lines.last()));
    const int sentCount = LoadStatistics::Instance()->GetSnapshot().sentCount;
    QCOMPARE(last.first(), sentCount);
    QCOMPARE(sent->text(), QString::number(sentCount));
    QVERIFY(!CsvFileStillOpen(csv));
  }

  // A stop that comes before the worker has even made its load test must
  // still end the run, or the wait would last the test's whole day.
  void StopRightAfterStartEndsTheRun() {
    tab->SetAddress(TargetRecord("127.0.0.1"), false);
    QSignalSpy started(tab.get(), &LoadTestWidget::LoadTestStarted);
    for (int i = 0; i < 20; ++i) {
      QTest::mouseClick(button, Qt::LeftButton);
      QTest::mouseClick(button, Qt::LeftButton);
      QVERIFY2(WaitUntilIdle(button), qPrintable(QString("run %1").arg(i)));
    }
    QCOMPARE(started.count(), 40);
    QCOMPARE(started.last().at(0).toBool(), false);
  }

  // A start once a stopped run has ended begins a run of its own, which
  // nothing of the old run ends.
  void RestartAfterAStoppedRunStreams() {
    tab->SetAddress(TargetRecord("127.0.0.1"), false);
    auto* sent = tab->findChild<QLabel*>("packetsSentLabel");
    QSignalSpy started(tab.get(), &LoadTestWidget::LoadTestStarted);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sent->text().isEmpty(), kRunEndMs);  // streaming

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WaitUntilIdle(button));
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::qWait(100);
    QCOMPARE(button->text(), QString("Stop Load Test"));
    QCOMPARE(BoolArguments(started), (QList<bool>{true, false, true}));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WaitUntilIdle(button));
  }
};

QTEST_MAIN(LoadTestWidgetTest)
#include "LoadTestWidgetTest.moc"
