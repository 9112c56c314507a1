#pragma once
// The socket set, waiting with poll(): any number of handles, any handle
// value, readiness per kind reported the way select reports it.

#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/KrRefCount.h"
#include "net/IWySocketSet.h"

// A list of handles with the growth rules of the set: capacity 64 at first,
// raised by 64 when full; no duplicates; removal keeps the order.
class WySocketHandleList {
 public:
  static constexpr int32_t kGrowth = 64;

  WySocketHandleList() { handles_.reserve(kGrowth); }

  // Does nothing when the handle is already present.
  void Add(int32_t handle);
  // Removes the first occurrence; later handles move down.
  void Remove(int32_t handle);
  bool Contains(int32_t handle) const;
  void Clear() { handles_.clear(); }
  // Count and handles of `other`; the capacity grows to hold them.
  void CopyFrom(const WySocketHandleList& other);

  int32_t Count() const { return static_cast<int32_t>(handles_.size()); }
  int32_t Capacity() const { return capacity_; }
  int32_t At(int32_t i) const { return handles_[static_cast<size_t>(i)]; }
  std::vector<int32_t>& Handles() { return handles_; }

 private:
  int32_t capacity_ = kGrowth;  // never shrinks
  std::vector<int32_t> handles_;
};

class WySocketSelectSetImpl : public IWySocketSet, public krlib::KrRefCount {
 public:
  // Process-wide trace switches, off unless a developer turns them on:
  // trace every wait / every connect event; the filter is an instance id
  // (0: every set).
  static std::atomic<bool> s_waitTrace;
  static std::atomic<bool> s_connectTrace;
  static std::atomic<int32_t> s_traceFilter;

  explicit WySocketSelectSetImpl(int kind);
  ~WySocketSelectSetImpl() override = default;

  krlib::KrRefPtr<IWySocketSet>& Clone(krlib::KrRefPtr<IWySocketSet>& out) override;
  bool SetMaxFd(int32_t handle) override;
  bool AddFd(int32_t handle, int which) override;
  void ClearAllSets() override;
  bool ClearSet(int which) override;
  bool RemoveFd(int32_t handle, int which) override;
  bool IsSet(int32_t handle, int which) override;
  bool SetConnectEvent(int32_t handle) override;
  bool ClearConnectEvent(int32_t handle) override;
  bool IsConnectEvent(int32_t handle, bool& succeeded) override;
  int32_t GetEvents(SocketSetEvent** out, int32_t timeoutMs, bool trace) override;
  int32_t WaitForEvents(int32_t timeoutMs, bool trace) override;
  void SetWakeup(const WyWakeupPtr& wakeup) override { wakeup_ = wakeup; }
  bool IsSetIn(int32_t handle, int which) override;
  bool RemoveFromAll(int32_t handle) override;

  int Kind() const { return kind_; }
  int32_t InstanceId() const { return instanceId_; }
  uint32_t MaxFd() const { return m_dwMaxFd; }
  int32_t InputCapacity(int which) const;

 private:
  static constexpr int kKinds = 3;

  WySocketSelectSetImpl(const WySocketSelectSetImpl& other);
  static bool ValidWhich(int which) { return which >= 0 && which < kKinds; }
  bool Traced() const;
  void TraceWait(int32_t n, int32_t error) const;
  // One poll over the union of the input lists and the wake-up, results
  // into the result lists; the number of ready handles of the lists, or -1.
  int32_t PollOnce(int timeoutMs);

  // No lock: a set belongs to the one thread that uses it.
  int kind_;
  uint32_t m_dwMaxFd;  // highest non-negative handle named; trace only
  WySocketHandleList input_[kKinds];
  WySocketHandleList result_[kKinds];
  int32_t instanceId_;
  std::vector<SocketSetEvent> events_;  // GetEvents's output
  WyWakeupPtr wakeup_;                  // shared with whoever may set it
};
