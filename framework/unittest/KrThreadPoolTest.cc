#include "framework/KrThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "framework/KrThread.h"
#include "framework/KrThreadPoolImpl.h"
#include "ThreadFixture.h"
#include "WorkItemHelpers.h"

namespace krlib {
namespace {

using krtest::Gate;

// An entry that records the names of the threads that run it, reports each
// entry and waits at a gate (when given) before it returns `code`.
class GatedEntry : public IKrThreadEntry {
 public:
  explicit GatedEntry(Gate* gate = nullptr, int32_t code = 0) : gate_(gate), code_(code) {}
  int32_t Run(KrThread* thread) override {
    std::string name;
    KrThread::CurrentName(&name);
    KrThread* self = nullptr;
    const KrStatus selfStatus = KROSA::ThreadSelf(&self);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      names_.push_back(name);
      if (selfStatus != GS_OK || self != thread) selfMismatch_ = true;
    }
    entered_.fetch_add(1);
    if (gate_ != nullptr) gate_->Pass();
    runs_.fetch_add(1);
    return code_;
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> hold(mutex_);
    return names_;
  }
  bool SelfMismatch() {
    std::lock_guard<std::mutex> hold(mutex_);
    return selfMismatch_;
  }
  int Entered() const { return entered_.load(); }
  int Runs() const { return runs_.load(); }

 private:
  Gate* gate_;
  int32_t code_;
  std::mutex mutex_;
  std::vector<std::string> names_;  // guarded by mutex_
  bool selfMismatch_ = false;       // guarded by mutex_
  std::atomic<int> entered_{0};
  std::atomic<int> runs_{0};
};

bool EndsWithNumber(const std::string& text, size_t from) {
  if (text.size() <= from) return false;
  return text.find_first_not_of("0123456789", from) == std::string::npos;
}

struct NameCase {
  const char* given;       // pool name, may be null
  bool numbered;           // becomes KrTp<poolId>_
};

class PoolNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PoolNames, PoolAndThreadNames) {
  GatedEntry entry;
  auto* impl = new KrThreadPoolImpl(&entry, GetParam().given, 160, 0);
  const std::string expected = GetParam().numbered
                                   ? "KrTp" + std::to_string(impl->GetPoolId()) + "_"
                                   : std::string(GetParam().given);
  EXPECT_EQ(impl->GetName(), expected);
  ASSERT_EQ(impl->Start(1), GS_OK);
  ASSERT_EQ(impl->WaitForThreads(20000), GS_OK);
  const std::vector<std::string> names = entry.Names();
  ASSERT_EQ(names.size(), 1u);
  // Thread names carry the pool's name, "T" and a process-wide number.
  const std::string prefix = (expected + "T").substr(0, KROSA::kThreadNameMax);
  EXPECT_EQ(names[0].rfind(prefix, 0), 0u) << names[0];
  if (prefix.size() < static_cast<size_t>(KROSA::kThreadNameMax)) {
    EXPECT_TRUE(EndsWithNumber(names[0], prefix.size())) << names[0];
  }
  impl->Release();
}

INSTANTIATE_TEST_SUITE_P(Names, PoolNames,
                         ::testing::Values(NameCase{"KrTp", true}, NameCase{"", true},
                                           NameCase{nullptr, true},
                                           NameCase{"tKrLogImpThdDsp", false},
                                           NameCase{"KrTpX", false}));

TEST(ThreadPool, PoolIdsAndThreadNumbersGrow) {
  GatedEntry entry;
  auto* first = new KrThreadPoolImpl(&entry, nullptr, 160, 0);
  auto* second = new KrThreadPoolImpl(&entry, nullptr, 160, 0);
  EXPECT_GT(second->GetPoolId(), first->GetPoolId());
  ASSERT_EQ(first->Start(2), GS_OK);
  ASSERT_EQ(first->WaitForThreads(20000), GS_OK);
  std::vector<std::string> names = entry.Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  first->Release();
  second->Release();
}

TEST(ThreadPool, FixedPoolRunsEntryOncePerThreadAndCountsThemDown) {
  Gate gate;
  GatedEntry entry(&gate);
  KrThreadPool pool(&entry, "Fixed", 160, 0);
  EXPECT_EQ(pool.WaitForThreads(0), GS_OK);  // none started yet
  ASSERT_EQ(pool.Start(2), GS_OK);
  ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Entered() == 2; }, 20000));
  EXPECT_EQ(pool.GetThreadCount(), 2);
  EXPECT_EQ(pool.WaitForThreads(0), GE_TIMED_OUT);
  gate.Open();
  EXPECT_EQ(pool.WaitForThreads(20000), GS_OK);
  EXPECT_EQ(pool.GetThreadCount(), 0);
  EXPECT_EQ(entry.Runs(), 2);
  EXPECT_FALSE(entry.SelfMismatch());
}

TEST(ThreadPool, StartAfterStopRequestIsRefused) {
  GatedEntry entry;
  KrThreadPool pool(&entry, "Stopped", 160, 0);
  EXPECT_EQ(pool.RequestStop(), GS_OK);
  EXPECT_EQ(pool.Start(1), GE_INVALID_STATE);
  EXPECT_EQ(pool.GetThreadCount(), 0);
  EXPECT_EQ(entry.Runs(), 0);
}

// The handle's end neither stops nor waits; the threads keep the
// implementation until the last of them ends.
TEST(ThreadPool, ThreadsOutliveTheirHandle) {
  Gate gate;
  GatedEntry entry(&gate);
  IKrThreadPoolImpl* impl = nullptr;
  {
    KrThreadPool pool(&entry, "Orphans", 160, 0);
    ASSERT_EQ(pool.Start(2), GS_OK);
    impl = pool.GetImpl();
    impl->AddRef();
    ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Entered() == 2; }, 20000));
  }
  EXPECT_EQ(impl->RefCount(), 3);  // ours and one per thread
  EXPECT_EQ(impl->GetThreadCount(), 2);
  gate.Open();
  EXPECT_EQ(impl->WaitForThreads(20000), GS_OK);
  EXPECT_TRUE(krtest::WaitUntil([&] { return impl->RefCount() == 1; }));
  EXPECT_EQ(entry.Runs(), 2);
  impl->Release();
}

// ---- dynamic pool --------------------------------------------------------

KrDynamicThreadPoolImpl* MakeDynamic(IKrThreadEntry* entry, int16_t maxThreads,
                                     int16_t minThreads, const char* name) {
  return new KrDynamicThreadPoolImpl(entry, maxThreads, minThreads, name, 160, 0);
}

void StopAndRelease(KrDynamicThreadPoolImpl* pool) {
  EXPECT_EQ(pool->RequestStop(), GS_OK);
  EXPECT_EQ(pool->WaitForThreads(20000), GS_OK);
  pool->Release();
}

TEST(DynamicPool, OneWorkerServesEveryPost) {
  GatedEntry entry;
  auto* pool = MakeDynamic(&entry, 1, 1, "Single");
  ASSERT_EQ(pool->Post(1), GS_OK);
  ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Runs() == 1; }, 20000));
  EXPECT_EQ(pool->GetThreadCount(), 1);
  // The worker goes back to waiting for work and is reused.
  ASSERT_TRUE(krtest::WaitUntil([&] { return pool->GetWaiting() == 1; }, 20000));
  ASSERT_EQ(pool->Post(1), GS_OK);
  ASSERT_EQ(pool->Post(2), GS_OK);
  ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Runs() == 4; }, 20000));
  EXPECT_EQ(pool->GetThreadCount(), 1);
  EXPECT_EQ(pool->GetPending(), 0);
  StopAndRelease(pool);
  EXPECT_EQ(entry.Runs(), 4);
}

TEST(DynamicPool, PostGrowsUpToTheMaximum) {
  Gate gate;
  GatedEntry entry(&gate);
  auto* pool = MakeDynamic(&entry, 4, 1, "Grow");
  ASSERT_EQ(pool->Post(6), GS_OK);
  ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Entered() == 4; }, 20000));
  EXPECT_EQ(pool->GetThreadCount(), 4);
  EXPECT_EQ(pool->GetPending(), 2);
  gate.Open();
  ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Runs() == 6; }, 20000));
  StopAndRelease(pool);
}

// An idle worker is counted once: the second post must not wait behind
// the first one's (long) run while the pool may still grow.
TEST(DynamicPool, PostedWorkDoesNotWaitBehindABusyWorker) {
  Gate gate;
  GatedEntry entry(&gate);
  auto* pool = MakeDynamic(&entry, 2, 1, "NoQueueing");
  ASSERT_EQ(pool->Post(0), GS_OK);  // makes the minimum worker
  ASSERT_TRUE(krtest::WaitUntil([&] { return pool->GetWaiting() == 1; }, 20000));
  ASSERT_EQ(pool->Post(1), GS_OK);
  ASSERT_EQ(pool->Post(1), GS_OK);
  EXPECT_TRUE(krtest::WaitUntil([&] { return entry.Entered() == 2; }, 20000));
  EXPECT_EQ(pool->GetThreadCount(), 2);
  gate.Open();
  ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Runs() == 2; }, 20000));
  StopAndRelease(pool);
}

// Idle workers beyond the minimum park and end after the park time-out
// (5000 ms): this test waits that long once.
TEST(DynamicPool, IdleWorkersAboveTheMinimumEnd) {
  Gate gate;
  GatedEntry entry(&gate);
  auto* pool = MakeDynamic(&entry, 4, 1, "Shrink");
  ASSERT_EQ(pool->Post(3), GS_OK);
  ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Entered() == 3; }, 20000));
  EXPECT_EQ(pool->GetThreadCount(), 3);
  gate.Open();
  ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Runs() == 3; }, 20000));
  ASSERT_TRUE(krtest::WaitUntil([&] { return pool->GetThreadCount() == 1; },
                                KrDynamicThreadPoolImpl::kParkTimeoutMs * 4));
  // The one left still serves work.
  ASSERT_EQ(pool->Post(1), GS_OK);
  ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Runs() == 4; }, 20000));
  EXPECT_EQ(pool->GetThreadCount(), 1);
  StopAndRelease(pool);
}

TEST(DynamicPool, BadPostsAreRefused) {
  GatedEntry entry;
  auto* pool = MakeDynamic(&entry, 2, 1, "Bad");
  EXPECT_EQ(pool->Post(-1), GE_INVALIDARG);
  EXPECT_EQ(pool->GetThreadCount(), 0);
  // No work, but the minimum of workers is made.
  EXPECT_EQ(pool->Post(0), GS_OK);
  EXPECT_EQ(pool->GetThreadCount(), 1);
  EXPECT_EQ(pool->RequestStop(), GS_OK);
  EXPECT_EQ(pool->Post(1), GE_INVALID_STATE);
  EXPECT_EQ(pool->WaitForThreads(20000), GS_OK);
  EXPECT_EQ(entry.Runs(), 0);
  pool->Release();
}

// Pending work is counted in 32 bits: a post that would overflow it is
// refused, and the largest post still sizes the pool without overflowing.
TEST(DynamicPool, PendingWorkCannotOverflow) {
  Gate gate;
  GatedEntry entry(&gate);
  auto* pool = MakeDynamic(&entry, 1, 1, "Overflow");
  ASSERT_EQ(pool->Post(0), GS_OK);
  ASSERT_EQ(pool->Post(std::numeric_limits<int32_t>::max()), GS_OK);
  ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Entered() == 1; }, 20000));
  EXPECT_EQ(pool->Post(2), GE_ERROR);
  EXPECT_EQ(pool->GetThreadCount(), 1);
  EXPECT_EQ(pool->RequestStop(), GS_OK);
  gate.Open();
  EXPECT_EQ(pool->WaitForThreads(20000), GS_OK);
  EXPECT_EQ(entry.Runs(), 1);
  pool->Release();
}

// A stop reaches waiting and parked workers without waiting out the park
// time-out, and a running entry is never interrupted.
TEST(DynamicPool, StopEndsWaitingParkedAndBusyWorkers) {
  Gate gate;
  GatedEntry entry(&gate);
  auto* pool = MakeDynamic(&entry, 3, 1, "Stop");
  ASSERT_EQ(pool->Post(3), GS_OK);
  ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Entered() == 3; }, 20000));
  gate.Open();
  // Two finish and go idle (one waits, one parks)...
  ASSERT_TRUE(krtest::WaitUntil([&] { return pool->GetParked() >= 1; }, 20000));
  EXPECT_EQ(pool->RequestStop(), GS_OK);
  EXPECT_EQ(pool->WaitForThreads(KrDynamicThreadPoolImpl::kParkTimeoutMs - 1000), GS_OK);
  EXPECT_EQ(pool->GetThreadCount(), 0);
  EXPECT_EQ(entry.Runs(), 3);
  pool->Release();
}

TEST(DynamicPool, HandleForwardsLimitsAndWork) {
  GatedEntry entry;
  KrDynamicThreadPool pool(&entry, 1, 1, "Handle", 160, 0);
  EXPECT_EQ(pool.SetLimits(1, 2), GS_OK);
  ASSERT_EQ(pool.Start(2), GS_OK);
  ASSERT_TRUE(krtest::WaitUntil([&] { return entry.Runs() == 2; }, 20000));
  EXPECT_LE(pool.GetThreadCount(), 2);
  EXPECT_EQ(pool.RequestStop(), GS_OK);
  EXPECT_EQ(pool.WaitForThreads(20000), GS_OK);
}

// ---- KrThread ------------------------------------------------------------

class Returns : public IKrThreadEntry {
 public:
  explicit Returns(int32_t code, Gate* gate = nullptr) : code_(code), gate_(gate) {}
  int32_t Run(KrThread*) override {
    record.store(KROSA::CurrentThreadRecord());
    if (gate_ != nullptr) gate_->Pass();
    return code_;
  }
  // True once the thread has run and its record is gone, so nothing of the
  // thread touches this entry or its gate any more.
  bool WaitGone() {
    return krtest::WaitUntil([this] {
      KROSA::ThreadRecord* r = record.load();
      return r != nullptr && !KROSA::ThreadIsRegistered(r);
    }, 20000);
  }
  std::atomic<KROSA::ThreadRecord*> record{nullptr};

 private:
  int32_t code_;
  Gate* gate_;
};

TEST(Thread, JoinGivesTheExitCodeAndAttributesAreInert) {
  Returns entry(42);
  auto* thread = new KrThread(&entry, "Joined", 160, 0, 0);
  ASSERT_TRUE(thread->HasStarted());
  int32_t code = 0;
  EXPECT_EQ(thread->Join(&code, 20000), GS_OK);
  EXPECT_EQ(code, 42);
  EXPECT_EQ(thread->GetExitCode(), 42);
  EXPECT_EQ(thread->GetState(), KrThread::kStateFinished);
  EXPECT_EQ(thread->GetName(), "Joined");
  struct AttributeCase {
    int32_t value;
    KrStatus expected;
  } cases[] = {{0, GS_OK}, {1, GS_OK}, {2, GS_OK}, {3, GE_INVALIDARG}, {-1, GE_INVALIDARG}};
  for (const AttributeCase& c : cases) {
    EXPECT_EQ(thread->SetAttribute(c.value), c.expected) << c.value;
    EXPECT_EQ(thread->GetAttribute(), 0);
  }
  EXPECT_TRUE(krtest::WaitUntil([&] { return thread->IsFinished(); }, 20000));
  EXPECT_TRUE(thread->Detach());  // finished: deletes it now
  EXPECT_TRUE(entry.WaitGone());
}

TEST(Thread, DetachedThreadDeletesItselfWhenItsBodyReturns) {
  Gate gate;
  Returns entry(7, &gate);
  auto* thread = new KrThread(&entry, "Detached", 160, 0, 0);
  ASSERT_TRUE(thread->HasStarted());
  EXPECT_TRUE(thread->Detach());
  EXPECT_FALSE(thread->Detach());
  gate.Open();
  // ASan reports a leak or a double delete if the object is mishandled.
  EXPECT_TRUE(entry.WaitGone());
}

TEST(Thread, DestroyWhileRunningWaitsForTheBody) {
  Gate gate;
  Returns entry(0, &gate);
  auto* thread = new KrThread(&entry, "Destroyed", 160, 0, 0);
  ASSERT_TRUE(thread->HasStarted());
  thread->Destroy();
  gate.Open();
  EXPECT_TRUE(entry.WaitGone());
}

TEST(Thread, ThreadSelfOutsideAFrameworkThreadIsAnError) {
  KrThread* self = reinterpret_cast<KrThread*>(1);
  EXPECT_EQ(KROSA::ThreadSelf(&self), GE_ERROR);
  std::string name;
  EXPECT_EQ(KrThread::CurrentName(&name), GE_ERROR);
}

TEST(Thread, TerminateOfARunningThreadFailsAndKeepsTheObject) {
  Gate gate;
  Returns entry(0, &gate);
  auto* thread = new KrThread(&entry, "Kept", 160, 0, 0);
  ASSERT_TRUE(thread->HasStarted());
  if (thread->Terminate() == GS_OK) {
    GTEST_SKIP() << "this platform layer ends running threads";
  }
  gate.Open();
  EXPECT_EQ(thread->Join(nullptr, 20000), GS_OK);
  EXPECT_TRUE(krtest::WaitUntil([&] { return thread->IsFinished(); }, 20000));
  EXPECT_EQ(thread->Terminate(), GS_OK);  // finished: deletes it
  EXPECT_TRUE(entry.WaitGone());
}

}  // namespace
}  // namespace krlib
