#ifndef CVN_GUI_CONNECTTESTWIDGET_H
#define CVN_GUI_CONNECTTESTWIDGET_H

#include <QWidget>

class Ui_ConnectTestWidget;

// The "Connect Test" tab: the TCP and UDP port lists and the TFTP block-size
// grid. So far it shows the lists of the port table and the empty grid; the
// test run (its worker, start and abort, adding ports) is not built yet, and
// no button does anything.
class ConnectTestWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ConnectTestWidget(QWidget* parent = nullptr);
  ~ConnectTestWidget() override;

 private:
  Ui_ConnectTestWidget* ui;
};

#endif  // CVN_GUI_CONNECTTESTWIDGET_H
