// The cvnqt program itself, run as a child process on the offscreen platform.

#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

#include "framework/unittest/ClosedDescriptors.h"

Q_DECLARE_METATYPE(std::vector<int>)

class CvnqtTest : public QObject {
  Q_OBJECT

 private slots:
  void StartsWithItsStandardDescriptorsOpen_data() {
    QTest::addColumn<std::vector<int>>("closed");
    for (const std::vector<int>& closed : krtest::ClosedDescriptorSets()) {
      QTest::newRow(krtest::DescribeDescriptors(closed).c_str()) << closed;
    }
  }

  // Started without some of its standard descriptors, the program puts the
  // null device on them before anything of it runs, so that no file it or Qt
  // opens (the CSV file among them) takes their numbers.
  void StartsWithItsStandardDescriptorsOpen() {
    QFETCH(std::vector<int>, closed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    krtest::ClosedDescriptorsChild::Options options;
    options.outputPath = dir.filePath("output.txt").toStdString();
    options.extraEnv = {"QT_QPA_PLATFORM=offscreen"};
    krtest::ClosedDescriptorsChild program({CVNQT_PATH}, closed, options);
    QVERIFY(program.Started());
    const std::vector<std::string> targets = program.WaitForNullDevice(closed, 10000);
    for (size_t i = 0; i < closed.size(); ++i) {
      QCOMPARE(QString::fromStdString(targets[i]), QString("/dev/null"));
    }
  }
};

QTEST_MAIN(CvnqtTest)
#include "CvnqtTest.moc"
