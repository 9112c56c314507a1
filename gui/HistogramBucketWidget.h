#ifndef CVN_GUI_HISTOGRAMBUCKETWIDGET_H
#define CVN_GUI_HISTOGRAMBUCKETWIDGET_H

#include <QWidget>

// One bar of the load tab's delay histogram: a blue bar rising from the
// bottom edge, one pixel per four counted samples, never above the widget.
// GUI thread only.
class HistogramBucketWidget : public QWidget {
  Q_OBJECT

 public:
  // The least height a bar reads at: 480 counts, about half the echoes of
  // the 20-second window at one packet every 20 ms, so a bucket holding a
  // tenth of them still stands 25 pixels high beside an empty one.
  static constexpr int kLeastHeight = 120;

  explicit HistogramBucketWidget(QWidget* parent = nullptr);

  // No width of its own; the height it reads at.
  QSize minimumSizeHint() const override;

  // The bucket's count; the caller asks for the repaint.
  void SetValue(const int& count);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int value = 0;
};

#endif  // CVN_GUI_HISTOGRAMBUCKETWIDGET_H
