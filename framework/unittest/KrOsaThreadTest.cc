/*
 * Tests the KROSA platform layer: framework priorities (0 to 255) mapped to native values and
 * back, thread-local keys made of a slot index and a sixteen-bit generation, per-thread value
 * blocks, thread records held by both creator and running thread, the reentrant global lock,
 * registry teardown, and process callbacks and exit. TestThread starts a thread on a Body that
 * parks on a latch, so a test can query a running thread and then let it return. Its destructor
 * lets the body go, waits and releases, then waits for the record to leave the registry. The key
 * table, registry and global lock are process-wide, so each test deletes the keys it creates and
 * lets go of its threads.
 */
#include "framework/KrOsaThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ThreadFixture.h"
#include "framework/KrStatus.h"

namespace {

using krlib::GE_BADHANDLE;
using krlib::GE_ERROR;
using krlib::GE_FAIL;
using krlib::GE_INSUFFICIENT_RESOURCE;
using krlib::GE_INVALIDARG;
using krlib::GE_TIMED_OUT;
using krlib::GS_OK;
using krlib::KrStatus;
using krtest::Latch;
using krtest::WaitUntil;

// ---- priorities --------------------------------------------------------------

TEST(KrosaPriorityTest, FrameworkToNativeAtEveryBandEdge) {
  // Each band is listed by both ends; for example 33 and 64 both give 2, and everything from 97 to
  // 160 gives 0, so 128 sits inside the band that maps to native 0.
  const struct {
    int16_t framework;
    int16_t native;
  } cases[] = {{0, 15},   {32, 15},  {33, 2},   {64, 2},    {65, 1},    {96, 1},
               {97, 0},   {128, 0},  {160, 0},  {161, -1},  {192, -1},  {193, -2},
               {224, -2}, {225, -15}, {255, -15}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.native, KROSA::PriorityToNative(c.framework)) << c.framework;
  }
}

// Each native value in the table comes back as one framework value (15 gives 32, 0 gives 128, -15
// gives 255); values outside the table, such as 3, -3, 14 or -16, all fall back to 128.
TEST(KrosaPriorityTest, NativeToFrameworkWithNormalForAnythingElse) {
  const struct {
    int16_t native;
    int16_t framework;
  } cases[] = {{15, 32}, {2, 64}, {1, 96}, {0, 128}, {-1, 160}, {-2, 192}, {-15, 255},
               {3, 128}, {-3, 128}, {14, 128}, {-16, 128}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.framework, KROSA::PriorityFromNative(c.native)) << c.native;
  }
}

// ---- thread-local keys -------------------------------------------------------

// Gives the calling (non-framework) thread a block for the test's duration.
class ScopedBlock {
 public:
  // The gtest thread is not a framework thread and has no block, so without this its value calls
  // fail (see ThreadWithoutBlockHasNoValuesAndNoRecord).
  ScopedBlock() { EXPECT_TRUE(KROSA::TlsAllocThreadBlock()); }
  ~ScopedBlock() { EXPECT_TRUE(KROSA::TlsFreeThreadBlock()); }
};

// A key is its slot index plus a generation; deleting and creating again reuses the slot with the
// generation raised by one, so the old key no longer matches and every call on it is refused.
TEST(KrosaTlsTest, DeletedKeyComesBackWithTheNextGenerationAndTheOldOneIsStale) {
  ScopedBlock block;
  KROSA::TlsKey first = -1;
  ASSERT_EQ(GS_OK, KROSA::TlsKeyCreate(&first));
  const uint32_t index = KROSA::TlsKeyIndex(first);
  const uint32_t generation = KROSA::TlsKeyGeneration(first);
  // The table has 64 slots, as SixtyFifthKeyIsRefused shows.
  ASSERT_LT(index, 64u);
  int value = 0;
  EXPECT_EQ(GS_OK, KROSA::TlsSetValue(first, &value));
  ASSERT_EQ(GS_OK, KROSA::TlsKeyDelete(first));

  KROSA::TlsKey second = -1;
  ASSERT_EQ(GS_OK, KROSA::TlsKeyCreate(&second));
  EXPECT_EQ(KROSA::TlsMakeKey(index, generation + 1), second) << "lowest free slot, next generation";

  // out starts non-null so the check can see that a failed get writes nullptr.
  void* out = &value;
  EXPECT_EQ(GE_BADHANDLE, KROSA::TlsSetValue(first, &value));
  EXPECT_EQ(GE_FAIL, KROSA::TlsGetValue(first, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(GE_BADHANDLE, KROSA::TlsKeyDelete(first));
  EXPECT_EQ(GS_OK, KROSA::TlsKeyDelete(second));
}

// Every delete and create cycle lands on the same slot and raises its generation by one, so after
// 65536 cycles the sixteen-bit generation is back where it began and the key equals the first one.
TEST(KrosaTlsTest, GenerationWrapsWithinItsSixteenBits) {
  KROSA::TlsKey key = -1;
  ASSERT_EQ(GS_OK, KROSA::TlsKeyCreate(&key));
  const KROSA::TlsKey start = key;
  for (int i = 0; i < 65536; ++i) {
    ASSERT_EQ(GS_OK, KROSA::TlsKeyDelete(key));
    ASSERT_EQ(GS_OK, KROSA::TlsKeyCreate(&key));
    ASSERT_EQ(KROSA::TlsKeyIndex(start), KROSA::TlsKeyIndex(key)) << "after " << i;
  }
  EXPECT_EQ(start, key) << "65536 deletions bring the generation round";
  EXPECT_EQ(GS_OK, KROSA::TlsKeyDelete(key));
}

TEST(KrosaTlsTest, SixtyFifthKeyIsRefused) {
  std::vector<KROSA::TlsKey> keys;
  KROSA::TlsKey key = 0;
  KrStatus status = GS_OK;
  // Up to 65 creates are tried and the loop stops at the first failure, which sets key to -1 and
  // leaves status holding the error.
  for (int i = 0; i <= 64 && (status = KROSA::TlsKeyCreate(&key)) == GS_OK; ++i) keys.push_back(key);
  EXPECT_EQ(GE_INSUFFICIENT_RESOURCE, status);
  EXPECT_EQ(-1, key);
  // Together with the ones already taken (the registry's), all 64 are in use.
  EXPECT_TRUE(KROSA::TlsKeyIsValid(KROSA::ThreadRecordKey(), nullptr, nullptr));
  // At least the registry's key is already taken, so at most 63 of these creates succeed.
  EXPECT_LE(keys.size(), 63u);
  for (KROSA::TlsKey k : keys) EXPECT_EQ(GS_OK, KROSA::TlsKeyDelete(k));
  // After all are deleted a create works again, so the refusal left no slot taken.
  ASSERT_EQ(GS_OK, KROSA::TlsKeyCreate(&key));
  EXPECT_EQ(GS_OK, KROSA::TlsKeyDelete(key));
}

TEST(KrosaTlsTest, KeysThatNameNoSlotInUseAreInvalidEverywhere) {
  ScopedBlock block;
  KROSA::TlsKey live = -1;
  ASSERT_EQ(GS_OK, KROSA::TlsKeyCreate(&live));
  const uint32_t index = KROSA::TlsKeyIndex(live);
  // 0x00400000 is 64 shifted past the sixteen generation bits; the wrong-generation case shares
  // the live key's slot.
  const KROSA::TlsKey cases[] = {
      0x00400000,                                              // index 64
      0x7FFF0000,                                              // far past the table
      -1,                                                      // the failed-create key
      KROSA::TlsMakeKey(index, KROSA::TlsKeyGeneration(live) + 1),  // wrong generation
      KROSA::TlsMakeKey(63, 0),                                // never issued
  };
  int value = 0;
  for (KROSA::TlsKey key : cases) {
    SCOPED_TRACE(key);
    // The 99 sentinels show that TlsKeyIsValid fills in the decoded index and generation even when
    // it returns false.
    uint32_t outIndex = 99;
    uint32_t outGeneration = 99;
    EXPECT_FALSE(KROSA::TlsKeyIsValid(key, &outIndex, &outGeneration));
    EXPECT_EQ(KROSA::TlsKeyIndex(key), outIndex);
    EXPECT_EQ(KROSA::TlsKeyGeneration(key), outGeneration);
    EXPECT_EQ(GE_BADHANDLE, KROSA::TlsSetValue(key, &value));
    void* out = &value;
    EXPECT_EQ(GE_FAIL, KROSA::TlsGetValue(key, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(GE_BADHANDLE, KROSA::TlsKeyDelete(key));
  }
  // The wrong-generation case names the live key's slot, so a delete that checked only the index
  // would have freed it.
  EXPECT_TRUE(KROSA::TlsKeyIsValid(live, nullptr, nullptr)) << "a refused delete hit a live key";
  EXPECT_EQ(GS_OK, KROSA::TlsKeyDelete(live));
}

// Without a block, value calls fail without making one, and every query that needs the calling
// thread's record is refused.
TEST(KrosaTlsTest, ThreadWithoutBlockHasNoValuesAndNoRecord) {
  KROSA::TlsKey key = -1;
  ASSERT_EQ(GS_OK, KROSA::TlsKeyCreate(&key));
  int value = 0;
  void* out = &value;
  EXPECT_EQ(nullptr, KROSA::TlsThreadBlock());
  EXPECT_EQ(GE_BADHANDLE, KROSA::TlsSetValue(key, &value));
  EXPECT_EQ(GE_FAIL, KROSA::TlsGetValue(key, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(nullptr, KROSA::TlsThreadBlock()) << "a failed lookup must not make a block";
  // Freeing a block the thread does not have reports false.
  EXPECT_FALSE(KROSA::TlsFreeThreadBlock());

  KROSA::ThreadRecord* self = nullptr;
  uint16_t priority = 0;
  std::string name = "x";
  EXPECT_EQ(nullptr, KROSA::CurrentThreadRecord());
  EXPECT_EQ(GE_ERROR, KROSA::ThreadRecordSelf(&self));
  EXPECT_EQ(GE_ERROR, KROSA::CurrentThreadPriority(0, &priority));
  EXPECT_EQ(GE_ERROR, KROSA::CurrentThreadName(0, &name));
  EXPECT_EQ(GE_FAIL, KROSA::ThreadSuspendSelf());
  EXPECT_EQ(GS_OK, KROSA::TlsKeyDelete(key));
}

// The other thread's fresh block reads the key as nullptr with GS_OK, while this thread still
// reads its own value: new blocks start zeroed and values are per thread.
TEST(KrosaTlsTest, BlocksAreZeroedAndPerThread) {
  ScopedBlock block;
  KROSA::TlsKey key = -1;
  ASSERT_EQ(GS_OK, KROSA::TlsKeyCreate(&key));
  int mine = 1;
  ASSERT_EQ(GS_OK, KROSA::TlsSetValue(key, &mine));

  void* seen = &mine;
  KrStatus seenStatus = GE_FAIL;
  krtest::JoiningThread other([&] {
    // Results are not checked here; a missing block would show up as GE_FAIL in seenStatus.
    KROSA::TlsAllocThreadBlock();
    seenStatus = KROSA::TlsGetValue(key, &seen);
    KROSA::TlsFreeThreadBlock();
  });
  other.Join();
  EXPECT_EQ(GS_OK, seenStatus);
  EXPECT_EQ(nullptr, seen);

  void* out = nullptr;
  EXPECT_EQ(GS_OK, KROSA::TlsGetValue(key, &out));
  EXPECT_EQ(&mine, out);
  EXPECT_EQ(GS_OK, KROSA::TlsKeyDelete(key));
}

// ---- thread records ----------------------------------------------------------

// A body that reports its start, waits to be let go and runs optional work.
struct Body {
  // Counted down by the thread once it is inside the body, so a test can wait until it really
  // runs.
  Latch started;
  // Held closed until the test lets the body finish.
  Latch go;
  // When set, its result becomes the exit code instead of exitCode.
  std::function<int32_t()> work;
  int32_t exitCode = 0;

  // Entry handed to ThreadCreate with the Body as its argument; the Body must outlive the thread,
  // which TestThread's destructor ensures by waiting before body_ goes away.
  static int32_t Run(void* arg) {
    auto* body = static_cast<Body*>(arg);
    body->started.CountDown();
    body->go.Wait();
    return body->work ? body->work() : body->exitCode;
  }
};

// A started framework thread that is always let go, waited for and released.
class TestThread {
 public:
  explicit TestThread(const char* name = "tTest", uint16_t priority = 128, uint32_t stack = 0) {
    // A null record means creation failed; the destructor then does nothing.
    record_ = KROSA::ThreadCreate(&Body::Run, &body_, name, priority, stack, 0);
  }
  ~TestThread() {
    if (record_ == nullptr) return;
    // The body may still be parked on go, and ThreadWait with -1 would never return; Finish may
    // already have counted it down.
    body_.go.CountDown();
    if (!released_) {
      EXPECT_EQ(GS_OK, KROSA::ThreadWait(record_, -1));
      KROSA::ThreadRelease(record_);
    }
    // A record leaves the registry only after the thread's own hold goes as well, so this waits
    // for the thread side to finish.
    EXPECT_TRUE(WaitUntil([this] { return !KROSA::ThreadIsRegistered(record_); }));
  }
  Body& body() { return body_; }
  KROSA::ThreadRecord* record() { return record_; }
  // Lets the body return and waits for it, keeping the creator's hold so the exit code and state
  // can still be read.
  void Finish() {
    body_.go.CountDown();
    ASSERT_EQ(GS_OK, KROSA::ThreadWait(record_, -1));
  }
  // Gives up the creator's hold; the destructor then skips its own wait and release.
  void Release() {
    released_ = true;
    ASSERT_EQ(GS_OK, KROSA::ThreadRelease(record_));
  }

 private:
  Body body_;
  KROSA::ThreadRecord* record_ = nullptr;
  bool released_ = false;
};

TEST(KrosaThreadTest, RecordFollowsTheThreadFromStartToRelease) {
  TestThread thread("tWorker", 160, 65536);
  KROSA::ThreadRecord* record = thread.record();
  ASSERT_NE(nullptr, record);

  struct Inside {
    KROSA::ThreadRecord* self = nullptr;
    KrStatus selfStatus = GE_FAIL;
    uint16_t priority = 0;
    std::string name;
    KROSA::ThreadId id = 0;
    void* tlsValue = nullptr;
  } inside;
  // Set before Finish counts down go, so the body reads it only after it is in place.
  thread.body().work = [&inside] {
    inside.selfStatus = KROSA::ThreadRecordSelf(&inside.self);
    KROSA::CurrentThreadPriority(0, &inside.priority);
    KROSA::CurrentThreadName(0, &inside.name);
    inside.id = KROSA::CurrentThreadId();
    KROSA::TlsKey key = -1;
    KROSA::TlsKeyCreate(&key);
    KROSA::TlsSetValue(key, &inside);
    KROSA::TlsGetValue(key, &inside.tlsValue);
    KROSA::TlsKeyDelete(key);
    return 42;
  };

  KROSA::ThreadId id = 0;
  ASSERT_EQ(GS_OK, KROSA::ThreadGetId(record, &id));
  EXPECT_NE(0u, id) << "the id is known when creation returns";
  EXPECT_TRUE(KROSA::ThreadIsRegistered(record));
  EXPECT_EQ("tWorker", KROSA::ThreadGetName(record));
  EXPECT_EQ(65536, KROSA::ThreadGetStackSize(record));
  EXPECT_EQ(160, KROSA::ThreadGetPriority(record));
  EXPECT_EQ(KROSA::kThreadRunning, KROSA::ThreadState(record));
  // The body is held on go, so a zero timeout returns at once with GE_TIMED_OUT.
  EXPECT_EQ(GE_TIMED_OUT, KROSA::ThreadWait(record, 0));

  thread.Finish();
  EXPECT_EQ(GS_OK, KROSA::ThreadWait(record, 0)) << "every later wait succeeds at once";
  EXPECT_EQ(GS_OK, KROSA::ThreadWait(record, -1));
  int32_t exitCode = 0;
  EXPECT_EQ(GS_OK, KROSA::ThreadGetExitCode(record, &exitCode));
  EXPECT_EQ(42, exitCode);
  EXPECT_EQ(KROSA::kThreadFinished, KROSA::ThreadState(record));
  // Terminate succeeds on a finished thread, unlike on a running one (see
  // SuspendResumeAndTerminateOfARunningThreadAreRefused).
  EXPECT_EQ(GS_OK, KROSA::ThreadTerminate(record)) << "nothing left to end";

  EXPECT_EQ(GS_OK, inside.selfStatus);
  EXPECT_EQ(record, inside.self);
  EXPECT_EQ(160, inside.priority);
  EXPECT_EQ("tWorker", inside.name);
  EXPECT_EQ(id, inside.id);
  EXPECT_EQ(&inside, inside.tlsValue) << "framework threads have a block";

  // The thread's own hold went when it finished, so dropping the creator's leaves nobody.
  thread.Release();
  EXPECT_TRUE(WaitUntil([record] { return !KROSA::ThreadIsRegistered(record); }))
      << "both holders have let go";
}

// Released while running, the record stays registered because the thread holds it; a second
// release by the creator is ignored here but must leave the record alone.
TEST(KrosaThreadTest, RecordReleasedFirstLivesUntilTheBodyReturns) {
  TestThread thread;
  KROSA::ThreadRecord* record = thread.record();
  ASSERT_NE(nullptr, record);
  thread.body().started.Wait();
  thread.Release();
  EXPECT_TRUE(KROSA::ThreadIsRegistered(record)) << "the thread still holds it";
  KROSA::ThreadRelease(record);
  EXPECT_TRUE(KROSA::ThreadIsRegistered(record))
      << "a second release must not destroy the record under the running thread";
  thread.body().go.CountDown();
  EXPECT_TRUE(WaitUntil([record] { return !KROSA::ThreadIsRegistered(record); }));
}

// Longer names are cut to 29 characters, exactly 29 are kept, and empty or null names give an
// empty name.
TEST(KrosaThreadTest, NameIsCutToTwentyNineCharacters) {
  const std::string forty(40, 'n');
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {{forty.c_str(), forty.substr(0, 29)},
               {"exactly-twenty-nine-character", "exactly-twenty-nine-character"},
               {"", ""},
               {nullptr, ""}};
  for (const auto& c : cases) {
    TestThread thread(c.name);
    ASSERT_NE(nullptr, thread.record());
    EXPECT_EQ(c.expected, KROSA::ThreadGetName(thread.record()));
  }
}

TEST(KrosaThreadTest, PriorityChangesReachThePlatformAndBadOnesChangeNothing) {
  TestThread thread("tPrio", 128);
  KROSA::ThreadRecord* record = thread.record();
  ASSERT_NE(nullptr, record);
  thread.body().started.Wait();
  KROSA::ThreadId id = 0;
  KROSA::ThreadGetId(record, &id);
  // getpriority can return -1 as a real value, so errno is cleared and checked instead.
  errno = 0;
  // The framework id is used as the platform thread id for getpriority.
  const int normal = getpriority(PRIO_PROCESS, id);
  ASSERT_EQ(0, errno);

  // 256 is past the framework's 0 to 255 range; the refusal leaves the stored priority at 128.
  EXPECT_EQ(GE_INVALIDARG, KROSA::ThreadSetPriority(record, 256));
  EXPECT_EQ(128, KROSA::ThreadGetPriority(record));

  // 200 lies in the 193 to 224 band, which maps to native -2.
  ASSERT_EQ(GS_OK, KROSA::ThreadSetPriority(record, 200));  // lowest
  EXPECT_EQ(200, KROSA::ThreadGetPriority(record));
  EXPECT_GT(getpriority(PRIO_PROCESS, id), normal) << "a lower priority is a higher nice value";

  // Going back up needs privilege here; without it the change is refused
  // and the record keeps the priority the thread really has.
  const KrStatus back = KROSA::ThreadSetPriority(record, 97);
  // 97 maps to native 0, the same as 128, so on success the nice value is back at normal.
  if (back == GS_OK) {
    EXPECT_EQ(97, KROSA::ThreadGetPriority(record));
    EXPECT_EQ(normal, getpriority(PRIO_PROCESS, id));
  } else {
    EXPECT_EQ(GE_BADHANDLE, back);
    EXPECT_EQ(200, KROSA::ThreadGetPriority(record));
  }
}

// The body is held on go, so the thread counts as running while suspend, resume and terminate are
// refused and the suspend count stays 0.
TEST(KrosaThreadTest, SuspendResumeAndTerminateOfARunningThreadAreRefused) {
  TestThread thread;
  KROSA::ThreadRecord* record = thread.record();
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(GE_FAIL, KROSA::ThreadSuspend(record));
  EXPECT_EQ(GE_FAIL, KROSA::ThreadResume(record));
  EXPECT_EQ(GE_FAIL, KROSA::ThreadTerminate(record));
  int32_t count = -1;
  EXPECT_EQ(GS_OK, KROSA::ThreadGetSuspendCount(record, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(KROSA::kThreadRunning, KROSA::ThreadState(record));
  // work is empty, so Body::Run returns this once Finish lets it go.
  thread.body().exitCode = 5;
  thread.Finish();
  int32_t exitCode = 0;
  KROSA::ThreadGetExitCode(record, &exitCode);
  EXPECT_EQ(5, exitCode) << "a refused terminate must leave the exit code alone";
}

// The body asks to suspend itself; status is written before Finish's wait returns, so reading it
// afterwards is ordered.
TEST(KrosaThreadTest, SelfSuspendOfAFrameworkThreadIsRefused) {
  TestThread thread;
  KrStatus status = GS_OK;
  thread.body().work = [&status] {
    status = KROSA::ThreadSuspendSelf();
    return 0;
  };
  thread.Finish();
  EXPECT_EQ(GE_FAIL, status);
}

// The body uses a 96 KiB buffer, far beyond the 20480 bytes asked for, so it runs only if the real
// stack is larger than the request, while the record still reports the request.
TEST(KrosaThreadTest, SmallRequestedStackStillRunsAnOrdinaryBody) {
  TestThread thread("tSmall", 160, 20480);
  ASSERT_NE(nullptr, thread.record());
  thread.body().work = [] {
    // volatile keeps the buffer and its writes from being optimised away; its last byte, 1,
    // becomes the exit code.
    volatile char buffer[96 * 1024];
    std::memset(const_cast<char*>(buffer), 1, sizeof buffer);
    return static_cast<int32_t>(buffer[sizeof buffer - 1]);
  };
  thread.Finish();
  int32_t exitCode = 0;
  KROSA::ThreadGetExitCode(thread.record(), &exitCode);
  EXPECT_EQ(1, exitCode);
  EXPECT_EQ(20480, KROSA::ThreadGetStackSize(thread.record())) << "the requested size is kept";
}

TEST(KrosaThreadTest, NullEntryStartsNothing) {
  EXPECT_EQ(nullptr, KROSA::ThreadCreate(nullptr, nullptr, "tNull", 128, 0, 0));
}

// A null record and one never registered get the same answers: empty name, stack size -1, priority
// 255, kThreadUnknown, GE_BADHANDLE, and out-values left at 7.
TEST(KrosaThreadTest, UnregisteredRecordsGetNeutralAnswers) {
  KROSA::ThreadRecord stranger;  // never registered
  for (KROSA::ThreadRecord* record : {static_cast<KROSA::ThreadRecord*>(nullptr), &stranger}) {
    SCOPED_TRACE(record == nullptr ? "null" : "stranger");
    KROSA::ThreadId id = 7;
    int32_t value = 7;
    EXPECT_FALSE(KROSA::ThreadIsRegistered(record));
    EXPECT_EQ(GE_BADHANDLE, KROSA::ThreadWait(record, 0));
    EXPECT_EQ("", KROSA::ThreadGetName(record));
    EXPECT_EQ(-1, KROSA::ThreadGetStackSize(record));
    EXPECT_EQ(255, KROSA::ThreadGetPriority(record));
    EXPECT_EQ(GE_BADHANDLE, KROSA::ThreadSetPriority(record, 128));
    // Even an out-of-range priority gives GE_BADHANDLE here, so the handle is checked before the
    // range.
    EXPECT_EQ(GE_BADHANDLE, KROSA::ThreadSetPriority(record, 256));
    EXPECT_EQ(GE_BADHANDLE, KROSA::ThreadSuspend(record));
    EXPECT_EQ(GE_BADHANDLE, KROSA::ThreadResume(record));
    EXPECT_EQ(GE_BADHANDLE, KROSA::ThreadGetId(record, &id));
    EXPECT_EQ(GE_BADHANDLE, KROSA::ThreadGetSuspendCount(record, &value));
    EXPECT_EQ(GE_BADHANDLE, KROSA::ThreadGetExitCode(record, &value));
    EXPECT_EQ(KROSA::kThreadUnknown, KROSA::ThreadState(record));
    EXPECT_EQ(GE_BADHANDLE, KROSA::ThreadTerminate(record));
    EXPECT_EQ(GE_BADHANDLE, KROSA::ThreadRelease(record));
    EXPECT_EQ(7u, id);
    EXPECT_EQ(7, value);
  }
  strcpy(stranger.name, "untouched");
  EXPECT_STREQ("untouched", stranger.name);
}

// Values read while another thread changes the key table: the table entries
// are read without its lock, so they must be atomic (ThreadSanitizer checks).
TEST(KrosaThreadTest, ValueLookupsRaceSafelyWithKeyChanges) {
  // The reader sets its value once and then reads it in a loop while this thread creates and
  // deletes other keys; every read must still give the reader's own value.
  KROSA::TlsKey key = -1;
  ASSERT_EQ(GS_OK, KROSA::TlsKeyCreate(&key));
  TestThread reader;
  int value = 0;
  std::atomic<bool> allSeen{true};
  reader.body().work = [&] {
    KROSA::TlsSetValue(key, &value);
    for (int i = 0; i < 20000; ++i) {
      void* out = nullptr;
      if (KROSA::TlsGetValue(key, &out) != GS_OK || out != &value) allSeen = false;
    }
    return 0;
  };
  // Let go early so the reads overlap the key changes below; Finish counts down again later.
  reader.body().go.CountDown();
  for (int i = 0; i < 2000; ++i) {
    KROSA::TlsKey other = -1;
    ASSERT_EQ(GS_OK, KROSA::TlsKeyCreate(&other));
    ASSERT_EQ(GS_OK, KROSA::TlsKeyDelete(other));
  }
  reader.Finish();
  EXPECT_TRUE(allSeen.load());
  EXPECT_EQ(GS_OK, KROSA::TlsKeyDelete(key));
}

// ---- global lock -------------------------------------------------------------

TEST(KrosaGlobalLockTest, RacingFirstUsersShareOneReentrantLock) {
  // Eight threads are released together on one latch, so they race to create the lock; entering
  // twice per thread shows it is reentrant, and a final count of 8 shows they all shared one lock.
  KROSA::GlobalLockDestroy();  // the next enter creates it anew
  constexpr int kThreads = 8;
  Latch start;
  int counter = 0;  // guarded by the global lock
  {
    std::vector<std::unique_ptr<krtest::JoiningThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.push_back(std::make_unique<krtest::JoiningThread>([&] {
        start.Wait();
        KROSA::GlobalLockEnter();
        KROSA::GlobalLockEnter();
        ++counter;
        KROSA::GlobalLockLeave();
        EXPECT_EQ(GS_OK, KROSA::GlobalLockLeave());
      }));
    }
    // Leaving this block destroys the JoiningThreads, which the count check below relies on to
    // have joined them.
    start.CountDown();
  }
  EXPECT_EQ(kThreads, counter);
}

// ---- teardown ------------------------------------------------------------------

TEST(KrosaRegistryTest, TeardownWithoutThreadsFreesTheRegistryAtOnce) {
  // ThreadRecordKey is -1 whenever the registry is down.
  ASSERT_NE(-1, KROSA::ThreadRecordKey());
  KROSA::ThreadRegistryTerm();
  EXPECT_EQ(-1, KROSA::ThreadRecordKey());
  KROSA::ThreadRegistryTerm();  // nothing left to do
  // Init reports true only when it actually brings the registry up; a second call reports false.
  EXPECT_TRUE(KROSA::ThreadRegistryInit());
  EXPECT_FALSE(KROSA::ThreadRegistryInit()) << "already up";
  EXPECT_NE(-1, KROSA::ThreadRecordKey());
}

// With a thread still registered, teardown keeps the registry up; it completes only when the last
// record goes, which happens on the thread side, hence the WaitUntil.
TEST(KrosaRegistryTest, TeardownWithThreadsLeftIsFinishedByTheLastThread) {
  auto thread = std::make_unique<TestThread>();
  KROSA::ThreadRecord* record = thread->record();
  ASSERT_NE(nullptr, record);
  thread->body().started.Wait();

  KROSA::ThreadRegistryTerm();  // gives the thread its one second
  EXPECT_NE(-1, KROSA::ThreadRecordKey()) << "the registry must stay while threads are left";
  EXPECT_TRUE(KROSA::ThreadIsRegistered(record));
  EXPECT_EQ("tTest", KROSA::ThreadGetName(record));

  // Runs TestThread's destructor: lets the body go, waits, releases.
  thread.reset();  // the thread ends and the record goes
  EXPECT_TRUE(WaitUntil([] { return KROSA::ThreadRecordKey() == -1; }))
      << "the last record's end must finish the teardown";

  // A later thread brings the registry up again.
  TestThread later("tLater");
  ASSERT_NE(nullptr, later.record());
  EXPECT_NE(-1, KROSA::ThreadRecordKey());
  KROSA::ThreadRecord* self = nullptr;
  // Inside the new thread, ThreadRecordSelf must find the record of the brought-up registry.
  later.body().work = [&self] {
    KROSA::ThreadRecordSelf(&self);
    return 0;
  };
  later.Finish();
  EXPECT_EQ(later.record(), self);
}

// A framework thread that only gets going once the process has begun to exit,
// as the console log's threads print what is still queued.
krtest::Latch* g_exitBegun = new krtest::Latch;  // never freed: used during exit

// Waits on g_exitBegun, which the atexit handler in the test opens; atexit handlers run in reverse
// order of registration, so that one runs before the registry's teardown, which must then give
// this thread time to print.
int32_t PrintOnceExitBegins(void*) {
  g_exitBegun->Wait();
  KROSA::Sleep(100);  // the work takes a while; the exit goes on meanwhile
  std::fputs("printed during the exit grace\n", stderr);
  return 0;
}

TEST(KrosaRegistryTest, ExitGivesRegisteredThreadsTimeToFinish) {
  // The process has threads, so gtest's threadsafe style runs the death test in a freshly started
  // copy of the program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        KROSA::ThreadCreate(&PrintOnceExitBegins, nullptr, "tLate", 128, 0, 0);
        // Runs before the registry's teardown, which was registered at start-up.
        std::atexit([] { g_exitBegun->CountDown(); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "printed during the exit grace");
}

// ---- process callbacks and exit ----------------------------------------------------

int CallbackA() { return 11; }
int CallbackB(int value) { return value * 2; }

TEST(KrosaProcessTest, CallbacksAnswerMinusOneUntilRegisteredAndWhenUnset) {
  // Once registered, callbacks stay registered for the process, so the never-registered answers
  // are checked only on the first run.
  static bool neverRegistered = true;  // registration lasts for the process (--gtest_repeat)
  if (neverRegistered) {
    EXPECT_EQ(-1, KROSA::ClearProcessCallbacks());
    EXPECT_EQ(-1, KROSA::CallProcessCallback());
    EXPECT_EQ(-1, KROSA::CallProcessCallbackArg(3));
    neverRegistered = false;
  }

  EXPECT_EQ(GS_OK, KROSA::SetProcessCallbacks(&CallbackA, &CallbackB));
  EXPECT_EQ(11, KROSA::CallProcessCallback());
  EXPECT_EQ(6, KROSA::CallProcessCallbackArg(3));
  // A negative argument gives -1 instead of calling CallbackB, which would give -2.
  EXPECT_EQ(-1, KROSA::CallProcessCallbackArg(-1));

  // Clearing gives 0 once callbacks have been registered, and -1 before that.
  EXPECT_EQ(0, KROSA::ClearProcessCallbacks());
  EXPECT_EQ(-1, KROSA::CallProcessCallback());
  EXPECT_EQ(-1, KROSA::CallProcessCallbackArg(3));
}

int32_t ExitFromThread(void*) { KROSA::ProcessExit(3); }

// ProcessExit must end the whole process with the thread's code 3; if it only ended the thread,
// the waiting main code would exit with 99.
TEST(KrosaProcessTest, ProcessExitFromAFrameworkThreadEndsTheProcessWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        KROSA::ThreadRecord* record =
            KROSA::ThreadCreate(&ExitFromThread, nullptr, "tExit", 128, 0, 0);
        if (record != nullptr) KROSA::ThreadWait(record, -1);
        std::exit(99);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
