#include "framework/KrThreadDispatcher.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "framework/KrThreadPool.h"

namespace krlib {

namespace {

// The dispatcher whose item the calling thread is running, if any. A Stop
// from inside one of its own items cannot wait for its own thread to end.
thread_local const KrActivateableThreadDispatcherImpl* t_runningDispatcher = nullptr;

int16_t ToPoolLimit(uint32_t value) {
  return static_cast<int16_t>(
      std::min<uint32_t>(value, std::numeric_limits<int16_t>::max()));
}

}  // namespace

// ---- KrActivateableThreadDispatcherImpl ----------------------------------

KrActivateableThreadDispatcherImpl::KrActivateableThreadDispatcherImpl() = default;

KrActivateableThreadDispatcherImpl::~KrActivateableThreadDispatcherImpl() {
  if (IsStarted()) Stop(kDestroyStopMs);
}

bool KrActivateableThreadDispatcherImpl::IsStarted() {
  KrLockGuard guard(&lock_);
  return started_;
}

KrStatus KrActivateableThreadDispatcherImpl::Start(uint32_t minThreads,
                                                   uint32_t maxThreads,
                                                   int32_t priority,
                                                   const char* name,
                                                   int32_t stackSize) {
  KrLockGuard guard(&lock_);
  if (started_) return GE_INVALID_STATE;
  if (minThreads == 0 || maxThreads == 0 || maxThreads < minThreads) return GE_INVALIDARG;
  // Each pool thread holds a reference to this dispatcher, so a Stop whose
  // wait ran out never leaves a thread calling into a deleted dispatcher.
  pool_ = new (std::nothrow) KrDynamicThreadPool(
      this, ToPoolLimit(maxThreads), ToPoolLimit(minThreads),
      name != nullptr ? name : kDefaultName, static_cast<uint16_t>(priority),
      static_cast<uint32_t>(std::max(stackSize, 0)), this);
  if (pool_ == nullptr || pool_->GetImpl() == nullptr) {
    delete pool_;
    pool_ = nullptr;
    return GE_OUTOFMEMORY;
  }
  started_ = true;
  return GS_OK;
}

KrStatus KrActivateableThreadDispatcherImpl::SetThreadLimits(uint32_t minThreads,
                                                             uint32_t maxThreads) {
  KrLockGuard guard(&lock_);
  if (pool_ == nullptr) return GE_NOT_INITIALIZED;
  return pool_->SetLimits(ToPoolLimit(minThreads), ToPoolLimit(maxThreads));
}

KrStatus KrActivateableThreadDispatcherImpl::Schedule(IKrActivateable* item) {
  if (item == nullptr) return GE_INVALIDARG;
  {
    KrLockGuard guard(&lock_);
    if (!started_) return GE_INVALID_STATE;
    stats_.posted.fetch_add(1);
    item->AddRef();
    pending_.push_back(item);
    if (!KrFailed(pool_->Start(1))) return GS_OK;
    pending_.pop_back();
    stats_.dropped.fetch_add(1);
  }
  item->Release();
  return GE_ERROR;
}

KrStatus KrActivateableThreadDispatcherImpl::Unschedule(IKrActivateable* item) {
  std::vector<IKrActivateable*> removed;
  {
    KrLockGuard guard(&lock_);
    stats_.removeRequests.fetch_add(1);
    if (!started_) return GE_NOT_INITIALIZED;
    // Units of work already posted for these entries stay posted; their
    // runs take the next entry or find none.
    auto keep = std::remove_if(pending_.begin(), pending_.end(),
                               [item](IKrActivateable* p) { return p == item; });
    removed.assign(keep, pending_.end());
    pending_.erase(keep, pending_.end());
    stats_.dropped.fetch_add(static_cast<uint32_t>(removed.size()));
  }
  // Outside the lock: the last reference to a queue unschedules from its
  // destructor.
  for (IKrActivateable* entry : removed) entry->Release();
  return GS_OK;
}

int32_t KrActivateableThreadDispatcherImpl::Run(KrThread* /*thread*/) {
  IKrActivateable* item = nullptr;
  {
    KrLockGuard guard(&lock_);
    if (!started_ || pending_.empty()) return 0;
    item = pending_.front();
    pending_.pop_front();
    stats_.executed.fetch_add(1);
  }
  // Also while the item is let go: its last reference may end the object
  // that holds this dispatcher's last reference (an active queue), and a
  // Stop from there runs on this thread all the same.
  const KrActivateableThreadDispatcherImpl* const outer = t_runningDispatcher;
  t_runningDispatcher = this;
  item->Activate();
  item->Release();
  t_runningDispatcher = outer;
  return 0;
}

KrStatus KrActivateableThreadDispatcherImpl::Stop(int32_t timeoutMs) {
  KrDynamicThreadPool* pool = nullptr;
  std::deque<IKrActivateable*> unrun;
  {
    KrLockGuard guard(&lock_);
    if (!started_) return GS_OK;
    started_ = false;
    pool = pool_;
    pool_ = nullptr;
    // Nothing can be added or taken once stopped, so what waits now is
    // what would be dropped after the pool's end; taking it here keeps a
    // Start that follows at once from losing its own items.
    unrun.swap(pending_);
    stats_.dropped.fetch_add(static_cast<uint32_t>(unrun.size()));
  }
  KrStatus status = pool->RequestStop();
  if (!KrFailed(status)) {
    const bool fromOwnItem = t_runningDispatcher == this;
    status = pool->WaitForThreads(fromOwnItem ? 0 : timeoutMs);
  }
  delete pool;
  for (IKrActivateable* item : unrun) item->Release();
  return status;
}

// ---- KrActivateableThreadDispatcher --------------------------------------

KrActivateableThreadDispatcher::KrActivateableThreadDispatcher()
    : impl_(new KrActivateableThreadDispatcherImpl()) {}

KrActivateableThreadDispatcher::~KrActivateableThreadDispatcher() {
  // The pool's threads hold references to the implementation, so its own
  // destructor cannot be what stops them.
  impl_->Stop(KrActivateableThreadDispatcherImpl::kDestroyStopMs);
  impl_->Release();
}

KrStatus KrActivateableThreadDispatcher::Schedule(IKrActivateable* item) {
  return impl_->Schedule(item);
}

KrStatus KrActivateableThreadDispatcher::Unschedule(IKrActivateable* item) {
  return impl_->Unschedule(item);
}

KrStatus KrActivateableThreadDispatcher::Start(uint32_t minThreads,
                                               uint32_t maxThreads,
                                               int32_t priority, const char* name,
                                               int32_t stackSize) {
  return impl_->Start(minThreads, maxThreads, priority, name, stackSize);
}

KrStatus KrActivateableThreadDispatcher::SetThreadLimits(uint32_t minThreads,
                                                         uint32_t maxThreads) {
  return impl_->SetThreadLimits(minThreads, maxThreads);
}

KrStatus KrActivateableThreadDispatcher::Stop(int32_t timeoutMs) {
  return impl_->Stop(timeoutMs);
}

const KrDispatcherStatistics* KrActivateableThreadDispatcher::GetStatistics() {
  return impl_->GetStatistics();
}

}  // namespace krlib
