/*
 * Runs one-shot timers on a pool of service threads, each running Run on this manager. Waiting
 * timers sit in a set ordered by expiry. One thread at a time holds leaderToken_ and sleeps on
 * wakeUp_ until the earliest expiry. It then takes a due timer under lock_, hands leadership on,
 * and runs the callback outside the lock, so another thread can lead meanwhile. Pause and Resume
 * shift every expiry by the paused time. Start must succeed before StartTimer accepts timers.
 * Every manager is listed in a process-wide register used by the stats functions.
 */
#include "framework/KrTimerManager.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "framework/KROSA.h"
#include "framework/KrThreadPool.h"
#include "framework/KrTimer.h"

namespace krlib {

namespace {

// When every due timer is still inside its previous callback on another
// service thread, the leader looks again this soon.
constexpr int32_t kBusyRetryMs = 1;

// Lists every live manager; the destructor erases under the same lock, so a manager found while
// holding it is still in place.
struct ManagerRegister {
  KrCriticalSection lock;
  std::set<KrTimerManager*> managers;  // guarded by lock
};

ManagerRegister& Register() {
  // Made once, thread-safely, by the first manager; never destroyed, since
  // managers may still be deleted while static destructors run.
  static ManagerRegister* const reg = new ManagerRegister;
  return *reg;
}

// Any other state value prints UNKNOWN.
const char* StateName(int32_t state) {
  switch (state) {
    case KrTimerManager::kRunning:
      return "RUNNING";
    case KrTimerManager::kPaused:
      return "PAUSED";
    case KrTimerManager::kStopping:
      return "STOPPING";
  }
  return "UNKNOWN";
}

}  // namespace

// The address breaks ties, so timers with equal expiry both fit in the set and erase finds the
// right one.
bool KrTimerManager::ByExpiry::operator()(const KrTimer* a, const KrTimer* b) const {
  if (a->expiry_ != b->expiry_) return a->expiry_ < b->expiry_;
  return a < b;
}

KrTimerManager::KrTimerManager() {
  ManagerRegister& reg = Register();
  {
    KrLockGuard g(&reg.lock);
    reg.managers.insert(this);
  }
  // Taken now, so Start's wait blocks until a service thread releases it at the top of Run.
  startedSignal_.Lock(-1, 0);
}

KrTimerManager::~KrTimerManager() {
  // Stop cancels waiting timers; the loop then waits in 10 s steps until every service thread has
  // left this object.
  if (state_.load() != kStopping) Stop(10000);
  if (pool_) {
    // The service threads run on this object: it must outlive them.
    while (pool_->WaitForThreads(10000) == GE_TIMED_OUT) {
    }
  }
  ManagerRegister& reg = Register();
  KrLockGuard g(&reg.lock);
  reg.managers.erase(this);
  pool_.reset();
}

KrStatus KrTimerManager::Start(const char* name, int32_t threads, uint16_t priority,
                               uint32_t stackSize, uint32_t maximumWait) {
  KrLockGuard g(&lock_);
  const int32_t state = state_.load();
  // A stopped manager may be started again; a running or paused one may not.
  if (state == kRunning || state == kPaused) return GE_RESOURCE_ALREADY_REGISTERED;
  // Without a service thread the wait for the first one would never end.
  if (threads < 1) return GE_INVALIDARG;
  // Clamped, so the all-ones maximum from a private timer becomes kLongestWait.
  maximumWait_ = maximumWait > kLongestWait ? kLongestWait : maximumWait;
  // Run releases these on its way out after a stop; taking them here keeps leftovers from waking
  // the new threads at once.
  wakeUp_.Lock(0, 0);
  resumeGate_.Lock(0, 0);
  // Left free by an earlier start: take it so that this start waits for one
  // of its own threads.
  startedSignal_.Lock(0, 0);
  state_.store(kRunning);
  stats_.threads = threads;
  if (name != nullptr) {
    std::strncpy(stats_.name, name, 24);
    stats_.name[24] = '\0';
  }
  pool_.reset(new (std::nothrow) KrThreadPool(this, name, priority, stackSize));
  if (!pool_) return GE_OUTOFMEMORY;
  const KrStatus status = pool_->Start(threads);
  if (KrSucceeded(status)) {
    startedSignal_.Lock(-1, 0);
    // Left free again; the next Start takes it at its beginning.
    Release(startedSignal_);
    return GS_OK;
  }
  // Threads that did start run on this object; the pool stays so that Stop
  // and the destructor can wait for them.
  Release(startedSignal_);
  return status;
}

KrStatus KrTimerManager::Stop(int32_t timeoutMs) {
  {
    KrLockGuard g(&lock_);
    const int32_t state = state_.load();
    if (state == kStopping) return GE_RESOURCE_ALREADY_RELEASED;
    // A leader parked in a pause waits on resumeGate_ and would never see the stop.
    if (state == kPaused) Release(resumeGate_);
    state_.store(kStopping);
    CancelAll();
  }
  // Released outside lock_ to wake the leader; each exiting thread passes the release on.
  Release(wakeUp_);
  if (!pool_) return GE_TIMED_OUT;
  return pool_->WaitForThreads(timeoutMs);
}

void KrTimerManager::CancelAll() {
  KrLockGuard g(&lock_);
  for (KrTimer* timer : timers_) {
    timer->state_.store(KrTimer::kCancelled);
    if (timer->callback_ != nullptr) timer->callback_->OnTimerStopped(0);
  }
  timers_.clear();
}

KrStatus KrTimerManager::StartTimer(KrTimer* timer, uint32_t timeoutMs) {
  if (state_.load() == kStopping) return GE_FAIL;
  KrLockGuard g(&lock_);
  // Checked again under lock_, so a timer cannot slip into the set after Stop's CancelAll has
  // emptied it.
  if (state_.load() == kStopping) return GE_FAIL;
  if (timeoutMs > maximumWait_) return GE_INVALIDARG;
  // Expiry is the set's key: a waiting timer must leave before its expiry changes. For example,
  // now 1000 and timeout 250 give expiry 1250.
  timers_.erase(timer);
  timer->expiry_ = KROSA::TimeGetMs() + timeoutMs;
  timers_.insert(timer);
  timer->state_.store(KrTimer::kStarted);
  ++stats_.started;
  // The leader's wait only needs recomputing when this timer became the earliest.
  if (*timers_.begin() == timer) Release(wakeUp_);
  return GS_OK;
}

KrStatus KrTimerManager::StopTimer(KrTimer* timer) {
  KrLockGuard g(&lock_);
  if (timers_.erase(timer) == 0) return GS_FALSE;
  timer->state_.store(KrTimer::kStopped);
  ++stats_.cancelled;
  return GS_OK;
}

// -1 means wait without a time limit. For example, expiry 1250 at now 1100 gives 150, or
// maximumWait_ when that is smaller.
int32_t KrTimerManager::NextWait() {
  if (timers_.empty()) return -1;
  const KrTimer* first = *timers_.begin();
  const uint64_t now = KROSA::TimeGetMs();
  if (now >= first->expiry_) return 0;
  const uint64_t ahead = first->expiry_ - now;
  // A timer further ahead than the longest wait (after a pause moved it) is
  // kept: the leader waits the longest wait and looks again.
  return static_cast<int32_t>(ahead < maximumWait_ ? ahead : maximumWait_);
}

// Walks due timers in expiry order and skips any still inside its callback on another thread. It
// erases and returns at once, so the iterator is never used after erase.
KrTimer* KrTimerManager::TakeDueTimer(bool* deletedFlag) {
  const uint64_t now = KROSA::TimeGetMs();
  for (auto it = timers_.begin(); it != timers_.end() && (*it)->expiry_ <= now; ++it) {
    KrTimer* timer = *it;
    if (timer->TryBeginFire(deletedFlag)) {
      timers_.erase(it);
      ++stats_.expired;
      return timer;
    }
  }
  return nullptr;
}

int32_t KrTimerManager::Run(KrThread* /*thread*/) {
  Release(startedSignal_);
  for (;;) {
    leaderToken_.Lock(-1, 0);
    int32_t wait;
    {
      KrLockGuard g(&lock_);
      wait = nextWait_;
    }
    // A time-out means a timer is due; a release means the set or the state changed.
    wakeUp_.Lock(wait, 0);
    const int32_t state = state_.load();
    if (state == kRunning) {
      bool deleted = false;
      KrTimer* fired = nullptr;
      {
        KrLockGuard g(&lock_);
        nextWait_ = NextWait();
        if (nextWait_ == 0) {
          fired = TakeDueTimer(&deleted);
          // When every due timer is busy, the next leader retries after 1 ms instead of spinning
          // with a wait of 0.
          nextWait_ = fired != nullptr ? NextWait() : kBusyRetryMs;
        }
      }
      // Leadership is handed on before the callback, so a slow callback does not delay other
      // timers.
      Release(leaderToken_);
      if (fired != nullptr) {
        fired->state_.store(KrTimer::kExpired);
        if (fired->callback_ != nullptr) fired->callback_->OnTimerExpired(fired);
        // deleted is set by the timer's destructor when the callback deleted it; EndFire then must
        // not touch it.
        if (!deleted) fired->EndFire();
      }
    } else if (state == kPaused) {
      const uint64_t pausedAt = KROSA::TimeGetMs();
      // The leader keeps leaderToken_ while paused, so the other threads stay blocked at the top
      // of the loop.
      resumeGate_.Lock(-1, 0);
      {
        KrLockGuard g(&lock_);
        // Expiries change only while out of the set.
        std::vector<KrTimer*> waiting(timers_.begin(), timers_.end());
        timers_.clear();
        for (KrTimer* timer : waiting) {
          // For example, paused at 5000 and resumed at 5300: expiry 5100 becomes 5400. Timers are
          // removed and reinserted because their key changes.
          timer->expiry_ += KROSA::TimeGetMs() - pausedAt;
          timers_.insert(timer);
        }
        nextWait_ = NextWait();
      }
      Release(leaderToken_);
    } else {
      // Each exiting thread frees the signals the next thread waits on, so the stop reaches every
      // service thread.
      Release(wakeUp_);
      Release(leaderToken_);
      Release(resumeGate_);
      return 0;
    }
  }
}

KrStatus KrTimerManager::Pause() {
  KrLockGuard g(&lock_);
  if (state_.load() == kRunning) {
    state_.store(kPaused);
    // Wakes the leader so it sees the pause now rather than at the next expiry.
    Release(wakeUp_);
    ++stats_.paused;
  }
  return GS_OK;
}

KrStatus KrTimerManager::Resume() {
  KrLockGuard g(&lock_);
  if (state_.load() == kPaused) {
    state_.store(kRunning);
    Release(resumeGate_);
    ++stats_.resumed;
  }
  return GS_OK;
}

KrTimerStats KrTimerManager::GetStats() {
  KrLockGuard g(&lock_);
  return stats_;
}

int32_t KrTimerManager::GetManagerState() { return state_.load(); }

void KrTimerManager::DumpStats() {
  const KrTimerStats s = GetStats();
  std::printf("\nKrTimerStats:\n");
  std::printf("Manager Namer: %s\n", s.name);
  std::printf("Number of service threads: %d\n", s.threads);
  std::printf("Current state: %s \n", StateName(state_.load()));
  std::printf("Number of Timers started: %ld.\n", static_cast<long>(s.started));
  std::printf("Number of Timers expired: %ld.\n", static_cast<long>(s.expired));
  std::printf("Number of Times paused: %ld.\n", static_cast<long>(s.paused));
  std::printf("Number of Timers resumed: %ld\n", static_cast<long>(s.resumed));
  std::printf("Number of Timers cancelled: %ld\n", static_cast<long>(s.cancelled));
  std::fflush(stdout);
}

KrStatus KrTimerManager::ResetStats() {
  KrLockGuard g(&lock_);
  // The name and thread count are kept; only the counters are cleared.
  stats_.started = stats_.paused = stats_.resumed = stats_.cancelled = stats_.expired = 0;
  return GS_OK;
}

namespace {

template <class Fn>
void ForManagers(KrTimerManager* manager, Fn fn) {
  ManagerRegister& reg = Register();
  KrLockGuard g(&reg.lock);
  // Null means every registered manager; the register lock stays held while fn runs.
  if (manager == nullptr) {
    for (KrTimerManager* m : reg.managers) fn(m);
  } else if (reg.managers.count(manager) != 0) {
    fn(manager);
  } else {
    std::fprintf(stderr, "Error: Referenced time manager %p does not exist\n",
                 static_cast<void*>(manager));
  }
}

}  // namespace

void KrTimerDumpStats(KrTimerManager* manager) {
  ForManagers(manager, [](KrTimerManager* m) { m->DumpStats(); });
}

void KrTimerResetStats(KrTimerManager* manager) {
  ForManagers(manager, [](KrTimerManager* m) { m->ResetStats(); });
}

void KrTimerDiagnostics() {
  std::printf("\nKrTimer Diagnostics:\n");
  std::printf("KrTimerDumpStats()\n");
  std::printf("KrTimerResetStats()\n");
  std::fflush(stdout);
}

}  // namespace krlib
