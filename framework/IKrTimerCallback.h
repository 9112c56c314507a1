#pragma once
// Client side of a KrTimer.

#include <cstdint>

namespace krlib {

class KrTimer;

class IKrTimerCallback {
 public:
  // Called on a service thread of the timer's manager, with the timer's own
  // lock held and no manager lock held: it may start or stop timers of the
  // same manager, including re-arming `timer`.
  virtual void OnTimerExpired(KrTimer* timer) = 0;
  // byUser 1: the timer was stopped or deleted while it waited (called with
  // no manager lock held). byUser 0: its manager stopped; then called with
  // the manager's lock held, so it must not start or stop timers of that
  // manager.
  virtual void OnTimerStopped(int32_t byUser) = 0;
  virtual ~IKrTimerCallback() = default;
};

}  // namespace krlib
