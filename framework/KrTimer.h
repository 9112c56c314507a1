#pragma once
// One-shot timer: calls its client back once, a given number of
// milliseconds after it was started; the client re-arms it for periodic
// work. The callback runs on a service thread of a KrTimerManager.

#include <atomic>
#include <cstdint>

#include "framework/IKrTimerCallback.h"
#include "framework/KrLock.h"
#include "framework/KrStatus.h"

namespace krlib {

class KrTimerManager;

class KrTimer {
 public:
  // GetState values.
  static constexpr int32_t kIdle = 0;
  static constexpr int32_t kStarted = 1;    // waiting in its manager's set
  static constexpr int32_t kExpired = 2;    // callback about to run, running or done
  static constexpr int32_t kNoManager = 3;  // its private manager could not start
  static constexpr int32_t kStopped = 4;    // taken out by Stop or deletion
  static constexpr int32_t kCancelled = 5;  // its manager stopped while it waited
  static constexpr int32_t kFiring = 7;     // taken by a service thread, lock held

  // `manager` null: the default manager when one is set, else a private
  // manager with one service thread that this timer makes, starts and owns.
  KrTimer(IKrTimerCallback* callback, KrTimerManager* manager = nullptr);
  // Waits for a running callback of this timer to return (unless called
  // from inside that callback). Must not be called while holding a lock
  // that the callback needs, and a timer owning its manager must not be
  // deleted from its own callback.
  virtual ~KrTimer();

  KrTimer(const KrTimer&) = delete;
  KrTimer& operator=(const KrTimer&) = delete;

  // 0 and OnTimerStopped(1) when the timer was waiting; otherwise no
  // callback and GE_RESOURCE_ALREADY_RELEASED (idle, expired, stopped),
  // GE_RESOURCE_UNAVAILABLE (firing) or GE_FAIL.
  virtual KrStatus Stop();
  // (Re)starts the timer from now. GE_INVALID_STATE without a manager,
  // GE_FAIL when cancelled or without a running manager, GE_INVALIDARG
  // beyond the manager's maximum wait.
  virtual KrStatus Start(uint32_t timeoutMs);
  virtual int32_t GetState();

  // Expiry on the KROSA::TimeGetMs clock, set by each start.
  uint64_t GetExpiry() const { return expiry_; }
  bool EarlierThan(const KrTimer& other) const { return expiry_ < other.expiry_; }
  bool SameExpiry(const KrTimer& other) const { return expiry_ == other.expiry_; }

 private:
  friend class KrTimerManager;

  // Takes the timer out of its manager's set when it waits there and tells
  // the client (OnTimerStopped(1)); false when it was not waiting.
  bool StopWaiting();

  // On the service thread, with the manager's lock held. Never waits for
  // the timer's lock: a callback of this timer may be running on another
  // service thread and be waiting for the manager's lock itself. False when
  // the lock is busy; the timer must then stay where it is.
  bool TryBeginFire(bool* deletedFlag);
  // After the callback, unless the timer was deleted during it.
  void EndFire();

  // Changed only while the timer is out of its manager's set, under the
  // manager's lock (read by the ordering under that lock).
  uint64_t expiry_ = 0;
  IKrTimerCallback* const callback_;  // not owned
  std::atomic<int32_t> state_{kIdle};  // written under the manager's lock or lock_
  KrTimerManager* manager_ = nullptr;
  bool ownsManager_ = false;
  // Held by the service thread while the timer fires and its callback runs;
  // outermost of the framework's locks.
  KrMutex lock_;
  // Guarded by lock_: the firing service thread's "deleted" flag, or null.
  bool* firingFlag_ = nullptr;
};

// Makes `manager` the one that timers built without a manager use (null:
// such timers make private managers again).
void KrTimerSetDefaultManager(KrTimerManager* manager);

}  // namespace krlib
