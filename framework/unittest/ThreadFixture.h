#pragma once
// Helpers for tests that coordinate threads without sleeping: a count-down
// latch and a thread that is always joined.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace krtest {

// Opens once CountDown has been called `count` times.
class Latch {
 public:
  explicit Latch(int32_t count = 1) : count_(count) {}
  void CountDown();
  // Waits until open.
  void Wait();
  // False when still closed after `ms` milliseconds.
  bool WaitFor(int32_t ms);
  bool IsOpen();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int32_t count_;  // guarded by mutex_
};

// A std::thread that is joined on destruction, so a failed assertion never
// leaves a running thread behind.
class JoiningThread {
 public:
  explicit JoiningThread(std::function<void()> body) : thread_(std::move(body)) {}
  ~JoiningThread() { Join(); }
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Polls `done` every millisecond for at most `ms` milliseconds; for states
// that no event announces (a thread that has let go of its record).
bool WaitUntil(const std::function<bool()>& done, int32_t ms = 5000);

}  // namespace krtest
