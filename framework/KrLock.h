#pragma once
// Lock classes of the framework and the OS layer's raw semaphore and mutex
// handles they sit on.
//
//   krlib::KrCriticalSection cs;            // re-entrant, time-out ignored
//   krlib::KrLockGuard guard(&cs);          // held until the end of scope
//
// Every wait ends in a KrStatus by one rule: 0 when it got the object,
// OSA_E_WAIT_ABANDONED when a mutex's owner ended while holding it,
// GE_TIMED_OUT when the time ran out, GE_FAIL for anything else.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "framework/KrStatus.h"

namespace KROSA {

struct OsaSemaphore;
struct OsaMutex;

// Opaque handles; null means "not created".
using SemaphoreHandle = OsaSemaphore*;
using MutexHandle = OsaMutex*;

// A binary semaphore (maximum 1), available when `available` is non-zero.
// Any thread may post it. Stores null and answers GE_FAIL when it cannot be
// made.
krlib::KrStatus SemaphoreCreate(SemaphoreHandle* handle, int available);
// timeoutMs -1 waits without limit, 0 only looks.
krlib::KrStatus SemaphoreWait(SemaphoreHandle* handle, int32_t timeoutMs);
// GE_FAIL when it is already available (the maximum is 1) or has no object.
krlib::KrStatus SemaphorePost(SemaphoreHandle* handle);
// Frees the object and nulls the handle; GE_BADHANDLE for a null handle.
krlib::KrStatus SemaphoreDelete(SemaphoreHandle* handle);

// An unowned mutex: re-entrant for its owner, released only by its owner.
// When its owner thread ends while holding it, the next waiter gets it with
// OSA_E_WAIT_ABANDONED.
krlib::KrStatus MutexCreate(MutexHandle* handle);
krlib::KrStatus MutexLock(MutexHandle* handle, int32_t timeoutMs);
// GE_FAIL when the calling thread does not own it.
krlib::KrStatus MutexUnlock(MutexHandle* handle);
krlib::KrStatus MutexDelete(MutexHandle* handle);

}  // namespace KROSA

namespace krlib {

// The lock interface. `owner` is carried for callers that want it; no
// implementation here looks at it. Not reference counted: a lock is owned by
// value or by the object that contains it.
class IKrLock {
 public:
  virtual ~IKrLock() = default;
  // timeoutMs -1 waits without limit.
  virtual KrStatus Lock(int32_t timeoutMs = -1, int32_t owner = 0) = 0;
  virtual KrStatus Unlock(int32_t owner = 0) = 0;
};

// Re-entrant for the owning thread. Lock always waits until it gets the
// section, whatever the time-out, and returns 0.
class KrCriticalSection : public virtual IKrLock {
 public:
  KrCriticalSection() = default;
  // A copy is a new, independent section; assignment changes nothing, so an
  // object that contains a section can still be copied.
  KrCriticalSection(const KrCriticalSection&) : IKrLock() {}
  KrCriticalSection& operator=(const KrCriticalSection&) { return *this; }
  ~KrCriticalSection() override = default;

  KrStatus Lock(int32_t timeoutMs = -1, int32_t owner = 0) override;
  KrStatus Unlock(int32_t owner = 0) override;

 private:
  std::recursive_mutex mutex_;
};

// Binary semaphore, created available. Not re-entrant (a second Lock by the
// same thread waits for its time-out); any thread may unlock it, and an
// Unlock while it is available answers GE_FAIL.
class KrSemaphore : public virtual IKrLock {
 public:
  KrSemaphore();
  KrSemaphore(const KrSemaphore&) = delete;
  KrSemaphore& operator=(const KrSemaphore&) = delete;
  ~KrSemaphore() override;

  KrStatus Lock(int32_t timeoutMs = -1, int32_t owner = 0) override;
  KrStatus Unlock(int32_t owner = 0) override;

 private:
  KROSA::SemaphoreHandle handle_ = nullptr;  // null when creation failed
};

// Re-entrant for its owning thread; only the owner may unlock (others get
// GE_FAIL). A mutex left held by an ending thread is abandoned: the next
// Lock gets it and answers OSA_E_WAIT_ABANDONED.
class KrMutex : public virtual IKrLock {
 public:
  KrMutex();
  KrMutex(const KrMutex&) = delete;
  KrMutex& operator=(const KrMutex&) = delete;
  ~KrMutex() override;

  KrStatus Lock(int32_t timeoutMs = -1, int32_t owner = 0) override;
  KrStatus Unlock(int32_t owner = 0) override;

 private:
  KROSA::MutexHandle handle_ = nullptr;  // null when creation failed
};

// A lock that forwards to one shared target held in a slot (usually a
// static). The first proxy over an empty slot creates the target, once, under
// the OS layer's global lock; the target lives until the process ends and
// every proxy over the slot uses it. Lock and Unlock answer GE_INVALID_STATE
// when the target could not be made.
template <class Target>
class KrProxyLock : public virtual IKrLock {
 public:
  using Slot = std::atomic<Target*>;

  // `slot` must not be null.
  explicit KrProxyLock(Slot* slot);
  // The copy uses the same slot.
  KrProxyLock(const KrProxyLock& other) : IKrLock(), slot_(other.slot_.load()) {}
  // Makes this proxy use the other's slot. The slot itself is left alone:
  // rewriting a slot that other proxies share would pull the lock from under
  // a thread that holds the old target. A proxy is often one static object
  // used by many threads, so the re-pointing is atomic; a thread that holds
  // the lock through this very proxy must not have it re-pointed, as its
  // Unlock would then reach the new target.
  KrProxyLock& operator=(const KrProxyLock& other) {
    if (this != &other) slot_.store(other.slot_.load());
    return *this;
  }
  // Leaves the target alone.
  ~KrProxyLock() override = default;

  KrStatus Lock(int32_t timeoutMs = -1, int32_t owner = 0) override {
    Target* target = slot_.load()->load(std::memory_order_acquire);
    return target == nullptr ? GE_INVALID_STATE : target->Lock(timeoutMs, owner);
  }
  KrStatus Unlock(int32_t owner = 0) override {
    Target* target = slot_.load()->load(std::memory_order_acquire);
    return target == nullptr ? GE_INVALID_STATE : target->Unlock(owner);
  }

 private:
  std::atomic<Slot*> slot_;  // never null
};

class HvProxyCriticalSection : public KrProxyLock<KrCriticalSection> {
 public:
  using KrProxyLock::KrProxyLock;
};

class KrProxySemaphore : public KrProxyLock<KrSemaphore> {
 public:
  using KrProxyLock::KrProxyLock;
};

class KrProxyMutex : public KrProxyLock<KrMutex> {
 public:
  using KrProxyLock::KrProxyLock;
};

// Scoped holder of an IKrLock (not owned). Belongs to one thread.
class KrLockGuard {
 public:
  // With lockNow it locks at once, waiting without limit; a failed lock
  // leaves the guard not holding.
  explicit KrLockGuard(IKrLock* lock, bool lockNow = true, uint16_t owner = 0);
  // Unlocks when holding; the result is dropped.
  ~KrLockGuard();
  KrLockGuard(const KrLockGuard&) = delete;
  KrLockGuard& operator=(const KrLockGuard&) = delete;

  // OSA_S_LOCK_ALREADY_ACQUIRED when holding, else the lock's result.
  KrStatus Relock();
  // OSA_S_LOCK_ALREADY_RELEASED when not holding, else the unlock's result.
  KrStatus Unlock();
  bool IsHeld() const { return held_; }

 private:
  IKrLock* lock_;   // not owned
  uint16_t owner_;  // handed to every Lock and Unlock
  bool held_ = false;
};

namespace detail {
// Creates the proxies' shared targets; explicit instantiations live in
// KrLock.cc.
template <class Target>
Target* EnsureProxyTarget(std::atomic<Target*>* slot);
}  // namespace detail

template <class Target>
KrProxyLock<Target>::KrProxyLock(Slot* slot) : slot_(slot) {
  detail::EnsureProxyTarget(slot);
}

}  // namespace krlib
