/*
 * Thin handles that forward every call to a counted pool implementation and give back their one
 * reference on destruction. The implementation is made with non-throwing new, so a failed
 * allocation leaves an empty handle whose calls answer without doing anything. KrDynamicThreadPool
 * hands its own implementation to the protected constructor, and SetLimits relies on that to reach
 * the dynamic pool's extra method.
 */
#include "framework/KrThreadPool.h"

#include <new>

#include "framework/KrThreadPoolImpl.h"

namespace krlib {

// A failed allocation leaves impl_ null, and the handle then stays empty for its whole life.
KrThreadPool::KrThreadPool(IKrThreadEntry* userEntry, const char* name,
                           uint16_t priority, uint32_t stackSize,
                           IKrRefCount* entryOwner)
    : impl_(new (std::nothrow) KrThreadPoolImpl(userEntry, name, priority,
                                                stackSize, entryOwner)) {}

KrThreadPool::KrThreadPool(IKrThreadPoolImpl* impl) : impl_(impl) {}

KrThreadPool::~KrThreadPool() {
  // Neither stops nor waits: running threads hold references of their own.
  if (impl_ != nullptr) impl_->Release();
}

KrStatus KrThreadPool::Start(int32_t count) {
  // These constructors leave impl_ null only when the allocation failed, so an empty handle
  // reports that failure here.
  return impl_ != nullptr ? impl_->Start(count) : GE_OUTOFMEMORY;
}

KrStatus KrThreadPool::WaitForThreads(int32_t timeoutMs) {
  // An empty handle never started a thread, so there is nothing to wait for and the wait succeeds
  // at once.
  return impl_ != nullptr ? impl_->WaitForThreads(timeoutMs) : GS_OK;
}

int32_t KrThreadPool::GetThreadCount() {
  return impl_ != nullptr ? impl_->GetThreadCount() : 0;
}

KrStatus KrThreadPool::RequestStop() {
  return impl_ != nullptr ? impl_->RequestStop() : GS_OK;
}

KrDynamicThreadPool::KrDynamicThreadPool(IKrThreadEntry* userEntry,
                                         int16_t maxThreads, int16_t minThreads,
                                         const char* name, uint16_t priority,
                                         uint32_t stackSize,
                                         IKrRefCount* entryOwner)
    : KrThreadPool(new (std::nothrow) KrDynamicThreadPoolImpl(
          userEntry, maxThreads, minThreads, name, priority, stackSize,
          entryOwner)) {}

KrStatus KrDynamicThreadPool::SetLimits(int16_t minThreads, int16_t maxThreads) {
  if (impl_ == nullptr) return GE_OUTOFMEMORY;
  // The cast holds because impl_ was set only by this class's constructor, from a
  // KrDynamicThreadPoolImpl.
  return static_cast<KrDynamicThreadPoolImpl*>(impl_)->SetLimits(minThreads, maxThreads);
}

}  // namespace krlib
