#include "framework/KrLock.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "framework/KrOsaThread.h"

using krlib::GE_BADHANDLE;
using krlib::GE_FAIL;
using krlib::GS_OK;
using krlib::KrStatus;
using krlib::KrStatusFromWait;
using krlib::KrWaitResult;

namespace KROSA {
namespace {

// Condition variables wait on the monotonic clock so that a change of the
// calendar time neither stretches nor cuts a time-out.
bool InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
            pthread_cond_init(cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return ok;
}

timespec DeadlineAfter(int32_t timeoutMs) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += timeoutMs / 1000;
  now.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

// Waits on `cond` (with `mutex` held) until `ready()` or the time-out. A
// negative time-out waits without limit; 0 only looks.
template <class Ready>
KrWaitResult WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int32_t timeoutMs,
                       Ready ready) {
  if (timeoutMs < 0) {
    while (!ready()) {
      if (pthread_cond_wait(cond, mutex) != 0) return KrWaitResult::kFailed;
    }
    return KrWaitResult::kSignalled;
  }
  const timespec deadline = DeadlineAfter(timeoutMs);
  while (!ready()) {
    if (timeoutMs == 0) return KrWaitResult::kTimedOut;
    int rc = pthread_cond_timedwait(cond, mutex, &deadline);
    if (rc == ETIMEDOUT) return ready() ? KrWaitResult::kSignalled : KrWaitResult::kTimedOut;
    if (rc != 0) return KrWaitResult::kFailed;
  }
  return KrWaitResult::kSignalled;
}

}  // namespace

struct OsaSemaphore {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond;
  int count = 0;  // 0 or 1; guarded by mutex
};

KrStatus SemaphoreCreate(SemaphoreHandle* handle, int available) {
  if (handle == nullptr) return GE_FAIL;
  *handle = nullptr;
  auto* sem = new (std::nothrow) OsaSemaphore;
  if (sem == nullptr) return GE_FAIL;
  if (!InitMonotonicCond(&sem->cond)) {
    delete sem;
    return GE_FAIL;
  }
  sem->count = available != 0 ? 1 : 0;
  *handle = sem;
  return GS_OK;
}

KrStatus SemaphoreWait(SemaphoreHandle* handle, int32_t timeoutMs) {
  if (handle == nullptr || *handle == nullptr) return KrStatusFromWait(KrWaitResult::kFailed);
  OsaSemaphore* sem = *handle;
  pthread_mutex_lock(&sem->mutex);
  KrWaitResult result =
      WaitUntil(&sem->cond, &sem->mutex, timeoutMs, [sem] { return sem->count > 0; });
  if (result == KrWaitResult::kSignalled) sem->count = 0;
  pthread_mutex_unlock(&sem->mutex);
  return KrStatusFromWait(result);
}

KrStatus SemaphorePost(SemaphoreHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return GE_FAIL;
  OsaSemaphore* sem = *handle;
  pthread_mutex_lock(&sem->mutex);
  KrStatus status = GE_FAIL;  // already at its maximum of 1
  if (sem->count == 0) {
    sem->count = 1;
    pthread_cond_signal(&sem->cond);
    status = GS_OK;
  }
  pthread_mutex_unlock(&sem->mutex);
  return status;
}

KrStatus SemaphoreDelete(SemaphoreHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return GE_BADHANDLE;
  OsaSemaphore* sem = *handle;
  pthread_cond_destroy(&sem->cond);
  pthread_mutex_destroy(&sem->mutex);
  delete sem;
  *handle = nullptr;
  return GS_OK;
}

// ---- mutex ---------------------------------------------------------------
//
// A mutex remembers its owner by the owner's held-list, which lives exactly as
// long as the thread: when a thread ends, its list's destructor marks every
// mutex it still holds as abandoned and wakes a waiter. The list keeps each
// held mutex alive, so deleting a handle while another thread holds it does
// not leave that thread with a dangling entry.

namespace {

struct MutexCore;

struct HeldList {
  std::vector<std::shared_ptr<MutexCore>> held;  // touched only by its own thread
};

struct MutexCore {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond;
  bool condReady = false;
  HeldList* owner = nullptr;  // guarded by mutex
  int32_t depth = 0;          // guarded by mutex
  bool abandoned = false;     // guarded by mutex

  ~MutexCore() {
    if (condReady) pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
};

pthread_key_t g_heldKey;
pthread_once_t g_heldKeyOnce = PTHREAD_ONCE_INIT;
bool g_heldKeyReady = false;  // written once under g_heldKeyOnce
thread_local HeldList* t_held = nullptr;

void AbandonHeld(void* value) {
  auto* list = static_cast<HeldList*>(value);
  for (auto& core : list->held) {
    pthread_mutex_lock(&core->mutex);
    if (core->owner == list) {
      core->owner = nullptr;
      core->depth = 0;
      core->abandoned = true;
      pthread_cond_signal(&core->cond);
    }
    pthread_mutex_unlock(&core->mutex);
  }
  delete list;
  t_held = nullptr;  // a later lock in this thread's exit path starts a new list
}

void MakeHeldKey() {
  // Without the key no thread end is seen; mutexes then simply stay held.
  g_heldKeyReady = pthread_key_create(&g_heldKey, AbandonHeld) == 0;
}

// The calling thread's held-list, made on first use; null when out of memory.
HeldList* CurrentHeldList() {
  if (t_held == nullptr) {
    pthread_once(&g_heldKeyOnce, MakeHeldKey);
    auto* list = new (std::nothrow) HeldList;
    if (list == nullptr) return nullptr;
    // The main thread never runs key destructors; the thread-local pointer
    // keeps its list reachable until the process ends.
    t_held = list;
    if (g_heldKeyReady) pthread_setspecific(g_heldKey, list);
  }
  return t_held;
}

}  // namespace

struct OsaMutex {
  std::shared_ptr<MutexCore> core;
};

KrStatus MutexCreate(MutexHandle* handle) {
  if (handle == nullptr) return GE_FAIL;
  *handle = nullptr;
  auto* mutex = new (std::nothrow) OsaMutex;
  if (mutex == nullptr) return GE_FAIL;
  try {
    mutex->core = std::make_shared<MutexCore>();
  } catch (const std::bad_alloc&) {
    delete mutex;
    return GE_FAIL;
  }
  mutex->core->condReady = InitMonotonicCond(&mutex->core->cond);
  if (!mutex->core->condReady) {
    delete mutex;
    return GE_FAIL;
  }
  *handle = mutex;
  return GS_OK;
}

KrStatus MutexLock(MutexHandle* handle, int32_t timeoutMs) {
  if (handle == nullptr || *handle == nullptr) return KrStatusFromWait(KrWaitResult::kFailed);
  HeldList* self = CurrentHeldList();
  if (self == nullptr) return KrStatusFromWait(KrWaitResult::kFailed);
  // A copy: the handle may be deleted by the thread this one waits for.
  const std::shared_ptr<MutexCore> core = (*handle)->core;
  pthread_mutex_lock(&core->mutex);
  if (core->owner == self) {
    ++core->depth;
    pthread_mutex_unlock(&core->mutex);
    return GS_OK;
  }
  KrWaitResult result = WaitUntil(&core->cond, &core->mutex, timeoutMs,
                                  [&core] { return core->owner == nullptr; });
  if (result == KrWaitResult::kSignalled) {
    try {
      self->held.push_back(core);
    } catch (const std::bad_alloc&) {
      pthread_mutex_unlock(&core->mutex);
      return KrStatusFromWait(KrWaitResult::kFailed);
    }
    core->owner = self;
    core->depth = 1;
    if (core->abandoned) {
      // The waiter owns it now, as with any successful wait, but learns that
      // the data it guards may be half-changed.
      core->abandoned = false;
      result = KrWaitResult::kAbandoned;
    }
  }
  pthread_mutex_unlock(&core->mutex);
  return KrStatusFromWait(result);
}

KrStatus MutexUnlock(MutexHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return GE_FAIL;
  HeldList* self = t_held;
  // Once the mutex is released another thread may lock it and delete the
  // handle, so only the core (kept alive by the held-list) is used below.
  MutexCore* core = (*handle)->core.get();
  pthread_mutex_lock(&core->mutex);
  if (self == nullptr || core->owner != self) {
    pthread_mutex_unlock(&core->mutex);
    return GE_FAIL;
  }
  bool released = --core->depth == 0;
  if (released) {
    core->owner = nullptr;
    pthread_cond_signal(&core->cond);
  }
  pthread_mutex_unlock(&core->mutex);
  if (released) {
    auto it = std::find_if(self->held.begin(), self->held.end(),
                           [core](const std::shared_ptr<MutexCore>& held) { return held.get() == core; });
    if (it != self->held.end()) self->held.erase(it);  // may free the core
  }
  return GS_OK;
}

KrStatus MutexDelete(MutexHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return GE_BADHANDLE;
  delete *handle;
  *handle = nullptr;
  return GS_OK;
}

}  // namespace KROSA

namespace krlib {

KrStatus KrCriticalSection::Lock(int32_t, int32_t) {
  mutex_.lock();
  return GS_OK;
}

KrStatus KrCriticalSection::Unlock(int32_t) {
  mutex_.unlock();
  return GS_OK;
}

KrSemaphore::KrSemaphore() { KROSA::SemaphoreCreate(&handle_, 1); }

KrSemaphore::~KrSemaphore() { KROSA::SemaphoreDelete(&handle_); }

KrStatus KrSemaphore::Lock(int32_t timeoutMs, int32_t) {
  return KROSA::SemaphoreWait(&handle_, timeoutMs);
}

KrStatus KrSemaphore::Unlock(int32_t) { return KROSA::SemaphorePost(&handle_); }

KrMutex::KrMutex() {
  if (KrFailed(KROSA::MutexCreate(&handle_))) {
    std::fputs("KrMutex::KrMutex: KROSA::MutexCreate failed.\n", stdout);
  }
}

KrMutex::~KrMutex() { KROSA::MutexDelete(&handle_); }

KrStatus KrMutex::Lock(int32_t timeoutMs, int32_t) {
  return KROSA::MutexLock(&handle_, timeoutMs);
}

KrStatus KrMutex::Unlock(int32_t) { return KROSA::MutexUnlock(&handle_); }

namespace detail {

template <class Target>
Target* EnsureProxyTarget(std::atomic<Target*>* slot) {
  Target* target = slot->load(std::memory_order_acquire);
  if (target != nullptr) return target;
  KROSA::GlobalLockEnter();
  target = slot->load(std::memory_order_acquire);
  if (target == nullptr) {
    // Never freed: proxies made later over the same slot share it.
    target = new (std::nothrow) Target;
    slot->store(target, std::memory_order_release);
  }
  KROSA::GlobalLockLeave();
  return target;
}

template KrCriticalSection* EnsureProxyTarget(std::atomic<KrCriticalSection*>*);
template KrSemaphore* EnsureProxyTarget(std::atomic<KrSemaphore*>*);
template KrMutex* EnsureProxyTarget(std::atomic<KrMutex*>*);

}  // namespace detail

KrLockGuard::KrLockGuard(IKrLock* lock, bool lockNow, uint16_t owner)
    : lock_(lock), owner_(owner) {
  if (lockNow) Relock();
}

KrLockGuard::~KrLockGuard() {
  if (held_) Unlock();
}

KrStatus KrLockGuard::Relock() {
  if (held_) return OSA_S_LOCK_ALREADY_ACQUIRED;
  KrStatus status = lock_->Lock(-1, owner_);
  if (KrSucceeded(status)) held_ = true;
  return status;
}

KrStatus KrLockGuard::Unlock() {
  if (!held_) return OSA_S_LOCK_ALREADY_RELEASED;
  KrStatus status = lock_->Unlock(owner_);
  if (KrSucceeded(status)) held_ = false;
  return status;
}

}  // namespace krlib
