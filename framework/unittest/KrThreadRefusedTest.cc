// What pools, dispatchers and queues do when the platform refuses to start a
// thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "framework/KrActiveQueue.h"
#include "framework/KrThreadDispatcher.h"
#include "framework/KrThreadPool.h"
#include "framework/KrThreadPoolImpl.h"
#include "ThreadFixture.h"
#include "WorkItemHelpers.h"
#include "RefuseThreads.h"

namespace krlib {
namespace {

using krtest::Journal;
using krtest::MakeItem;
using krtest::RefuseThreads;

class CountingEntry : public IKrThreadEntry {
 public:
  int32_t Run(KrThread*) override {
    runs.fetch_add(1);
    return 0;
  }
  std::atomic<int> runs{0};
};

TEST(RefusedThread, FixedPoolReportsItAndCountsNoThread) {
  CountingEntry entry;
  KrThreadPool pool(&entry, "Refused", 160, 0);
  {
    RefuseThreads refuse;
    EXPECT_EQ(pool.Start(2), GE_INSUFFICIENT_RESOURCE);
  }
  EXPECT_EQ(pool.GetThreadCount(), 0);
  // A wait does not run into its time-out for a thread that never ran.
  EXPECT_EQ(pool.WaitForThreads(0), GS_OK);
  EXPECT_EQ(pool.GetImpl()->RefCount(), 1);
  // Once threads start again the pool works.
  ASSERT_EQ(pool.Start(1), GS_OK);
  EXPECT_EQ(pool.WaitForThreads(20000), GS_OK);
  EXPECT_EQ(entry.runs.load(), 1);
}

TEST(RefusedThread, DynamicPoolLeavesNoWorkBehind) {
  CountingEntry entry;
  auto* pool = new KrDynamicThreadPoolImpl(&entry, 2, 1, "RefusedDyn", 160, 0);
  {
    RefuseThreads refuse;
    EXPECT_EQ(pool->Post(1), GE_INSUFFICIENT_RESOURCE);
  }
  EXPECT_EQ(pool->GetThreadCount(), 0);
  EXPECT_EQ(pool->GetPending(), 0);
  ASSERT_EQ(pool->Post(1), GS_OK);
  EXPECT_TRUE(krtest::WaitUntil([&] { return entry.runs.load() == 1; }, 20000));
  EXPECT_EQ(pool->RequestStop(), GS_OK);
  EXPECT_EQ(pool->WaitForThreads(20000), GS_OK);
  pool->Release();
}

// The dispatcher drops the item and says so; the queue above it takes the
// item back and passes that status on, so its caller can count the loss.
TEST(RefusedThread, DispatcherAndQueueHandTheRefusalBack) {
  Journal journal;
  auto dispatcher =
      KrRefPtr<KrActivateableThreadDispatcher>::Adopt(new KrActivateableThreadDispatcher());
  ASSERT_EQ(dispatcher->Start(1, 1, 160, "RefusedDsp", 0), GS_OK);
  auto queue = KrRefPtr<KrActiveQueue>::Adopt(new KrActiveQueue(10, 5, dispatcher.Get()));
  auto item = MakeItem(&journal, 1);
  {
    RefuseThreads refuse;
    EXPECT_EQ(dispatcher->Schedule(item.Get()), GE_ERROR);
    EXPECT_EQ(queue->Enqueue(item.Get(), 2), GE_ERROR);
  }
  EXPECT_EQ(item->RefCount(), 1);
  EXPECT_EQ(queue->GetCount(), 0u);
  const KrDispatcherStatistics* stats = dispatcher->GetStatistics();
  EXPECT_EQ(stats->posted.load(), 2u);
  EXPECT_EQ(stats->dropped.load(), 2u);
  // Later posts run normally, and nothing stranded runs twice.
  ASSERT_EQ(queue->Enqueue(item.Get(), 2), GS_OK);
  ASSERT_TRUE(journal.WaitRan(1));
  EXPECT_EQ(dispatcher->Stop(20000), GS_OK);
  EXPECT_EQ(journal.Ran(), (std::vector<int>{1}));
}

}  // namespace
}  // namespace krlib
