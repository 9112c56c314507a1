#pragma once
// Thread pools: plain handles that hold one counted reference to their
// implementation (KrThreadPoolImpl.h).
//
// KrThreadPool starts a given number of threads, each of which runs the
// user's entry once. KrDynamicThreadPool grows on demand: each posted unit of
// work (Start(count) posts count units) makes one worker run the entry once;
// idle workers above the minimum end after 5000 ms.
//
// Destroying a handle neither stops nor waits for the threads: they keep the
// implementation alive through their own references until they end.

#include <cstdint>

#include "framework/KrRefCount.h"
#include "framework/KrStatus.h"
#include "framework/KrThread.h"

namespace krlib {

// Counted implementation behind a pool handle. Note: slots 2 and 3 are in
// the other order than in the handle.
class IKrThreadPoolImpl : public virtual IKrRefCount {
 public:
  // Fixed pool: start count threads. Dynamic pool: post count units of work.
  virtual KrStatus Start(int32_t count) = 0;
  // 0 when no pool thread lives (or all ended in time), else GE_TIMED_OUT.
  virtual KrStatus WaitForThreads(int32_t timeoutMs) = 0;
  // Keeps threads from taking further work; never interrupts a running entry.
  virtual KrStatus RequestStop() = 0;
  // Threads started and not yet ended.
  virtual int32_t GetThreadCount() = 0;
};

class KrThreadPool {
 public:
  // `entryOwner`, when given, is the counted object that owns `userEntry`; the
  // pool implementation holds a reference to it until its last thread has
  // ended, so a thread can never run an entry whose owner is already gone.
  KrThreadPool(IKrThreadEntry* userEntry, const char* name, uint16_t priority,
               uint32_t stackSize, IKrRefCount* entryOwner = nullptr);

  KrThreadPool(const KrThreadPool&) = delete;
  KrThreadPool& operator=(const KrThreadPool&) = delete;

  virtual KrStatus Start(int32_t count);
  virtual KrStatus WaitForThreads(int32_t timeoutMs);
  virtual int32_t GetThreadCount();
  virtual KrStatus RequestStop();
  virtual ~KrThreadPool();

  // The implementation (no reference added), null for an empty handle.
  IKrThreadPoolImpl* GetImpl() const { return impl_; }

 protected:
  // Takes over the creation reference of `impl`.
  explicit KrThreadPool(IKrThreadPoolImpl* impl);

  IKrThreadPoolImpl* impl_;  // one counted reference, or null
};

class KrDynamicThreadPool : public KrThreadPool {
 public:
  KrDynamicThreadPool(IKrThreadEntry* userEntry, int16_t maxThreads,
                      int16_t minThreads, const char* name, uint16_t priority,
                      uint32_t stackSize, IKrRefCount* entryOwner = nullptr);

  // Stores both limits without checks; starts and ends no thread.
  virtual KrStatus SetLimits(int16_t minThreads, int16_t maxThreads);
};

}  // namespace krlib
