/*
 * Keeps work items in per-level FIFO deques under one lock and runs one item per activation,
 * taking from the highest non-empty level. Enqueue takes a counted reference to the item and asks
 * the dispatcher to schedule the queue once for that item. Activate removes one item under the
 * lock and runs it after the lock is dropped. Clear and the destructor release waiting items
 * without running them. KrActiveQueue forwards every call to one KrActiveQueueImpl, and
 * CQueueMarker counts its activations down to free a semaphore.
 */
#include "framework/KrActiveQueue.h"

#include <new>

#include "framework/KrThreadDispatcher.h"

namespace krlib {

// ---- KrActiveQueueImpl ---------------------------------------------------

KrActiveQueueImpl::KrActiveQueueImpl(uint32_t capacity, int32_t levels,
                                     IKrActivatableDispatcher* dispatcher)
    : dispatcher_(dispatcher),
      capacity_(capacity),
      levels_(levels > 0 ? levels : 1),
      queues_(static_cast<size_t>(levels_)) {
  // Balanced by the Release in the destructor.
  if (dispatcher_ != nullptr) dispatcher_->AddRef();
}

KrActiveQueueImpl::~KrActiveQueueImpl() {
  // Clear unschedules the queue only when items are waiting, and the dispatcher reference is
  // released last.
  Clear();
  if (dispatcher_ != nullptr) dispatcher_->Release();
}

KrStatus KrActiveQueueImpl::Enqueue(IKrActivateable* item, int32_t priority) {
  KrStatus refused = GS_OK;
  {
    KrLockGuard guard(&lock_);
    // Capacity c holds at most c - 1 items.
    if (uint64_t{count_.load()} + 1 >= capacity_.load()) return GE_INSUFFICIENT_RESOURCE;
    // With -1, both 5 levels and 4 levels pick level 2.
    const int32_t level = priority == -1 ? levels_ / 2 : priority;
    if (level < 0 || level >= levels_ || item == nullptr) return GE_INVALIDARG;
    std::deque<IKrActivateable*>& queue = queues_[static_cast<size_t>(level)];
    // The queue's own reference, given up by Activate after the item runs or by Clear.
    item->AddRef();
    queue.push_back(item);
    count_.fetch_add(1);
    if (dispatcher_ == nullptr) return GS_OK;
    refused = dispatcher_->Schedule(this);
    if (!KrFailed(refused)) return GS_OK;
    // Without an activation the item would wait for good: take it back.
    // Under lock_ nothing has run it, so it is still the level's last.
    queue.pop_back();
    count_.fetch_sub(1);
  }
  item->Release();
  return refused;
}

KrStatus KrActiveQueueImpl::Activate() {
  IKrActivateable* item = nullptr;
  {
    KrLockGuard guard(&lock_);
    if (count_.load() == 0) return GS_COMPLETE;
    // The scan stops at the first item found.
    for (int32_t level = levels_ - 1; level >= 0 && item == nullptr; --level) {
      std::deque<IKrActivateable*>& queue = queues_[static_cast<size_t>(level)];
      if (queue.empty()) continue;
      item = queue.front();
      queue.pop_front();
      count_.fetch_sub(1);
    }
    if (item == nullptr) return GS_COMPLETE;
  }
  // Outside the lock: the item may post to this same queue.
  item->Activate();
  // Drops the reference Enqueue took.
  item->Release();
  return GS_OK;
}

uint32_t KrActiveQueueImpl::GetCount() { return count_.load(); }

void KrActiveQueueImpl::Clear() {
  std::vector<IKrActivateable*> dropped;
  {
    KrLockGuard guard(&lock_);
    if (count_.load() == 0) return;
    // No activation of this queue may remain to run an item posted later.
    if (dispatcher_ != nullptr) dispatcher_->Unschedule(this);
    for (std::deque<IKrActivateable*>& queue : queues_) {
      dropped.insert(dropped.end(), queue.begin(), queue.end());
      queue.clear();
    }
    count_.store(0);
  }
  // Releases run after lock_ is dropped, just as Activate runs items outside it.
  for (IKrActivateable* item : dropped) item->Release();
}

void KrActiveQueueImpl::SetCapacity(uint32_t capacity) { capacity_.store(capacity); }

// ---- KrActiveQueue -------------------------------------------------------

KrActiveQueue::KrActiveQueue(uint32_t capacity, int32_t levels,
                             IKrActivatableDispatcher* dispatcher)
    : impl_(new KrActiveQueueImpl(capacity, levels, dispatcher)) {}

// Drops the handle's one reference to the queue.
KrActiveQueue::~KrActiveQueue() { impl_->Release(); }

KrStatus KrActiveQueue::Activate() { return impl_->Activate(); }

KrStatus KrActiveQueue::Enqueue(IKrActivateable* item, int32_t priority) {
  return impl_->Enqueue(item, priority);
}

uint32_t KrActiveQueue::GetCount() { return impl_->GetCount(); }

void KrActiveQueue::Clear() { impl_->Clear(); }

void KrActiveQueue::SetCapacity(uint32_t capacity) { impl_->SetCapacity(capacity); }

// ---- CQueueMarker --------------------------------------------------------

CQueueMarker::CQueueMarker(int32_t activations) : remaining_(activations) {
  // Taken until the n-th activation gives it back.
  done_.Lock(-1);
}

CQueueMarker::~CQueueMarker() = default;

KrStatus CQueueMarker::Activate() {
  // fetch_sub returns the old value: with 2 activations, the first leaves 1, and the second
  // reaches 0 and frees the semaphore.
  if (remaining_.fetch_sub(1) - 1 == 0) done_.Unlock();
  return GS_OK;
}

KrStatus CQueueMarker::Wait(int32_t timeoutMs) { return done_.Lock(timeoutMs); }

}  // namespace krlib
