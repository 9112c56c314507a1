#pragma once
// Active queues: work items in priority levels, run one at a time on a
// dispatcher (KrThreadDispatcher.h). Each accepted item schedules the queue
// once; each activation of the queue runs exactly one item, the oldest of the
// highest non-empty level.

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "framework/KrLock.h"
#include "framework/KrRefCount.h"
#include "framework/KrStatus.h"

namespace krlib {

class IKrActivatableDispatcher;

// A counted work item.
class IKrActivateable : public virtual IKrRefCount {
 public:
  // Runs the item once.
  virtual KrStatus Activate() = 0;
};

class IKrActiveQueue : public IKrActivateable {
 public:
  // Activate() runs one queued item: 0, or GS_COMPLETE when none waited.

  // priority: a level 0 (lowest) .. levels-1 (highest), or -1 for the middle
  // level (levels / 2). GE_INSUFFICIENT_RESOURCE when full (a queue of
  // capacity c holds at most c - 1 items), GE_INVALIDARG for a bad level,
  // or the dispatcher's status when it refuses to schedule the queue. The
  // queue takes its own reference only when it returns 0.
  virtual KrStatus Enqueue(IKrActivateable* item, int32_t priority) = 0;
  // Items waiting over all levels.
  virtual uint32_t GetCount() = 0;
  // Releases every waiting item without running it.
  virtual void Clear() = 0;
  // Applies to later Enqueue calls; items already waiting stay.
  virtual void SetCapacity(uint32_t capacity) = 0;
};

class KrActiveQueueImpl : public KrRefCount, public IKrActiveQueue {
 public:
  // levels <= 0 becomes 1. `dispatcher` may be null: the queue then schedules
  // nothing and its items run only through explicit Activate calls.
  KrActiveQueueImpl(uint32_t capacity, int32_t levels,
                    IKrActivatableDispatcher* dispatcher);

  KrStatus Activate() override;
  KrStatus Enqueue(IKrActivateable* item, int32_t priority) override;
  uint32_t GetCount() override;
  void Clear() override;
  void SetCapacity(uint32_t capacity) override;

 protected:
  ~KrActiveQueueImpl() override;

 private:
  // Lock order: caller's locks (log), then lock_, then the dispatcher's.
  IKrActivatableDispatcher* dispatcher_;  // one counted reference, or null
  std::atomic<uint32_t> capacity_;
  const int32_t levels_;
  KrCriticalSection lock_;
  std::vector<std::deque<IKrActivateable*>> queues_;  // guarded by lock_; counted
  std::atomic<uint32_t> count_{0};  // written under lock_, read without it
};

// Handle that creates one KrActiveQueueImpl and forwards to it.
class KrActiveQueue : public KrRefCount, public IKrActiveQueue {
 public:
  KrActiveQueue(uint32_t capacity, int32_t levels,
                IKrActivatableDispatcher* dispatcher);

  KrStatus Activate() override;
  KrStatus Enqueue(IKrActivateable* item, int32_t priority) override;
  uint32_t GetCount() override;
  void Clear() override;
  void SetCapacity(uint32_t capacity) override;

 protected:
  ~KrActiveQueue() override;

 private:
  KrActiveQueueImpl* impl_;  // one counted reference
};

// Lets a caller wait until n queues have run everything posted to them
// before this marker: post the same marker to each queue (at a level no lower
// than the items waited for), then Wait. Released by its n-th activation.
class CQueueMarker : public IKrActivateable, public KrRefCount {
 public:
  explicit CQueueMarker(int32_t activations);

  KrStatus Activate() override;
  // timeoutMs -1 waits without limit. 0 once activated n times, else
  // GE_TIMED_OUT (or the wait's failure). Only the first Wait can succeed.
  KrStatus Wait(int32_t timeoutMs);

 protected:
  ~CQueueMarker() override;

 private:
  KrSemaphore done_;  // taken from construction until the n-th activation
  std::atomic<int32_t> remaining_;
};

}  // namespace krlib
