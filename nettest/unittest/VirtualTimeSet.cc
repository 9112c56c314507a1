/*
 * Wraps a real socket set and runs its waits on a virtual millisecond clock. List changes go
 * straight to the real set. Each wait polls the real set without blocking, adds scripted connect
 * ends that are due, and, when nothing is ready, moves `now` to the next moment the pump or a
 * connect wants, or past the deadline. ConnectAt refers to connects by their order of
 * SetConnectEvent calls. StopAt wraps a pump so the test is asked to stop at a set time.
 */
#include "VirtualTimeSet.h"

#include <algorithm>

VirtualTimeSet::VirtualTimeSet() { CreateSocketSelectSet(real_, 2, 0); }

void VirtualTimeSet::ConnectAt(uint64_t at, int registration, bool succeeded) {
  connects_.push_back(Connect{at, registration, succeeded});
}

int32_t VirtualTimeSet::ConnectHandle(int registration) const {
  // An unregistered index answers -1, which WaitForEvents skips.
  if (registration < 0 || static_cast<size_t>(registration) >= registered_.size()) return -1;
  return registered_[static_cast<size_t>(registration)];
}

krlib::KrRefPtr<IWySocketSet>& VirtualTimeSet::Clone(krlib::KrRefPtr<IWySocketSet>& out) {
  return real_->Clone(out);
}

bool VirtualTimeSet::IsSet(int32_t handle, int which) {
  // In scripted mode no handle reads as ready, so only the scripted connect ends reach the loop.
  return !scripted && real_->IsSet(handle, which);
}

bool VirtualTimeSet::SetConnectEvent(int32_t handle) {
  registered_.push_back(handle);
  return real_->SetConnectEvent(handle);
}

bool VirtualTimeSet::IsConnectEvent(int32_t handle, bool& succeeded) {
  if (!scripted) return real_->IsConnectEvent(handle, succeeded);
  auto it = endedConnects_.find(handle);
  if (it == endedConnects_.end()) return false;
  succeeded = it->second;
  return true;
}

bool VirtualTimeSet::Watches(int32_t handle) {
  return real_->IsSetIn(handle, kWySetRead) || real_->IsSetIn(handle, kWySetWrite) ||
         real_->IsSetIn(handle, kWySetExcept);
}

int32_t VirtualTimeSet::GetEvents(SocketSetEvent** out, int32_t timeoutMs, bool trace) {
  // Not used by the tests' loops.
  (void)trace;
  if (out != nullptr) *out = nullptr;
  return WaitForEvents(timeoutMs, false);
}

int32_t VirtualTimeSet::WaitForEvents(int32_t timeoutMs, bool /*trace*/) {
  ++waits;
  // This happens once: lists, scripted connects and pending failures are dropped, so a loop left
  // waiting finds nothing more to wait on.
  if (waits > maxWaits && !stuck) {
    stuck = true;
    failingWaits = 0;
    real_->ClearAllSets();
    connects_.clear();
  }
  if (failingWaits != 0) {
    // A negative count is never counted down, so every wait fails.
    if (failingWaits > 0) --failingWaits;
    return -1;
  }
  // One below kNever, so a wait with nothing scheduled (next == kNever) still ends instead of
  // spinning.
  const uint64_t deadline = timeoutMs < 0 ? kNever - 1 : now + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    uint64_t next = pump ? pump(now) : kNever;
    int32_t n = 0;
    // Cleared on each pass, so IsConnectEvent reports only what the latest pass found.
    endedConnects_.clear();
    if (!scripted) {
      n = real_->WaitForEvents(0, false);
      if (n < 0) return n;
    }
    for (const Connect& c : connects_) {
      const int32_t handle = ConnectHandle(c.registration);
      // A scripted connect counts only while its handle is in the write list; one still to come
      // pulls `next` forward, e.g. now 100, at 250, pump 400 gives 250.
      if (handle < 0 || !real_->IsSetIn(handle, kWySetWrite)) continue;
      if (c.at <= now) {
        endedConnects_[handle] = c.succeeded;
      } else {
        next = std::min(next, c.at);
      }
    }
    n += static_cast<int32_t>(endedConnects_.size());
    if (n > 0) return n;
    if (wakeupsEndWaits && !stuck && wakeup_ && wakeup_->IsSet()) {
      ++now;
      return 0;
    }
    if (next > deadline) {
      // E.g. now 0, timeout 500, next 800: now becomes 501, or 499 with timeoutLateMs -1.
      now = std::max(now, static_cast<uint64_t>(static_cast<int64_t>(deadline) + timeoutLateMs));
      return 0;
    }
    // At least one millisecond forward, so a pump answering a past time cannot stall the clock.
    now = std::max(next, now + 1);
  }
}

std::function<uint64_t(uint64_t)> StopAt(Test& test, uint64_t at,
                                         std::function<uint64_t(uint64_t)> pump) {
  // The test is held by reference and must outlive the pump; before `at` the answer is capped at
  // `at`, so a wait wakes exactly then.
  return [&test, at, pump](uint64_t now) {
    if (now >= at) test.RequestStop();
    const uint64_t next = pump ? pump(now) : VirtualTimeSet::kNever;
    return now < at ? std::min(next, at) : next;
  };
}
