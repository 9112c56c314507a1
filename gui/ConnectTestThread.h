#ifndef CVN_GUI_CONNECTTESTTHREAD_H
#define CVN_GUI_CONNECTTESTTHREAD_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QThread>

#include "framework/KrLock.h"
#include "gui/RunningTest.h"
#include "net/AddrInfo.h"
#include "nettest/TestEvent.h"

class Test;

// The connect tab's worker: each run tests one gateway record with the TCP
// connect, UDP port range, SIP over UDP, STUN, TFTP and TFTP block-size
// tests in turn, and the thread is the process-wide test observer, turning
// the tests' events into queued signals for the tab.
//
// The tab drives it from the GUI thread: SetAddress, StartRun and StopRun.
// A run tests the record and the port table's TCP ports as they stood at
// StartRun; a record or port handed over during a run is for the next one.
// Every signal carries the tag the run was started with, so that the tab
// can tell a stopped run's late signals from the current run's. StopRun
// asks the test in progress to stop (see Test::RequestStop) and keeps the
// run from going on to the next test; nothing is ever terminated.
class ConnectTestThread : public QThread, public virtual IObserver {
  Q_OBJECT

 public:
  ConnectTestThread();
  // Stops a run still going and waits for it.
  ~ConnectTestThread() override;

  // The record of the next run; any thread.
  void SetAddress(const AddrInfo& address);
  AddrInfo Address() const;

  // Starts a run with the record and the TCP ports as they stand, its
  // signals tagged `runTag`; a run still ending is waited for first, so two
  // runs never overlap.
  void StartRun(int runTag);
  // Asks the running test to stop, runs no further test, and waits until
  // the thread has finished; returns at once when no run is going.
  void StopRun();

  // On the worker thread, from the tests.
  void Notify(const int& code, const std::string& a, const std::string& b,
              const std::string& c) override;

 signals:
  void PortResultReady(QString qStrPort, QString qStrPortDescription, QString qStrPortStatus,
                       bool bUdpTest, int iRunTag);
  void BlockSizeReady(int eBlockSizeType, int iBlockIndex, QString qStrBlockSizeResult,
                      int iRunTag);
  void TftpStarted(int iRunTag);
  void EndOfTest(int iRunTag);
  void Waiting(int iRunTag);

 protected:
  void run() override;

 private:
  // Runs one test against the record unless a stop came first; false when
  // the run is to end.
  bool RunOne(std::unique_ptr<Test> test, const AddrInfo& address);

  mutable krlib::KrCriticalSection lock_;
  // All guarded by lock_.
  AddrInfo address_{0, 0, 0, 0};     // as the tab last set it
  AddrInfo runAddress_{0, 0, 0, 0};  // copied from address_ at StartRun
  // Copied at StartRun, not when the worker gets going: the list shows a
  // port added after the click as waiting for the next run.
  std::vector<std::string> runTcpPorts_;

  RunningTest running_;

  // Written by StartRun while no run is going, read by the run. The waits
  // for a run's end order a run against the next, but a race detector
  // cannot see them inside Qt: atomics, relaxed, say that it is all right.
  std::atomic<int> runTag_{0};
  // Worker thread only: whether the results belong to the UDP list.
  std::atomic<bool> bUdpTest{false};
};

#endif  // CVN_GUI_CONNECTTESTTHREAD_H
