#ifndef CVN_GUI_CONNECTTESTWIDGET_H
#define CVN_GUI_CONNECTTESTWIDGET_H

#include <QString>
#include <QWidget>

#include "net/AddrInfo.h"

class ConnectTestThread;
class Ui_ConnectTestWidget;

// The "Connect Test" tab: runs the six connectivity tests against the
// gateway record the main window chose, on a worker thread, and shows their
// results in the TCP and UDP port lists and the TFTP block-size grid. It
// also adds TCP ports to the port table.
//
// It owns the worker, which is the process-wide test observer. GUI thread
// only. The tab is idle or running; the button starts a run and aborts it.
// An abort waits for the worker, which is a moment: the stop wakes the wait
// in progress (a port test's, or a TFTP download's while a server stalls).
// Whatever the aborted run had queued is dropped: every run has a tag of
// its own, and a slot acts only on signals of the current run.
class ConnectTestWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ConnectTestWidget(QWidget* parent = nullptr);
  // Stops a run and waits for the worker; says nothing to the window, which
  // is going too.
  ~ConnectTestWidget() override;

  // The gateway record; used from the next start.
  void SetAddress(const AddrInfo& address);
  // The record the next start will test.
  AddrInfo Address() const;

 signals:
  void ConnectTestStarted(bool bIsTestStarting);

 public slots:
  void StartTftp(int iRunTag);
  void SetBlockSizeResult(int eBlockSizeType, int iBlockIndex, QString qstrBlockSize,
                          int iRunTag);
  void SetPortRow(QString pszPort, QString pszPortDescription, QString pszPortStatus,
                  bool bUdpTest, int iRunTag);
  void RunConnectTest();
  void ShowWaiting(int iRunTag);
  void EndTest(int iRunTag);
  void AddTcpPort();

 protected:
  // Keeps the UDP list and the block-size grid wholly in view as results
  // add rows and texts to them.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Widens the UDP list's scroll area to every column of the list (the TCP
  // list beside it has room to spare, and a scrolled UDP list hides its
  // Status column), and makes the grid's area tall enough for its rows.
  void FitResultAreas();
  // Whether a signal comes from the run in progress.
  bool IsCurrent(int runTag) const { return running && runTag == currentRun; }
  // Stops the worker and puts the rows still trying to "CANCELLED".
  void Abort();

  Ui_ConnectTestWidget* ui;
  ConnectTestThread* thread;
  bool running = false;
  // The tag of the last run started; an abort leaves it, running tells.
  int currentRun = 0;
};

#endif  // CVN_GUI_CONNECTTESTWIDGET_H
