#include <QtTest>

#include "WidgetProbe.h"
#include "gui/HistogramBucketWidget.h"

namespace {

constexpr int kWidth = 20;
constexpr int kHeight = 100;

// Rows from the bottom edge that are blue across the whole width; -1 when the
// blue part is not one solid block rising from the bottom edge.
int BlueRows(const QImage& image) {
  const QRgb blue = QColor(Qt::blue).rgb();
  int rows = 0;
  for (int y = image.height() - 1; y >= 0; --y) {
    int bluePixels = 0;
    for (int x = 0; x < image.width(); ++x) bluePixels += image.pixel(x, y) == blue ? 1 : 0;
    if (bluePixels == 0) break;
    if (bluePixels != image.width()) return -1;
    ++rows;
  }
  for (int y = 0; y < image.height() - rows; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != QColor(Qt::white).rgb()) return -1;
    }
  }
  return rows;
}

}  // namespace

class HistogramBucketWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void BarHeight_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("rows");
    // Four counted samples make one pixel; the bar never rises above the widget.
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("under a pixel") << 3 << 0;
    QTest::newRow("one pixel") << 4 << 1;
    QTest::newRow("ten pixels") << 40 << 10;
    QTest::newRow("ten and a half") << 42 << 10;
    QTest::newRow("full height") << 4 * kHeight << kHeight;
    QTest::newRow("beyond the top") << 1000000 << kHeight;
    QTest::newRow("negative") << -8 << 0;
  }
  void BarHeight() {
    QFETCH(int, value);
    QFETCH(int, rows);
    HistogramBucketWidget bar;
    bar.resize(kWidth, kHeight);
    bar.SetValue(value);
    QCOMPARE(BlueRows(Render(&bar)), rows);
  }

  void NewBarIsEmpty() {
    HistogramBucketWidget bar;
    bar.resize(kWidth, kHeight);
    QCOMPARE(BlueRows(Render(&bar)), 0);
  }
};

QTEST_MAIN(HistogramBucketWidgetTest)
#include "HistogramBucketWidgetTest.moc"
