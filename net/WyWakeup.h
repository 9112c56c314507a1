#pragma once
// A switch that cuts socket-set waits short, for stopping a transfer or a
// test from another thread: once Set, every wait of a set that watches it
// ends at once, and so does every later one, since it stays set.
//
// It holds one handle that becomes readable when it is set; a set waits on
// that handle beside its sockets. Where the system refused the handle,
// Set still flips the switch, and waits end only at their own time.
//
// Set and IsSet may be called from any thread; Wait by any thread too.

#include <atomic>
#include <cstdint>

#include "framework/KrRefCount.h"

class WyWakeup : public krlib::KrRefCount {
 public:
  static constexpr int32_t kNoHandle = -1;

  WyWakeup();
  ~WyWakeup() override;
  WyWakeup(const WyWakeup&) = delete;
  WyWakeup& operator=(const WyWakeup&) = delete;

  // Flips the switch; it cannot be cleared. Later calls do nothing.
  void Set();
  bool IsSet() const { return set_.load(std::memory_order_acquire); }

  // Readable once set; kNoHandle when the system gave none.
  int32_t Handle() const { return handle_; }

  // Pauses the calling thread for `ms` milliseconds, or until the switch is
  // set, whichever comes first; true when it is set.
  bool Wait(uint32_t ms) const;

 private:
  std::atomic<bool> set_{false};
  int32_t handle_ = kNoHandle;
};

using WyWakeupPtr = krlib::KrRefPtr<WyWakeup>;
