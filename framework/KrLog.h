#pragma once
// The framework log: the one console print path of both programs.
//
// IKrLog formats a printf-style message in full and hands it to every
// attached device; each device turns it into a work item that is written
// later on the log's own dispatcher thread, so a caller never waits for the
// console. Messages carry no prefix, time stamp, level or added line end.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/KrActiveQueue.h"
#include "framework/KrRefCount.h"
#include "framework/KrStatus.h"

namespace krlib {

class IKrActivateableThreadDispatcher;

// One message as the log hands it to its devices: the exact bytes (zero
// bytes included), shared by every entry that prints it. The log fills the
// text before handing the message out; from then on it is only read.
class KrLogMessage : public KrRefCount {
 public:
  // A new message (count 1) holding a copy of `length` bytes of `data`.
  static KrRefPtr<KrLogMessage> Create(const char* data = nullptr, size_t length = 0);

  std::string text;

 private:
  KrLogMessage() = default;
};

// Sees the text of every accepted message (not raw Write data).
class IKrLogHook : public virtual IKrRefCount {
 public:
  // The result is ignored.
  virtual int32_t OnMessage(const std::string& text) = 0;
};

// An output of a log. Called with the log lock held: it must not wait for
// another thread that needs the same log.
class IKrLogDevice : public virtual IKrRefCount {
 public:
  // A new work item (count 1, owned by the caller) that writes `message`
  // when activated, or null when the device takes no more messages.
  virtual IKrActivateable* CreateEntry(KrLogMessage* message) = 0;
  // Stop taking messages; entries already created still write.
  virtual void Close() = 0;
};

class IKrLog : public virtual IKrRefCount {
 public:
  // The log's own dispatcher, or null before the start, after Close and when
  // the log runs on an outside dispatcher. No reference is added.
  virtual IKrActivateableThreadDispatcher* GetDispatcher() = 0;
  // Run delivery on `dispatcher` (null is ignored); matters only for a start
  // that has not happened yet.
  virtual void SetDispatcher(IKrActivateableThreadDispatcher* dispatcher) = 0;
  // Start delivery now with these settings (they matter only for a start
  // that has not happened yet).
  virtual KrStatus Start(uint16_t threadPriority, int32_t queueCapacity) = 0;
  // Maximum credit := max(maxCredit, refillPerSecond); credit := that
  // maximum. Always 0.
  virtual KrStatus SetCredit(int32_t maxCredit, int32_t refillPerSecond) = 0;
  // Waits (up to 60 s) until everything posted so far has been written.
  virtual KrStatus Flush() = 0;
  // Closes the log for good; text still queued is not written.
  virtual void Close() = 0;

  virtual KrStatus AddLog(IKrLog* log) = 0;
  // `queue` null: the device's entries go to the log's shared queue.
  virtual KrStatus AddDevice(IKrLogDevice* device, IKrActiveQueue* queue) = 0;
  virtual KrStatus RemoveLog(IKrLog* log) = 0;
  virtual KrStatus RemoveDevice(IKrLogDevice* device) = 0;
  // Null clears the hook. Always 0.
  virtual KrStatus SetMessageHook(IKrLogHook* hook) = 0;

  // Prints only when `level` is at or below the threshold (initially 0).
  virtual int32_t LogLevel(int32_t level, const char* format, ...)
      __attribute__((format(printf, 3, 4))) = 0;
  // Returns the length of the formatted text (also when it was dropped for
  // lack of credit); 0 for an empty text, a closed log or a failed start.
  virtual int32_t Printf(const char* format, ...)
      __attribute__((format(printf, 2, 3))) = 0;
  virtual int32_t VLogLevel(int32_t level, const char* format, va_list args)
      __attribute__((format(printf, 3, 0))) = 0;
  virtual int32_t VPrintf(const char* format, va_list args)
      __attribute__((format(printf, 2, 0))) = 0;
  virtual void SetLevel(int32_t level) = 0;
  virtual int32_t GetLevel() = 0;
  // Writes `length` raw bytes (zero bytes included); returns `length`.
  virtual int32_t Write(const void* data, int32_t length) = 0;
};

// Device whose entries write to standard output: each entry is one block
// write of the message's bytes followed by a flush.
class KrLogStdoutDevice : public KrRefCount, public IKrLogDevice {
 public:
  // A new device (count 1) into `out`; GE_FAIL with null when it cannot be
  // made.
  static KrStatus Create(KrLogStdoutDevice** out);

  IKrActivateable* CreateEntry(KrLogMessage* message) override;
  void Close() override { open_.store(false); }
  // Stores the open flag; returns the previous one.
  bool SetOpen(bool open) { return open_.exchange(open); }

 protected:
  KrLogStdoutDevice() = default;

 private:
  std::atomic<bool> open_{true};
};

// Work item of KrLogStdoutDevice: writes one message when activated.
class SingleStdoutEntry : public IKrActivateable, public KrRefCount {
 public:
  // A new entry (count 1) into `out` holding a reference to `message`.
  static KrStatus Create(SingleStdoutEntry** out, KrLogMessage* message);

  // Writes every byte of the message and flushes standard output; 0.
  KrStatus Activate() override;

 private:
  explicit SingleStdoutEntry(KrLogMessage* message) : message_(message) {}

  const KrRefPtr<KrLogMessage> message_;
};

}  // namespace krlib
