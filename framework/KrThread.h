#pragma once
// Framework threads. Every thread the framework starts is a KrThread, and
// every KrThread is started by a thread pool (KrThreadPool.h).

#include <cstdint>
#include <mutex>
#include <string>

#include "framework/KrOsaThread.h"
#include "framework/KrStatus.h"

namespace krlib {
class KrThread;
}  // namespace krlib

namespace KROSA {
// The calling thread's KrThread: 0 when it is the one its record names,
// GE_ERROR when the thread has no record or the record names another thread.
krlib::KrStatus ThreadSelf(krlib::KrThread** thread);
}  // namespace KROSA

namespace krlib {

// The body a thread runs. Not reference counted: whoever hands an entry to a
// thread or pool keeps it alive while it may run.
class IKrThreadEntry {
 public:
  // Returns the thread's exit code.
  virtual int32_t Run(KrThread* thread) = 0;
  virtual ~IKrThreadEntry() = default;
};

// One platform thread with its KROSA record. The thread starts running in the
// constructor. The object is never deleted with `delete`: it goes through
// Detach (deletes itself when the body returns), Destroy or Terminate.
class KrThread : public IKrThreadEntry {
 public:
  // State values of GetState.
  static constexpr int32_t kStateUnknown = 0;
  static constexpr int32_t kStateRunning = 1;
  static constexpr int32_t kStateFinished = 2;
  static constexpr int32_t kStateSuspended = 3;

  // `started`, when given, tells whether the platform started the thread.
  // Read it rather than HasStarted when the thread may already have ended
  // and deleted a detached object.
  KrThread(IKrThreadEntry* entry, const char* name, uint16_t priority,
           uint32_t stackSize, uint16_t attribute, bool* started = nullptr);

  KrThread(const KrThread&) = delete;
  KrThread& operator=(const KrThread&) = delete;

  // Calls the entry's Run with this thread.
  int32_t Run(KrThread* thread) override;

  // False when the platform refused to start the thread (no record).
  bool HasStarted() const { return record_ != nullptr; }

  // False when already detached. A detached KrThread deletes itself when its
  // body returns, or here when the body has already returned.
  bool Detach();
  // 0 and the exit code when the body returned in time, else the wait's
  // status (GE_TIMED_OUT, GE_BADHANDLE ...).
  KrStatus Join(int32_t* exitCode, int32_t timeoutMs);
  int32_t GetState();
  bool IsFinished();

  std::string GetName();
  uint16_t GetPriority();
  KrStatus SetPriority(uint16_t priority);
  KrStatus Suspend();
  KrStatus Resume();
  KrStatus GetSuspendCount(int32_t* count);
  // 0 when the record is no longer registered.
  KROSA::ThreadId GetThreadId();
  // -1 when the record is no longer registered.
  int32_t GetExitCode();

  // Attributes carry no meaning; 0 to 2 are accepted and nothing changes.
  int32_t GetAttribute() { return 0; }
  KrStatus SetAttribute(int32_t value);

  // Kills the thread and deletes this object; GE_FAIL (and the object stays)
  // when the platform could not end it.
  KrStatus Terminate();
  // Releases the record and deletes this object. A body that still runs
  // keeps the object until it returns (as after Detach).
  void Destroy();

  static KrStatus CurrentPriority(uint16_t* priority);
  static KrStatus CurrentName(std::string* name);

 private:
  friend KrStatus KROSA::ThreadSelf(KrThread** thread);

  ~KrThread() override;
  static int32_t Body(void* self);

  bool detached_ = false;  // guarded by lock_
  bool finished_ = false;  // guarded by lock_
  std::mutex lock_;
  KROSA::ThreadRecord* record_ = nullptr;  // written under lock_ before the body runs
  IKrThreadEntry* entry_;                  // not owned
};

}  // namespace krlib
