// The load tab's CSV file choice through Qt's own save dialog: what the
// dialog shows, a cancelled or answered dialog, unchecking, and a chosen
// file that cannot be made at the start.

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "GatewayForTab.h"
#include "LoadTabFixture.h"
#include "SaveDialogAnswer.h"
#include "gui/LoadTestWidget.h"
#include "nettest/TestEvent.h"
#include "resultlog/ResultLog.h"

namespace {

// Whether the result log writes the CSV file: a header goes to a probe file
// only while it does. Closes the log's CSV file.
bool CsvWritingOn(const QString& probe) {
  ResultLog* log = ResultLog::Instance();
  log->OpenCsvFile(probe.toStdString());
  log->OnEvent(EV_LOAD_BEGIN, "probe", "", "");
  log->CloseCsvFile();
  return !ReadFile(probe).isEmpty();
}

}  // namespace

class LoadTestCsvChoiceTest : public QObject, LoadTabFixture {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(MakeTab()); }
  void cleanup() { tab.reset(); }

  void SaveDialogChoosesTheFile_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("boxText");
    QTest::newRow("cancelled") << QString() << false << "Log performance results to file";
    QTest::newRow("path chosen") << "chosen.csv" << true
                                 << "Log performance results to file %1";
  }
  void SaveDialogChoosesTheFile() {
    QFETCH(QString, answer);
    QFETCH(bool, checked);
    QFETCH(QString, boxText);
    const QString path = answer.isEmpty() ? QString() : dir.filePath(answer);
    SaveDialogSeen seen;
    AnswerNextSaveDialog(path, &seen);
    logBox->setChecked(true);

    QCOMPARE(seen.opened, 1);
    QCOMPARE(seen.caption, QString("Save CSV File"));
    QCOMPARE(seen.folder, QDir(QDir::homePath()).absolutePath());
    QCOMPARE(seen.filters, QStringList{"CSV Files (*.csv)"});
    QVERIFY(seen.ownDialog);
    QCOMPARE(logBox->isChecked(), checked);
    QCOMPARE(logBox->text(), boxText.arg(path));
    QCOMPARE(logBox->toolTip(), path);
    QCOMPARE(CsvWritingOn(dir.filePath("probe.csv")), checked);
    // Choosing a file opens none: the file is made at the next start.
    QVERIFY(path.isEmpty() || !QFile::exists(path));
  }

  void UncheckingKeepsThePathAndCheckingAsksAgain() {
    const QString first = dir.filePath("first.csv");
    SaveDialogSeen seen;
    AnswerNextSaveDialog(first, &seen);
    logBox->setChecked(true);
    logBox->setChecked(false);
    QCOMPARE(logBox->text(), "Log performance results to file " + first);
    QVERIFY(!CsvWritingOn(dir.filePath("probe-off.csv")));

    AnswerNextSaveDialog(QString(), &seen);
    logBox->setChecked(true);
    QCOMPARE(seen.opened, 2);
    QVERIFY(!logBox->isChecked());
  }

  // The file is made at the start; when it cannot be, the tab says so where
  // the user looks and no caption claims that results are being logged.
  void CsvFileThatCannotBeOpenedIsShownInTheTab() {
    QDir(dir.path()).mkdir("gone");
    const QString path = dir.filePath("gone/results.csv");
    SaveDialogSeen seen;
    AnswerNextSaveDialog(path, &seen);
    logBox->setChecked(true);
    QVERIFY(logBox->isChecked());
    QVERIFY(QDir(dir.filePath("gone")).removeRecursively());

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(status->text(),
             "Error - Could not open CSV file " + path + ": No such file or directory");
    QVERIFY(!logBox->isChecked());
    QCOMPARE(logBox->text(), QString("Log performance results to file"));
    QCOMPARE(logBox->toolTip(), QString());
    QVERIFY(!CsvWritingOn(dir.filePath("probe-failed.csv")));
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QString("Start Load Test"), kRunEndMs);
  }
};

QTEST_MAIN(LoadTestCsvChoiceTest)
#include "LoadTestCsvChoiceTest.moc"
