#include "gui/LoadTestThread.h"

#include <memory>
#include <string>

#include "nettest/LoadTest.h"
#include "resultlog/ResultLog.h"

LoadTestThread::LoadTestThread() : QThread(nullptr) {}

LoadTestThread::~LoadTestThread() { StopRun(); }

void LoadTestThread::SetAddress(const AddrInfo& address) {
  krlib::KrLockGuard hold(&lock_);
  settings_.address = address;
}

void LoadTestThread::SetIPv6(const bool& isIPv6) {
  krlib::KrLockGuard hold(&lock_);
  settings_.isIPv6 = isIPv6;
}

void LoadTestThread::SetG729(bool isG729) {
  krlib::KrLockGuard hold(&lock_);
  settings_.isG729 = isG729;
}

void LoadTestThread::StartRun() {
  // A run that has told it ended may not have left run() quite yet; start()
  // on a running thread would do nothing.
  wait();
  {
    krlib::KrLockGuard hold(&lock_);
    runSettings_ = settings_;
  }
  running_.Reset();
  start(QThread::InheritPriority);
}

void LoadTestThread::RequestStop() {
  // A run that has not created its test yet sees the request when it does.
  running_.Stop();
}

void LoadTestThread::StopRun() {
  RequestStop();
  wait();
  running_.Joined();
}

void LoadTestThread::run() {
  RunSettings settings;
  {
    krlib::KrLockGuard hold(&lock_);
    settings = runSettings_;
  }
  std::string host;
  settings.address.address.ToString(host, false);
  std::unique_ptr<LoadTest> test(new LoadTest(host, settings.isIPv6, settings.isG729, 0));
  // A stop that came first has reached the test: it ends at its first pass.
  running_.Enter(test.get());
  test->SetTarget(settings.address);
  test->Run();
  running_.Leave();
  test.reset();
}

void LoadTestThread::Notify(const int& code, const std::string& a, const std::string& b,
                            const std::string& c) {
  ResultLog* log = ResultLog::Instance();
  switch (code) {
    case EV_LOAD_BEGIN:
    case EV_LOAD_UPDATE:
      if (log != nullptr) {
        // The CSV line of a summary is written before the tab reads it.
        log->OnEvent(code, a, b, c);
        // The result log says it on a console that the window program has
        // not: the tab says it instead.
        const std::string problem = log->TakeCsvProblem();
        if (!problem.empty()) emit CsvWriteFailed(QString::fromStdString(problem));
      }
      if (code == EV_LOAD_UPDATE) emit LoadResultsReady();
      break;
    case EV_ERROR:
      emit ErrorFound(QString::fromStdString(a));
      break;
    default:
      break;
  }
}
