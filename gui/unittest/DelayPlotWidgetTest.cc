#include <climits>

#include <QtTest>

#include "WidgetProbe.h"
#include "gui/DelayPlotWidget.h"
#include "nettest/LoadStatistics.h"

namespace {

const QColor kBackground(0, 64, 0);
const QColor kFrame(192, 255, 192);
const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
const QColor kGreen(0, 255, 0);

// At 460 x 260 the plot rectangle spans x 50..450 and y 10..210, one sample
// step is 400 / 60 pixels, and at bucket width 1 a millisecond is 19 pixels:
// a sample s lies on row 210 - 19 s.
constexpr int kWidth = 460;
constexpr int kHeight = 260;
constexpr int kRight = 450;
constexpr int kBottom = 210;
int RowOf(int sample) { return kBottom - 19 * sample; }

void AddSamples(DelayPlotWidget& plot, int count, int min, int avg, int max) {
  for (int i = 0; i < count; ++i) plot.AddSample(min, avg, max);
}

// A band of rows across the plot, one pixel either side of the line.
QRect Row(int y, int left = 55, int right = 445) { return QRect(left, y - 1, right - left + 1, 3); }

}  // namespace

class DelayPlotWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { LoadStatistics::Create(1); }
  void init() { LoadStatistics::Instance()->SetBucketWidth(1); }

  void NewPlotDrawsFrameAndNoSeries() {
    DelayPlotWidget plot;
    plot.resize(kWidth, kHeight);
    const QImage image = Render(&plot);

    QCOMPARE(image.pixelColor(5, 250), kBackground);
    QCOMPARE(image.pixelColor(100, 100), kBackground);  // inside the plot, between grid lines
    QVERIFY(HasColour(image, QRect(49, 100, 2, 1), kFrame));        // left edge
    QVERIFY(HasColour(image, QRect(kRight - 1, 100, 2, 1), kFrame));  // right edge
    QVERIFY(HasColour(image, QRect(100, 9, 1, 2), kFrame));         // top edge
    QVERIFY(HasColour(image, QRect(100, kBottom - 1, 1, 2), kFrame));  // bottom edge
    QVERIFY(HasColour(image, QRect(95, 104, 10, 3), kFrame));       // middle grid line, dotted
    for (const QColor& series : {kRed, kYellow, kGreen}) {
      QVERIFY2(!HasColour(image, image.rect(), series), qPrintable(series.name()));
    }
  }

  void FirstSampleIsTheLastStep() {
    DelayPlotWidget plot;
    plot.resize(kWidth, kHeight);
    plot.AddSample(2, 4, 6);
    const QImage image = Render(&plot);

    // One segment per series, from 0 at x 443.3 to the sample at the right edge.
    QVERIFY(HasColour(image, QRect(kRight - 2, RowOf(2) - 1, 3, 3), kRed));
    QVERIFY(HasColour(image, QRect(kRight - 2, RowOf(4) - 1, 3, 3), kYellow));
    QVERIFY(HasColour(image, QRect(kRight - 2, RowOf(6) - 1, 3, 3), kGreen));
    QVERIFY(!HasColour(image, QRect(0, 0, 442, kHeight), kRed));
  }

  void FullPlotSpansTheRectangle() {
    DelayPlotWidget plot;
    plot.resize(kWidth, kHeight);
    AddSamples(plot, 80, 2, 4, 6);
    const QImage image = Render(&plot);

    QVERIFY(HasColour(image, Row(RowOf(2), 50, 53), kRed));
    QVERIFY(HasColour(image, Row(RowOf(2), 447, kRight), kRed));
    QVERIFY(HasColour(image, Row(RowOf(4)), kYellow));
    QVERIFY(HasColour(image, Row(RowOf(6)), kGreen));
    // The newest sample sits at the right edge, not a step beyond it.
    const QRect beyond(kRight + 2, 0, kWidth - kRight - 2, kHeight);
    for (const QColor& series : {kRed, kYellow, kGreen}) {
      QVERIFY2(!HasColour(image, beyond, series), qPrintable(series.name()));
    }
  }

  // While another tab is shown the plot gets samples but no repaints; when it
  // is shown again it must show the newest minute, not the oldest.
  void HiddenBacklogShowsTheNewestSamples() {
    DelayPlotWidget plot;
    plot.resize(kWidth, kHeight);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    plot.hide();
    AddSamples(plot, 300, 9, 9, 9);
    AddSamples(plot, DelayPlotWidget::kMaxSamples - 1, 1, 2, 3);
    plot.AddSample(4, 5, 6);
    const QImage image = Render(&plot);

    QVERIFY(HasColour(image, Row(RowOf(1), 50, 53), kRed));
    QVERIFY(HasColour(image, QRect(kRight - 2, RowOf(4) - 1, 3, 3), kRed));
    QVERIFY(!HasColour(image, Row(RowOf(9), 0, kWidth - 1), kRed));
  }

  void ScaleFollowsTheBucketWidth_data() {
    QTest::addColumn<int>("bucketWidth");
    QTest::addColumn<int>("sample");
    QTest::addColumn<int>("row");
    // Ten buckets' worth lies on the line under the top value, row 20.
    QTest::newRow("width 1, 10 ms") << 1 << 10 << 20;
    QTest::newRow("width 1, 5 ms") << 1 << 5 << 115;
    QTest::newRow("width 3, 30 ms") << 3 << 30 << 20;
    QTest::newRow("width 100, 1000 ms") << 100 << 1000 << 20;
    QTest::newRow("width 100, 0 ms") << 100 << 0 << kBottom;
  }
  void ScaleFollowsTheBucketWidth() {
    QFETCH(int, bucketWidth);
    QFETCH(int, sample);
    QFETCH(int, row);
    LoadStatistics::Instance()->SetBucketWidth(bucketWidth);
    DelayPlotWidget plot;
    plot.resize(kWidth, kHeight);
    AddSamples(plot, DelayPlotWidget::kMaxSamples, sample, sample, sample);
    const QImage image = Render(&plot);
    // Red is drawn first, so the other two cover it; the maximum shows.
    QVERIFY(HasColour(image, Row(row), kGreen));
  }

  // A bogus echo can make a delay of INT_MAX ms: the line leaves the plot
  // through its top at the sample's step, and the strip above the plot stays
  // clear.
  void HugeSampleLeavesThroughTheTop() {
    DelayPlotWidget plot;
    plot.resize(kWidth, kHeight);
    AddSamples(plot, 30, 1, 1, 1);
    plot.AddSample(INT_MAX, INT_MAX, INT_MAX);
    const QImage image = Render(&plot);

    const int lastStep = 443;  // 50 + 59 * 400 / 60
    QVERIFY(HasColour(image, QRect(lastStep - 1, 100, 3, 1), kGreen));
    QVERIFY(HasColour(image, QRect(lastStep - 1, 9, 3, 1), kGreen));
    QVERIFY(!HasColour(image, QRect(48, 0, kWidth - 48, 8), kGreen));
    QVERIFY(HasColour(image, Row(RowOf(1), 55, 430), kGreen));
  }
};

QTEST_MAIN(DelayPlotWidgetTest)
#include "DelayPlotWidgetTest.moc"
