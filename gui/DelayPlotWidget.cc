#include "gui/DelayPlotWidget.h"

#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QString>

#include "nettest/LoadStatistics.h"

namespace {

const QColor kBackground(0, 64, 0);
const QColor kFrame(192, 255, 192);
const QColor kMinColour(255, 0, 0);
const QColor kAvgColour(255, 255, 0);
const QColor kMaxColour(0, 255, 0);

const QString kAxisTitle = QStringLiteral("Delay (ms)");
// The upright title is centred on the height above the time axis' lettering.
constexpr int kTitleBase = 35;

// Left and top edge of the plot rectangle.
constexpr int kPlotLeft = 50;
constexpr int kPlotTop = 10;

// A delay far off the scale (a bogus echo reads up to INT_MAX ms) still has to
// make a valid pixel row; this is far outside any widget.
constexpr double kRowLimit = 65536.0;

int BucketWidth() {
  // The load tab creates the statistics before the plot is first painted.
  const LoadStatistics* stats = LoadStatistics::Instance();
  return stats ? stats->GetBucketWidth() : LoadStatistics::kMinBucketWidth;
}

void Trim(std::vector<int>& series) {
  if (series.size() > static_cast<size_t>(DelayPlotWidget::kMaxSamples)) {
    series.erase(series.begin(), series.end() - DelayPlotWidget::kMaxSamples);
  }
}

}  // namespace

DelayPlotWidget::DelayPlotWidget(QWidget* parent)
    : QWidget(parent), minSeries(1, 0), avgSeries(1, 0), maxSeries(1, 0) {
  update();
}

void DelayPlotWidget::AddSample(const int& min, const int& avg, const int& max) {
  minSeries.push_back(min);
  avgSeries.push_back(avg);
  maxSeries.push_back(max);
  Trim(minSeries);
  Trim(avgSeries);
  Trim(maxSeries);
  update();
}

QSize DelayPlotWidget::minimumSizeHint() const {
  // The upright title is drawn upwards from (height - kTitleBase) / 2 below
  // the top, so it shows whole only in twice its length and that base.
  const int title = QFontMetrics(LabelFont()).horizontalAdvance(kAxisTitle);
  return QSize(0, std::max(kLeastHeight, 2 * title + kTitleBase));
}

QFont DelayPlotWidget::LabelFont() {
  QFont font;
  font.setPixelSize(12);
  return font;
}

void DelayPlotWidget::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  DrawFrame(painter);
  DrawSeries(painter, kMinColour, minSeries);
  DrawSeries(painter, kAvgColour, avgSeries);
  DrawSeries(painter, kMaxColour, maxSeries);
  DrawTopStrip(painter);
}

void DelayPlotWidget::DrawFrame(QPainter& painter) {
  painter.setFont(LabelFont());

  const int w = width();
  const int h = height();
  painter.setPen(kBackground);
  painter.setBrush(kBackground);
  painter.drawRect(0, 0, w, h);
  painter.setBrush(Qt::NoBrush);

  const int bucketWidth = BucketWidth();
  plotWidth = static_cast<float>(w - 60);
  plotHeight = static_cast<float>(h - 60);
  xStep = plotWidth / kStepCount;
  yScale = (plotHeight - 10) / static_cast<float>(10 * bucketWidth);

  QPen framePen(kFrame, 2);
  painter.setPen(framePen);
  painter.drawText(static_cast<int>((plotWidth + 50) * 0.5), h - 35, QStringLiteral("Time (sec)"));
  painter.drawText(kPlotLeft, h - 35, QStringLiteral("0"));
  painter.drawText(w - 25, h - 35, QStringLiteral("60"));
  painter.rotate(-90);
  painter.drawText((kTitleBase - h) / 2, 40, kAxisTitle);
  painter.rotate(90);
  painter.drawText(10, 20, QString::number(10.0 * bucketWidth, 'f', 1));
  painter.drawText(25, static_cast<int>(plotHeight + 15), QStringLiteral("0.0"));

  painter.drawRect(QRectF(kPlotLeft, kPlotTop, plotWidth, plotHeight));

  framePen.setStyle(Qt::DotLine);
  framePen.setWidth(1);
  painter.setPen(framePen);
  const float quarter = (plotHeight - 10) / 4;
  for (int line = 1; line <= 3; ++line) {
    const qreal y = kPlotTop + line * quarter;
    painter.drawLine(QPointF(kPlotLeft, y), QPointF(w - 10, y));
  }
}

int DelayPlotWidget::PlotY(int sample) const {
  const double y = static_cast<double>(plotHeight) - sample * static_cast<double>(yScale) + kPlotTop;
  return static_cast<int>(std::clamp(y, -kRowLimit, kRowLimit));
}

void DelayPlotWidget::DrawSeries(QPainter& painter, const QColor& colour,
                                 const std::vector<int>& series) {
  painter.setPen(QPen(colour));
  const int n = static_cast<int>(series.size());
  // Fewer samples than the plot holds end at the right edge too.
  const int offset = std::max(0, kMaxSamples - n);
  for (int i = 0; i + 1 < n; ++i) {
    const int k = i + offset;
    painter.drawLine(QPointF(k * xStep + kPlotLeft, PlotY(series[i])),
                     QPointF((k + 1) * xStep + kPlotLeft, PlotY(series[i + 1])));
  }
}

void DelayPlotWidget::DrawTopStrip(QPainter& painter) {
  painter.setPen(kBackground);
  painter.setBrush(kBackground);
  painter.drawRect(48, 0, width(), 8);
}
