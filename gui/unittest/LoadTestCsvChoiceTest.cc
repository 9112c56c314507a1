// The load tab's CSV file choice through Qt's own save dialog: what the
// dialog shows, a cancelled or answered dialog, unchecking, and a chosen
// file that cannot be made at the start.

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "GatewayForTab.h"
#include "LoadTabFixture.h"
#include "SaveDialogAnswer.h"
#include "gui/LoadTestWidget.h"
#include "nettest/TestEvent.h"
#include "resultlog/ResultLog.h"

namespace {

constexpr int kRunEndMs = 10000;  // bound on waiting for a run's end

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

class LoadTestCsvChoiceTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(dir.isValid());
    t.reset(new LoadTabFixture);
    QVERIFY(t->Complete());
  }
  void cleanup() { t.reset(); }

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
    t->logBox->setChecked(true);

    QCOMPARE(seen.opened, 1);
    QCOMPARE(seen.caption, QString("Save CSV File"));
    QCOMPARE(seen.folder, QDir(QDir::homePath()).absolutePath());
    QCOMPARE(seen.filters, QStringList{"CSV Files (*.csv)"});
    QVERIFY(seen.ownDialog);
    QCOMPARE(t->logBox->isChecked(), checked);
    QCOMPARE(t->logBox->text(), boxText.arg(path));
    QCOMPARE(CsvWritingOn(dir.filePath("probe.csv")), checked);
    // Choosing a file opens none: the file is made at the next start.
    QVERIFY(path.isEmpty() || !QFile::exists(path));
  }

  void UncheckingKeepsThePathAndCheckingAsksAgain() {
    const QString first = dir.filePath("first.csv");
    SaveDialogSeen seen;
    AnswerNextSaveDialog(first, &seen);
    t->logBox->setChecked(true);
    t->logBox->setChecked(false);
    QCOMPARE(t->logBox->text(), "Log performance results to file " + first);
    QVERIFY(!CsvWritingOn(dir.filePath("probe-off.csv")));

    AnswerNextSaveDialog(QString(), &seen);
    t->logBox->setChecked(true);
    QCOMPARE(seen.opened, 2);
    QVERIFY(!t->logBox->isChecked());
  }

  // The file is made at the start; when it cannot be, the tab says so where
  // the user looks and no caption claims that results are being logged.
  void CsvFileThatCannotBeOpenedIsShownInTheTab() {
    QDir(dir.path()).mkdir("gone");
    const QString path = dir.filePath("gone/results.csv");
    SaveDialogSeen seen;
    AnswerNextSaveDialog(path, &seen);
    t->logBox->setChecked(true);
    QVERIFY(t->logBox->isChecked());
    QVERIFY(QDir(dir.filePath("gone")).removeRecursively());

    QTest::mouseClick(t->button, Qt::LeftButton);
    QCOMPARE(t->status->text(),
             "Error - Could not open CSV file " + path + ": No such file or directory");
    QVERIFY(!t->logBox->isChecked());
    QCOMPARE(t->logBox->text(), QString("Log performance results to file"));
    QVERIFY(!CsvWritingOn(dir.filePath("probe-failed.csv")));
    QTRY_COMPARE_WITH_TIMEOUT(t->button->text(), QString("Start Load Test"), kRunEndMs);
  }

 private:
  QTemporaryDir dir;
  std::unique_ptr<LoadTabFixture> t;
};

QTEST_MAIN(LoadTestCsvChoiceTest)
#include "LoadTestCsvChoiceTest.moc"
