#include "net/WyOsaSocketInitializer.h"

#include <atomic>

#include "framework/KrOsaThread.h"

namespace {

// Read without a lock by every socket constructor and hints record, set once
// under the global lock: atomic, so the unlocked first look is no data race.
std::atomic<bool> s_started{false};

// Its destructor clears the flag at exit.
WyOsaSocketInitializer s_initializer;

}  // namespace

WyOsaSocketInitializer::~WyOsaSocketInitializer() {
  // Nothing to clean up on this platform. No global lock here: the OS layer's
  // own statics may already be gone this late in the exit.
  if (this == &s_initializer) s_started.store(false, std::memory_order_release);
}

void WyOsaSocketInitializer::StartIfNeeded() {
  if (!s_started.load(std::memory_order_acquire)) Start();
}

void WyOsaSocketInitializer::Start() {
  KROSA::GlobalLockEnter();
  if (!s_started.load(std::memory_order_relaxed)) {
    // The platform's sockets are usable without a start-up call.
    s_started.store(true, std::memory_order_release);
  }
  KROSA::GlobalLockLeave();
}

bool WyOsaSocketInitializer::IsStarted() { return s_started.load(std::memory_order_acquire); }
