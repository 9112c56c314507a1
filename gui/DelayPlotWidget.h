#ifndef CVN_GUI_DELAYPLOTWIDGET_H
#define CVN_GUI_DELAYPLOTWIDGET_H

#include <vector>

#include <QColor>
#include <QFont>
#include <QWidget>

class QPainter;

// The load tab's delay history: minimum, average and maximum one-way delay of
// the 1-second window, one sample per 2-second summary, over the last 60
// summaries. The vertical scale is ten histogram buckets, read from the load
// statistics at every repaint. GUI thread only.
class DelayPlotWidget : public QWidget {
  Q_OBJECT

 public:
  // Sample steps across the plot; a series keeps one sample more than that
  // (both ends of the steps), so the newest sample always sits at the right edge.
  static constexpr int kStepCount = 60;
  static constexpr int kMaxSamples = kStepCount + 1;
  // The least height the plot reads at: its scale then spans some 60
  // pixels, six for each millisecond at the smallest bucket width, so the
  // three series lie apart. The upright axis title may ask for more.
  static constexpr int kLeastHeight = 120;

  explicit DelayPlotWidget(QWidget* parent = nullptr);

  // Milliseconds. Drops the oldest samples beyond kMaxSamples at once, so a
  // plot that was not painted for a while (another tab shown) shows the
  // newest data when it is painted again.
  void AddSample(const int& min, const int& avg, const int& max);

  // No width of its own; the height its scale and its upright axis title
  // read at.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The plot's lettering, in pixels whatever the screen.
  static QFont LabelFont();
  void DrawFrame(QPainter& painter);
  void DrawSeries(QPainter& painter, const QColor& colour, const std::vector<int>& series);
  void DrawTopStrip(QPainter& painter);
  int PlotY(int sample) const;

  std::vector<int> minSeries;
  std::vector<int> avgSeries;
  std::vector<int> maxSeries;
  // Set anew at the start of every repaint from the size and the bucket width.
  float xStep = 0;       // pixels per sample step
  float yScale = 0;      // pixels per millisecond
  float plotHeight = 0;  // pixels
  float plotWidth = 0;   // pixels
};

#endif  // CVN_GUI_DELAYPLOTWIDGET_H
