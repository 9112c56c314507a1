#pragma once
// The framework's log implementation: formats each message in full, charges
// it against a per-second credit, and posts one entry per device to a
// prioritised queue that a dispatcher thread of its own drains. A credit
// timer refills the credit every second and reports lost messages.
//
// Lock order (outermost first): the credit timer's own lock (held while the
// refill runs), the log lock, the queue lock, the dispatcher lock, the pool
// lock; the timer manager's lock is taken inside the log lock. The log never
// waits for its timer's lock while holding the log lock, and no log lock is
// held while a queued entry runs or while Flush waits.

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "framework/IKrTimerCallback.h"
#include "framework/KrActiveQueue.h"
#include "framework/KrLock.h"
#include "framework/KrLog.h"
#include "framework/KrRefCount.h"
#include "framework/KrStatus.h"
#include "framework/KrThreadDispatcher.h"

namespace krlib {

class KrTimer;

class ClassDebugKrLogImp {};

class KrLogImp : public IKrLog,
                 public virtual IKrTimerCallback,
                 public virtual KrRefCount,
                 public ClassDebugKrLogImp {
 public:
  static constexpr int32_t kDefaultQueueCapacity = 2000;
  static constexpr int32_t kQueueLevels = 5;
  static constexpr int32_t kMessageLevel = 2;
  static constexpr int32_t kMarkerLevel = -1;  // the middle level
  static constexpr uint16_t kDefaultThreadPriority = 160;
  static constexpr const char* kDispatcherName = "tKrLogImpThdDsp";
  static constexpr int32_t kDispatcherStack = 20480;
  static constexpr uint32_t kRefillPeriodMs = 1000;
  static constexpr int32_t kDispatcherStopMs = 5000;
  static constexpr int32_t kMarkerRetryDelayMs = 1000;
  static constexpr int32_t kFlushWaitMs = 60000;
  // How often a final message asks a full queue again.
  static constexpr uint32_t kFinalRetryMs = 10;

  KrLogImp();

  // A new log (count 1) into `out`; always 0.
  static KrStatus Create(IKrLog** out);

  IKrActivateableThreadDispatcher* GetDispatcher() override;
  void SetDispatcher(IKrActivateableThreadDispatcher* dispatcher) override;
  KrStatus Start(uint16_t threadPriority, int32_t queueCapacity) override;
  KrStatus SetCredit(int32_t maxCredit, int32_t refillPerSecond) override;
  KrStatus Flush() override;
  void Close() override;
  KrStatus AddLog(IKrLog* log) override;
  KrStatus AddDevice(IKrLogDevice* device, IKrActiveQueue* queue) override;
  KrStatus RemoveLog(IKrLog* log) override;
  KrStatus RemoveDevice(IKrLogDevice* device) override;
  KrStatus SetMessageHook(IKrLogHook* hook) override;
  int32_t LogLevel(int32_t level, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  int32_t Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  int32_t VLogLevel(int32_t level, const char* format, va_list args) override
      __attribute__((format(printf, 3, 0)));
  int32_t VPrintf(const char* format, va_list args) override
      __attribute__((format(printf, 2, 0)));
  void SetLevel(int32_t level) override;
  int32_t GetLevel() override;
  int32_t Write(const void* data, int32_t length) override;

  // Like Flush, but gives up after `timeoutMs` in all (the pauses before
  // re-posting a refused marker included). For the end of a program.
  KrStatus FlushFor(int32_t timeoutMs);

  // A program's last words. From here on the log takes no ordinary message
  // (Printf, VPrintf, LogLevel and Write answer 0 and count nothing), so
  // that what PrintfFinal posts ends the output, whichever thread is still
  // printing. Lines lost since the last credit notice are told first, in
  // the notice, so that a cut output says so. Final messages are never
  // charged, and one that finds a queue full waits for room, without the
  // log lock, until `roomWaitMs` after this call. Only the first call acts.
  void BeginFinalOutput(int32_t roomWaitMs);
  // A message after BeginFinalOutput; its length, or 0 (nothing posted)
  // before BeginFinalOutput, on a closed log or for an empty text.
  int32_t PrintfFinal(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int32_t VPrintfFinal(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  // Starts delivery; requires the log lock (taken again here).
  KrStatus StartDelivery();

  // Credit refill, on the credit timer's service thread.
  void OnTimerExpired(KrTimer* timer) override;
  void OnTimerStopped(int32_t byUser) override;

  // Snapshots, taken under the log lock.
  struct CreditState {
    int32_t maxCredit;
    int32_t refillPerSecond;
    int32_t credit;
    int32_t costPerMessage;
    int32_t nocred;
    int32_t ovrflow;
    bool started;
  };
  CreditState GetCreditState();

 protected:
  ~KrLogImp() override;

 private:
  // The message path below the lock; returns the text's length. `queued`,
  // when given, learns how many device entries went into a queue.
  int32_t DeliverFormatted(const char* format, va_list args, int32_t* queued = nullptr)
      __attribute__((format(printf, 2, 0)));
  // Prints the credit notice like any message; true when a queue took it.
  bool PostNotice(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Formats into a new message; 0 (and no message) for an empty text.
  int32_t FormatMessage(const char* format, va_list args, KrRefPtr<KrLogMessage>* out);
  // Releases the shared queue and the entries still waiting in it.
  void DropQueue();
  // Lowers the credit; false when the message is to be dropped.
  bool Charge();
  // An entry a full queue refused, kept to be posted again.
  struct RefusedEntry {
    IKrActivateable* entry;  // one reference of its own
    KrRefPtr<IKrActiveQueue> queue;
  };
  // Hands `message` to every device and posts the entries; the number of
  // entries that a queue took. An entry a full queue refuses is counted as
  // an overflow, or, given `refused`, kept there instead.
  int32_t PostToDevices(KrLogMessage* message, std::vector<RefusedEntry>* refused = nullptr);
  // Posts a marker and waits for it, `waitMs` in all; a queue that refuses
  // the marker is asked again every `retryDelayMs` meanwhile.
  KrStatus FlushWithin(int32_t retryDelayMs, int32_t waitMs);
  // Posts a final message, waiting for room in a full queue until the
  // final deadline; returns the text's length.
  int32_t PostFinal(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  KrCriticalSection lock_;  // the log lock; re-entrant
  std::atomic<int32_t> level_{0};
  bool started_ = false;  // guarded by lock_
  bool closed_ = false;   // guarded by lock_
  bool final_ = false;    // guarded by lock_; only final messages are taken
  uint64_t finalRoomDeadline_ = 0;  // guarded by lock_; KROSA::TimeGetMs
  uint16_t threadPriority_ = kDefaultThreadPriority;  // guarded by lock_
  int32_t queueCapacity_ = kDefaultQueueCapacity;      // guarded by lock_
  int32_t maxCredit_ = 200;                            // guarded by lock_
  int32_t refillPerSecond_ = 8;                        // guarded by lock_
  int32_t credit_ = 200;                               // guarded by lock_
  int32_t costPerMessage_ = 0;                         // guarded by lock_
  int32_t nocred_ = 0;                                 // guarded by lock_
  int32_t ovrflow_ = 0;                                // guarded by lock_
  KrRefPtr<KrActiveQueue> queue_;                                     // guarded by lock_
  KrRefPtr<KrActivateableThreadDispatcher> ownDispatcher_;            // guarded by lock_
  KrRefPtr<IKrActivateableThreadDispatcher> outsideDispatcher_;       // guarded by lock_
  KrTimer* timer_ = nullptr;  // owned; guarded by lock_, deleted outside it
  std::vector<KrRefPtr<IKrLogDevice>> devices_;        // guarded by lock_
  std::vector<KrRefPtr<IKrActiveQueue>> deviceQueues_;  // parallel to devices_; guarded by lock_
  std::vector<KrRefPtr<IKrLog>> logs_;                  // guarded by lock_
  KrRefPtr<IKrLogHook> hook_;                           // guarded by lock_
};

}  // namespace krlib
