#pragma once
// Implementations behind KrThreadPool and KrDynamicThreadPool.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/KrLock.h"
#include "framework/KrRefCount.h"
#include "framework/KrStatus.h"
#include "framework/KrThread.h"
#include "framework/KrThreadPool.h"

namespace krlib {

class KrThreadPoolImpl : public KrRefCount,
                         public IKrThreadPoolImpl,
                         public IKrThreadEntry {
 public:
  // An empty name or "KrTp" becomes "KrTp<poolId>_".
  KrThreadPoolImpl(IKrThreadEntry* userEntry, const char* name,
                   uint16_t priority, uint32_t stackSize,
                   IKrRefCount* entryOwner = nullptr);

  KrStatus Start(int32_t count) override;
  KrStatus WaitForThreads(int32_t timeoutMs) override;
  KrStatus RequestStop() override;
  int32_t GetThreadCount() override;

  // Run by every pool thread: runs the worker, then lets go of the thread.
  int32_t Run(KrThread* thread) override;

  const std::string& GetName() const { return name_; }
  int32_t GetPoolId() const { return poolId_; }

 protected:
  ~KrThreadPoolImpl() override;

  // Fixed pool: one call of the user's entry.
  virtual int32_t RunWorker(KrThread* thread, IKrThreadEntry* userEntry);
  // Starts count threads; stops early once stopping is set.
  KrStatus CreateThreads(int32_t count);
  // One thread fewer; the last one frees allDone_.
  void ThreadEnded();

  IKrThreadEntry* const userEntry_;  // owned by entryOwner_ or the creator
  IKrRefCount* const entryOwner_;    // one counted reference, or null
  std::atomic<int32_t> threadCount_{0};
  const uint16_t priority_;
  const uint32_t stackSize_;
  std::string name_;  // fixed after construction
  int32_t poolId_;
  std::atomic<bool> stopping_{false};
  // Notified when threadCount_ falls to 0; waits run on the steady clock.
  std::mutex doneMutex_;
  std::condition_variable allDone_;
};

class KrDynamicThreadPoolImpl : public KrThreadPoolImpl {
 public:
  KrDynamicThreadPoolImpl(IKrThreadEntry* userEntry, int16_t maxThreads,
                          int16_t minThreads, const char* name,
                          uint16_t priority, uint32_t stackSize,
                          IKrRefCount* entryOwner = nullptr);

  // Slot 0 of the dynamic pool: post count units of work.
  KrStatus Start(int32_t count) override { return Post(count); }
  KrStatus Post(int32_t count);
  KrStatus RequestStop() override;
  virtual KrStatus SetLimits(int16_t minThreads, int16_t maxThreads);

  // Snapshots for diagnostics and tests (taken under poolLock_).
  int32_t GetPending();
  int32_t GetWaiting();
  int32_t GetParked();

  // How long an idle worker above the minimum stays parked.
  static constexpr int32_t kParkTimeoutMs = 5000;

 protected:
  ~KrDynamicThreadPoolImpl() override;
  int32_t RunWorker(KrThread* thread, IKrThreadEntry* userEntry) override;

 private:
  int16_t maxThreads_;  // guarded by poolLock_
  int16_t minThreads_;  // guarded by poolLock_
  int32_t pending_ = 0;  // guarded by poolLock_: posted units not yet taken
  int32_t waiting_ = 0;  // guarded by poolLock_: workers waiting for work
  int32_t parked_ = 0;   // guarded by poolLock_: workers parked
  KrSemaphore workSignal_;  // binary; taken at construction
  KrSemaphore parkSignal_;  // binary; taken at construction
  KrCriticalSection poolLock_;  // innermost framework object lock
};

}  // namespace krlib
