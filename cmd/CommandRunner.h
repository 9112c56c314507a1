#pragma once
// Carries out the steps that cvncmd's main chooses: the DNS step, which
// resolves the gateway once and keeps its addresses for every later step; a
// port, TFTP, STUN, SIP or block-size test, run once per kept address; and
// the load test, run once. It makes and deletes the test of each step and
// reports the steps' begin, end, DNS and error events itself; the tests
// report the rest through the observer that the runner installs.
//
// Everything runs on the caller's thread (cvncmd's main thread), but for
// StopLoadTest and WaitForLoadTestEnd, which the console control handler
// calls on its own thread. The runner's lock guards only which load test
// may be stopped, and is never held while a test runs or is deleted: the
// handler may end the process while a step runs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/KrLock.h"
#include "net/AddrInfo.h"
#include "net/WyWakeup.h"
#include "nettest/Test.h"
#include "nettest/TestEvent.h"

class CommandRunner {
 public:
  static constexpr const char* kDnsStepName = "DNS Resolution";

  // Installs the program's one CommandObserver in both observer pointers,
  // so that every test event reaches the result log. The runner's own
  // events go to the result log too, or to `events` when given (tests).
  explicit CommandRunner(const std::string& host, IObserver* events = nullptr);
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Resolves the host and keeps its addresses for the later steps: 0 when
  // at least one was found, -1 otherwise (the addresses kept before stay).
  // With ownTest a TCP connect test is made for the lookup alone; without,
  // the lookup goes through the test of the step in progress.
  int ResolveDns(const bool& ownTest);
  // One test of `kind` (a TestKind other than the load test) against every
  // kept address, resolving first when none is kept: 1 once it ran (every
  // port test's run answers true; its findings travel as events), -1 when
  // the host does not resolve.
  int RunTest(const int& kind);
  // The load test, once, against the first address of the wanted family:
  // 0 whatever its own outcome, or -1 when the DNS step it had to run
  // failed.
  int RunLoadTest(const bool& ipv6, const bool& g729, int seconds);
  // Deletes the test of the step in progress, if any.
  void DeleteTest();

  // From any thread: asks the load test in progress, if its stream has not
  // ended yet, to end it; it then makes its last summary, as at the end of
  // its time. True when there was such a load test: the runner then reports
  // nothing more of that step (no error, no end), since the stop's own
  // records follow the stream's last figures. False, and nothing changes,
  // during any other step or none.
  bool StopLoadTest();
  // After StopLoadTest answered true: waits at most `timeoutMs` until the
  // stopped stream has ended, its last summary reported; true once it has.
  bool WaitForLoadTestEnd(int32_t timeoutMs);

  const std::vector<AddrInfo>& Addresses() const { return addresses_; }

 private:
  void Report(int code, const std::string& a, const std::string& b = std::string(),
              const std::string& c = std::string());

  const std::string host_;
  IObserver* const events_;
  std::unique_ptr<Test> currentTest_;  // the step in progress; null between steps
  std::vector<AddrInfo> addresses_;    // the last successful DNS step's, in the resolver's order

  // Guarded by lock_: written by the caller's thread, read by the handler's.
  krlib::KrCriticalSection lock_;
  Test* loadTest_ = nullptr;  // the load test, until its Run returns: what a stop ends
  WyWakeupPtr loadEnded_;     // the last load test's: set once it was stopped and has ended
};
