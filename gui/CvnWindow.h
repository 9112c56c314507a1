#ifndef CVN_GUI_CVNWINDOW_H
#define CVN_GUI_CVNWINDOW_H

#include <QMainWindow>
#include <QString>

class Ui_CvnWindow;

// The main window of cvnqt: the gateway address entry above the "Connect
// Test" and "Load Test" tabs. So far it shows its form; resolving the address
// and handing it to the tabs are not built yet.
class CvnWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit CvnWindow(QWidget* parent = nullptr);
  ~CvnWindow() override;

  // Shows the media-address label with this text; it stays visible.
  void ShowMediaAddress(const QString& text);

 private:
  Ui_CvnWindow* ui;
};

// The one main window; set before its form is built, so the tabs' widgets can
// reach it while they are constructed. Null before that and after the window
// is gone.
extern CvnWindow* g_pMainWindow;

#endif  // CVN_GUI_CVNWINDOW_H
