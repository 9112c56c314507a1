#include "gui/HistogramBucketWidget.h"

#include <QPainter>
#include <QRect>

HistogramBucketWidget::HistogramBucketWidget(QWidget* parent) : QWidget(parent) {}

QSize HistogramBucketWidget::minimumSizeHint() const { return QSize(0, kLeastHeight); }

void HistogramBucketWidget::SetValue(const int& count) { value = count; }

void HistogramBucketWidget::paintEvent(QPaintEvent* /*event*/) {
  const int h = height();
  const double bar = value * 0.25;
  // Whole pixels only: four counted samples make one, and a fraction would
  // leave a stray row to the painter's rounding.
  const int top = h >= bar ? h - static_cast<int>(bar) : 0;
  // The rectangle runs on below the bottom edge; the painter clips that part.
  const QRect rect(0, top, width(), h);
  QPainter painter(this);
  painter.drawRect(rect);
  painter.fillRect(rect, Qt::blue);
}
