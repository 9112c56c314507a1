/*
 * Runs cvncmd's steps over one test at a time, held in currentTest_: each step makes it, uses it
 * and deletes it before returning. ResolveDns fills addresses_, which RunTest and RunLoadTest
 * reuse; when none are kept, they resolve first through the test they just made. Events go to the
 * injected observer, or else to the result log. The load test publishes itself and a fresh wakeup
 * under lock_. StopLoadTest and WaitForLoadTestEnd can then end it from another thread and wait
 * for its last summary.
 */
#include "cmd/CommandRunner.h"

#include <algorithm>

#include "nettest/LoadTest.h"
#include "nettest/SipUdpTest.h"
#include "nettest/StunTest.h"
#include "nettest/TcpConnectTest.h"
#include "nettest/TftpBlockSizeTest.h"
#include "nettest/TftpTest.h"
#include "nettest/UdpRangeTest.h"
#include "resultlog/CommandObserver.h"
#include "resultlog/ResultLog.h"

namespace {

// Any kind without a case, the TCP kind included, gets a TcpConnectTest; the load test is made
// only by RunLoadTest.
std::unique_ptr<Test> MakeTest(int kind, const std::string& host) {
  switch (kind) {
    case TK_SIP_UDP:
      return std::make_unique<SipUdpTest>(host);
    case TK_STUN:
      return std::make_unique<StunTest>(host);
    case TK_TFTP:
      return std::make_unique<TftpTest>(host);
    case TK_TFTP_BLOCK_SIZE:
      return std::make_unique<TftpBlockSizeTest>(host);
    case TK_UDP_RANGE:
      return std::make_unique<UdpRangeTest>(host);
    default:
      return std::make_unique<TcpConnectTest>(host);
  }
}

}  // namespace

CommandRunner::CommandRunner(const std::string& host, IObserver* events)
    : host_(host), events_(events) {
  // One for the whole process, never deleted: the tests keep reporting to it.
  static CommandObserver* const observer = new CommandObserver();
  g_pTestObserver = observer;
  g_pLoadTestObserver = observer;
}

CommandRunner::~CommandRunner() = default;

void CommandRunner::Report(int code, const std::string& a, const std::string& b,
                           const std::string& c) {
  // The injected observer takes precedence; without it and without a result log instance, the
  // event is dropped.
  if (events_ != nullptr) {
    events_->Notify(code, a, b, c);
  } else if (ResultLog* log = ResultLog::Instance()) {
    log->OnEvent(code, a, b, c);
  }
}

int CommandRunner::ResolveDns(const bool& ownTest) {
  // Without a step in progress there is no test to resolve through.
  const bool own = ownTest || currentTest_ == nullptr;
  if (own) currentTest_ = std::make_unique<TcpConnectTest>(host_);
  Test& test = *currentTest_;
  Report(EV_DNS_BEGIN, host_, test.ErrorText(), kDnsStepName);
  test.Resolve();
  // Copied before the lookup's own test may be deleted below.
  const std::vector<AddrInfo> found = test.AddrInfos();
  int result = -1;
  if (found.empty()) {
    // On failure addresses_ is left as it was.
    Report(EV_ERROR, test.ErrorText(), kDnsStepName);
  } else {
    for (const std::string& address : test.AddressTexts()) Report(EV_DNS_RESULT, address);
    addresses_ = found;
    Report(EV_END_TEST, kDnsStepName);
    result = 0;
  }
  // Only a test made for the lookup is deleted; a step's test stays for its caller.
  if (own) DeleteTest();
  return result;
}

int CommandRunner::RunTest(const int& kind) {
  int result = 0;
  currentTest_ = MakeTest(kind, host_);
  Test& test = *currentTest_;
  // If this lookup finds nothing, addresses_ stays empty, the loop below never runs, and -1 is
  // returned after the end event.
  if (addresses_.empty()) result = ResolveDns(false);
  for (const AddrInfo& record : addresses_) {
    test.SetTarget(record);
    std::string address;
    record.address.ToString(address, false);
    Report(kind == TK_TFTP_BLOCK_SIZE ? EV_BLKSZ_BEGIN : EV_BEGIN_TEST, address,
           test.DisplayName());
    // Overwritten for each address, so with two addresses the second run's outcome is returned.
    result = test.Run() ? 1 : 0;
  }
  Report(EV_END_TEST, test.DisplayName());
  DeleteTest();
  return result;
}

int CommandRunner::RunLoadTest(const bool& ipv6, const bool& g729, int seconds) {
  int status = 0;
  currentTest_ = std::make_unique<LoadTest>(host_, ipv6, g729, seconds);
  Test& test = *currentTest_;
  // A new wakeup for each load test, so a wait follows this run, not an earlier one.
  const WyWakeupPtr ended = WyWakeupPtr::Adopt(new WyWakeup());
  {
    // From here on, its DNS lookup included, a stop ends it.
    krlib::KrLockGuard hold(&lock_);
    loadTest_ = &test;
    loadEnded_ = ended;
  }
  if (addresses_.empty()) {
    status = ResolveDns(false);
  } else {
    test.Resolve();
  }
  // Run happens outside the lock, so StopLoadTest can take it and reach the test meanwhile.
  const bool ran = test.Run();
  bool stopped = false;
  {
    // No stop reaches it any more, so it may be deleted.
    krlib::KrLockGuard hold(&lock_);
    loadTest_ = nullptr;
    // Read under the same lock as StopLoadTest. Either the stop came first and is seen here, or it
    // finds loadTest_ null and answers false.
    stopped = test.StopRequested();
  }
  if (stopped) {
    // The stream's last summary is out; the stop writes the rest.
    ended->Set();
  } else {
    if (!ran) Report(EV_ERROR, test.ErrorText(), test.DisplayName());
    Report(EV_END_TEST, test.DisplayName());
  }
  DeleteTest();
  // Only the DNS outcome; the load test's own result goes out as events.
  return status;
}

void CommandRunner::DeleteTest() { currentTest_.reset(); }

bool CommandRunner::StopLoadTest() {
  krlib::KrLockGuard hold(&lock_);
  if (loadTest_ == nullptr) return false;
  loadTest_->RequestStop();
  return true;
}

bool CommandRunner::WaitForLoadTestEnd(int32_t timeoutMs) {
  WyWakeupPtr ended;
  {
    krlib::KrLockGuard hold(&lock_);
    ended = loadEnded_;
  }
  // False when no load test has set a wakeup; a negative timeout waits 0 ms.
  return ended && ended->Wait(static_cast<uint32_t>(std::max(timeoutMs, 0)));
}
