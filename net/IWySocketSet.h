#pragma once
// A set of socket handles to wait on at once.
//
// A set keeps three input lists (interest in reading, writing and
// exceptions) and three result lists holding, after each wait, the handles
// found ready. A handle added after a wait is in no result list until the
// next wait. The set knows handles only, never socket objects, and closes
// nothing. A set is used by the one thread that owns it.

#include <cstdint>

#include "framework/KrRefCount.h"
#include "net/WyWakeup.h"

// The argument that selects a list.
enum WySetWhich : int {
  kWySetRead = 0,
  kWySetWrite = 1,
  kWySetExcept = 2,
};

// One ready handle as GetEvents reports it.
struct SocketSetEvent {
  static constexpr uint32_t kReadable = 1;
  static constexpr uint32_t kWritable = 4;
  static constexpr uint32_t kException = 8;

  uint32_t flags = 0;  // kReadable | kWritable | kException
  int32_t handle = -1;
};

class IWySocketSet : public virtual krlib::IKrRefCount {
 public:
  // A new set with the same kind, highest handle, instance id and lists.
  virtual krlib::KrRefPtr<IWySocketSet>& Clone(krlib::KrRefPtr<IWySocketSet>& out) = 0;
  // Raises the highest handle seen (used only by the wait trace).
  virtual bool SetMaxFd(int32_t handle) = 0;
  virtual bool AddFd(int32_t handle, int which) = 0;
  // Empties all six lists.
  virtual void ClearAllSets() = 0;
  virtual bool ClearSet(int which) = 0;
  virtual bool RemoveFd(int32_t handle, int which) = 0;
  // Found ready by the last wait.
  virtual bool IsSet(int32_t handle, int which) = 0;
  // Waits for a non-blocking connect on `handle` to end.
  virtual bool SetConnectEvent(int32_t handle) = 0;
  virtual bool ClearConnectEvent(int32_t handle) = 0;
  // After a wait: true when the connect registered for `handle` has ended,
  // with `succeeded` telling how; false while it is still pending.
  virtual bool IsConnectEvent(int32_t handle, bool& succeeded) = 0;
  // Waits like WaitForEvents and reports the ready handles as records owned
  // by the set (overwritten by the next call); the record count, or 0 / -1.
  virtual int32_t GetEvents(SocketSetEvent** out, int32_t timeoutMs, bool trace) = 0;
  // Waits at most `timeoutMs` (below 0: without limit) until a handle of the
  // input lists is ready. The number of ready handles summed over the three
  // kinds, 0 when the time ran out, -1 on an error. A signal does not cut
  // the wait short; the set's wake-up does (see SetWakeup).
  virtual int32_t WaitForEvents(int32_t timeoutMs, bool trace) = 0;
  // Every later wait also ends, at once, when `wakeup` is set (null: no
  // wake-up). A wait that ends so answers what it found ready by then,
  // often 0: the caller tells it from a time-out by the wake-up itself.
  virtual void SetWakeup(const WyWakeupPtr& wakeup) = 0;
  // In the input list of `which`.
  virtual bool IsSetIn(int32_t handle, int which) = 0;
  virtual bool RemoveFromAll(int32_t handle) = 0;
};

using IWySocketSetPtr = krlib::KrRefPtr<IWySocketSet>;

// A new, empty set into `out` (one count); `kindNumber` has no effect, `kind`
// is kept by the set and its clones. Returns `out`.
IWySocketSetPtr& CreateSocketSelectSet(IWySocketSetPtr& out, int kindNumber, int kind);
