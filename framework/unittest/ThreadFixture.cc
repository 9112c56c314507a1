/*
 * Implements the latch's count-down and waits under one mutex and condition variable, plus a
 * polling wait with a steady-clock deadline for states that send no notification.
 */
#include "ThreadFixture.h"

namespace krtest {

void Latch::CountDown() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Counting down an open latch does nothing, so extra calls never push the count below zero, and
  // only the call that reaches zero wakes the waiters.
  if (count_ > 0 && --count_ == 0) cond_.notify_all();
}

void Latch::Wait() {
  std::unique_lock<std::mutex> guard(mutex_);
  cond_.wait(guard, [this] { return count_ == 0; });
}

bool Latch::WaitFor(int32_t ms) {
  std::unique_lock<std::mutex> guard(mutex_);
  // The predicate is rechecked on every wakeup and its last value is returned, so a latch that
  // opens right at the deadline still counts as open.
  return cond_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return count_ == 0; });
}

bool Latch::IsOpen() {
  std::lock_guard<std::mutex> guard(mutex_);
  return count_ == 0;
}

bool WaitUntil(const std::function<bool()>& done, int32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    // The deadline is checked only after done() fails, so done is always called at least once,
    // even when ms is zero.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace krtest
