#pragma once
// Thread dispatcher: runs work items on the threads of a dynamic thread pool.
// Schedule appends an item to a first-in first-out list and posts one unit of
// work; for each unit a pool thread takes the oldest item, activates it once
// and lets it go. With one thread, items run strictly in scheduling order.

#include <atomic>
#include <cstdint>
#include <deque>

#include "framework/KrActiveQueue.h"
#include "framework/KrLock.h"
#include "framework/KrRefCount.h"
#include "framework/KrStatus.h"
#include "framework/KrThread.h"

namespace krlib {

class KrDynamicThreadPool;

class IKrActivatableDispatcher : public virtual IKrRefCount {
 public:
  // Takes a reference to the item and runs it once later. GE_INVALID_STATE
  // when not started (item not taken); GE_ERROR when the pool refuses the
  // work (item dropped and counted).
  virtual KrStatus Schedule(IKrActivateable* item) = 0;
  // Drops every pending entry of this item unrun; GE_NOT_INITIALIZED when not
  // started.
  virtual KrStatus Unschedule(IKrActivateable* item) = 0;
};

// Counters of a dispatcher; written under its lock, readable at any time.
struct KrDispatcherStatistics {
  std::atomic<uint32_t> posted{0};          // Schedule calls on a started dispatcher
  std::atomic<uint32_t> executed{0};        // items taken to run
  std::atomic<uint32_t> removeRequests{0};  // Unschedule calls
  std::atomic<uint32_t> dropped{0};         // items released without running
};

class IKrActivateableThreadDispatcher : public virtual IKrActivatableDispatcher {
 public:
  // name null becomes "JoASTP"; stackSize 0 is the platform default.
  // GE_INVALID_STATE when started, GE_INVALIDARG for limits 0 or max < min,
  // GE_OUTOFMEMORY when the pool cannot be made.
  virtual KrStatus Start(uint32_t minThreads, uint32_t maxThreads,
                         int32_t priority, const char* name,
                         int32_t stackSize) = 0;
  // Needs a started dispatcher (GE_NOT_INITIALIZED otherwise).
  virtual KrStatus SetThreadLimits(uint32_t minThreads, uint32_t maxThreads) = 0;
  // Stops the pool, waits up to timeoutMs for its threads, then drops what is
  // still pending. 0, or the pool's stop or wait status; 0 when not started.
  virtual KrStatus Stop(int32_t timeoutMs) = 0;
  virtual const KrDispatcherStatistics* GetStatistics() = 0;
};

class KrActivateableThreadDispatcherImpl : public KrRefCount,
                                           public IKrThreadEntry,
                                           public IKrActivateableThreadDispatcher {
 public:
  static constexpr const char* kDefaultName = "JoASTP";
  // Wait used when the last reference goes while still started.
  static constexpr int32_t kDestroyStopMs = 10000;

  KrActivateableThreadDispatcherImpl();

  KrStatus Schedule(IKrActivateable* item) override;
  KrStatus Unschedule(IKrActivateable* item) override;
  KrStatus Start(uint32_t minThreads, uint32_t maxThreads, int32_t priority,
                 const char* name, int32_t stackSize) override;
  KrStatus SetThreadLimits(uint32_t minThreads, uint32_t maxThreads) override;
  KrStatus Stop(int32_t timeoutMs) override;
  const KrDispatcherStatistics* GetStatistics() override { return &stats_; }

  // Called by the pool once per posted unit of work; always 0.
  int32_t Run(KrThread* thread) override;

  bool IsStarted();

 protected:
  ~KrActivateableThreadDispatcherImpl() override;

 private:
  // Lock order: queue lock, then lock_, then the pool's lock.
  KrCriticalSection lock_;
  bool started_ = false;                  // guarded by lock_
  KrDynamicThreadPool* pool_ = nullptr;   // owned; set by Start, taken by Stop under lock_
  std::deque<IKrActivateable*> pending_;  // guarded by lock_; counted
  KrDispatcherStatistics stats_;          // changed under lock_
};

// Handle that creates one implementation and forwards to it. Its last
// reference stops a started dispatcher (waiting up to 10000 ms).
class KrActivateableThreadDispatcher : public KrRefCount,
                                       public IKrActivateableThreadDispatcher {
 public:
  KrActivateableThreadDispatcher();

  KrStatus Schedule(IKrActivateable* item) override;
  KrStatus Unschedule(IKrActivateable* item) override;
  KrStatus Start(uint32_t minThreads, uint32_t maxThreads, int32_t priority,
                 const char* name, int32_t stackSize) override;
  KrStatus SetThreadLimits(uint32_t minThreads, uint32_t maxThreads) override;
  KrStatus Stop(int32_t timeoutMs) override;
  const KrDispatcherStatistics* GetStatistics() override;

 protected:
  ~KrActivateableThreadDispatcher() override;

 private:
  KrActivateableThreadDispatcherImpl* impl_;  // one counted reference
};

}  // namespace krlib
