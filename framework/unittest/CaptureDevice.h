#pragma once
// A log device for tests: its entries append each message's text, and it can
// hold its entries at a gate to keep the log's queue full. Every wait is
// bounded so that a fault fails the test instead of hanging it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/KrLog.h"
#include "framework/KrRefCount.h"
#include "framework/KrStatus.h"
#include "framework/KrThread.h"

namespace krtest {

constexpr auto kCaptureWait = std::chrono::milliseconds(10000);

class CaptureDevice : public krlib::KrRefCount, public krlib::IKrLogDevice {
 public:
  krlib::IKrActivateable* CreateEntry(krlib::KrLogMessage* message) override {
    if (closed_.load()) return nullptr;
    return new Entry(this, message);
  }
  void Close() override { closed_.store(true); }

  void Block() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = true;
  }
  void Unblock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocked_ = false;
    }
    cv_.notify_all();
  }
  // Until an entry waits at the closed gate.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kCaptureWait, [&] { return held_ > 0; });
  }
  bool WaitForMessages(size_t n, std::chrono::milliseconds timeout = kCaptureWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return messages_.size() >= n; });
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& m : messages_) all += m;
    return all;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }
  std::string WriterThreadName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writerName_;
  }
  uint16_t WriterPriority() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writerPriority_;
  }

 private:
  class Entry : public krlib::KrRefCount, public krlib::IKrActivateable {
   public:
    Entry(CaptureDevice* device, krlib::KrLogMessage* message)
        : device_(device), message_(message) {}
    krlib::KrStatus Activate() override {
      device_->Append(message_->text);
      return krlib::GS_OK;
    }

   private:
    krlib::KrRefPtr<CaptureDevice> device_;
    krlib::KrRefPtr<krlib::KrLogMessage> message_;
  };

  void Append(const std::string& text) {
    std::string name;
    krlib::KrThread::CurrentName(&name);
    uint16_t priority = 0;
    krlib::KrThread::CurrentPriority(&priority);
    std::unique_lock<std::mutex> lock(mutex_);
    writerName_ = name;
    writerPriority_ = priority;
    ++held_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !blocked_; });
    --held_;
    messages_.push_back(text);
    cv_.notify_all();
  }

  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool blocked_ = false;               // guarded by mutex_
  int held_ = 0;                       // guarded by mutex_
  std::vector<std::string> messages_;  // guarded by mutex_
  std::string writerName_;             // guarded by mutex_
  uint16_t writerPriority_ = 0;        // guarded by mutex_
};

}  // namespace krtest
