#include "framework/KrTimer.h"

#include <cstdio>
#include <new>

#include "framework/KrTimerManager.h"

namespace krlib {

namespace {

std::atomic<KrTimerManager*> g_defaultManager{nullptr};

// Settings of a private manager.
constexpr uint16_t kPrivatePriority = 128;
constexpr int32_t kPrivateStopMs = 10000;
constexpr int32_t kDeleteWaitStepMs = 15000;

}  // namespace

void KrTimerSetDefaultManager(KrTimerManager* manager) { g_defaultManager.store(manager); }

KrTimer::KrTimer(IKrTimerCallback* callback, KrTimerManager* manager) : callback_(callback) {
  if (manager == nullptr) manager = g_defaultManager.load();
  if (manager != nullptr) {
    manager_ = manager;
    return;
  }
  KrTimerManager* own = new (std::nothrow) KrTimerManager;
  if (own == nullptr) {
    state_.store(kNoManager);
    return;
  }
  manager_ = own;
  ownsManager_ = true;
  char name[40];
  std::snprintf(name, sizeof name, "HvTM%p", static_cast<void*>(this));
  if (KrFailed(own->Start(name, 1, kPrivatePriority, 0, 0xFFFFFFFFu))) state_.store(kNoManager);
}

KrTimer::~KrTimer() {
  StopWaiting();
  // A running callback of this timer holds the lock; inside that callback,
  // on its own service thread, the lock is obtained at once.
  while (lock_.Lock(kDeleteWaitStepMs, 0) == GE_TIMED_OUT) {
  }
  int32_t holds = 1;
  if (firingFlag_ != nullptr) {
    // Deleted from its own callback: tell the service loop to leave this
    // timer alone, and give back the loop's hold, which is this thread's.
    *firingFlag_ = true;
    firingFlag_ = nullptr;
    ++holds;
  }
  // A callback that ran while this destructor waited may have re-armed the
  // timer; the set must not keep a pointer to it.
  StopWaiting();
  if (ownsManager_) {
    manager_->Stop(kPrivateStopMs);
    delete manager_;
    manager_ = nullptr;
  }
  while (holds-- > 0) lock_.Unlock(0);
}

KrStatus KrTimer::Start(uint32_t timeoutMs) {
  if (manager_ == nullptr) return GE_INVALID_STATE;
  const int32_t state = state_.load();
  if (state == kNoManager || state == kCancelled) return GE_FAIL;
  return manager_->StartTimer(this, timeoutMs);
}

bool KrTimer::StopWaiting() {
  if (manager_ == nullptr || manager_->StopTimer(this) != GS_OK) return false;
  if (callback_ != nullptr) callback_->OnTimerStopped(1);
  return true;
}

KrStatus KrTimer::Stop() {
  if (manager_ == nullptr) return GE_INVALID_STATE;
  if (StopWaiting()) return GS_OK;
  switch (state_.load()) {
    case kIdle:
    case kExpired:
    case kStopped:
      return GE_RESOURCE_ALREADY_RELEASED;
    case kFiring:
      return GE_RESOURCE_UNAVAILABLE;
    default:
      return GE_FAIL;
  }
}

int32_t KrTimer::GetState() { return state_.load(); }

bool KrTimer::TryBeginFire(bool* deletedFlag) {
  // Time-out 0: never waits, so the manager's lock is never held while
  // waiting for a timer's lock (which a callback re-arming this very timer
  // holds while it waits for the manager's lock).
  if (KrFailed(lock_.Lock(0, 0))) return false;
  firingFlag_ = deletedFlag;
  state_.store(kFiring);
  return true;
}

void KrTimer::EndFire() {
  firingFlag_ = nullptr;
  lock_.Unlock(0);
}

}  // namespace krlib
