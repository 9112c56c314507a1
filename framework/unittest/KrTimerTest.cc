/*
 * Tests of KrTimer and KrTimerManager that drive real service threads and check timer states,
 * callbacks, manager start, stop and pause, time-out limits, thread naming and the statistics
 * dump. Recorder is the callback: each expiry is logged under one mutex and signalled on a
 * condition variable, so tests block until a count is reached rather than sleeping. A
 * test-supplied action runs inside the expiry but after the lock is dropped, which lets a test
 * re-arm, start other timers or delete the timer from its own callback. The fixture's manager is a
 * member, so it is built before and destroyed after every timer a test body declares.
 */
#include "framework/KrTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/KROSA.h"
#include "framework/KrThread.h"
#include "framework/KrTimerManager.h"
#include "ThreadFixture.h"

namespace krlib {
namespace {

using std::chrono::milliseconds;

// Upper bound for every wait on a callback; reached only when a test fails.
constexpr auto kLongWait = milliseconds(10000);
// Same bound in milliseconds, for the Latch waits that take an int32_t.
constexpr auto kLongWaitMs = static_cast<int32_t>(kLongWait.count());

// Records what a timer reports; an optional action runs inside each expiry.
class Recorder : public IKrTimerCallback {
 public:
  void OnTimerExpired(KrTimer* timer) override {
    // Copied under the lock and called after it is released, so an action that stops or deletes
    // the timer can reach OnTimerStopped, which takes the same non-recursive mutex, without
    // deadlocking.
    std::function<void(KrTimer*, int)> action;
    int n;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // n is the 1-based number of this expiry; actions use it to stop re-arming, e.g. n < 3 gives
      // three expiries in all.
      n = ++expired_;
      statesInCallback_.push_back(timer->GetState());
      firedAt_.push_back(KROSA::TimeGetMs());
      firedTimers_.push_back(timer);
      std::string name;
      // CurrentName fails off framework threads; the last good name is then kept.
      if (KrSucceeded(KrThread::CurrentName(&name))) threadName_ = name;
      KrThread::CurrentPriority(&threadPriority_);
      action = action_;
    }
    // Notified after unlocking so woken waiters can take the mutex at once.
    cv_.notify_all();
    if (action) action(timer, n);
  }
  void OnTimerStopped(int32_t byUser) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_.push_back(byUser);
    }
    cv_.notify_all();
  }

  void SetAction(std::function<void(KrTimer*, int)> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    action_ = std::move(action);
  }
  bool WaitExpired(int n, milliseconds timeout = kLongWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against spurious wake-ups; false means fewer than n expiries within the
    // time-out.
    return cv_.wait_for(lock, timeout, [&] { return expired_ >= n; });
  }
  int Expired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
  }
  std::vector<int32_t> Stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }
  std::vector<int32_t> StatesInCallback() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statesInCallback_;
  }
  std::vector<uint64_t> FiredAt() {
    std::lock_guard<std::mutex> lock(mutex_);
    return firedAt_;
  }
  std::vector<KrTimer*> FiredTimers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return firedTimers_;
  }
  std::string ThreadName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadName_;
  }
  uint16_t ThreadPriority() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadPriority_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int expired_ = 0;
  std::vector<int32_t> stopped_;
  std::vector<int32_t> statesInCallback_;
  std::vector<uint64_t> firedAt_;
  std::vector<KrTimer*> firedTimers_;
  std::string threadName_;
  uint16_t threadPriority_ = 0;
  std::function<void(KrTimer*, int)> action_;
};

class TimerTest : public ::testing::Test {
 protected:
  // Defaults are one service thread, priority 128 and 0xFFFFFFFF as the maximum wait, which the
  // limit cases treat as the longest allowed wait.
  void StartManager(int32_t threads = 1, uint32_t maximumWait = 0xFFFFFFFFu) {
    ASSERT_EQ(GS_OK, manager_.Start("TimerTest", threads, 128, 0, maximumWait));
  }
  // Declared first: timers that use it are destroyed before it.
  KrTimerManager manager_;
};

TEST_F(TimerTest, FiresOnceNoEarlierThanItsTimeOutAndEndsExpired) {
  StartManager();
  Recorder rec;
  KrTimer timer(&rec, &manager_);
  EXPECT_EQ(KrTimer::kIdle, timer.GetState());
  const uint64_t startedAt = KROSA::TimeGetMs();
  ASSERT_EQ(GS_OK, timer.Start(50));
  EXPECT_EQ(KrTimer::kStarted, timer.GetState());
  ASSERT_TRUE(rec.WaitExpired(1));
  // Times come from the same KROSA clock, so the difference is never below the 50 ms asked for.
  EXPECT_GE(rec.FiredAt()[0] - startedAt, 50u);
  EXPECT_EQ(std::vector<int32_t>{KrTimer::kExpired}, rec.StatesInCallback());
  EXPECT_EQ(KrTimer::kExpired, timer.GetState());
  // An expired timer has nothing to stop, and no stop callback is made.
  EXPECT_EQ(GE_RESOURCE_ALREADY_RELEASED, timer.Stop());
  EXPECT_TRUE(rec.Stopped().empty());
  EXPECT_EQ(1, rec.Expired());
}

TEST_F(TimerTest, ReArmedFromItsCallbackFiresAgainAndReleasesItsLock) {
  StartManager();
  Recorder rec;
  KrTimer timer(&rec, &manager_);
  // Re-arms on expiries 1 and 2 only, so the manager counts three starts and three expiries.
  rec.SetAction([](KrTimer* t, int n) {
    if (n < 3) {
      EXPECT_EQ(GS_OK, t->Start(5));
    }
  });
  ASSERT_EQ(GS_OK, timer.Start(5));
  ASSERT_TRUE(rec.WaitExpired(3));
  // The destructor (after the test) needs the lock the loop released.
  EXPECT_EQ(KrTimer::kExpired, timer.GetState());
  const KrTimerStats stats = manager_.GetStats();
  EXPECT_EQ(3u, stats.started);
  EXPECT_EQ(3u, stats.expired);
}

TEST_F(TimerTest, StopOfAWaitingTimerCallsBackAndLeavesItStopped) {
  StartManager();
  Recorder rec;
  KrTimer timer(&rec, &manager_);
  ASSERT_EQ(GS_OK, timer.Start(60000));
  EXPECT_EQ(GS_OK, timer.Stop());
  EXPECT_EQ(KrTimer::kStopped, timer.GetState());
  // A user's Stop reports byUser as 1.
  EXPECT_EQ(std::vector<int32_t>{1}, rec.Stopped());
  EXPECT_EQ(GE_RESOURCE_ALREADY_RELEASED, timer.Stop());
  // A stopped timer can be started again.
  ASSERT_EQ(GS_OK, timer.Start(1));
  EXPECT_TRUE(rec.WaitExpired(1));
}

TEST_F(TimerTest, DeletingAWaitingTimerCallsBackWithByUser) {
  StartManager();
  Recorder rec;
  {
    KrTimer timer(&rec, &manager_);
    ASSERT_EQ(GS_OK, timer.Start(60000));
  }
  EXPECT_EQ(std::vector<int32_t>{1}, rec.Stopped());
  EXPECT_EQ(0, rec.Expired());
}

TEST_F(TimerTest, ManagerStopCancelsWaitingTimersForGood) {
  StartManager();
  Recorder rec;
  KrTimer a(&rec, &manager_);
  KrTimer b(&rec, &manager_);
  ASSERT_EQ(GS_OK, a.Start(60000));
  ASSERT_EQ(GS_OK, b.Start(60000));
  EXPECT_EQ(GS_OK, manager_.Stop(5000));
  // The manager's stop reports byUser as 0 for each waiting timer, and cancelled timers refuse
  // both Start and Stop.
  EXPECT_EQ((std::vector<int32_t>{0, 0}), rec.Stopped());
  EXPECT_EQ(KrTimer::kCancelled, a.GetState());
  EXPECT_EQ(KrTimer::kCancelled, b.GetState());
  EXPECT_EQ(GE_FAIL, a.Start(10));
  EXPECT_EQ(GE_FAIL, b.Start(10));
  EXPECT_EQ(GE_FAIL, a.Stop());
}

TEST_F(TimerTest, TimeOutsBeyondTheMaximumWaitAreRefused) {
  struct Case {
    uint32_t maximumWait;
    uint32_t timeout;
    KrStatus expected;
  };
  // 2147483648 is refused even with the largest maximum, so a time-out must also fit a signed
  // 32-bit value.
  const Case cases[] = {
      {2147483647u, 2147483648u, GE_INVALIDARG},
      {2147483647u, 2147483647u, GS_OK},
      {0xFFFFFFFFu, 2147483648u, GE_INVALIDARG},  // -1 means the longest wait
      {100u, 101u, GE_INVALIDARG},
      {100u, 100u, GS_OK},
  };
  for (const Case& c : cases) {
    // A fresh manager per case; timer and rec are declared after it and so are destroyed first.
    KrTimerManager manager;
    ASSERT_EQ(GS_OK, manager.Start("MaxWait", 1, 128, 0, c.maximumWait));
    Recorder rec;
    KrTimer timer(&rec, &manager);
    EXPECT_EQ(c.expected, timer.Start(c.timeout)) << c.maximumWait << " " << c.timeout;
  }
}

TEST_F(TimerTest, ManagerStartAndStopTwiceAndRestart) {
  StartManager();
  // A running manager refuses a second Start but can be started again once stopped.
  EXPECT_EQ(GE_RESOURCE_ALREADY_REGISTERED, manager_.Start("again", 1, 128, 0, 1000));
  EXPECT_EQ(GS_OK, manager_.Stop(5000));
  EXPECT_EQ(GE_RESOURCE_ALREADY_RELEASED, manager_.Stop(5000));
  Recorder rec;
  KrTimer timer(&rec, &manager_);
  // A timer bound to a stopped manager cannot start.
  EXPECT_EQ(GE_FAIL, timer.Start(1));
  ASSERT_EQ(GS_OK, manager_.Start("restarted", 2, 128, 0, 0xFFFFFFFFu));
  ASSERT_EQ(GS_OK, timer.Start(1));
  EXPECT_TRUE(rec.WaitExpired(1));
}

TEST_F(TimerTest, ManagerNameKeepsItsFirst24Characters) {
  // Thirty characters given, twenty-four kept.
  ASSERT_EQ(GS_OK, manager_.Start("abcdefghijklmnopqrstuvwxyz1234", 1, 128, 0, 1000));
  EXPECT_STREQ("abcdefghijklmnopqrstuvwx", manager_.GetStats().name);
  EXPECT_EQ(1, manager_.GetStats().threads);
}

TEST_F(TimerTest, ManagerNeedsAServiceThread) {
  // Zero service threads is refused.
  EXPECT_EQ(GE_INVALIDARG, manager_.Start("none", 0, 128, 0, 1000));
}

// The callback re-arms its timer while the deletion waits for it: the
// deletion must take the timer out of its manager's set again, or the
// manager keeps a pointer to a deleted timer.
TEST_F(TimerTest, DeletionWaitsForACallbackRunningOnAnotherThread) {
  StartManager();
  Recorder rec;
  krtest::Latch deleting;
  std::atomic<bool> callbackDone{false};
  auto* timer = new KrTimer(&rec, &manager_);
  rec.SetAction([&](KrTimer* t, int) {
    // Holds the callback on the service thread until the deleter thread has begun, so the deletion
    // overlaps the running callback.
    deleting.WaitFor(kLongWaitMs);
    // Time for the deleter to find the timer firing and wait for its lock.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(GS_OK, t->Start(60000));
    callbackDone = true;
  });
  ASSERT_EQ(GS_OK, timer->Start(1));
  ASSERT_TRUE(rec.WaitExpired(1));
  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    deleting.CountDown();
    delete timer;
    deleted = true;
    // Checked inside the deleter: delete may return only after the callback has finished.
    EXPECT_TRUE(callbackDone.load());
  });
  deleter.join();
  EXPECT_TRUE(deleted.load());
  // Exactly one stop callback, with byUser 1, from deleting the re-armed timer.
  EXPECT_EQ(std::vector<int32_t>{1}, rec.Stopped()) << "the re-armed timer was taken out";
  // Stopping the manager would cancel a timer still in its set.
  EXPECT_EQ(GS_OK, manager_.Stop(5000));
  // The count is unchanged after the manager stops, so no cancellation was reported for the
  // deleted timer.
  EXPECT_EQ(std::vector<int32_t>{1}, rec.Stopped());
}

TEST_F(TimerTest, DeletionFromItsOwnCallbackLeavesTheLoopAlone) {
  StartManager();
  Recorder rec;
  krtest::Latch deleted;
  auto* timer = new KrTimer(&rec, &manager_);
  rec.SetAction([&](KrTimer* t, int) {
    // The service loop must not touch the timer after this returns; the next timer firing on the
    // same manager shows the loop went on.
    delete t;
    deleted.CountDown();
  });
  ASSERT_EQ(GS_OK, timer->Start(1));
  ASSERT_TRUE(deleted.WaitFor(kLongWaitMs));
  // The service thread goes on serving other timers.
  Recorder other;
  KrTimer next(&other, &manager_);
  ASSERT_EQ(GS_OK, next.Start(1));
  EXPECT_TRUE(other.WaitExpired(1));
}

TEST_F(TimerTest, PrivateManagerRunsOnAThreadNamedAfterTheTimer) {
  Recorder rec;
  // Without a manager the timer gets a private one, whose thread name and priority are checked
  // below.
  KrTimer timer(&rec);
  ASSERT_EQ(GS_OK, timer.Start(1));
  ASSERT_TRUE(rec.WaitExpired(1));
  // "HvTM", the timer's address as %p prints it, then the pool's "T" and
  // thread number.
  char prefix[64];
  // The %p text is implementation-defined, so the prefix is built with the same format rather than
  // written out.
  std::snprintf(prefix, sizeof prefix, "HvTM%pT", static_cast<void*>(&timer));
  const std::string name = rec.ThreadName();
  ASSERT_EQ(0u, name.rfind(prefix, 0)) << name;
  ASSERT_GT(name.size(), std::strlen(prefix)) << name;
  EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789", std::strlen(prefix))) << name;
  EXPECT_EQ(128, rec.ThreadPriority());
}

TEST_F(TimerTest, PauseDelaysWaitingTimersByThePause) {
  StartManager();
  Recorder rec;
  KrTimer timer(&rec, &manager_);
  const uint64_t startedAt = KROSA::TimeGetMs();
  ASSERT_EQ(GS_OK, timer.Start(100));
  ASSERT_EQ(GS_OK, manager_.Pause());
  EXPECT_EQ(KrTimerManager::kPaused, manager_.GetManagerState());
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(0, rec.Expired());
  const uint64_t resumedAt = KROSA::TimeGetMs();
  ASSERT_EQ(GS_OK, manager_.Resume());
  ASSERT_TRUE(rec.WaitExpired(1));
  // Due 100 ms after the start, plus the time it was paused.
  EXPECT_GE(rec.FiredAt()[0], startedAt + 100 + (resumedAt - startedAt) - 20);
  const KrTimerStats stats = manager_.GetStats();
  EXPECT_EQ(1u, stats.paused);
  EXPECT_EQ(1u, stats.resumed);
}

TEST_F(TimerTest, ATimerPushedBeyondTheMaximumWaitStillFires) {
  // A timer started while the manager is paused is moved later by the whole
  // pause on resumption, further ahead than the manager's maximum wait.
  StartManager(1, 100);
  Recorder rec;
  KrTimer timer(&rec, &manager_);
  ASSERT_EQ(GS_OK, manager_.Pause());
  std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(GS_OK, timer.Start(100));
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_EQ(GS_OK, manager_.Resume());
  EXPECT_TRUE(rec.WaitExpired(1));
}

TEST_F(TimerTest, CallbackReArmingItselfWhileAnotherServiceThreadLeadsDoesNotDeadlock) {
  // With two service threads, the leader finds the re-armed timer due while
  // its callback still runs on the other thread and then takes the
  // manager's lock again.
  StartManager(2);
  Recorder rec;
  Recorder otherRec;
  KrTimer other(&otherRec, &manager_);
  KrTimer timer(&rec, &manager_);
  constexpr int kRounds = 20;
  rec.SetAction([&](KrTimer* t, int n) {
    if (n >= kRounds) return;
    // Start(0) makes the timer due at once, so the other service thread may find it due while this
    // callback still runs.
    EXPECT_EQ(GS_OK, t->Start(0));
    std::this_thread::sleep_for(milliseconds(2));
    // Starting a second timer takes the manager's lock from inside the callback, the step that
    // would deadlock if the leader held it.
    EXPECT_EQ(GS_OK, other.Start(60000));
  });
  ASSERT_EQ(GS_OK, timer.Start(0));
  ASSERT_TRUE(rec.WaitExpired(kRounds)) << "service threads deadlocked";
  // One callback at a time per timer, even with two service threads.
  EXPECT_EQ(kRounds, rec.Expired());
}

TEST_F(TimerTest, DueTimersFireInExpiryOrder) {
  StartManager();
  Recorder rec;
  KrTimer late(&rec, &manager_);
  KrTimer early(&rec, &manager_);
  // Both start while paused, late first, so firing order depends on expiry and not on start order.
  ASSERT_EQ(GS_OK, manager_.Pause());
  ASSERT_EQ(GS_OK, late.Start(40));
  ASSERT_EQ(GS_OK, early.Start(20));
  ASSERT_EQ(GS_OK, manager_.Resume());
  ASSERT_TRUE(rec.WaitExpired(2));
  EXPECT_EQ((std::vector<KrTimer*>{&early, &late}), rec.FiredTimers());
}

TEST(TimerStats, DumpOfAnUnknownManagerReportsOnStandardError) {
  KrTimerManager manager;
  int notAManager = 0;
  // An int's address posing as a manager; the dump's message names it as not existing and prints
  // its address.
  auto* bogus = reinterpret_cast<KrTimerManager*>(&notAManager);
  ::testing::internal::CaptureStderr();
  KrTimerDumpStats(bogus);
  const std::string err = ::testing::internal::GetCapturedStderr();
  char expected[80];
  std::snprintf(expected, sizeof expected, "Error: Referenced time manager %p does not exist\n",
                static_cast<void*>(bogus));
  EXPECT_EQ(expected, err);
}

TEST(TimerStats, DumpAndResetOfARegisteredManager) {
  KrTimerManager manager;
  ASSERT_EQ(GS_OK, manager.Start("Stats", 1, 128, 0, 1000));
  Recorder rec;
  KrTimer timer(&rec, &manager);
  ASSERT_EQ(GS_OK, timer.Start(1));
  ASSERT_TRUE(rec.WaitExpired(1));
  ::testing::internal::CaptureStdout();
  KrTimerDumpStats(&manager);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The dump's text is matched verbatim, wording and spacing included.
  EXPECT_EQ(
      "\nKrTimerStats:\nManager Namer: Stats\nNumber of service threads: 1\n"
      "Current state: RUNNING \nNumber of Timers started: 1.\n"
      "Number of Timers expired: 1.\nNumber of Times paused: 0.\n"
      "Number of Timers resumed: 0\nNumber of Timers cancelled: 0\n",
      out);
  KrTimerResetStats(&manager);
  const KrTimerStats stats = manager.GetStats();
  // Reset zeroes all five counters.
  EXPECT_EQ(0u, stats.started + stats.expired + stats.paused + stats.resumed + stats.cancelled);
}

}  // namespace
}  // namespace krlib
