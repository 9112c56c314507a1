#ifndef CVN_GUI_CVNWINDOW_H
#define CVN_GUI_CVNWINDOW_H

#include <string>
#include <vector>

#include <QMainWindow>
#include <QString>

#include "net/AddrInfo.h"

class Ui_CvnWindow;

// The main window of cvnqt: the gateway's name or address is typed above the
// "Connect Test" and "Load Test" tabs, resolved on the GUI thread, and the
// record of the chosen family (IPv4 or IPv6) is handed to both tabs.
//
// A tab is enabled while a usable record (IPv4 or IPv6) is at hand, and
// always while its test runs, so that a run can be stopped whatever the
// user typed since; a tab whose run ends without a usable record is disabled
// then. The address field is locked while either tab runs a test. GUI
// thread only.
class CvnWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit CvnWindow(QWidget* parent = nullptr);
  ~CvnWindow() override;

  // Shows the media-address label with this text; it stays visible.
  void ShowMediaAddress(const QString& text);
  // Enables the radio button of each family the records hold, checks the
  // family of the last IPv4 or IPv6 record, and hands its record over.
  void EnableAddressFamilies();
  // The address field is enabled exactly when no tab runs a test.
  void UpdateAddressField();

 public slots:
  // Resolves the typed text; shows the addresses found, or that none was.
  void ResolveAddress();
  // Hands the first record of the checked family to both tabs.
  void AttachSingleIp();
  void SetLoadTestStarted(bool isTestRunning);
  void SetConnectTestStarted(bool isTestRunning);

 protected:
  // Resolves `host` for any family: the numeric address texts and the
  // records, in the resolver's order; both empty when nothing was found.
  // Blocks until the resolver answers. A test replaces it where real names
  // would need a name server.
  virtual void Resolve(const std::string& host, std::vector<std::string>& texts,
                       std::vector<AddrInfo>& records);

 private:
  bool HasUsableRecord() const;
  // Each tab enabled while a usable record is at hand or its test runs.
  void UpdateTabs();

  Ui_CvnWindow* ui;
  std::vector<AddrInfo> records;  // of the last resolution; empty after a failed one
  bool loadTestRunning = false;
  bool connectTestRunning = false;
};

// The one main window; set before its form is built, so the tabs' widgets can
// reach it while they are constructed. Null before that and after the window
// is gone.
extern CvnWindow* g_pMainWindow;

#endif  // CVN_GUI_CVNWINDOW_H
