#ifndef CVN_GUI_LOADTESTWIDGET_H
#define CVN_GUI_LOADTESTWIDGET_H

#include <QWidget>

class Ui_LoadTestWidget;

// The "Load Test" tab. So far it shows its form: the codec choice, the start
// button, the CSV choice, the statistics labels, the delay plot and the
// bucket-size box; the load run, the results display and the histogram bars
// are not built yet, and no button does anything.
class LoadTestWidget : public QWidget {
  Q_OBJECT

 public:
  explicit LoadTestWidget(QWidget* parent = nullptr);
  ~LoadTestWidget() override;

 private:
  Ui_LoadTestWidget* ui;
};

#endif  // CVN_GUI_LOADTESTWIDGET_H
