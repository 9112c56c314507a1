/*
 * Implements the log behind IKrLog. Each message is formatted in full under one re-entrant lock
 * and charged against a credit. It is then posted as one entry per device, to that device's own
 * queue or to a shared queue whose dispatcher the log starts on the first message. A timer started
 * with that dispatcher refills the credit each period and posts a notice counting lost lines.
 * After BeginFinalOutput only PostFinal's uncharged messages get through, and Flush posts a marker
 * to every queue and waits for it to run.
 */
#include "framework/KrLogImp.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/KROSA.h"
#include "framework/KrTimer.h"

namespace krlib {

namespace {

// A text that needs this many characters or more is not formatted a second
// time: it keeps what the first pass wrote.
constexpr size_t kLongestFormatBuffer = 1048576;

// The notice's fields are the overflow count, the count refused for credit, the refill per second
// and the largest credit, in that order.
constexpr const char* kCreditNotice =
    "messages discarded ovrflow(%d) nocred(%d); insufficient credit(%d/%d)\n";

}  // namespace

KrLogImp::KrLogImp() = default;

KrLogImp::~KrLogImp() { Close(); }

KrStatus KrLogImp::Create(IKrLog** out) {
  // A null `out` creates nothing, yet the call still reports success.
  if (out != nullptr) *out = new KrLogImp;
  return GS_OK;
}

IKrActivateableThreadDispatcher* KrLogImp::GetDispatcher() {
  KrLockGuard guard(&lock_);
  // Null when delivery uses an outside dispatcher or has not started.
  return ownDispatcher_.Get();
}

void KrLogImp::SetDispatcher(IKrActivateableThreadDispatcher* dispatcher) {
  if (dispatcher == nullptr) return;
  KrLockGuard guard(&lock_);
  // Read only by StartDelivery, so once delivery has started a new dispatcher takes no effect.
  outsideDispatcher_ = KrRefPtr<IKrActivateableThreadDispatcher>(dispatcher);
}

KrStatus KrLogImp::Start(uint16_t threadPriority, int32_t queueCapacity) {
  KrLockGuard guard(&lock_);
  threadPriority_ = threadPriority;
  queueCapacity_ = queueCapacity;
  // StartDelivery returns at once when already started, so these values only shape the first
  // start.
  return StartDelivery();
}

KrStatus KrLogImp::SetCredit(int32_t maxCredit, int32_t refillPerSecond) {
  KrLockGuard guard(&lock_);
  // The largest credit is never below one refill: SetCredit(100, 300) gives a maximum of 300, and
  // the credit starts full.
  maxCredit_ = std::max(maxCredit, refillPerSecond);
  credit_ = maxCredit_;
  refillPerSecond_ = refillPerSecond;
  return GS_OK;
}

KrLogImp::CreditState KrLogImp::GetCreditState() {
  KrLockGuard guard(&lock_);
  return CreditState{maxCredit_, refillPerSecond_, credit_, costPerMessage_,
                     nocred_,    ovrflow_,         started_};
}

KrStatus KrLogImp::StartDelivery() {
  KrLockGuard guard(&lock_);
  // Without devices nothing starts and success is returned, so each later message tries again.
  if (closed_ || started_ || devices_.empty()) return GS_OK;
  DropQueue();
  const uint32_t capacity = static_cast<uint32_t>(queueCapacity_);
  // With an outside dispatcher no refill timer runs and costPerMessage_ is not raised, so Charge
  // takes nothing from the credit.
  if (outsideDispatcher_) {
    queue_ = KrRefPtr<KrActiveQueue>::Adopt(
        new (std::nothrow) KrActiveQueue(capacity, kQueueLevels, outsideDispatcher_.Get()));
    if (!queue_) return GE_OUTOFMEMORY;
    started_ = true;
    return GS_OK;
  }

  // The credit and loss counts start fresh before the refill timer runs.
  credit_ = maxCredit_;
  nocred_ = 0;
  ovrflow_ = 0;
  if (ownDispatcher_) {
    ownDispatcher_->Stop(kDispatcherStopMs);
    ownDispatcher_.Release();
  }
  timer_ = new (std::nothrow) KrTimer(this, nullptr);
  ownDispatcher_ =
      KrRefPtr<KrActivateableThreadDispatcher>::Adopt(new (std::nothrow) KrActivateableThreadDispatcher);
  if (ownDispatcher_) {
    queue_ = KrRefPtr<KrActiveQueue>::Adopt(
        new (std::nothrow) KrActiveQueue(capacity, kQueueLevels, ownDispatcher_.Get()));
  }
  KrStatus status = GS_OK;
  if (timer_ == nullptr || !ownDispatcher_ || !queue_) {
    status = GE_OUTOFMEMORY;
  } else {
    status = ownDispatcher_->Start(1, 1, threadPriority_, kDispatcherName, kDispatcherStack);
    if (KrSucceeded(status)) {
      status = timer_->Start(kRefillPeriodMs);
      if (KrSucceeded(status)) {
        started_ = true;
        // Messages cost credit only once the timer that refills it is running.
        costPerMessage_ = 1;
        return GS_OK;
      }
      ownDispatcher_->Stop(kDispatcherStopMs);
    }
  }
  // On any failure everything made here is undone and started_ stays false, so the next message
  // tries again.
  ownDispatcher_.Release();
  DropQueue();
  if (timer_ != nullptr) {
    // Never started, so no refill callback can be waiting for the log lock.
    timer_->Stop();
    KrTimer* failed = timer_;
    timer_ = nullptr;
    delete failed;
  }
  return status;
}

void KrLogImp::DropQueue() {
  if (!queue_) return;
  queue_->Clear();
  queue_.Release();
}

bool KrLogImp::Charge() {
  // The credit keeps falling with every refused message; the refill timer clears the deficit. With
  // credit 0 and cost 1 it becomes -1, nocred_ rises and false is returned.
  credit_ -= costPerMessage_;
  if (credit_ < 0) {
    ++nocred_;
    return false;
  }
  return true;
}

int32_t KrLogImp::FormatMessage(const char* format, va_list args,
                                KrRefPtr<KrLogMessage>* out) {
  if (format == nullptr) return 0;
  KrRefPtr<KrLogMessage> message = KrLogMessage::Create();
  if (!message) return 0;
  std::string& text = message->text;
  // A first buffer of the format's length plus 1024: a 10-character format gets 1034 bytes.
  size_t size = std::strlen(format) + 1024;
  int32_t length = 0;
  for (;;) {
    text.resize(size);
    va_list pass;
    va_copy(pass, args);
    // The result is the length the whole text needs, without its terminator, so the second pass
    // allocates n + 1.
    const int n = KROSA::VSnprintf(&text[0], size, format, pass);
    va_end(pass);
    // The length a text needs cannot be learnt: drop it rather than retry.
    if (n < 0) return 0;
    if (static_cast<size_t>(n) < size) {
      length = n;
      break;
    }
    // With n = 2,000,000 the text is not formatted again and keeps the first pass's size - 1
    // characters.
    if (static_cast<size_t>(n) + 1 >= kLongestFormatBuffer) {
      // Keep what this pass wrote.
      length = static_cast<int32_t>(size - 1);
      break;
    }
    size = static_cast<size_t>(n) + 1;
  }
  // Drops the terminator and the slack; an empty text hands out no message.
  text.resize(static_cast<size_t>(length));
  if (length > 0) *out = std::move(message);
  return length;
}

int32_t KrLogImp::PostToDevices(KrLogMessage* message, std::vector<RefusedEntry>* refused) {
  int32_t queued = 0;
  for (size_t i = 0; i < devices_.size(); ++i) {
    IKrActivateable* entry = devices_[i]->CreateEntry(message);
    if (entry == nullptr) continue;
    // A device without a queue of its own uses the shared queue; with neither, the entry is
    // released uncounted.
    IKrActiveQueue* queue = deviceQueues_[i] ? deviceQueues_[i].Get() : queue_.Get();
    if (queue != nullptr) {
      if (KrSucceeded(queue->Enqueue(entry, kMessageLevel))) {
        ++queued;
      } else if (refused != nullptr) {
        refused->push_back(RefusedEntry{entry, KrRefPtr<IKrActiveQueue>(queue)});
        continue;  // the reference goes with it
      } else {
        ++ovrflow_;
      }
    }
    // The reference from CreateEntry is dropped whether or not the queue took the entry.
    entry->Release();
  }
  return queued;
}

int32_t KrLogImp::DeliverFormatted(const char* format, va_list args, int32_t* queued) {
  KrLockGuard guard(&lock_);
  // After BeginFinalOutput ordinary messages are neither posted nor counted.
  if (closed_ || final_) return 0;
  KrRefPtr<KrLogMessage> message;
  const int32_t length = FormatMessage(format, args, &message);
  if (length == 0) return 0;
  // A message refused for credit still reports its full length, and is counted only in nocred_.
  if (!Charge()) return length;
  // The hook sees each charged message, even one whose delivery then fails to start.
  if (hook_) hook_->OnMessage(message->text);
  if (!started_ && KrFailed(StartDelivery())) return 0;
  const int32_t posted = PostToDevices(message.Get());
  if (queued != nullptr) *queued = posted;
  // Copied: a chained log may outlive nothing of ours, and a zero byte in
  // the text ends it there, as "%s" would.
  const std::vector<KrRefPtr<IKrLog>> logs = logs_;
  for (const KrRefPtr<IKrLog>& log : logs) log->Printf("%s", message->text.c_str());
  return length;
}

int32_t KrLogImp::VPrintf(const char* format, va_list args) {
  return DeliverFormatted(format, args);
}

int32_t KrLogImp::Printf(const char* format, ...) {
  // Taken here and again in DeliverFormatted; the lock is re-entrant.
  KrLockGuard guard(&lock_);
  va_list args;
  va_start(args, format);
  const int32_t length = VPrintf(format, args);
  va_end(args);
  return length;
}

int32_t KrLogImp::VLogLevel(int32_t level, const char* format, va_list args) {
  // Read without the lock: with level 0, only messages of level 0 or below pass.
  if (level_.load() < level) return 0;
  return VPrintf(format, args);
}

int32_t KrLogImp::LogLevel(int32_t level, const char* format, ...) {
  KrLockGuard guard(&lock_);
  va_list args;
  va_start(args, format);
  const int32_t length = VLogLevel(level, format, args);
  va_end(args);
  return length;
}

void KrLogImp::SetLevel(int32_t level) { level_.store(level); }

int32_t KrLogImp::GetLevel() { return level_.load(); }

// Unlike formatted messages, raw writes bypass the hook and reach chained logs as the same bytes.
int32_t KrLogImp::Write(const void* data, int32_t length) {
  KrLockGuard guard(&lock_);
  if (length <= 0 || data == nullptr || closed_ || final_) return 0;
  if (!Charge()) return length;
  if (!started_ && KrFailed(StartDelivery())) return 0;
  KrRefPtr<KrLogMessage> message =
      KrLogMessage::Create(static_cast<const char*>(data), static_cast<size_t>(length));
  if (!message) return 0;
  PostToDevices(message.Get());
  const std::vector<KrRefPtr<IKrLog>> logs = logs_;
  for (const KrRefPtr<IKrLog>& log : logs) log->Write(data, length);
  return length;
}

KrStatus KrLogImp::AddDevice(IKrLogDevice* device, IKrActiveQueue* queue) {
  KrLockGuard guard(&lock_);
  if (closed_) return GE_RESOURCE_RELEASED;
  if (device == nullptr) return GE_INVALIDARG;
  devices_.emplace_back(device);
  // A null queue is stored as well, keeping deviceQueues_ index-aligned with devices_.
  deviceQueues_.emplace_back(queue);
  return GS_OK;
}

KrStatus KrLogImp::RemoveDevice(IKrLogDevice* device) {
  KrLockGuard guard(&lock_);
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].Get() != device) continue;
    // The device is closed under the log lock before it leaves the lists.
    device->Close();
    devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
    deviceQueues_.erase(deviceQueues_.begin() + static_cast<std::ptrdiff_t>(i));
    return GS_OK;
  }
  return GE_FAIL;
}

KrStatus KrLogImp::AddLog(IKrLog* log) {
  KrLockGuard guard(&lock_);
  if (closed_) return GE_RESOURCE_RELEASED;
  // A log chained to itself would print each message forever.
  if (log == nullptr || log == static_cast<IKrLog*>(this)) return GE_INVALIDARG;
  for (const KrRefPtr<IKrLog>& held : logs_) {
    // Adding a log already chained succeeds without a second entry.
    if (held.Get() == log) return GS_OK;
  }
  logs_.emplace_back(log);
  return GS_OK;
}

KrStatus KrLogImp::RemoveLog(IKrLog* log) {
  KrLockGuard guard(&lock_);
  for (auto it = logs_.begin(); it != logs_.end(); ++it) {
    if (it->Get() == log) {
      logs_.erase(it);
      return GS_OK;
    }
  }
  return GE_FAIL;
}

KrStatus KrLogImp::SetMessageHook(IKrLogHook* hook) {
  KrLockGuard guard(&lock_);
  // Setting the same hook again keeps the held reference as it is.
  if (hook_.Get() != hook) hook_ = KrRefPtr<IKrLogHook>(hook);
  return GS_OK;
}

bool KrLogImp::PostNotice(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t queued = 0;
  // Goes the ordinary path, so the notice is charged, and is dropped once final output has begun.
  DeliverFormatted(format, args, &queued);
  va_end(args);
  return queued > 0;
}

void KrLogImp::BeginFinalOutput(int32_t roomWaitMs) {
  int32_t ovrflow = 0;
  int32_t nocred = 0;
  int32_t refill = 0;
  int32_t maxCredit = 0;
  {
    KrLockGuard guard(&lock_);
    if (closed_ || final_) return;
    final_ = true;
    // A negative wait counts as 0, so a full queue is not asked again.
    finalRoomDeadline_ = KROSA::TimeGetMs() + static_cast<uint64_t>(std::max(roomWaitMs, 0));
    ovrflow = ovrflow_;
    nocred = nocred_;
    refill = refillPerSecond_;
    maxCredit = maxCredit_;
    // Told here: no refill notice gets through any more.
    ovrflow_ = 0;
    nocred_ = 0;
  }
  // Posted through PrintfFinal after the lock is released, so the notice costs no credit and may
  // wait for room.
  if (ovrflow > 0 || nocred > 0) PrintfFinal(kCreditNotice, ovrflow, nocred, refill, maxCredit);
}

int32_t KrLogImp::PrintfFinal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t length = PostFinal(format, args);
  va_end(args);
  return length;
}

int32_t KrLogImp::VPrintfFinal(const char* format, va_list args) {
  return PostFinal(format, args);
}

int32_t KrLogImp::PostFinal(const char* format, va_list args) {
  std::vector<RefusedEntry> waiting;
  int32_t length = 0;
  uint64_t deadline = 0;
  {
    KrLockGuard guard(&lock_);
    // Before BeginFinalOutput, or once closed, nothing is posted.
    if (closed_ || !final_) return 0;
    KrRefPtr<KrLogMessage> message;
    length = FormatMessage(format, args, &message);
    if (length == 0) return 0;
    if (hook_) hook_->OnMessage(message->text);
    if (!started_ && KrFailed(StartDelivery())) return 0;
    // Entries a full queue refuses are kept with their queue rather than counted as overflow.
    PostToDevices(message.Get(), &waiting);
    const std::vector<KrRefPtr<IKrLog>> logs = logs_;
    for (const KrRefPtr<IKrLog>& log : logs) log->Printf("%s", message->text.c_str());
    deadline = finalRoomDeadline_;
  }
  // A full queue drains on its own thread; nobody else's text competes for
  // the room any more.
  for (uint64_t now = KROSA::TimeGetMs(); !waiting.empty() && now < deadline;
       now = KROSA::TimeGetMs()) {
    // Sleeps at most 10 ms per round; with 25 ms left the rounds sleep 10, 10 and 5.
    KROSA::Sleep(static_cast<uint32_t>(std::min<uint64_t>(kFinalRetryMs, deadline - now)));
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (KrSucceeded(it->queue->Enqueue(it->entry, kMessageLevel))) {
        it->entry->Release();
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Entries still refused at the deadline are dropped without being counted.
  for (RefusedEntry& left : waiting) left.entry->Release();
  return length;
}

void KrLogImp::OnTimerExpired(KrTimer* timer) {
  KrLockGuard guard(&lock_);
  // Returning here skips the re-arm below, so refills stop for good.
  if (closed_ || !started_) return;
  // Lines refused for want of credit may still be untold after a refused
  // notice, with the credit long refilled.
  if (credit_ < 0 || ovrflow_ > 0 || nocred_ > 0) {
    const int32_t ovrflow = ovrflow_;
    const int32_t nocred = nocred_;
    // The notice passes through Charge, so credit 2 lets it through whatever the deficit;
    // afterwards the credit is set to 0 even if it was positive. From -50: 2, the notice, 0, then
    // 0 + 8 = 8.
    credit_ = 2;
    // The counts stay until a notice of them is queued: while the console
    // does not read, every second's notice is refused by the full queue, and
    // the losses must still be told once it reads again. A refused notice
    // is not a loss of its own.
    const bool told = PostNotice(kCreditNotice, ovrflow, nocred, refillPerSecond_, maxCredit_);
    ovrflow_ = told ? 0 : ovrflow;
    nocred_ = told ? 0 : nocred;
    credit_ = 0;
  }
  // Added in 64 bits so a large refill cannot overflow; capped at the maximum: 195 + 8 with
  // maximum 200 gives 200.
  const int64_t refilled = static_cast<int64_t>(credit_) + refillPerSecond_;
  credit_ = static_cast<int32_t>(std::min<int64_t>(refilled, maxCredit_));
  // The timer is started again on each expiry to keep the refills coming.
  timer->Start(kRefillPeriodMs);
}

void KrLogImp::OnTimerStopped(int32_t /*byUser*/) {}

KrStatus KrLogImp::Flush() { return FlushWithin(kMarkerRetryDelayMs, kFlushWaitMs); }

KrStatus KrLogImp::FlushFor(int32_t timeoutMs) {
  return FlushWithin(kMarkerRetryDelayMs, std::max(timeoutMs, 0));
}

KrStatus KrLogImp::FlushWithin(int32_t retryDelayMs, int32_t waitMs) {
  // The deadline counts from the call, so time spent waiting for the lock is part of `waitMs`.
  const uint64_t deadline = KROSA::TimeGetMs() + static_cast<uint64_t>(waitMs);
  std::vector<KrRefPtr<IKrActiveQueue>> refused;
  CQueueMarker* marker = nullptr;
  {
    KrLockGuard guard(&lock_);
    if (closed_) return GE_RESOURCE_RELEASED;
    if (devices_.empty()) return GS_OK;
    // FlushAtExit treats this status as success: nothing was ever printed.
    if (!started_) return GE_NOT_INITIALIZED;
    std::vector<KrRefPtr<IKrActiveQueue>> queues;
    if (queue_) queues.emplace_back(queue_.Get());
    for (const KrRefPtr<IKrActiveQueue>& own : deviceQueues_) {
      if (own) queues.push_back(own);
    }
    // The marker is sized to the number of queues it is posted to.
    marker = new (std::nothrow) CQueueMarker(static_cast<int32_t>(queues.size()));
    if (marker == nullptr) return GE_OUTOFMEMORY;
    for (const KrRefPtr<IKrActiveQueue>& queue : queues) {
      if (KrFailed(queue->Enqueue(marker, kMarkerLevel))) refused.push_back(queue);
    }
  }
  // A full queue is given time to drain and asked again, without stalling
  // every printer, until it takes the marker or the time is up. A marker
  // that never got in has not passed: what was queued before it may never
  // be written, so that is a time-out, not success.
  uint64_t now = KROSA::TimeGetMs();
  while (!refused.empty()) {
    if (now >= deadline) {
      marker->Release();
      return GE_TIMED_OUT;
    }
    KROSA::Sleep(static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(retryDelayMs), deadline - now)));
    std::vector<KrRefPtr<IKrActiveQueue>> again;
    for (const KrRefPtr<IKrActiveQueue>& queue : refused) {
      if (KrFailed(queue->Enqueue(marker, kMarkerLevel))) again.push_back(queue);
    }
    refused.swap(again);
    now = KROSA::TimeGetMs();
  }
  // Whatever time remains is given to the wait, or 0 once the deadline has passed.
  const KrStatus status =
      marker->Wait(now >= deadline ? 0 : static_cast<int32_t>(deadline - now));
  marker->Release();
  return status;
}

void KrLogImp::Close() {
  KrTimer* timer = nullptr;
  {
    KrLockGuard guard(&lock_);
    if (closed_) return;
    closed_ = true;
    // Devices are closed under the lock; closed_ then turns every later message, flush and final
    // message away.
    for (const KrRefPtr<IKrLogDevice>& device : devices_) device->Close();
    devices_.clear();
    deviceQueues_.clear();
    logs_.clear();
    if (ownDispatcher_) {
      ownDispatcher_->Stop(kDispatcherStopMs);
      ownDispatcher_.Release();
    }
    outsideDispatcher_.Release();
    DropQueue();
    // Stopped under the lock but deleted after it, since deletion waits for a running refill that
    // needs the lock.
    if (timer_ != nullptr) timer_->Stop();
    started_ = false;
    timer = timer_;
    timer_ = nullptr;
  }
  // Deleting the timer waits for a running refill, which needs the log lock.
  delete timer;
}

}  // namespace krlib
