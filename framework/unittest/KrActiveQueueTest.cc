/*
 * Tests KrActiveQueue, a queue bounded by capacity with priority levels whose items run one per
 * Activate call, alone and on a dispatcher, and CQueueMarker, which wakes a waiter after a set
 * number of activations. Journal, MakeItem and Gate record which tagged items ran and which were
 * destroyed; FakeDispatcher answers schedules with a chosen status to see how the queue handles
 * refusal. Reference counts show whether the queue took, kept or gave back its references. Tests
 * on a real KrActivateableThreadDispatcher hold its thread at a Gate so that posts pile up before
 * any of them runs.
 */
#include "framework/KrActiveQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/KrThreadDispatcher.h"
#include "WorkItemHelpers.h"

namespace krlib {
namespace {

using krtest::Gate;
using krtest::Journal;
using krtest::MakeItem;

// A dispatcher that answers every Schedule with a set status and counts the
// calls; it keeps no items.
class FakeDispatcher : public KrRefCount, public IKrActivatableDispatcher {
 public:
  // `answer` stays public so a test can change it between posts.
  explicit FakeDispatcher(KrStatus answer) : answer(answer) {}
  KrStatus Schedule(IKrActivateable*) override {
    ++schedules;
    return answer;
  }
  KrStatus Unschedule(IKrActivateable*) override {
    ++unschedules;
    return GS_OK;
  }
  KrStatus answer;
  int schedules = 0;
  int unschedules = 0;
};

KrRefPtr<KrActiveQueue> MakeQueue(uint32_t capacity, int32_t levels,
                                  IKrActivatableDispatcher* dispatcher = nullptr) {
  return KrRefPtr<KrActiveQueue>::Adopt(new KrActiveQueue(capacity, levels, dispatcher));
}

// Runs everything waiting; returns how many ran.
int Drain(IKrActiveQueue* queue) {
  int ran = 0;
  while (ran < 10000 && queue->Activate() == GS_OK) ++ran;
  return ran;
}

struct CapacityCase {
  uint32_t capacity;
  int accepted;
};

class QueueCapacity : public ::testing::TestWithParam<CapacityCase> {};

// A capacity of c holds c − 1 items, so capacities 0 and 1 hold none; posting accepted + 1 times
// makes the last post a refusal.
TEST_P(QueueCapacity, HoldsOneLessThanCapacityAndAcceptsAgainAfterARun) {
  const CapacityCase c = GetParam();
  Journal journal;
  auto queue = MakeQueue(c.capacity, 5);
  auto item = MakeItem(&journal, 1);
  int accepted = 0;
  KrStatus last = GS_OK;
  for (int i = 0; i < c.accepted + 1; ++i) {
    last = queue->Enqueue(item.Get(), 2);
    if (last == GS_OK) ++accepted;
  }
  EXPECT_EQ(accepted, c.accepted);
  EXPECT_EQ(last, GE_INSUFFICIENT_RESOURCE);
  EXPECT_EQ(queue->GetCount(), static_cast<uint32_t>(c.accepted));
  // The refused posts took no reference.
  EXPECT_EQ(item->RefCount(), 1 + c.accepted);
  if (c.accepted > 0) {
    // One run frees exactly one slot: the next post fits and the one after is refused again.
    EXPECT_EQ(queue->Activate(), GS_OK);
    EXPECT_EQ(queue->Enqueue(item.Get(), 2), GS_OK);
    EXPECT_EQ(queue->Enqueue(item.Get(), 2), GE_INSUFFICIENT_RESOURCE);
  }
}

INSTANTIATE_TEST_SUITE_P(Capacities, QueueCapacity,
                         ::testing::Values(CapacityCase{2000, 1999}, CapacityCase{0, 0},
                                           CapacityCase{1, 0}, CapacityCase{3, 2}));

struct LevelCase {
  int32_t levels;    // as given to the constructor
  int32_t priority;  // as given to Enqueue
  int32_t level;     // where the item lands, -1 for GE_INVALIDARG
};

class QueueLevels : public ::testing::TestWithParam<LevelCase> {};

// The probe is posted first, then one item on every level; it runs after
// the higher levels and first of its own, which tells its level.
TEST_P(QueueLevels, PriorityMapsToLevel) {
  // Levels given as 0 or below behave as one level, and priority −1 lands in the middle: level 2
  // of 5 or of 4, level 0 of 1; a priority at or past the level count, or below −1, is refused.
  const LevelCase c = GetParam();
  Journal journal;
  auto queue = MakeQueue(100, c.levels);
  auto probe = MakeItem(&journal, 99);
  const KrStatus posted = queue->Enqueue(probe.Get(), c.priority);
  if (c.level < 0) {
    EXPECT_EQ(posted, GE_INVALIDARG);
    EXPECT_EQ(queue->GetCount(), 0u);
    EXPECT_EQ(probe->RefCount(), 1);
    return;
  }
  ASSERT_EQ(posted, GS_OK);
  const int32_t levels = c.levels > 0 ? c.levels : 1;
  std::vector<KrRefPtr<krtest::TaggedItem>> items;
  for (int32_t level = 0; level < levels; ++level) {
    items.push_back(MakeItem(&journal, level));
    ASSERT_EQ(queue->Enqueue(items.back().Get(), level), GS_OK);
  }
  // A priority equal to the level count is one past the top and is refused.
  EXPECT_EQ(queue->Enqueue(items.back().Get(), levels), GE_INVALIDARG);
  Drain(queue.Get());
  std::vector<int> expected;
  // Highest level first, with the probe before its own level's item because it was posted earlier;
  // for 5 levels and level 2 this gives 4, 3, 99, 2, 1, 0.
  for (int32_t level = levels - 1; level >= 0; --level) {
    if (level == c.level) expected.push_back(99);
    expected.push_back(level);
  }
  EXPECT_EQ(journal.Ran(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, QueueLevels,
    ::testing::Values(LevelCase{5, -1, 2}, LevelCase{5, 4, 4}, LevelCase{5, 0, 0},
                      LevelCase{5, 5, -1}, LevelCase{5, -2, -1}, LevelCase{4, -1, 2},
                      LevelCase{1, -1, 0}, LevelCase{0, -1, 0}, LevelCase{0, 1, -1},
                      LevelCase{-3, 0, 0}));

TEST(ActiveQueue, RunsHighestLevelFirstAndEachLevelInPostingOrder) {
  Journal journal;
  auto queue = MakeQueue(100, 5);
  auto a = MakeItem(&journal, 21), b = MakeItem(&journal, 4), c = MakeItem(&journal, 22),
       d = MakeItem(&journal, 0);
  ASSERT_EQ(queue->Enqueue(a.Get(), 2), GS_OK);
  ASSERT_EQ(queue->Enqueue(b.Get(), 4), GS_OK);
  ASSERT_EQ(queue->Enqueue(c.Get(), 2), GS_OK);
  ASSERT_EQ(queue->Enqueue(d.Get(), 0), GS_OK);
  EXPECT_EQ(Drain(queue.Get()), 4);
  // Level 4 runs first, then the two level-2 items in posting order, then level 0.
  EXPECT_EQ(journal.Ran(), (std::vector<int>{4, 21, 22, 0}));
  EXPECT_EQ(queue->Activate(), GS_COMPLETE);
  // The queue gave back every reference it took.
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(d->RefCount(), 1);
}

TEST(ActiveQueue, EmptyQueueActivatesNothing) {
  auto queue = MakeQueue(10, 5);
  EXPECT_EQ(queue->Activate(), GS_COMPLETE);
  EXPECT_EQ(queue->GetCount(), 0u);
}

TEST(ActiveQueue, ClearReleasesWaitingItemsWithoutRunningThem) {
  Journal journal;
  auto dispatcher = KrRefPtr<FakeDispatcher>::Adopt(new FakeDispatcher(GS_OK));
  auto queue = MakeQueue(10, 5, dispatcher.Get());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(queue->Enqueue(MakeItem(&journal, i).Get(), i), GS_OK);
  // The queue schedules one activation with its dispatcher per accepted post.
  EXPECT_EQ(dispatcher->schedules, 3);
  queue->Clear();
  // Clear removes the queue from the dispatcher with a single unschedule, not one per item.
  EXPECT_EQ(dispatcher->unschedules, 1);
  EXPECT_EQ(queue->GetCount(), 0u);
  // The posted items were temporaries, so the queue held their only references and dropping them
  // destroys all three.
  EXPECT_EQ(journal.DestroyedCount(), 3);
  EXPECT_TRUE(journal.Ran().empty());
  EXPECT_EQ(queue->Activate(), GS_COMPLETE);
  // Nothing waits: no needless unschedule.
  queue->Clear();
  EXPECT_EQ(dispatcher->unschedules, 1);
}

TEST(ActiveQueue, DestructionReleasesWaitingItemsUnrun) {
  Journal journal;
  {
    auto queue = MakeQueue(10, 5);
    // The queue holds the only reference to each item, so ending its scope destroys both unrun.
    ASSERT_EQ(queue->Enqueue(MakeItem(&journal, 1).Get(), 1), GS_OK);
    ASSERT_EQ(queue->Enqueue(MakeItem(&journal, 2).Get(), 3), GS_OK);
  }
  EXPECT_EQ(journal.DestroyedCount(), 2);
  EXPECT_TRUE(journal.Ran().empty());
}

TEST(ActiveQueue, LoweredCapacityKeepsWaitingItems) {
  Journal journal;
  auto queue = MakeQueue(100, 5);
  auto item = MakeItem(&journal, 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(queue->Enqueue(item.Get(), 1), GS_OK);
  // Capacity 3 accepts a post only while fewer than 2 wait; the 5 already waiting stay, and posts
  // are refused until the count drops to 1.
  queue->SetCapacity(3);
  EXPECT_EQ(queue->GetCount(), 5u);
  EXPECT_EQ(queue->Enqueue(item.Get(), 1), GE_INSUFFICIENT_RESOURCE);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(queue->Activate(), GS_OK);
  EXPECT_EQ(queue->Enqueue(item.Get(), 1), GE_INSUFFICIENT_RESOURCE);  // 2 wait
  ASSERT_EQ(queue->Activate(), GS_OK);
  EXPECT_EQ(queue->Enqueue(item.Get(), 1), GS_OK);  // 1 waited
  EXPECT_EQ(queue->GetCount(), 2u);
}

// A refused schedule would leave an item that no activation ever reaches.
TEST(ActiveQueue, RefusedScheduleGivesTheItemBackWithTheDispatchersStatus) {
  Journal journal;
  auto dispatcher = KrRefPtr<FakeDispatcher>::Adopt(new FakeDispatcher(GS_OK));
  auto queue = MakeQueue(10, 5, dispatcher.Get());
  auto earlier = MakeItem(&journal, 1);
  auto refused = MakeItem(&journal, 2);
  ASSERT_EQ(queue->Enqueue(earlier.Get(), 2), GS_OK);
  // The earlier item stays queued and still runs; only the new post is refused.
  dispatcher->answer = GE_ERROR;
  EXPECT_EQ(queue->Enqueue(refused.Get(), 2), GE_ERROR);
  EXPECT_EQ(queue->GetCount(), 1u);
  // The refused item went back with only the test's reference.
  EXPECT_EQ(refused->RefCount(), 1);
  EXPECT_EQ(Drain(queue.Get()), 1);
  EXPECT_EQ(journal.Ran(), (std::vector<int>{1}));
}

TEST(ActiveQueue, NotStartedDispatcherRefusesAndTheItemStaysWithTheCaller) {
  Journal journal;
  auto dispatcher =
      KrRefPtr<KrActivateableThreadDispatcher>::Adopt(new KrActivateableThreadDispatcher());
  auto queue = MakeQueue(10, 5, dispatcher.Get());
  auto item = MakeItem(&journal, 1);
  // A dispatcher that was not started answers GE_INVALID_STATE, and the queue passes that status
  // on.
  EXPECT_EQ(queue->Enqueue(item.Get(), 2), GE_INVALID_STATE);
  EXPECT_EQ(queue->GetCount(), 0u);
  EXPECT_EQ(item->RefCount(), 1);
}

// An item may post to its own queue: the queue's lock is not held while it
// runs.
class Reposter : public KrRefCount, public IKrActivateable {
 public:
  Reposter(IKrActiveQueue* queue, Journal* journal) : queue_(queue), journal_(journal) {}
  KrStatus Activate() override {
    // The Enqueue status is recorded as an int before the reposted item's tag 7 runs.
    journal_->Ran(static_cast<int>(queue_->Enqueue(MakeItem(journal_, 7).Get(), 4)));
    return GS_OK;
  }

 private:
  IKrActiveQueue* queue_;
  Journal* journal_;
};

TEST(ActiveQueue, ItemCanPostToItsOwnQueue) {
  Journal journal;
  auto queue = MakeQueue(10, 5);
  auto poster = KrRefPtr<Reposter>::Adopt(new Reposter(queue.Get(), &journal));
  // The reposter runs at level 0 and posts at level 4, so the second Drain step runs the new item.
  ASSERT_EQ(queue->Enqueue(poster.Get(), 0), GS_OK);
  EXPECT_EQ(Drain(queue.Get()), 2);
  EXPECT_EQ(journal.Ran(), (std::vector<int>{0, 7}));
}

// On a one-thread dispatcher the item to run is chosen when the activation
// runs: later posts at a higher level overtake waiting ones.
TEST(ActiveQueue, OnADispatcherHigherLevelsOvertakeWaitingItems) {
  Journal journal;
  Gate gate;
  auto dispatcher =
      KrRefPtr<KrActivateableThreadDispatcher>::Adopt(new KrActivateableThreadDispatcher());
  ASSERT_EQ(dispatcher->Start(1, 1, 160, "QueueTest", 0), GS_OK);
  auto queue = MakeQueue(100, 5, dispatcher.Get());
  // The gated item holds the dispatcher's thread; WaitEntered makes sure it is inside before the
  // posts below.
  ASSERT_EQ(queue->Enqueue(MakeItem(&journal, 100, &gate).Get(), 0), GS_OK);
  ASSERT_TRUE(journal.WaitEntered(1));
  const int posts[][2] = {{2, 21}, {4, 40}, {2, 22}, {0, 0}};  // level, tag
  for (const auto& post : posts) {
    ASSERT_EQ(queue->Enqueue(MakeItem(&journal, post[1]).Get(), post[0]), GS_OK);
  }
  gate.Open();
  ASSERT_TRUE(journal.WaitRan(5));
  // 40 at level 4 runs before 21 and 22, though it was posted after 21.
  EXPECT_EQ(journal.Ran(), (std::vector<int>{100, 40, 21, 22, 0}));
  EXPECT_EQ(dispatcher->Stop(5000), GS_OK);
  EXPECT_EQ(queue->GetCount(), 0u);
}

// Clear takes the queue's pending activations off a real dispatcher too:
// none of them runs later, and an item posted after the Clear runs once.
TEST(ActiveQueue, ClearOnADispatcherDropsTheQueuesActivations) {
  Journal journal;
  Gate gate;
  auto dispatcher =
      KrRefPtr<KrActivateableThreadDispatcher>::Adopt(new KrActivateableThreadDispatcher());
  ASSERT_EQ(dispatcher->Start(1, 1, 160, "ClearTest", 0), GS_OK);
  auto queue = MakeQueue(100, 5, dispatcher.Get());
  // The blocker is scheduled on the dispatcher directly, not through the queue, so Clear cannot
  // drop it.
  ASSERT_EQ(dispatcher->Schedule(MakeItem(&journal, 100, &gate).Get()), GS_OK);
  ASSERT_TRUE(journal.WaitEntered(1));
  for (int level = 0; level < 3; ++level) {
    ASSERT_EQ(queue->Enqueue(MakeItem(&journal, level).Get(), level), GS_OK);
  }
  queue->Clear();
  EXPECT_EQ(queue->GetCount(), 0u);
  EXPECT_EQ(journal.DestroyedCount(), 3);
  const KrDispatcherStatistics* stats = dispatcher->GetStatistics();
  EXPECT_EQ(stats->removeRequests.load(), 1u);
  // One remove request dropped all three activations the queue had scheduled.
  EXPECT_EQ(stats->dropped.load(), 3u);
  ASSERT_EQ(queue->Enqueue(MakeItem(&journal, 7).Get(), 1), GS_OK);
  gate.Open();
  ASSERT_TRUE(journal.WaitRan(2));
  EXPECT_EQ(dispatcher->Stop(20000), GS_OK);
  EXPECT_EQ(journal.Ran(), (std::vector<int>{100, 7}));
  // Only the blocker and the item posted after Clear ever ran.
  EXPECT_EQ(stats->executed.load(), 2u);
}

TEST(ActiveQueue, ConcurrentPostersAndReadersCountEveryItem) {
  Journal journal;
  // The capacity is far above the 6000 posts, so no post is refused and the final count must be
  // exact.
  auto queue = MakeQueue(100000, 5);
  auto item = MakeItem(&journal, 1);
  constexpr int kPerThread = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        queue->Enqueue(item.Get(), i % 5);
        (void)queue->GetCount();
        // Resetting capacity and reading the count while others post exercises the queue's
        // locking.
        if (i % 100 == 0) queue->SetCapacity(100000);
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(queue->GetCount(), 3u * kPerThread);
  EXPECT_EQ(Drain(queue.Get()), 3 * kPerThread);
}

TEST(QueueMarker, ReleasedByItsLastActivationAndOnlyOnce) {
  auto marker = KrRefPtr<CQueueMarker>::Adopt(new CQueueMarker(3));
  // Wait(0) only polls; the marker of 3 is not released before its third activation.
  EXPECT_EQ(marker->Wait(0), GE_TIMED_OUT);
  marker->Activate();
  marker->Activate();
  EXPECT_EQ(marker->Wait(0), GE_TIMED_OUT);
  marker->Activate();
  EXPECT_EQ(marker->Wait(60000), GS_OK);
  // A successful Wait consumes the release, and later activations do not release it again.
  EXPECT_EQ(marker->Wait(0), GE_TIMED_OUT);
  marker->Activate();  // extra activations change nothing
  EXPECT_EQ(marker->Wait(0), GE_TIMED_OUT);
}

TEST(QueueMarker, MarkerForZeroIsNeverReleased) {
  auto marker = KrRefPtr<CQueueMarker>::Adopt(new CQueueMarker(0));
  marker->Activate();
  EXPECT_EQ(marker->Wait(0), GE_TIMED_OUT);
}

// The drain pattern: one marker posted to two queues, activated from
// another thread, wakes the waiter only after both queues ran it.
TEST(QueueMarker, WaitsUntilEveryQueueRanEverythingBeforeIt) {
  Journal journal;
  auto first = MakeQueue(10, 5);
  auto second = MakeQueue(10, 5);
  auto marker = KrRefPtr<CQueueMarker>::Adopt(new CQueueMarker(2));
  ASSERT_EQ(first->Enqueue(MakeItem(&journal, 1).Get(), 2), GS_OK);
  // Priority −1 puts the marker at level 2, behind the item posted there first, so it runs last in
  // each queue.
  ASSERT_EQ(first->Enqueue(marker.Get(), -1), GS_OK);
  ASSERT_EQ(second->Enqueue(MakeItem(&journal, 2).Get(), 2), GS_OK);
  ASSERT_EQ(second->Enqueue(marker.Get(), -1), GS_OK);
  Drain(first.Get());
  EXPECT_EQ(marker->Wait(0), GE_TIMED_OUT);
  std::thread drainer([&] { Drain(second.Get()); });
  // The waiter wakes only once the second queue, drained on another thread, has run the marker.
  EXPECT_EQ(marker->Wait(20000), GS_OK);
  drainer.join();
  EXPECT_EQ(journal.Ran(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace krlib
