/*
 * Runs a fixed sequence of network tests on a Qt worker thread and relays their events to the tab
 * as tagged signals. StartRun copies the address and TCP port list into run fields under lock_ and
 * starts the thread. run copies those fields again under the lock and hands each test to RunOne in
 * turn, ending as soon as RunOne reports a stop request. running_ tracks the test in progress so
 * that StopRun can reach it before waiting for the thread. Notify maps event codes to signals,
 * each tagged from runTag_, and bUdpTest picks the list that a port result belongs to.
 */
#include "gui/ConnectTestThread.h"

#include <climits>
#include <cstdlib>
#include <utility>

#include "nettest/PortTable.h"
#include "nettest/SipUdpTest.h"
#include "nettest/StunTest.h"
#include "nettest/TcpConnectTest.h"
#include "nettest/TftpBlockSizeTest.h"
#include "nettest/TftpTest.h"
#include "nettest/UdpRangeTest.h"

namespace {

// Leading blanks, an optional sign and the digits up to the first other
// character; 0 when there are none, the nearest int when out of range.
int DecimalOf(const std::string& text) {
  // strtol saturates on overflow, and the clamps below bring a long that is wider than int into
  // int range, so "99999999999" gives INT_MAX.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ConnectTestThread::ConnectTestThread() : QThread(nullptr) {}

ConnectTestThread::~ConnectTestThread() { StopRun(); }

void ConnectTestThread::SetAddress(const AddrInfo& address) {
  krlib::KrLockGuard hold(&lock_);
  address_ = address;
}

AddrInfo ConnectTestThread::Address() const {
  krlib::KrLockGuard hold(&lock_);
  return address_;
}

void ConnectTestThread::StartRun(int runTag) {
  // start() on a thread that has not quite left run() would do nothing.
  wait();
  {
    krlib::KrLockGuard hold(&lock_);
    runAddress_ = address_;
    runTcpPorts_ = PortTable::Instance()->TcpPorts();
  }
  running_.Reset();
  runTag_.store(runTag, std::memory_order_relaxed);
  start(QThread::InheritPriority);
}

void ConnectTestThread::StopRun() {
  running_.Stop();
  wait();
  running_.Joined();
}

bool ConnectTestThread::RunOne(std::unique_ptr<Test> test, const AddrInfo& address) {
  // When Enter refuses, the test is skipped, but Leave is still called so that entries and exits
  // stay paired.
  if (running_.Enter(test.get())) {
    test->SetTarget(address);
    test->Run();
  }
  running_.Leave();
  // The test goes (with its sockets) before the next one starts.
  test.reset();
  // Checked after the test has been destroyed, so a stop that came during Run ends the run before
  // the next test is even constructed.
  return !running_.StopRequested();
}

void ConnectTestThread::run() {
  AddrInfo address(0, 0, 0, 0);
  std::vector<std::string> tcpPorts;
  {
    krlib::KrLockGuard hold(&lock_);
    // A SetAddress during the run changes only address_, never the copy this run tests.
    address = runAddress_;
    tcpPorts = runTcpPorts_;
  }
  const int tag = runTag_.load(std::memory_order_relaxed);
  bUdpTest.store(false, std::memory_order_relaxed);
  std::string host;
  address.address.ToString(host, false);

  if (!RunOne(std::make_unique<TcpConnectTest>(host, std::move(tcpPorts)), address)) return;
  // bUdpTest is true only while the UDP range, SIP, STUN and plain TFTP tests run, so Notify
  // routes their port results to the UDP list.
  bUdpTest.store(true, std::memory_order_relaxed);
  if (!RunOne(std::make_unique<UdpRangeTest>(host), address)) return;
  if (!RunOne(std::make_unique<SipUdpTest>(host), address)) return;
  if (!RunOne(std::make_unique<StunTest>(host), address)) return;
  if (!RunOne(std::make_unique<TftpTest>(host), address)) return;
  bUdpTest.store(false, std::memory_order_relaxed);
  // A stopped run returns before this point, so neither TftpStarted nor the EndOfTest below is
  // emitted for it.
  emit TftpStarted(tag);
  if (!RunOne(std::make_unique<TftpBlockSizeTest>(host), address)) return;
  emit EndOfTest(tag);
}

void ConnectTestThread::Notify(const int& code, const std::string& a, const std::string& b,
                               const std::string& c) {
  const int tag = runTag_.load(std::memory_order_relaxed);
  if (code == EV_PORT_RESULT) {
    emit PortResultReady(Text(a), Text(b), Text(c), bUdpTest.load(std::memory_order_relaxed),
                         tag);
  } else if (code == EV_END_TEST) {
    emit EndOfTest(tag);
  } else if (code >= EV_BLKSZ_CELL && code < EV_BLKSZ_CELL + TftpBlockSizeTest::kColumnCount) {
    // The column is the offset from EV_BLKSZ_CELL, so EV_BLKSZ_CELL + 2 gives column 2. b is
    // parsed as the row index, 0 when it is not a number, and a is the cell text.
    emit BlockSizeReady(code - EV_BLKSZ_CELL, DecimalOf(b), Text(a), tag);
  } else if (code == EV_PROGRESS) {
    emit Waiting(tag);
  }
}
