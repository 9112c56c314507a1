#include "framework/KrThread.h"

namespace krlib {

KrThread::KrThread(IKrThreadEntry* entry, const char* name, uint16_t priority,
                   uint32_t stackSize, uint16_t attribute, bool* started)
    : entry_(entry) {
  // Held across the creation so that the body sees record_ stored, and so
  // that `started` is written before the body can end and delete this.
  std::lock_guard<std::mutex> hold(lock_);
  record_ = KROSA::ThreadCreate(&KrThread::Body, this, name, priority,
                                stackSize, attribute);
  if (started != nullptr) *started = record_ != nullptr;
}

KrThread::~KrThread() = default;

int32_t KrThread::Body(void* self) {
  auto* thread = static_cast<KrThread*>(self);
  { std::lock_guard<std::mutex> hold(thread->lock_); }
  const int32_t result = thread->Run(thread);
  bool detached;
  {
    std::lock_guard<std::mutex> hold(thread->lock_);
    thread->finished_ = true;
    detached = thread->detached_;
  }
  // Without a detach the owner may delete the object from here on.
  if (detached) {
    KROSA::ThreadRelease(thread->record_);
    delete thread;
  }
  return result;
}

int32_t KrThread::Run(KrThread* thread) {
  return entry_ != nullptr ? entry_->Run(thread) : 0;
}

bool KrThread::Detach() {
  bool finished;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (detached_) return false;
    detached_ = true;
    // A thread that never started has no body to delete the object.
    finished = finished_ || record_ == nullptr;
  }
  if (finished) {
    KROSA::ThreadRelease(record_);
    delete this;
  }
  return true;
}

KrStatus KrThread::Join(int32_t* exitCode, int32_t timeoutMs) {
  const KrStatus status = KROSA::ThreadWait(record_, timeoutMs);
  if (status != GS_OK) return status;
  int32_t code = 0;
  const KrStatus got = KROSA::ThreadGetExitCode(record_, &code);
  if (exitCode != nullptr) *exitCode = code;
  return got;
}

int32_t KrThread::GetState() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (finished_) return kStateFinished;
  }
  return KROSA::ThreadState(record_);
}

bool KrThread::IsFinished() { return KROSA::ThreadState(record_) == kStateFinished; }

std::string KrThread::GetName() { return KROSA::ThreadGetName(record_); }

uint16_t KrThread::GetPriority() { return KROSA::ThreadGetPriority(record_); }

KrStatus KrThread::SetPriority(uint16_t priority) {
  return KROSA::ThreadSetPriority(record_, priority);
}

KrStatus KrThread::Suspend() { return KROSA::ThreadSuspend(record_); }

KrStatus KrThread::Resume() { return KROSA::ThreadResume(record_); }

KrStatus KrThread::GetSuspendCount(int32_t* count) {
  return KROSA::ThreadGetSuspendCount(record_, count);
}

KROSA::ThreadId KrThread::GetThreadId() {
  KROSA::ThreadId id = 0;
  if (KROSA::ThreadGetId(record_, &id) != GS_OK) return 0;
  return id;
}

int32_t KrThread::GetExitCode() {
  int32_t code = -1;
  if (KROSA::ThreadGetExitCode(record_, &code) != GS_OK) return -1;
  return code;
}

KrStatus KrThread::SetAttribute(int32_t value) {
  return value >= 0 && value <= 2 ? GS_OK : GE_INVALIDARG;
}

KrStatus KrThread::Terminate() {
  // A thread that could not be ended may still run its body, which uses
  // this object: keep it then.
  if (KrFailed(KROSA::ThreadTerminate(record_))) return GE_FAIL;
  KROSA::ThreadRelease(record_);
  delete this;
  return GS_OK;
}

void KrThread::Destroy() {
  bool running;
  {
    std::lock_guard<std::mutex> hold(lock_);
    running = record_ != nullptr && !finished_;
    if (running) detached_ = true;
  }
  if (running) return;  // the body deletes the object when it returns
  KROSA::ThreadRelease(record_);
  delete this;
}

KrStatus KrThread::CurrentPriority(uint16_t* priority) {
  return KROSA::CurrentThreadPriority(0, priority);
}

KrStatus KrThread::CurrentName(std::string* name) {
  return KROSA::CurrentThreadName(0, name);
}

}  // namespace krlib

namespace KROSA {

krlib::KrStatus ThreadSelf(krlib::KrThread** thread) {
  ThreadRecord* record = nullptr;
  if (krlib::KrFailed(ThreadRecordSelf(&record)) || record == nullptr) return krlib::GE_ERROR;
  // Only threads started through KrThread carry one as their argument.
  if (record->entry != &krlib::KrThread::Body) return krlib::GE_ERROR;
  auto* self = static_cast<krlib::KrThread*>(record->argument);
  if (thread != nullptr) *thread = self;
  return self != nullptr && self->record_ == record ? krlib::GS_OK : krlib::GE_ERROR;
}

}  // namespace KROSA
