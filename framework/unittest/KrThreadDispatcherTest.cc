/*
 * Exercises the activateable thread dispatcher through its lifecycle: Start with thread limits,
 * Schedule and Unschedule of reference-counted items, Stop with and without time to spare, and
 * destruction when the last reference goes, including from one of its own workers. Items come from
 * the shared helpers. A Journal is waited on for items entered, run and destroyed, and a Gate
 * holds an item inside its activation so the test can act while a worker is busy. The four
 * statistics counters are compared as one Counts value, and thread records show when a worker has
 * really ended.
 */
#include "framework/KrThreadDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "framework/KrOsaThread.h"
#include "framework/KrThread.h"
#include "ThreadFixture.h"
#include "WorkItemHelpers.h"

namespace krlib {
namespace {

using krtest::Gate;
using krtest::Journal;
using krtest::MakeItem;

// Adopt takes the reference new starts with, so the returned pointer is the only holder and the
// dispatcher goes when it does.
KrRefPtr<KrActivateableThreadDispatcher> MakeDispatcher() {
  return KrRefPtr<KrActivateableThreadDispatcher>::Adopt(new KrActivateableThreadDispatcher());
}

// The dispatcher's four statistics counters, compared as a whole so a failure prints all of them
// through operator<<.
struct Counts {
  uint32_t posted, executed, removeRequests, dropped;
  bool operator==(const Counts& o) const {
    return posted == o.posted && executed == o.executed &&
           removeRequests == o.removeRequests && dropped == o.dropped;
  }
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "{posted " << c.posted << ", executed " << c.executed << ", remove "
             << c.removeRequests << ", dropped " << c.dropped << "}";
}

// Loads each counter separately, so the four values are not one atomic snapshot.
Counts CountsOf(IKrActivateableThreadDispatcher* dispatcher) {
  const KrDispatcherStatistics* s = dispatcher->GetStatistics();
  return {s->posted.load(), s->executed.load(), s->removeRequests.load(), s->dropped.load()};
}

// Records the name and record of the thread that runs it.
class WhereItem : public KrRefCount, public IKrActivateable {
 public:
  // Runs on a dispatcher worker: records that thread's name and registry record, then releases the
  // latch the test waits on.
  KrStatus Activate() override {
    KrThread::CurrentName(&name);
    record = KROSA::CurrentThreadRecord();
    ran.CountDown();
    return GS_OK;
  }
  std::string name;
  KROSA::ThreadRecord* record = nullptr;
  krtest::Latch ran;
};

struct StartCase {
  uint32_t minThreads, maxThreads;
};

class DispatcherBadLimits : public ::testing::TestWithParam<StartCase> {};

// Each parameter pair has a zero limit or a minimum above the maximum. A refused Start must leave
// the dispatcher unstarted, which Schedule's GE_INVALID_STATE confirms.
TEST_P(DispatcherBadLimits, StartRefusesThem) {
  auto dispatcher = MakeDispatcher();
  Journal journal;
  EXPECT_EQ(dispatcher->Start(GetParam().minThreads, GetParam().maxThreads, 160, nullptr, 0),
            GE_INVALIDARG);
  // Still not started.
  EXPECT_EQ(dispatcher->Schedule(MakeItem(&journal, 0).Get()), GE_INVALID_STATE);
}

INSTANTIATE_TEST_SUITE_P(Limits, DispatcherBadLimits,
                         ::testing::Values(StartCase{0, 1}, StartCase{1, 0}, StartCase{2, 1},
                                           StartCase{0, 0}));

TEST(Dispatcher, DefaultNameAndSecondStart) {
  auto dispatcher = MakeDispatcher();
  // With a null name the workers get a default name, checked only by its "JoASTPT" prefix; a
  // second Start on a running dispatcher is refused.
  ASSERT_EQ(dispatcher->Start(1, 1, 160, nullptr, 0), GS_OK);
  EXPECT_EQ(dispatcher->Start(1, 1, 160, nullptr, 0), GE_INVALID_STATE);
  auto item = KrRefPtr<WhereItem>::Adopt(new WhereItem());
  ASSERT_EQ(dispatcher->Schedule(item.Get()), GS_OK);
  ASSERT_TRUE(item->ran.WaitFor(20000));
  EXPECT_EQ(item->name.rfind("JoASTPT", 0), 0u) << item->name;
  EXPECT_EQ(dispatcher->Stop(5000), GS_OK);
}

TEST(Dispatcher, NotStartedRefusesScheduleAndUnschedule) {
  auto dispatcher = MakeDispatcher();
  Journal journal;
  auto item = MakeItem(&journal, 1);
  EXPECT_EQ(dispatcher->Schedule(item.Get()), GE_INVALID_STATE);
  // Unschedule and SetThreadLimits answer GE_NOT_INITIALIZED where Schedule answers
  // GE_INVALID_STATE. The refused Unschedule is still counted as a remove request, and the refused
  // Schedule takes no reference on the item.
  EXPECT_EQ(dispatcher->Unschedule(item.Get()), GE_NOT_INITIALIZED);
  EXPECT_EQ(dispatcher->SetThreadLimits(1, 2), GE_NOT_INITIALIZED);
  EXPECT_EQ(item->RefCount(), 1);
  EXPECT_EQ(CountsOf(dispatcher.Get()), (Counts{0, 0, 1, 0}));
  EXPECT_EQ(dispatcher->Stop(1000), GS_OK);
}

TEST(Dispatcher, OneThreadRunsItemsOnceEachInScheduleOrder) {
  auto dispatcher = MakeDispatcher();
  ASSERT_EQ(dispatcher->Start(1, 1, 160, "OneThread", 0), GS_OK);
  Journal journal;
  // One item scheduled twice runs twice. A single thread keeps schedule order, and each entry's
  // reference is released after it runs.
  auto twice = MakeItem(&journal, 2);
  ASSERT_EQ(dispatcher->Schedule(MakeItem(&journal, 1).Get()), GS_OK);
  ASSERT_EQ(dispatcher->Schedule(twice.Get()), GS_OK);
  ASSERT_EQ(dispatcher->Schedule(MakeItem(&journal, 3).Get()), GS_OK);
  ASSERT_EQ(dispatcher->Schedule(twice.Get()), GS_OK);
  ASSERT_TRUE(journal.WaitRan(4));
  EXPECT_EQ(journal.Ran(), (std::vector<int>{1, 2, 3, 2}));
  EXPECT_EQ(CountsOf(dispatcher.Get()), (Counts{4, 4, 0, 0}));
  ASSERT_TRUE(journal.WaitDestroyed(2));  // the two one-shot items were let go
  // The release can land just after the journal sees the run, so the count is polled rather than
  // read once.
  EXPECT_TRUE(krtest::WaitUntil([&] { return twice->RefCount() == 1; }));
  EXPECT_EQ(dispatcher->Stop(5000), GS_OK);
}

TEST(Dispatcher, UnscheduleDropsEveryPendingEntryOfTheItem) {
  auto dispatcher = MakeDispatcher();
  ASSERT_EQ(dispatcher->Start(1, 1, 160, "Unschedule", 0), GS_OK);
  Journal journal;
  Gate gate;
  // blocker keeps the only worker inside the gate, so both victim entries stay pending until
  // Unschedule removes them.
  auto blocker = MakeItem(&journal, 1, &gate);
  auto victim = MakeItem(&journal, 2);
  ASSERT_EQ(dispatcher->Schedule(blocker.Get()), GS_OK);
  ASSERT_TRUE(journal.WaitEntered(1));
  ASSERT_EQ(dispatcher->Schedule(victim.Get()), GS_OK);
  ASSERT_EQ(dispatcher->Schedule(victim.Get()), GS_OK);
  // Both pending entries go in one call and their references are released, leaving only the test's
  // own.
  EXPECT_EQ(dispatcher->Unschedule(victim.Get()), GS_OK);
  EXPECT_EQ(victim->RefCount(), 1);
  EXPECT_EQ(dispatcher->Unschedule(victim.Get()), GS_OK);  // none left: still 0
  ASSERT_EQ(dispatcher->Schedule(MakeItem(&journal, 3).Get()), GS_OK);
  gate.Open();
  ASSERT_TRUE(journal.WaitRan(2));
  EXPECT_EQ(journal.Ran(), (std::vector<int>{1, 3}));
  // Four posted, two run, two remove requests, and the two victim entries dropped.
  EXPECT_EQ(CountsOf(dispatcher.Get()), (Counts{4, 2, 2, 2}));
  EXPECT_EQ(dispatcher->Stop(5000), GS_OK);
  EXPECT_EQ(journal.Ran(), (std::vector<int>{1, 3}));
}

// A Stop that runs out of time drops what waits at once; the dispatcher may
// then go entirely while its thread is still inside an item.
TEST(Dispatcher, TimedOutStopDropsPendingAndOutlivesNothing) {
  Journal journal;
  Gate gate;
  {
    auto dispatcher = MakeDispatcher();
    ASSERT_EQ(dispatcher->Start(1, 1, 160, "StopTimeout", 0), GS_OK);
    ASSERT_EQ(dispatcher->Schedule(MakeItem(&journal, 1, &gate).Get()), GS_OK);
    ASSERT_TRUE(journal.WaitEntered(1));
    ASSERT_EQ(dispatcher->Schedule(MakeItem(&journal, 2).Get()), GS_OK);
    ASSERT_EQ(dispatcher->Schedule(MakeItem(&journal, 3).Get()), GS_OK);
    // Stop(0) cannot wait for item 1 inside the gate, so it times out, yet it still drops and
    // releases items 2 and 3 at once.
    EXPECT_EQ(dispatcher->Stop(0), GE_TIMED_OUT);
    EXPECT_EQ(journal.DestroyedCount(), 2);
    EXPECT_EQ(CountsOf(dispatcher.Get()), (Counts{3, 1, 0, 2}));
    EXPECT_EQ(dispatcher->Schedule(MakeItem(&journal, 4).Get()), GE_INVALID_STATE);
    EXPECT_EQ(dispatcher->Unschedule(nullptr), GE_NOT_INITIALIZED);
    // Once stopped, a second Stop succeeds, Schedule is refused, and Unschedule reports not
    // initialised even for nullptr.
    EXPECT_EQ(dispatcher->Stop(0), GS_OK);
  }
  // The worker returns into a dispatcher that nobody else holds any more.
  gate.Open();
  ASSERT_TRUE(journal.WaitDestroyed(4));
  EXPECT_EQ(journal.Ran(), (std::vector<int>{1}));
}

// A Stop that runs out of time must not leave threads that call into a
// dispatcher whose last outside reference is gone: each worker holds one.
TEST(Dispatcher, WorkersHoldTheDispatcherUntilTheyEnd) {
  Journal journal;
  Gate gate;
  // The implementation is used directly so its reference count can be read: the test's one plus
  // one held by the running worker.
  auto* impl = new KrActivateableThreadDispatcherImpl();
  ASSERT_EQ(impl->Start(1, 1, 160, "Held", 0), GS_OK);
  ASSERT_EQ(impl->Schedule(MakeItem(&journal, 1, &gate).Get()), GS_OK);
  ASSERT_TRUE(journal.WaitEntered(1));
  EXPECT_EQ(impl->Stop(0), GE_TIMED_OUT);
  EXPECT_EQ(impl->RefCount(), 2);
  // Drops the test's reference, leaving the worker's as the last one, to be released only when the
  // worker leaves the item.
  impl->Release();
  gate.Open();
  // Nothing to observe once the worker lets go: ASan reports a use after
  // free or a leak if the reference is mishandled.
  ASSERT_TRUE(journal.WaitDestroyed(1));
}

TEST(Dispatcher, StopThenStartMakesANewPool) {
  auto dispatcher = MakeDispatcher();
  Journal journal;
  ASSERT_EQ(dispatcher->Start(1, 1, 160, "Again", 0), GS_OK);
  ASSERT_EQ(dispatcher->Schedule(MakeItem(&journal, 1).Get()), GS_OK);
  ASSERT_TRUE(journal.WaitRan(1));
  EXPECT_EQ(dispatcher->Stop(5000), GS_OK);
  ASSERT_EQ(dispatcher->Start(1, 1, 160, "Again", 0), GS_OK);
  ASSERT_EQ(dispatcher->Schedule(MakeItem(&journal, 2).Get()), GS_OK);
  ASSERT_TRUE(journal.WaitRan(2));
  EXPECT_EQ(dispatcher->Stop(5000), GS_OK);
}

TEST(Dispatcher, LastReferenceStopsAStartedDispatcher) {
  auto item = KrRefPtr<WhereItem>::Adopt(new WhereItem());
  {
    auto dispatcher = MakeDispatcher();
    ASSERT_EQ(dispatcher->Start(1, 1, 160, "Dropped", 0), GS_OK);
    ASSERT_EQ(dispatcher->Schedule(item.Get()), GS_OK);
    ASSERT_TRUE(item->ran.WaitFor(20000));
    // The record stays registered while the worker lives. Once the block ends, the last reference
    // goes, destruction stops the dispatcher, and the worker's record is unregistered.
    ASSERT_TRUE(KROSA::ThreadIsRegistered(item->record));
  }
  // Its worker ended: the thread's record is gone.
  EXPECT_TRUE(krtest::WaitUntil([&] { return !KROSA::ThreadIsRegistered(item->record); }));
}

// A queue may hold the last reference to its dispatcher. When the worker
// lets go of the queue's last activation, the dispatcher is stopped from its
// own thread, which must not wait for itself to end.
TEST(Dispatcher, QueueHoldingTheLastReferenceLetsTheWorkerEnd) {
  Journal journal;
  Gate gate;
  auto where = KrRefPtr<WhereItem>::Adopt(new WhereItem());
  {
    auto dispatcher = MakeDispatcher();
    ASSERT_EQ(dispatcher->Start(1, 1, 160, "QueueOwned", 0), GS_OK);
    // At the block's end the queue keeps the dispatcher alive while where waits behind the gated
    // item.
    auto queue = KrRefPtr<KrActiveQueue>::Adopt(new KrActiveQueue(10, 1, dispatcher.Get()));
    ASSERT_EQ(queue->Enqueue(MakeItem(&journal, 1, &gate).Get(), 0), GS_OK);
    ASSERT_TRUE(journal.WaitEntered(1));
    ASSERT_EQ(queue->Enqueue(where.Get(), 0), GS_OK);
  }
  gate.Open();
  ASSERT_TRUE(where->ran.WaitFor(20000));
  // Well short of the stop's own wait, which a self-wait would sit out.
  EXPECT_TRUE(krtest::WaitUntil([&] { return !KROSA::ThreadIsRegistered(where->record); },
                                KrActivateableThreadDispatcherImpl::kDestroyStopMs / 2));
}

// Items that stop or drop their own dispatcher from its own thread.
class SelfStopper : public KrRefCount, public IKrActivateable {
 public:
  // dropLast chooses Release over Stop; the dispatcher pointer is not owned by the item and is
  // only used on the worker thread.
  explicit SelfStopper(IKrActivateableThreadDispatcher* dispatcher, bool dropLast)
      : dispatcher_(dispatcher), dropLast_(dropLast) {}
  KrStatus Activate() override {
    if (dropLast_) {
      dispatcher_->Release();  // the handle's last reference
    } else {
      // Called on a worker of the same dispatcher, so Stop cannot wait for that worker to end.
      status = dispatcher_->Stop(10000);
    }
    done.CountDown();
    return GS_OK;
  }
  // Atomic because it is written on the worker and read on the test thread.
  std::atomic<KrStatus> status{GS_OK};
  krtest::Latch done;

 private:
  IKrActivateableThreadDispatcher* dispatcher_;
  bool dropLast_;
};

TEST(Dispatcher, StopFromItsOwnItemDoesNotWaitForItself) {
  auto dispatcher = MakeDispatcher();
  ASSERT_EQ(dispatcher->Start(1, 1, 160, "SelfStop", 0), GS_OK);
  auto stopper = KrRefPtr<SelfStopper>::Adopt(new SelfStopper(dispatcher.Get(), false));
  ASSERT_EQ(dispatcher->Schedule(stopper.Get()), GS_OK);
  ASSERT_TRUE(stopper->done.WaitFor(5000));
  // GE_TIMED_OUT arrives within the 5000 ms wait although Stop was given 10000, so Stop did not
  // wait for its own thread; the dispatcher is stopped all the same.
  EXPECT_EQ(stopper->status.load(), GE_TIMED_OUT);
  EXPECT_EQ(dispatcher->Schedule(stopper.Get()), GE_INVALID_STATE);
}

TEST(Dispatcher, ItemMayDropTheLastReferenceToItsDispatcher) {
  // Raw new without KrRefPtr: the initial reference is the one the item releases from the worker.
  auto* dispatcher = new KrActivateableThreadDispatcher();
  ASSERT_EQ(dispatcher->Start(1, 1, 160, "SelfDrop", 0), GS_OK);
  auto dropper = KrRefPtr<SelfStopper>::Adopt(new SelfStopper(dispatcher, true));
  ASSERT_EQ(dispatcher->Schedule(dropper.Get()), GS_OK);
  ASSERT_TRUE(dropper->done.WaitFor(5000));
  // Once the worker has finished with dropper, only the test's reference is left.
  EXPECT_TRUE(krtest::WaitUntil([&] { return dropper->RefCount() == 1; }));
}

TEST(Dispatcher, SeveralThreadsRunItemsAtTheSameTime) {
  auto dispatcher = MakeDispatcher();
  ASSERT_EQ(dispatcher->Start(1, 4, 160, "Wide", 0), GS_OK);
  Journal journal;
  Gate gate;
  // Each item blocks on the shared gate, so all four entering together shows that four threads,
  // the maximum, are running.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(dispatcher->Schedule(MakeItem(&journal, i, &gate).Get()), GS_OK);
  // All four are inside their items at once.
  EXPECT_TRUE(journal.WaitEntered(4));
  gate.Open();
  ASSERT_TRUE(journal.WaitRan(4));
  // Lowering the limits on a running dispatcher succeeds and leaves the counters unchanged.
  EXPECT_EQ(dispatcher->SetThreadLimits(1, 2), GS_OK);
  EXPECT_EQ(CountsOf(dispatcher.Get()), (Counts{4, 4, 0, 0}));
  EXPECT_EQ(dispatcher->Stop(10000), GS_OK);
}

TEST(Dispatcher, ManyItemsFromManyThreadsAllRun) {
  auto dispatcher = MakeDispatcher();
  ASSERT_EQ(dispatcher->Start(2, 3, 160, "Busy", 0), GS_OK);
  Journal journal;
  constexpr int kPerThread = 300;
  {
    // Each JoiningThread joins when destroyed, so leaving this block waits for all three posters;
    // the Schedule results are not checked.
    std::vector<std::unique_ptr<krtest::JoiningThread>> posters;
    for (int t = 0; t < 3; ++t) {
      posters.push_back(std::make_unique<krtest::JoiningThread>([&, t] {
        for (int i = 0; i < kPerThread; ++i) dispatcher->Schedule(MakeItem(&journal, t).Get());
      }));
    }
  }
  // 900 items from three threads, each of which must be counted as posted and executed, with none
  // dropped.
  ASSERT_TRUE(journal.WaitRan(3 * kPerThread));
  EXPECT_EQ(CountsOf(dispatcher.Get()), (Counts{3 * kPerThread, 3 * kPerThread, 0, 0}));
  EXPECT_EQ(dispatcher->Stop(10000), GS_OK);
}

}  // namespace
}  // namespace krlib
