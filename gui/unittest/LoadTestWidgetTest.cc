// The load tab's start and stop and its worker's end, without a gateway:
// runs that fail at once, and runs aimed at 127.0.0.1 that are stopped (the
// stream only sends, and nothing answers), with what the status line keeps
// of their errors. Runs under ThreadSanitizer too.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

#include "GatewayForTab.h"
#include "LoadTabFixture.h"
#include "SaveDialogAnswer.h"
#include "TargetRecord.h"
#include "WidgetProbe.h"
#include "gui/LoadTestWidget.h"
#include "nettest/LoadStatistics.h"
#include "nettest/TestEvent.h"
#include "resultlog/ResultLog.h"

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
    QVERIFY2(status->text().startsWith(error), qPrintable(status->text()));

    sent->clear();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY2(!status->text().contains("CSV"), qPrintable(status->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!sent->text().isEmpty(), kRunEndMs);
    QCOMPARE(status->text(), note);
    QTest::mouseClick(button, Qt::LeftButton);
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
  }

  // A stop that comes before the worker has even made its load test must
  // still end the run, or the wait would last the test's whole day.
  void StopRightAfterStartEndsTheRun() {
    tab->SetAddress(TargetRecord("127.0.0.1"), false);
    QSignalSpy started(tab.get(), &LoadTestWidget::LoadTestStarted);
    for (int i = 0; i < 20; ++i) {
      QTest::mouseClick(button, Qt::LeftButton);
      QTest::mouseClick(button, Qt::LeftButton);
    }
    QCOMPARE(started.count(), 40);
    QCOMPARE(started.last().at(0).toBool(), false);
    QCOMPARE(button->text(), QString("Start Load Test"));
  }

  // The end of a stopped run reaches the tab after the next start; it must
  // not end the run that this start began.
  void RestartOutlivesTheOldRunsEnd() {
    tab->SetAddress(TargetRecord("127.0.0.1"), false);
    auto* sent = tab->findChild<QLabel*>("packetsSentLabel");
    QSignalSpy started(tab.get(), &LoadTestWidget::LoadTestStarted);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sent->text().isEmpty(), kRunEndMs);  // streaming

    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::qWait(100);
    QCOMPARE(button->text(), QString("Stop Load Test"));
    QCOMPARE(BoolArguments(started), (QList<bool>{true, false, true}));
    QTest::mouseClick(button, Qt::LeftButton);
  }
};

QTEST_MAIN(LoadTestWidgetTest)
#include "LoadTestWidgetTest.moc"
