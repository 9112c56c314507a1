#pragma once
// Test helpers for threads, pools, queues and dispatchers: a gate that
// blocks work until the test opens it, a journal that records what ran (and
// what was destroyed) in order, and a counted work item that writes to it.
// Every wait is bounded so that a fault fails the test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/KrActiveQueue.h"
#include "framework/KrRefCount.h"
#include "framework/KrStatus.h"
#include "ThreadFixture.h"

namespace krtest {

// Long enough for any sanitizer build; only reached when something is wrong.
constexpr auto kBound = std::chrono::seconds(20);

class Gate {
 public:
  void Open() { latch_.CountDown(); }
  // False when the bound ran out.
  bool Pass() {
    return latch_.WaitFor(static_cast<int32_t>(std::chrono::milliseconds(kBound).count()));
  }

 private:
  Latch latch_;
};

// Tags of the items that ran, in order, and how many items were destroyed.
class Journal {
 public:
  void Ran(int tag) {
    std::lock_guard<std::mutex> hold(mutex_);
    ran_.push_back(tag);
    changed_.notify_all();
  }
  void Destroyed() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++destroyed_;
    changed_.notify_all();
  }
  void Entered() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++entered_;
    changed_.notify_all();
  }
  std::vector<int> Ran() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ran_;
  }
  int DestroyedCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return destroyed_;
  }
  // False when the bound ran out first.
  bool WaitRan(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kBound, [&] { return ran_.size() >= count; });
  }
  bool WaitEntered(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kBound, [&] { return entered_ >= count; });
  }
  bool WaitDestroyed(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kBound, [&] { return destroyed_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> ran_;
  int destroyed_ = 0;
  int entered_ = 0;
};

// A counted item: on Activate it reports that it entered, waits at its gate
// (when it has one) and then records its tag.
class TaggedItem : public krlib::KrRefCount, public krlib::IKrActivateable {
 public:
  TaggedItem(Journal* journal, int tag, Gate* gate = nullptr)
      : journal_(journal), tag_(tag), gate_(gate) {}

  krlib::KrStatus Activate() override {
    journal_->Entered();
    if (gate_ != nullptr) gate_->Pass();
    journal_->Ran(tag_);
    return krlib::GS_OK;
  }

 protected:
  ~TaggedItem() override { journal_->Destroyed(); }

 private:
  Journal* journal_;
  int tag_;
  Gate* gate_;
};

// Holds the creation reference of a new TaggedItem.
inline krlib::KrRefPtr<TaggedItem> MakeItem(Journal* journal, int tag, Gate* gate = nullptr) {
  return krlib::KrRefPtr<TaggedItem>::Adopt(new TaggedItem(journal, tag, gate));
}

}  // namespace krtest
