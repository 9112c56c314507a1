#ifndef CVN_GUI_HISTOGRAMBUCKETWIDGET_H
#define CVN_GUI_HISTOGRAMBUCKETWIDGET_H

#include <QWidget>

// One bar of the load tab's delay histogram: a blue bar rising from the
// bottom edge, one pixel per four counted samples, never above the widget.
// GUI thread only.
class HistogramBucketWidget : public QWidget {
  Q_OBJECT

 public:
  explicit HistogramBucketWidget(QWidget* parent = nullptr);

  // The bucket's count; the caller asks for the repaint.
  void SetValue(const int& count);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int value = 0;
};

#endif  // CVN_GUI_HISTOGRAMBUCKETWIDGET_H
