/*
 * Checks the select-based socket set through its interface, and through its implementation's
 * accessors by way of a downcast. Each test makes a set with NewSet, registers loopback UDP or TCP
 * handles in the read, write or except lists, then calls WaitForEvents or GetEvents and reads the
 * results. IsSetIn answers whether a handle is registered. IsSet answers from the last wait's
 * results only, so readiness appears after a wait and stays until the next one. Connect results
 * are read with IsConnectEvent after SetConnectEvent has placed a handle in the write and except
 * lists. Some tests switch on tracing and compare the captured stdout text exactly.
 */
#include "net/WySocketSelectSetImpl.h"

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/KROSA.h"
#include "net/WsaError.h"
#include "net/WySocket.h"
#include "LoopbackSockets.h"

namespace {

using nettest::BindLoopback;
using nettest::Bound;
using nettest::TcpRecord;
using nettest::UdpRecord;

// The sender is a function-local static, created on the first call and reused by every later call,
// so every datagram in this file comes from one UDP socket. The ASSERT returns only from this
// helper, not from the calling test.
void SendOne(const SockAddr& to) {
  static WySocketRefPtr sender;
  if (!sender) CreateSocket(sender, UdpRecord());
  uint8_t byte = 1;
  uint32_t length = 1;
  ASSERT_EQ(0u, sender->SendTo(&byte, length, to, 0));
}

// Kind 0 is the default. Every set in this file is made with the other argument fixed at 2.
IWySocketSetPtr NewSet(int kind = 0) {
  IWySocketSetPtr set;
  CreateSocketSelectSet(set, 2, kind);
  return set;
}

// Reaches accessors that only the implementation offers. The tests rely on CreateSocketSelectSet
// making a WySocketSelectSetImpl.
WySocketSelectSetImpl& Impl(const IWySocketSetPtr& set) {
  return *dynamic_cast<WySocketSelectSetImpl*>(set.Get());
}

TEST(WySocketSelectSetTest, ListRules) {
  IWySocketSetPtr set = NewSet(1);
  WySocketSelectSetImpl& impl = Impl(set);
  EXPECT_EQ(1, impl.Kind());
  EXPECT_EQ(0u, impl.MaxFd());

  set->AddFd(7, kWySetRead);
  set->AddFd(7, kWySetRead);
  set->AddFd(5, kWySetRead);
  EXPECT_TRUE(set->IsSetIn(7, kWySetRead));
  EXPECT_FALSE(set->IsSetIn(7, kWySetWrite));
  set->RemoveFd(7, kWySetRead);
  EXPECT_FALSE(set->IsSetIn(7, kWySetRead)) << "added twice, kept once";
  EXPECT_TRUE(set->IsSetIn(5, kWySetRead));

  // Removing a handle that was never added still counts toward MaxFd: 40 is above 7 and 5, so
  // MaxFd becomes 40.
  set->RemoveFd(40, kWySetRead);
  EXPECT_EQ(40u, impl.MaxFd()) << "a removal raises the highest handle too";
  EXPECT_TRUE(set->IsSetIn(5, kWySetRead));
  // MaxFd is unsigned. A -1 given to either call is ignored rather than read as a huge value, so
  // MaxFd stays at 40.
  set->SetMaxFd(-1);
  set->AddFd(-1, kWySetRead);
  EXPECT_EQ(40u, impl.MaxFd()) << "negative handles are not handles";

  // SetConnectEvent registers the handle in both the write and except lists, and ClearConnectEvent
  // takes it out of both.
  set->SetConnectEvent(9);
  EXPECT_TRUE(set->IsSetIn(9, kWySetWrite));
  EXPECT_TRUE(set->IsSetIn(9, kWySetExcept));
  set->ClearConnectEvent(9);
  EXPECT_FALSE(set->IsSetIn(9, kWySetWrite));
  EXPECT_FALSE(set->IsSetIn(9, kWySetExcept));

  set->AddFd(50, kWySetWrite);
  set->AddFd(50, kWySetExcept);
  // RemoveFromAll empties every list of 50, but MaxFd keeps the 50 it reached. Only ClearAllSets
  // below brings MaxFd back to 0.
  set->RemoveFromAll(50);
  EXPECT_FALSE(set->IsSetIn(50, kWySetWrite));
  EXPECT_FALSE(set->IsSetIn(50, kWySetExcept));
  EXPECT_EQ(50u, impl.MaxFd());

  // ClearSet empties the read list only.
  set->ClearSet(kWySetRead);
  EXPECT_FALSE(set->IsSetIn(5, kWySetRead));
  set->ClearAllSets();
  EXPECT_EQ(0u, impl.MaxFd());

  // Capacity: 64 at first, 64 more when a list fills.
  for (int32_t h = 100; h < 164; ++h) set->AddFd(h, kWySetRead);
  // The 64 handles 100 to 163 exactly fill the first block. The 65th handle, 164, makes the read
  // capacity grow to 128.
  EXPECT_EQ(64, impl.InputCapacity(kWySetRead));
  set->AddFd(164, kWySetRead);
  EXPECT_EQ(128, impl.InputCapacity(kWySetRead));
  set->ClearAllSets();
  EXPECT_EQ(128, impl.InputCapacity(kWySetRead)) << "capacity never shrinks";
  EXPECT_FALSE(set->IsSet(5, 3)) << "an unknown list holds nothing";
}

TEST(WySocketSelectSetTest, InstanceIdsAndClones) {
  IWySocketSetPtr a = NewSet(0);
  IWySocketSetPtr b = NewSet(0);
  // Each new set takes the next instance id, one above the set made just before it.
  EXPECT_EQ(Impl(a).InstanceId() + 1, Impl(b).InstanceId());

  Bound s = BindLoopback(UdpRecord());
  a->AddFd(s.socket->GetHandle(), kWySetRead);
  SendOne(s.address);
  ASSERT_EQ(1, a->WaitForEvents(2000, false));

  IWySocketSetPtr copy;
  a->Clone(copy);
  // The clone starts with one reference, the one held by copy.
  EXPECT_EQ(1, copy->RefCount());
  EXPECT_EQ(Impl(a).InstanceId(), Impl(copy).InstanceId());
  EXPECT_EQ(Impl(a).MaxFd(), Impl(copy).MaxFd());
  EXPECT_TRUE(copy->IsSet(s.socket->GetHandle(), kWySetRead));
  copy->RemoveFd(s.socket->GetHandle(), kWySetRead);
  EXPECT_TRUE(a->IsSetIn(s.socket->GetHandle(), kWySetRead)) << "the clone has lists of its own";
}

TEST(WySocketSelectSetTest, ReadinessShowsOnlyAfterTheNextWait) {
  IWySocketSetPtr set = NewSet();
  Bound first = BindLoopback(UdpRecord());
  Bound second = BindLoopback(UdpRecord());
  const int32_t h1 = first.socket->GetHandle();
  const int32_t h2 = second.socket->GetHandle();
  set->AddFd(h1, kWySetRead);
  // With nothing sent, a zero timeout returns at once with no handle ready.
  EXPECT_EQ(0, set->WaitForEvents(0, false));

  SendOne(first.address);
  EXPECT_FALSE(set->IsSet(h1, kWySetRead)) << "not before a wait";
  ASSERT_EQ(1, set->WaitForEvents(2000, false));
  EXPECT_TRUE(set->IsSet(h1, kWySetRead));

  SendOne(second.address);
  set->AddFd(h2, kWySetRead);
  EXPECT_FALSE(set->IsSet(h2, kWySetRead)) << "added after the wait";
  // The count is 2 because h1's datagram was never read and h1 stays ready. The -1 timeout sets no
  // limit, and the wait returns at once because both handles are already readable.
  ASSERT_EQ(2, set->WaitForEvents(-1, false));
  EXPECT_TRUE(set->IsSet(h2, kWySetRead));

  set->RemoveFd(h1, kWySetRead);
  EXPECT_TRUE(set->IsSet(h1, kWySetRead)) << "results stay until the next wait";
  // h2's datagram is still unread, so it alone is counted. h1 was removed, and its old result is
  // dropped by this wait.
  ASSERT_EQ(1, set->WaitForEvents(0, false));
  EXPECT_FALSE(set->IsSet(h1, kWySetRead));
}

TEST(WySocketSelectSetTest, SixtyFiveSocketsTakePart) {
  IWySocketSetPtr set = NewSet();
  std::vector<Bound> sockets;
  for (int i = 0; i < 65; ++i) {
    sockets.push_back(BindLoopback(UdpRecord()));
    set->AddFd(sockets.back().socket->GetHandle(), kWySetRead);
  }
  // 65 handles overflow the first 64-slot block, so the read capacity becomes 128.
  EXPECT_EQ(128, Impl(set).InputCapacity(kWySetRead));
  for (const Bound& b : sockets) SendOne(b.address);
  int32_t ready = 0;
  // Loopback delivery can lag behind the sends, so the wait is repeated up to 50 times until all
  // 65 datagrams show.
  for (int i = 0; i < 50 && ready < 65; ++i) ready = set->WaitForEvents(1000, false);
  EXPECT_EQ(65, ready);
  for (const Bound& b : sockets) EXPECT_TRUE(set->IsSet(b.socket->GetHandle(), kWySetRead));
}

TEST(WySocketSelectSetTest, HighDescriptorNumbers) {
  constexpr int kHigh = 1500;
  rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  // The soft descriptor limit must exceed 1501 for dup2 to reach 1500 and 1501. It is raised to
  // kHigh + 64, capped at the hard limit, and the test is skipped when that is not enough or
  // setrlimit fails.
  if (limit.rlim_cur <= kHigh + 1) {
    rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, kHigh + 64);
    if (raised.rlim_cur <= kHigh + 1 || setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      GTEST_SKIP() << "cannot open descriptor " << kHigh;
    }
  }
  Bound ready = BindLoopback(UdpRecord());
  Bound idle = BindLoopback(UdpRecord());
  // The copy at kHigh refers to the same socket as ready, so the datagram sent to ready.address
  // shows on kHigh.
  ASSERT_EQ(kHigh, dup2(ready.socket->GetHandle(), kHigh));
  ASSERT_EQ(kHigh + 1, dup2(idle.socket->GetHandle(), kHigh + 1));
  WySocketRefPtr high;
  int32_t h = kHigh;
  // AdoptSocket takes ownership, so both copies close when the holders go out of scope.
  AdoptSocket(high, h);
  WySocketRefPtr highIdle;
  h = kHigh + 1;
  AdoptSocket(highIdle, h);

  IWySocketSetPtr set = NewSet();
  set->AddFd(kHigh, kWySetRead);
  set->AddFd(kHigh + 1, kWySetRead);
  EXPECT_EQ(0, set->WaitForEvents(0, false));
  SendOne(ready.address);
  ASSERT_EQ(1, set->WaitForEvents(2000, false));
  EXPECT_TRUE(set->IsSet(kHigh, kWySetRead));
  EXPECT_FALSE(set->IsSet(kHigh + 1, kWySetRead));
  // The highest handle added, 1501, becomes MaxFd.
  EXPECT_EQ(static_cast<uint32_t>(kHigh + 1), Impl(set).MaxFd());
}

// Waits in steps until the connect of `handle` has ended; false when it is
// still pending after the last step.
bool WaitConnectEnded(const IWySocketSetPtr& set, int32_t handle, bool& succeeded) {
  // Up to 20 waits of 250 ms, about 5 s in all. IsConnectEvent reads only the latest wait's
  // results, so each try waits first.
  for (int i = 0; i < 20; ++i) {
    set->WaitForEvents(250, false);
    if (set->IsConnectEvent(handle, succeeded)) return true;
  }
  return false;
}

TEST(WySocketSelectSetTest, ConnectEvents) {
  IWySocketSetPtr set = NewSet();

  // Refused: a port bound but not listening.
  Bound closed = BindLoopback(TcpRecord());
  WySocketRefPtr refused;
  CreateSocket(refused, TcpRecord());
  refused->SetBlocking(false);
  // The port is bound but not listening, so this nonblocking connect ends in failure.
  refused->Connect(closed.address);
  set->SetConnectEvent(refused->GetHandle());
  bool succeeded = true;
  ASSERT_TRUE(WaitConnectEnded(set, refused->GetHandle(), succeeded));
  EXPECT_FALSE(succeeded);
  set->ClearConnectEvent(refused->GetHandle());

  // Accepted, then pending: a listener with backlog 0 takes one connection
  // and leaves the next one unanswered.
  Bound listener = BindLoopback(TcpRecord());
  ASSERT_EQ(0u, listener.socket->Listen(0));
  WySocketRefPtr accepted;
  CreateSocket(accepted, TcpRecord());
  accepted->SetBlocking(false);
  accepted->Connect(listener.address);
  set->SetConnectEvent(accepted->GetHandle());
  succeeded = false;
  ASSERT_TRUE(WaitConnectEnded(set, accepted->GetHandle(), succeeded));
  EXPECT_TRUE(succeeded);
  set->ClearConnectEvent(accepted->GetHandle());

  WySocketRefPtr pending;
  CreateSocket(pending, TcpRecord());
  pending->SetBlocking(false);
  // The listener's backlog is taken by the first connection, so this connect stays under way and
  // returns status 10035. After a 200 ms wait, IsConnectEvent reports no ending and still sets
  // succeeded to false.
  EXPECT_EQ(krlib::KrSocketStatus(10035), pending->Connect(listener.address));
  set->SetConnectEvent(pending->GetHandle());
  set->WaitForEvents(200, false);
  succeeded = true;
  EXPECT_FALSE(set->IsConnectEvent(pending->GetHandle(), succeeded));
  EXPECT_FALSE(succeeded);
}

// Waits in steps until the handle shows writable or exceptional.
bool WaitConnectReady(const IWySocketSetPtr& set, int32_t handle) {
  // Reads the raw result lists instead of calling IsConnectEvent, so the later traced calls are
  // the first to read the socket's pending error.
  for (int i = 0; i < 20; ++i) {
    set->WaitForEvents(250, false);
    if (set->IsSet(handle, kWySetWrite) || set->IsSet(handle, kWySetExcept)) return true;
  }
  return false;
}

// Here an unconnected socket is writable and a failed connect's error can be
// read only once; neither may read as a connection made.
TEST(WySocketSelectSetTest, ConnectEventsNeverMistakeAnUnconnectedSocketForSuccess) {
  IWySocketSetPtr set = NewSet();
  // Taken now because every trace line begins with this id.
  const int32_t id = Impl(set).InstanceId();

  WySocketRefPtr neverConnected;
  CreateSocket(neverConnected, TcpRecord());
  neverConnected->SetBlocking(false);
  const int32_t idle = neverConnected->GetHandle();
  // A fresh, unconnected TCP socket shows ready after a wait. IsConnectEvent counts that as an
  // ended connect but must report it as failed.
  set->SetConnectEvent(idle);
  ASSERT_TRUE(WaitConnectReady(set, idle));
  bool succeeded = true;
  EXPECT_TRUE(set->IsConnectEvent(idle, succeeded));
  EXPECT_FALSE(succeeded);
  set->ClearConnectEvent(idle);

  Bound closed = BindLoopback(TcpRecord());
  WySocketRefPtr refused;
  CreateSocket(refused, TcpRecord());
  refused->SetBlocking(false);
  refused->Connect(closed.address);
  const int32_t h = refused->GetHandle();
  set->SetConnectEvent(h);
  ASSERT_TRUE(WaitConnectReady(set, h));

  // s_connectTrace is static and shared by every set, so it is switched off right after the
  // capture.
  WySocketSelectSetImpl::s_connectTrace = true;
  testing::internal::CaptureStdout();
  bool first = true;
  bool second = true;
  // Both calls follow one wait. The first reads the pending error 10061, which also clears it, so
  // the second reads 0. Both must still report failure.
  const bool firstEnded = set->IsConnectEvent(h, first);
  const bool secondEnded = set->IsConnectEvent(h, second);
  const std::string out = testing::internal::GetCapturedStdout();
  WySocketSelectSetImpl::s_connectTrace = false;

  EXPECT_TRUE(firstEnded);
  EXPECT_FALSE(first);
  EXPECT_TRUE(secondEnded) << "asking again after the same wait gives the same answer";
  EXPECT_FALSE(second);
  // Each call prints a readiness line, then an error and result line. With id 3 and handle 8, the
  // first line reads "3:IsConnectEvent: hSocket=8 writeable=1 exceptable=0".
  const std::string prefix = std::to_string(id) + ":IsConnectEvent: hSocket=" + std::to_string(h);
  const std::string ready = prefix + " writeable=1 exceptable=0\n";
  EXPECT_EQ(ready + prefix + " sockerr=10061 bConnectSucceeded=0\n" + ready + prefix +
                " sockerr=0 bConnectSucceeded=0\n",
            out)
      << "the pending error reads as the refused-connection number";
}

TEST(WySocketSelectSetTest, GetEventsMergesKindsPerHandle) {
  IWySocketSetPtr set = NewSet();
  Bound a = BindLoopback(UdpRecord());
  Bound b = BindLoopback(UdpRecord());
  set->AddFd(a.socket->GetHandle(), kWySetRead);
  set->AddFd(a.socket->GetHandle(), kWySetWrite);
  set->AddFd(b.socket->GetHandle(), kWySetRead);
  SocketSetEvent* events = nullptr;
  // Nothing has been sent yet, so only a's write registration is ready, and it yields a single
  // event.
  ASSERT_EQ(1, set->GetEvents(&events, 0, false)) << "only a is writable";
  EXPECT_EQ(a.socket->GetHandle(), events[0].handle);
  EXPECT_EQ(SocketSetEvent::kWritable, events[0].flags);

  SendOne(a.address);
  SendOne(b.address);
  int32_t count = 0;
  for (int i = 0; i < 20 && count < 2; ++i) count = set->GetEvents(&events, 250, false);
  ASSERT_EQ(2, count);
  // The order of the events is not fixed, so each one is matched by handle. a's read and write
  // results merge into one event with both flags set.
  for (int i = 0; i < count; ++i) {
    if (events[i].handle == a.socket->GetHandle()) {
      EXPECT_EQ(SocketSetEvent::kReadable | SocketSetEvent::kWritable, events[i].flags);
    } else {
      EXPECT_EQ(b.socket->GetHandle(), events[i].handle);
      EXPECT_EQ(SocketSetEvent::kReadable, events[i].flags);
    }
  }
  set->ClearAllSets();
  // With no handle registered, GetEvents reports zero events.
  EXPECT_EQ(0, set->GetEvents(&events, 0, false));
}

TEST(WySocketSelectSetTest, ClosedHandleFailsTheWait) {
  IWySocketSetPtr set = NewSet();
  int32_t handle;
  {
    Bound gone = BindLoopback(UdpRecord());
    handle = gone.socket->GetHandle();
    set->AddFd(handle, kWySetRead);
  }
  // The handle closed at the end of the block above but is still registered. The wait fails with
  // -1 and last error 10038, and it clears the results, so IsSet answers false.
  EXPECT_EQ(-1, set->WaitForEvents(0, false));
  EXPECT_EQ(10038, wsa::LastError());
  EXPECT_FALSE(set->IsSet(handle, kWySetRead));
}

TEST(WySocketSelectSetTest, WaitTraceMarksEachHandleUpToTheHighestSeen) {
  IWySocketSetPtr set = NewSet();
  Bound ready = BindLoopback(UdpRecord());
  Bound idle = BindLoopback(UdpRecord());
  const int32_t hr = ready.socket->GetHandle();
  const int32_t hi = idle.socket->GetHandle();
  set->AddFd(hr, kWySetRead);
  set->AddFd(hi, kWySetRead);
  // Ignored as a negative, so MaxFd stays at the higher of the two handles.
  set->SetMaxFd(-1);
  SendOne(ready.address);
  ASSERT_TRUE(set->WaitForEvents(2000, false) > 0);

  // Runs a zero-timeout wait with tracing on and returns what it printed.
  auto traced = [&] {
    testing::internal::CaptureStdout();
    set->WaitForEvents(0, true);
    return testing::internal::GetCapturedStdout();
  };
  // Builds the expected trace: a header line with the wait result, the last error and MaxFd, then
  // one line per list with one mark for each handle number from 0 to last. The marks are "1," for
  // ready, "0," for registered but not ready, and "x," for not registered. With hr=4, hi=3 and
  // last=4, the read line is "x,x,x,0,1," and the other two lists hold only x marks.
  auto expected = [&](int32_t last) {
    std::string marks;
    std::string none;
    for (int32_t j = 0; j <= last; ++j) {
      marks += j == hr ? "1," : (j == hi ? "0," : "x,");
      none += "x,";
    }
    return std::to_string(Impl(set).InstanceId()) + ":WaitForEvents: select=1 errno=" +
           std::to_string(wsa::LastError()) + " m_dwMaxFd=" + std::to_string(Impl(set).MaxFd()) +
           "\nfd_out[0]= " + marks + "\nfd_out[1]= " + none + "\nfd_out[2]= " + none + "\n";
  };
  const int32_t highest = std::max(hr, hi);
  EXPECT_EQ(expected(highest), traced());

  // A handle named once (here a removal) raises the highest handle seen, and
  // the marks run up to it.
  set->RemoveFd(highest + 3, kWySetWrite);
  EXPECT_EQ(expected(highest + 3), traced());

  // A number no descriptor can have does not make the trace run for ever.
  rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  // Sets MaxFd to INT32_MAX. The size bound allows 3 lists of 2 characters per handle up to the
  // soft limit plus 16, and 128 more for the header. A limit of 1024 gives 3*(2048+16)+128 = 6320.
  set->SetMaxFd(INT32_MAX);
  const std::string out = traced();
  EXPECT_NE(std::string::npos, out.find(" m_dwMaxFd=2147483647\nfd_out[0]= "));
  if (limit.rlim_cur != RLIM_INFINITY) {
    EXPECT_LE(out.size(), 3 * (2 * static_cast<size_t>(limit.rlim_cur) + 16) + 128);
  }
}

// Atomic because the signal handler writes it while the test reads it.
std::atomic<int> g_signals{0};
void OnSignal(int) { g_signals.fetch_add(1); }

TEST(WySocketSelectSetTest, SignalDoesNotCutTheWaitShort) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &OnSignal;  // no SA_RESTART: the wait sees EINTR
  struct sigaction previous;
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

  IWySocketSetPtr set = NewSet();
  Bound idle = BindLoopback(UdpRecord());
  set->AddFd(idle.socket->GetHandle(), kWySetRead);

  // pthread_kill aims the signal at this thread, the one blocked in the wait, so the handler
  // interrupts that wait itself.
  const pthread_t waiter = pthread_self();
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread interrupter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // Keep interrupting until the wait is over (bounded).
    for (int i = 0; i < 200 && !finished; ++i) {
      pthread_kill(waiter, SIGUSR1);
      // wait_for releases the mutex while waiting, so the main thread can set finished. It also
      // spaces the signals at least 20 ms apart.
      done.wait_for(lock, std::chrono::milliseconds(20));
    }
  });

  g_signals = 0;
  constexpr int32_t kWaitMs = 300;
  const uint64_t start = KROSA::TimeGetMs();
  const int32_t n = set->WaitForEvents(kWaitMs, false);
  const uint64_t elapsed = KROSA::TimeGetMs() - start;
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  done.notify_all();
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(0, n) << "the wait ran out instead of failing";
  EXPECT_GT(g_signals.load(), 0);
  // The 5 ms margin allows for the granularity of the millisecond clock.
  EXPECT_GE(elapsed + 5, static_cast<uint64_t>(kWaitMs)) << "the wait was not cut short";
  // Signals come every 20 ms or later, so about 15 fall into the wait. A
  // wait that began its whole time again after each one would only end
  // once all 200 had come.
  EXPECT_LT(g_signals.load(), 100) << "the wait was not ended by its own time";
}

}  // namespace
