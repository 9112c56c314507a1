#ifndef CVN_GUI_LOADTESTTHREAD_H
#define CVN_GUI_LOADTESTTHREAD_H

#include <QString>
#include <QThread>

#include "framework/KrLock.h"
#include "gui/RunningTest.h"
#include "net/AddrInfo.h"
#include "nettest/TestEvent.h"

// The load tab's worker: each run streams one LoadTest against the gateway
// record it was given, and the thread is the process-wide load-test
// observer. It hands the start and summary events to the result log (the
// CSV file) on the worker thread and tells the tab through queued signals
// that new results are ready, that the test failed, or that the CSV file
// could not be written.
//
// The tab drives it from the GUI thread: the setters, StartRun, RequestStop
// and StopRun. A run takes the record and the flags as they stood at
// StartRun; a change during a run applies to the next one. A run ends by
// itself when the test fails or its day is over, or when it is asked to
// stop, which the stream sees within one 20 ms pass, holding no lock; it
// then takes the echoes still on their way (a second at most) and makes its
// last summary before it returns. Nothing is ever terminated.
class LoadTestThread : public QThread, public virtual IObserver {
  Q_OBJECT

 public:
  LoadTestThread();
  // Stops a run still going and waits for it.
  ~LoadTestThread() override;

  void SetAddress(const AddrInfo& address);
  void SetIPv6(const bool& isIPv6);

  // Starts a run with the settings as they stand; a run still ending is
  // waited for first, so two runs never overlap.
  void StartRun();
  // Asks the running test to stop and returns at once; finished() tells
  // when the run has ended.
  void RequestStop();
  // Asks the running test to stop and waits until the thread has finished;
  // returns at once when no run is going.
  void StopRun();

  // On the worker thread, from the load test.
  void Notify(const int& code, const std::string& a, const std::string& b,
              const std::string& c) override;

 signals:
  void LoadResultsReady();
  void ErrorFound(QString errorMessage);
  // The result log's "path: reason", once per file opened.
  void CsvWriteFailed(QString problem);

 public slots:
  void SetG729(bool isG729);

 protected:
  void run() override;

 private:
  // What one run streams against.
  struct RunSettings {
    AddrInfo address{0, 0, 0, 0};
    bool isIPv6 = false;
    bool isG729 = false;
  };

  mutable krlib::KrCriticalSection lock_;
  // Both guarded by lock_.
  RunSettings settings_;     // as the tab last set them
  RunSettings runSettings_;  // copied from settings_ at StartRun

  RunningTest running_;
};

#endif  // CVN_GUI_LOADTESTTHREAD_H
