#pragma once
// Keeps started timers ordered by expiry and runs their callbacks on its own
// service thread or threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

#include "framework/KrLock.h"
#include "framework/KrStatus.h"
#include "framework/KrThread.h"

namespace krlib {

class KrThreadPool;
class KrTimer;

struct KrTimerStats {
  uint32_t started = 0;
  uint32_t paused = 0;
  uint32_t resumed = 0;
  uint32_t cancelled = 0;
  uint32_t expired = 0;
  char name[28] = {};  // at most 24 characters and a terminating zero
  int32_t threads = 0;
};

class KrTimerManager : public IKrThreadEntry {
 public:
  static constexpr int32_t kRunning = 0;
  static constexpr int32_t kPaused = 1;
  static constexpr int32_t kStopping = 2;
  static constexpr uint32_t kLongestWait = 2147483647u;

  KrTimerManager();
  // Stops the manager when it runs and waits until its service threads have
  // ended: they run on this object.
  ~KrTimerManager() override;

  KrTimerManager(const KrTimerManager&) = delete;
  KrTimerManager& operator=(const KrTimerManager&) = delete;

  // Starts `threads` service threads named after `name` (first 24
  // characters kept). A maximum wait above 2147483647 (as -1) means no
  // practical limit. GE_RESOURCE_ALREADY_REGISTERED when running or paused.
  KrStatus Start(const char* name, int32_t threads, uint16_t priority,
                 uint32_t stackSize, uint32_t maximumWait);
  // Cancels the waiting timers (OnTimerStopped(0)) and waits up to
  // `timeoutMs` for the service threads. GE_RESOURCE_ALREADY_RELEASED when
  // already stopping.
  KrStatus Stop(int32_t timeoutMs);
  KrStatus StartTimer(KrTimer* timer, uint32_t timeoutMs);
  // 0 when the timer was waiting and is now stopped; GS_FALSE otherwise.
  KrStatus StopTimer(KrTimer* timer);
  KrStatus Pause();
  KrStatus Resume();

  void DumpStats();
  KrStatus ResetStats();
  KrTimerStats GetStats();
  int32_t GetManagerState();

  // Service loop of each service thread.
  int32_t Run(KrThread* thread) override;

 private:
  struct ByExpiry {
    bool operator()(const KrTimer* a, const KrTimer* b) const;
  };

  int32_t NextWait();  // requires lock_
  // Fires the first due timer whose lock is free (requires lock_).
  KrTimer* TakeDueTimer(bool* deletedFlag);
  void CancelAll();
  void Release(KrSemaphore& semaphore) { semaphore.Unlock(0); }

  KrSemaphore leaderToken_;  // held by the service thread waiting for the next expiry
  KrCriticalSection lock_;   // guards everything below but the semaphores and pool_
  int32_t nextWait_ = -1;    // ms the leader waits; -1 no limit
  KrSemaphore startedSignal_;
  KrSemaphore wakeUp_;
  std::set<KrTimer*, ByExpiry> timers_;
  // Replaced by Start and deleted by the destructor; only Start, Stop and the
  // destructor touch it, which callers do not run concurrently.
  std::unique_ptr<KrThreadPool> pool_;
  std::atomic<int32_t> state_{kStopping};  // written under lock_
  KrSemaphore resumeGate_;
  uint32_t maximumWait_ = kLongestWait;  // guarded by lock_
  KrTimerStats stats_;
};

// Statistics of every registered manager (null) or of one; a manager that
// is not registered gets an error line on standard error.
void KrTimerDumpStats(KrTimerManager* manager);
void KrTimerResetStats(KrTimerManager* manager);
void KrTimerDiagnostics();

}  // namespace krlib
