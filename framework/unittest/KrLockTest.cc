/*
 * Exercises the krlib locks through the results of their calls. Critical sections, semaphores and
 * mutexes are driven from several threads with JoiningThread and Latch, and kBlockedMs is the
 * window in which a blocked thread is taken to stay blocked. Proxy locks are built over atomic
 * slots: a proxy made over an empty slot fills it, and every proxy or copy over that slot then
 * reaches the same target. KrLockGuard runs against a StrictMock of IKrLock, so each Lock and
 * Unlock call, with its time-out and owner, must be expected. Tests that fill a slot delete its
 * target themselves.
 */
#include "framework/KrLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "ThreadFixture.h"
#include "framework/KrStatus.h"

namespace krlib {
namespace {

using krtest::JoiningThread;
using krtest::Latch;

// Long enough that a thread that could take a lock would have taken it.
constexpr int32_t kBlockedMs = 50;

// ---- critical section ------------------------------------------------------

TEST(KrCriticalSectionTest, OwnerReentersAndOthersWaitWhateverTheirTimeOut) {
  KrCriticalSection section;
  // Lock(-1) waits without limit. The owner's second Lock below adds a level, so two Unlock calls
  // are needed before another thread gets in.
  ASSERT_EQ(GS_OK, section.Lock(-1));
  ASSERT_EQ(GS_OK, section.Lock(0));  // the owner enters again

  Latch acquired;
  // Starts at GE_FAIL, so a Lock that never returns leaves a failing value.
  std::atomic<KrStatus> result{GE_FAIL};
  JoiningThread other([&] {
    result = section.Lock(0);  // a time-out of 0 still waits
    acquired.CountDown();
    // Releases the thread's single level, so the section is free again once the thread ends.
    section.Unlock();
  });
  // A false WaitFor after kBlockedMs means the other thread is still inside Lock(0): the zero
  // time-out did not make it give up.
  EXPECT_FALSE(acquired.WaitFor(kBlockedMs));
  section.Unlock();  // still held once
  EXPECT_FALSE(acquired.WaitFor(kBlockedMs));
  section.Unlock();
  EXPECT_TRUE(acquired.WaitFor(5000));
  other.Join();
  EXPECT_EQ(GS_OK, result.load());
}

TEST(KrCriticalSectionTest, CopyIsIndependentAndAssignmentChangesNothing) {
  KrCriticalSection original;
  ASSERT_EQ(GS_OK, original.Lock());
  // Copy construction and assignment each give an object with its own state: the other thread
  // takes both while original is still held.
  KrCriticalSection copy(original);
  KrCriticalSection assigned;
  assigned = original;

  Latch done;
  JoiningThread other([&] {
    copy.Lock();
    assigned.Lock();
    copy.Unlock();
    assigned.Unlock();
    done.CountDown();
  });
  // If either object shared the held section, its Lock would block and this five-second wait would
  // fail.
  EXPECT_TRUE(done.WaitFor(5000)) << "a copy shares the original's section";
  other.Join();
  // Unlocked only after the join, from the thread that locked it.
  original.Unlock();
}

// ---- semaphore -------------------------------------------------------------

TEST(KrSemaphoreTest, HeldSemaphoreTimesOutEvenForItsOwnThread) {
  KrSemaphore semaphore;
  // A fresh semaphore is taken at once. Unlike the critical section, its holder cannot take it
  // again, so the next Lock(0) times out.
  ASSERT_EQ(GS_OK, semaphore.Lock(0));
  EXPECT_EQ(GE_TIMED_OUT, semaphore.Lock(0));

  // Measures the bounded wait to show that Lock(30) waits its full time before it answers
  // GE_TIMED_OUT.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GE_TIMED_OUT, semaphore.Lock(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30))
      << "a time-out must not end early";
  EXPECT_EQ(GS_OK, semaphore.Unlock());
}

TEST(KrSemaphoreTest, UnlockBeyondTheMaximumFails) {
  KrSemaphore semaphore;
  // The one count is available at creation, so an Unlock before any Lock would go past the maximum
  // and is refused.
  EXPECT_EQ(GE_FAIL, semaphore.Unlock()) << "created available";
  ASSERT_EQ(GS_OK, semaphore.Lock());
  EXPECT_EQ(GS_OK, semaphore.Unlock());
  EXPECT_EQ(GE_FAIL, semaphore.Unlock());
  // Lock(0) succeeds once and then times out, which shows that the semaphore still has exactly one
  // count.
  EXPECT_EQ(GS_OK, semaphore.Lock(0)) << "a refused unlock must not have added a count";
  EXPECT_EQ(GE_TIMED_OUT, semaphore.Lock(0));
  // Returns the count, so the semaphore is left available.
  semaphore.Unlock();
}

TEST(KrSemaphoreTest, AnotherThreadUnlocksAndWakesAnEndlessWaiter) {
  KrSemaphore semaphore;
  ASSERT_EQ(GS_OK, semaphore.Lock());

  Latch acquired;
  std::atomic<KrStatus> result{GE_FAIL};
  JoiningThread waiter([&] {
    result = semaphore.Lock(-1);
    acquired.CountDown();
  });
  EXPECT_FALSE(acquired.WaitFor(kBlockedMs));

  KrStatus unlocked = GE_FAIL;
  // A third thread, which never locked, releases the count that the main thread holds.
  JoiningThread unlocker([&] { unlocked = semaphore.Unlock(); });
  unlocker.Join();
  EXPECT_EQ(GS_OK, unlocked) << "any thread may unlock";
  EXPECT_TRUE(acquired.WaitFor(5000));
  waiter.Join();
  EXPECT_EQ(GS_OK, result.load());
  // The waiter took the count and never released it, so the main thread can return it.
  EXPECT_EQ(GS_OK, semaphore.Unlock());
}

// ---- mutex -----------------------------------------------------------------

// Lock(0) from a fresh thread: 0 when the mutex was free (and then released).
KrStatus TryFromOtherThread(KrMutex& mutex) {
  KrStatus result = GE_FAIL;
  JoiningThread other([&] {
    result = mutex.Lock(0);
    // Releasing at once keeps the helper from ending while it owns the mutex, which would hand the
    // mutex on as abandoned.
    if (KrSucceeded(result)) mutex.Unlock();
  });
  other.Join();
  return result;
}

TEST(KrMutexTest, OwnerReentersAndMustUnlockAsOften) {
  KrMutex mutex;
  ASSERT_EQ(GS_OK, mutex.Lock());
  ASSERT_EQ(GS_OK, mutex.Lock(0));
  EXPECT_EQ(GS_OK, mutex.Unlock());
  // One level is still held, so a Lock(0) from another thread times out.
  EXPECT_EQ(GE_TIMED_OUT, TryFromOtherThread(mutex));
  EXPECT_EQ(GS_OK, mutex.Unlock());
  EXPECT_EQ(GS_OK, TryFromOtherThread(mutex));
  // Two Locks have been matched by two Unlocks, so a third Unlock is refused.
  EXPECT_EQ(GE_FAIL, mutex.Unlock()) << "not held any more";
}

TEST(KrMutexTest, OnlyTheOwnerUnlocks) {
  KrMutex mutex;
  ASSERT_EQ(GS_OK, mutex.Lock());
  KrStatus foreign = GS_OK;
  JoiningThread other([&] { foreign = mutex.Unlock(); });
  other.Join();
  EXPECT_EQ(GE_FAIL, foreign);
  EXPECT_EQ(GE_TIMED_OUT, TryFromOtherThread(mutex)) << "a refused unlock released it";
  EXPECT_EQ(GS_OK, mutex.Unlock());
}

TEST(KrMutexTest, MutexLeftByAnEndedThreadIsAbandonedToTheNextWaiter) {
  KrMutex mutex;
  Latch locked;
  Latch mayEnd;
  JoiningThread owner([&] {
    mutex.Lock();
    mutex.Lock();  // ends holding it twice
    locked.CountDown();
    // mayEnd keeps the owner alive until the main thread has seen the waiter stay blocked.
    mayEnd.Wait();
  });
  locked.Wait();

  std::atomic<KrStatus> result{GS_OK};
  Latch acquired;
  JoiningThread waiter([&] {
    result = mutex.Lock(-1);  // must be woken by the owner's end, not by a poll
    acquired.CountDown();
    mutex.Unlock();
    mutex.Unlock();  // one level only: this one is refused
  });
  EXPECT_FALSE(acquired.WaitFor(kBlockedMs));
  mayEnd.CountDown();
  owner.Join();
  EXPECT_TRUE(acquired.WaitFor(5000));
  waiter.Join();
  // The abandoned code still gives the waiter ownership, but only at a single level, whatever
  // depth the dead owner held.
  EXPECT_EQ(OSA_E_WAIT_ABANDONED, result.load());

  // Taken over cleanly: the next lock is an ordinary one.
  EXPECT_EQ(GS_OK, mutex.Lock(0));
  EXPECT_EQ(GS_OK, mutex.Unlock());
}

TEST(KrMutexTest, GuardOverAnAbandonedMutexDoesNotHoldButTheMutexIsOwned) {
  KrMutex mutex;
  // The helper ends without unlocking, so the mutex is abandoned before this thread touches it.
  JoiningThread owner([&] { mutex.Lock(); });
  owner.Join();
  {
    KrLockGuard guard(&mutex);
    // The guard's Lock gets OSA_E_WAIT_ABANDONED, which the guard does not count as held, so its
    // destructor does not unlock.
    EXPECT_FALSE(guard.IsHeld());
  }
  // The abandoned wait gave this thread the mutex, and the guard left it.
  EXPECT_EQ(GE_TIMED_OUT, TryFromOtherThread(mutex));
  // This thread still owns the mutex from the abandoned wait and must release it itself.
  EXPECT_EQ(GS_OK, mutex.Unlock());
}

TEST(KrMutexTest, DeletingAMutexThatAnotherThreadHoldsLeavesThatThreadSound) {
  auto mutex = std::make_unique<KrMutex>();
  Latch locked;
  Latch deleted;
  JoiningThread owner([&] {
    mutex->Lock();
    locked.CountDown();
    deleted.Wait();  // then ends, abandoning a mutex that no longer has a handle
  });
  locked.Wait();
  // Destroys the mutex while the owner thread still holds it. The test has no expectations: it
  // only checks that this, and the owner's later end, complete.
  mutex.reset();
  deleted.CountDown();
  owner.Join();
}

// The waiter frees the lock as soon as it got it, while the thread that
// unlocked may still be inside Unlock (the sanitizers see a late touch).
template <class LockType>
void ExpectWaiterMayDeleteAsSoonAsUnlocked() {
  // 200 rounds give more chances for the waiter's reset to land while the main thread's Unlock is
  // still running.
  for (int round = 0; round < 200; ++round) {
    auto lock = std::make_unique<LockType>();
    // The main thread calls through raw because the waiter may reset lock at any moment after
    // Unlock lets it in.
    LockType* raw = lock.get();
    Latch waiting;
    ASSERT_EQ(GS_OK, raw->Lock());
    JoiningThread waiter([&] {
      // Counted down before Lock, so the main thread's Unlock may come before or after the waiter
      // starts to wait.
      waiting.CountDown();
      raw->Lock(-1);
      raw->Unlock();
      // The waiter destroys the lock right after its own Unlock.
      lock.reset();
    });
    waiting.Wait();
    ASSERT_EQ(GS_OK, raw->Unlock());
  }
}

TEST(KrMutexTest, WaiterMayDeleteTheMutexAsSoonAsTheOwnerUnlocks) {
  ExpectWaiterMayDeleteAsSoonAsUnlocked<KrMutex>();
}

TEST(KrSemaphoreTest, WaiterMayDeleteTheSemaphoreAsSoonAsItIsUnlocked) {
  ExpectWaiterMayDeleteAsSoonAsUnlocked<KrSemaphore>();
}

// ---- raw handles -------------------------------------------------------------

TEST(KrosaHandleTest, NullHandlesAreRefused) {
  // A null handle makes wait, post, lock and unlock answer GE_FAIL, but the delete calls answer
  // GE_BADHANDLE.
  KROSA::SemaphoreHandle semaphore = nullptr;
  KROSA::MutexHandle mutex = nullptr;
  EXPECT_EQ(GE_FAIL, KROSA::SemaphoreWait(&semaphore, 0));
  EXPECT_EQ(GE_FAIL, KROSA::SemaphorePost(&semaphore));
  EXPECT_EQ(GE_BADHANDLE, KROSA::SemaphoreDelete(&semaphore));
  EXPECT_EQ(GE_FAIL, KROSA::MutexLock(&mutex, 0));
  EXPECT_EQ(GE_FAIL, KROSA::MutexUnlock(&mutex));
  EXPECT_EQ(GE_BADHANDLE, KROSA::MutexDelete(&mutex));
}

TEST(KrosaHandleTest, SemaphoreStartsAsAskedAndDeleteClearsTheHandle) {
  struct Case {
    int available;
    KrStatus firstWait;
  };
  // Each case gives an initial count and what the first Lock(0) returns: 1 is available, 0 times
  // out, and -7 acts as available. After that wait the count is 0, so one post succeeds and a
  // second goes past the maximum of one.
  for (const Case& c : {Case{1, GS_OK}, Case{0, GE_TIMED_OUT}, Case{-7, GS_OK}}) {
    SCOPED_TRACE(c.available);
    KROSA::SemaphoreHandle handle = nullptr;
    ASSERT_EQ(GS_OK, KROSA::SemaphoreCreate(&handle, c.available));
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(c.firstWait, KROSA::SemaphoreWait(&handle, 0));
    EXPECT_EQ(GS_OK, KROSA::SemaphorePost(&handle));
    EXPECT_EQ(GE_FAIL, KROSA::SemaphorePost(&handle));
    EXPECT_EQ(GS_OK, KROSA::SemaphoreWait(&handle, 0));
    // A successful delete sets the handle to null, so a second delete sees a bad handle.
    EXPECT_EQ(GS_OK, KROSA::SemaphoreDelete(&handle));
    EXPECT_EQ(nullptr, handle);
    EXPECT_EQ(GE_BADHANDLE, KROSA::SemaphoreDelete(&handle));
  }
}

// ---- proxies -----------------------------------------------------------------

template <class Proxy, class Target>
void ExpectOneTargetFromRacingConstructors() {
  constexpr int kThreads = 8;
  // The slot starts empty. All eight proxies are built over it together, and each thread records
  // the target it sees.
  std::atomic<Target*> slot{nullptr};
  Latch start;
  std::vector<Target*> seen(kThreads, nullptr);
  {
    std::vector<std::unique_ptr<JoiningThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
      // i is captured by value, so each thread writes only its own entry of seen.
      threads.push_back(std::make_unique<JoiningThread>([&, i] {
        start.Wait();
        Proxy proxy(&slot);
        seen[i] = slot.load();
        EXPECT_EQ(GS_OK, proxy.Lock(-1));
        EXPECT_EQ(GS_OK, proxy.Unlock());
      }));
    }
    // Releases all threads at once so the constructors race. Leaving the block destroys the
    // JoiningThread objects before the slot is checked.
    start.CountDown();
  }
  ASSERT_NE(nullptr, slot.load());
  for (Target* target : seen) EXPECT_EQ(slot.load(), target);
  delete slot.load();  // the test owns its slot; programs never free targets
}

TEST(KrProxyLockTest, RacingConstructorsOverOneEmptySlotMakeOneTarget) {
  ExpectOneTargetFromRacingConstructors<HvProxyCriticalSection, KrCriticalSection>();
  ExpectOneTargetFromRacingConstructors<KrProxySemaphore, KrSemaphore>();
  ExpectOneTargetFromRacingConstructors<KrProxyMutex, KrMutex>();
}

TEST(KrProxyLockTest, ProxiesAndCopiesOverOneSlotShareTheTarget) {
  std::atomic<KrSemaphore*> slot{nullptr};
  {
    KrProxySemaphore first(&slot);
    KrSemaphore* target = slot.load();
    KrProxySemaphore second(&slot);
    // A copy of a proxy is checked as well as a second proxy over the same slot.
    KrProxySemaphore copy(first);
    EXPECT_EQ(target, slot.load()) << "a later proxy replaced the target";

    // Locking through first takes the only count, so second and copy time out. The Unlock through
    // copy returns it, showing that all three reach one semaphore.
    ASSERT_EQ(GS_OK, first.Lock(0));
    EXPECT_EQ(GE_TIMED_OUT, second.Lock(0));
    EXPECT_EQ(GE_TIMED_OUT, copy.Lock(0));
    EXPECT_EQ(GS_OK, copy.Unlock());
    EXPECT_EQ(GS_OK, second.Lock(0));
    EXPECT_EQ(GS_OK, second.Unlock());
  }
  ASSERT_NE(nullptr, slot.load()) << "a proxy's end must leave the target";
  delete slot.load();
}

TEST(KrProxyLockTest, EmptySlotAnswersInvalidState) {
  std::atomic<KrMutex*> slot{nullptr};
  KrProxyMutex proxy(&slot);
  // exchange empties the slot but keeps the target, so it can still be deleted.
  KrMutex* target = slot.exchange(nullptr);  // as if the allocation had failed
  EXPECT_EQ(GE_INVALID_STATE, proxy.Lock(0));
  EXPECT_EQ(GE_INVALID_STATE, proxy.Unlock());
  delete target;
}

TEST(KrProxyLockTest, AssignmentRepointsOnlyTheAssignedProxy) {
  std::atomic<KrSemaphore*> slotA{nullptr};
  std::atomic<KrSemaphore*> slotB{nullptr};
  {
    KrProxySemaphore a(&slotA);
    KrProxySemaphore sharesA(&slotA);
    KrProxySemaphore b(&slotB);
    KrSemaphore* targetA = slotA.load();

    ASSERT_EQ(GS_OK, sharesA.Lock(0));  // another user holds A's target
    // a takes b's target. The self-assignment after it must leave a as it is.
    a = b;
    a = a;
    EXPECT_EQ(targetA, slotA.load()) << "the shared slot was rewritten";
    EXPECT_EQ(GS_OK, sharesA.Unlock()) << "the holder must release what it locked";
    EXPECT_EQ(GS_OK, sharesA.Lock(0));

    // a now locks slotB's semaphore, so b finds no count left.
    ASSERT_EQ(GS_OK, a.Lock(0));
    EXPECT_EQ(GE_TIMED_OUT, b.Lock(0)) << "the assigned proxy must use the other's target";
    EXPECT_EQ(GS_OK, a.Unlock());
    EXPECT_EQ(GS_OK, sharesA.Unlock());
  }
  delete slotA.load();
  delete slotB.load();
}

TEST(KrProxyLockTest, SharedProxyIsReassignedWhileOtherThreadsLockThroughIt) {
  std::atomic<KrCriticalSection*> slot{nullptr};
  {
    HvProxyCriticalSection shared(&slot);
    HvProxyCriticalSection same(&slot);
    constexpr int kLockers = 3;
    constexpr int kRounds = 2000;
    int counter = 0;  // guarded by the slot's target
    Latch start;
    {
      std::vector<std::unique_ptr<JoiningThread>> threads;
      for (int i = 0; i < kLockers; ++i) {
        threads.push_back(std::make_unique<JoiningThread>([&] {
          start.Wait();
          for (int round = 0; round < kRounds; ++round) {
            shared.Lock(-1);
            ++counter;
            shared.Unlock();
          }
        }));
      }
      threads.push_back(std::make_unique<JoiningThread>([&] {
        start.Wait();
        // same is over the same slot, so each assignment repoints shared at the target it already
        // uses while the lockers lock through it.
        for (int round = 0; round < kRounds; ++round) shared = same;
      }));
      start.CountDown();
    }
    // The count comes to 3 × 2000 = 6000 only if every Lock and Unlock through shared reached one
    // critical section throughout the reassignments.
    EXPECT_EQ(kLockers * kRounds, counter);
  }
  delete slot.load();
}

// ---- guard -------------------------------------------------------------------

class MockLock : public IKrLock {
 public:
  // Overrides both IKrLock methods, so a StrictMock rejects any call that the test does not
  // expect.
  MOCK_METHOD(KrStatus, Lock, (int32_t timeoutMs, int32_t owner), (override));
  MOCK_METHOD(KrStatus, Unlock, (int32_t owner), (override));
};

using ::testing::Return;
using ::testing::StrictMock;

TEST(KrLockGuardTest, LocksAtOnceWithoutLimitAndUnlocksOnceAtTheEnd) {
  StrictMock<MockLock> lock;
  EXPECT_CALL(lock, Lock(-1, 0xFFFF)).WillOnce(Return(GS_OK));  // owner zero-extended
  EXPECT_CALL(lock, Unlock(0xFFFF)).WillOnce(Return(GS_OK));
  // true locks at construction, and the given owner is passed to both Lock and Unlock.
  KrLockGuard guard(&lock, true, 0xFFFF);
  EXPECT_TRUE(guard.IsHeld());
}

TEST(KrLockGuardTest, DeferredGuardRelocksOnceAndAnswersTheHeldState) {
  StrictMock<MockLock> lock;
  // false defers locking. An Unlock before any Relock answers from the guard's own state and makes
  // no call to the mock.
  KrLockGuard guard(&lock, false, 7);
  EXPECT_EQ(OSA_S_LOCK_ALREADY_RELEASED, guard.Unlock());

  EXPECT_CALL(lock, Lock(-1, 7)).WillOnce(Return(GS_OK));
  EXPECT_EQ(GS_OK, guard.Relock());
  // A second Relock while held makes no call; StrictMock would reject one.
  EXPECT_EQ(OSA_S_LOCK_ALREADY_ACQUIRED, guard.Relock());
  ::testing::Mock::VerifyAndClearExpectations(&lock);

  EXPECT_CALL(lock, Unlock(7)).WillOnce(Return(GS_OK));
  EXPECT_EQ(GS_OK, guard.Unlock());
  EXPECT_EQ(OSA_S_LOCK_ALREADY_RELEASED, guard.Unlock());
  ::testing::Mock::VerifyAndClearExpectations(&lock);

  EXPECT_CALL(lock, Lock(-1, 7)).WillOnce(Return(GS_OK));
  EXPECT_CALL(lock, Unlock(7)).WillOnce(Return(GS_OK));  // by the destructor, once
  EXPECT_EQ(GS_OK, guard.Relock());
}

TEST(KrLockGuardTest, LockResultDecidesWhetherTheGuardHolds) {
  struct Case {
    KrStatus lockResult;
    bool held;
  };
  // Failure codes leave the guard not holding. GS_FALSE and OSA_S_THREAD_SUSPENDED count as
  // success, so only those cases expect the destructor's Unlock.
  const Case cases[] = {
      {GE_TIMED_OUT, false},         {OSA_E_WAIT_ABANDONED, false}, {GE_FAIL, false},
      {GE_INVALID_STATE, false},     {GS_FALSE, true},              {OSA_S_THREAD_SUSPENDED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(GetErrorCodeName(c.lockResult));
    StrictMock<MockLock> lock;
    EXPECT_CALL(lock, Lock(-1, 0)).WillOnce(Return(c.lockResult));
    if (c.held) EXPECT_CALL(lock, Unlock(0)).WillOnce(Return(GS_OK));
    // The default guard locks at once, without limit, as owner 0.
    KrLockGuard guard(&lock);
    EXPECT_EQ(c.held, guard.IsHeld());
  }
}

TEST(KrLockGuardTest, RefusedUnlockKeepsTheGuardHolding) {
  StrictMock<MockLock> lock;
  EXPECT_CALL(lock, Lock(-1, 0)).WillOnce(Return(GS_OK));
  // The first Unlock fails and the second, from the destructor, succeeds.
  EXPECT_CALL(lock, Unlock(0)).WillOnce(Return(GE_FAIL)).WillOnce(Return(GS_OK));
  KrLockGuard guard(&lock);
  EXPECT_EQ(GE_FAIL, guard.Unlock());
  EXPECT_TRUE(guard.IsHeld());  // so the destructor tries again
}

TEST(KrLockGuardTest, GuardsARealLockAcrossThreads) {
  KrSemaphore semaphore;
  {
    KrLockGuard guard(&semaphore);
    ASSERT_TRUE(guard.IsHeld());
    KrStatus other = GS_OK;
    // The guard holds the only count, so another thread's Lock(0) times out.
    JoiningThread thread([&] { other = semaphore.Lock(0); });
    thread.Join();
    EXPECT_EQ(GE_TIMED_OUT, other);
  }
  EXPECT_EQ(GS_OK, semaphore.Lock(0)) << "the guard's end released it";
  semaphore.Unlock();
}

}  // namespace
}  // namespace krlib
