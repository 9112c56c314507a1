#include "framework/KrOsaConsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "framework/KrOsaThread.h"
#include "framework/KrStatus.h"

namespace {

using KROSA::ConsoleEvent;
using krlib::GE_INVALIDARG;
using krlib::GE_RESOURCE_ALREADY_REGISTERED;
using krlib::GS_OK;

constexpr auto kEventWait = std::chrono::seconds(10);

// What the console control thread handed over, and a gate that can hold the
// handler inside its call.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cond;
  std::deque<ConsoleEvent> events;  // guarded by mutex
  bool otherThread = true;          // guarded by mutex: every call came off the test's thread
  bool holdNext = false;            // guarded by mutex
  bool inside = false;              // guarded by mutex: a call waits at the gate
  pthread_t testThread = pthread_self();

  void Record(ConsoleEvent event) {
    std::unique_lock<std::mutex> lock(mutex);
    if (pthread_equal(pthread_self(), testThread)) otherThread = false;
    events.push_back(event);
    cond.notify_all();
    if (holdNext) {
      inside = true;
      cond.notify_all();
      cond.wait_for(lock, kEventWait, [this] { return !holdNext; });
      inside = false;
    }
  }
  bool Next(ConsoleEvent* event) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!cond.wait_for(lock, kEventWait, [this] { return !events.empty(); })) return false;
    *event = events.front();
    events.pop_front();
    return true;
  }
};

Recorder& TheRecorder() {
  static Recorder* recorder = new Recorder;  // the control thread outlives every test
  return *recorder;
}

void RecordEvent(ConsoleEvent event) { TheRecorder().Record(event); }

constexpr int kConsoleSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// The control thread is once per process; every test that needs it calls this
// first, on the test's main thread, before any thread of its own.
void StartOnce() {
  static const bool started = [] {
    TheRecorder();
    // The tests send all four, whatever the runner of the tests ignored.
    for (int signalNumber : kConsoleSignals) signal(signalNumber, SIG_DFL);
    EXPECT_EQ(GS_OK, KROSA::BlockConsoleSignals());
    EXPECT_EQ(GS_OK, KROSA::StartConsoleControl(&RecordEvent));
    return true;
  }();
  (void)started;
}

TEST(KrosaConsoleTest, EachConsoleSignalReachesTheHandlerAsItsEventOffTheCallersThread) {
  StartOnce();
  // Started after the block: inherits it, so no signal can land on it and end the process.
  std::atomic<bool> stop{false};
  std::thread bystander([&] {
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const struct {
    int signalNumber;
    ConsoleEvent event;
  } cases[] = {{SIGINT, ConsoleEvent::kInterrupt},
               {SIGQUIT, ConsoleEvent::kBreak},
               {SIGHUP, ConsoleEvent::kClose},
               {SIGTERM, ConsoleEvent::kShutdown}};
  for (const auto& c : cases) {
    ASSERT_EQ(0, kill(getpid(), c.signalNumber));
    ConsoleEvent got;
    ASSERT_TRUE(TheRecorder().Next(&got)) << "signal " << c.signalNumber;
    EXPECT_EQ(c.event, got) << "signal " << c.signalNumber;
  }
  stop.store(true);
  bystander.join();
  std::lock_guard<std::mutex> lock(TheRecorder().mutex);
  EXPECT_TRUE(TheRecorder().otherThread);
}

TEST(KrosaConsoleTest, AnEventThatComesWhileTheHandlerRunsWaitsForItToReturn) {
  StartOnce();
  Recorder& r = TheRecorder();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.holdNext = true;
  }
  ASSERT_EQ(0, kill(getpid(), SIGINT));
  {
    std::unique_lock<std::mutex> lock(r.mutex);
    ASSERT_TRUE(r.cond.wait_for(lock, kEventWait, [&] { return r.inside; }));
  }
  ASSERT_EQ(0, kill(getpid(), SIGTERM));
  // The handler is held: the second signal stays pending, nobody reports it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    EXPECT_EQ(1u, r.events.size());
    r.holdNext = false;
  }
  r.cond.notify_all();
  ConsoleEvent got;
  ASSERT_TRUE(r.Next(&got));
  EXPECT_EQ(ConsoleEvent::kInterrupt, got);
  ASSERT_TRUE(r.Next(&got));
  EXPECT_EQ(ConsoleEvent::kShutdown, got);
}

TEST(KrosaConsoleTest, StartsOncePerProcessAndNeedsAHandler) {
  EXPECT_EQ(GE_INVALIDARG, KROSA::StartConsoleControl(nullptr));
  StartOnce();
  EXPECT_EQ(GE_RESOURCE_ALREADY_REGISTERED, KROSA::StartConsoleControl(&RecordEvent));
}

TEST(KrosaConsoleTest, OnlyTheFourConsoleSignalsAreEvents) {
  ConsoleEvent event = ConsoleEvent::kLogoff;
  for (int other : {SIGUSR1, SIGPIPE, SIGALRM, 0}) {
    EXPECT_FALSE(KROSA::ConsoleEventOfSignal(other, &event)) << other;
  }
  EXPECT_EQ(ConsoleEvent::kLogoff, event);
}

// In the child of a death test, which is this program run again: what the
// event handed over becomes the exit code.
constexpr int kEventExitBase = 40;
void ExitWithTheEvent(ConsoleEvent event) {
  KROSA::ProcessQuickExit(kEventExitBase + static_cast<int>(event));
}

// A program started with a console signal ignored (nohup, a background job
// of a shell without job control) keeps it ignored: the signal is neither
// blocked nor taken, while another console signal is handled as ever.
TEST(KrosaConsoleTest, ASignalStartedIgnoredStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    int ignored;
    int sent;  // not ignored
    ConsoleEvent event;
  } cases[] = {{SIGHUP, SIGTERM, ConsoleEvent::kShutdown},
               {SIGINT, SIGHUP, ConsoleEvent::kClose},
               {SIGQUIT, SIGINT, ConsoleEvent::kInterrupt},
               {SIGTERM, SIGQUIT, ConsoleEvent::kBreak}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignored);
    EXPECT_EXIT(
        {
          // As the program would be started: nothing blocked, the one
          // signal ignored, every other console signal at its default.
          sigset_t none;
          sigemptyset(&none);
          pthread_sigmask(SIG_SETMASK, &none, nullptr);
          for (int signalNumber : kConsoleSignals) signal(signalNumber, SIG_DFL);
          signal(c.ignored, SIG_IGN);
          KROSA::BlockConsoleSignals();
          KROSA::StartConsoleControl(&ExitWithTheEvent);
          sigset_t blocked;
          pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
          if (sigismember(&blocked, c.ignored) == 1) KROSA::ProcessQuickExit(2);
          kill(getpid(), c.ignored);
          // Time for the control thread to take it, had it been waited for.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          kill(getpid(), c.sent);
          std::this_thread::sleep_for(kEventWait);
          KROSA::ProcessQuickExit(3);
        },
        ::testing::ExitedWithCode(kEventExitBase + static_cast<int>(c.event)), "");
  }
}

// A static object whose destructor would tell that the normal exit ran.
struct TellsOnDestruction {
  ~TellsOnDestruction() { std::fputs("static destructor ran\n", stderr); }
};

TEST(KrosaProcessTest, QuickExitEndsWithItsCodeWithoutAtExitHandlersOrDestructors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static TellsOnDestruction tells;
        (void)tells;
        std::atexit([] { std::fputs("at-exit handler ran\n", stderr); });
        std::thread busy([] {
          for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        busy.detach();
        KROSA::ProcessQuickExit(4);
      },
      ::testing::ExitedWithCode(4), ::testing::Not(::testing::HasSubstr("ran")));
}

}  // namespace
