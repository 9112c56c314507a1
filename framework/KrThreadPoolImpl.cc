#include "framework/KrThreadPoolImpl.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>

namespace krlib {

namespace {

// Process-wide numbering of pools and of framework threads; the first of
// each gets 1.
std::atomic<int32_t> g_poolCounter{0};
std::atomic<int32_t> g_threadCounter{0};

}  // namespace

// ---- fixed pool ----------------------------------------------------------

KrThreadPoolImpl::KrThreadPoolImpl(IKrThreadEntry* userEntry, const char* name,
                                   uint16_t priority, uint32_t stackSize,
                                   IKrRefCount* entryOwner)
    : userEntry_(userEntry),
      entryOwner_(entryOwner),
      priority_(priority),
      stackSize_(stackSize),
      name_(name != nullptr ? name : ""),
      poolId_(g_poolCounter.fetch_add(1) + 1) {
  if (name_.empty() || name_ == "KrTp") name_ = "KrTp" + std::to_string(poolId_) + "_";
}

KrThreadPoolImpl::~KrThreadPoolImpl() = default;

KrStatus KrThreadPoolImpl::Start(int32_t count) {
  if (stopping_.load()) return GE_INVALID_STATE;
  return CreateThreads(count);
}

KrStatus KrThreadPoolImpl::WaitForThreads(int32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(doneMutex_);
  auto allEnded = [this] { return threadCount_.load() == 0; };
  if (timeoutMs < 0) {
    allDone_.wait(hold, allEnded);
    return GS_OK;
  }
  // wait_for measures on the steady clock: a wall-clock step does not
  // shorten or stretch it.
  return allDone_.wait_for(hold, std::chrono::milliseconds(timeoutMs), allEnded)
             ? GS_OK
             : GE_TIMED_OUT;
}

KrStatus KrThreadPoolImpl::RequestStop() {
  stopping_.store(true);
  return GS_OK;
}

int32_t KrThreadPoolImpl::GetThreadCount() { return threadCount_.load(); }

void KrThreadPoolImpl::ThreadEnded() {
  if (threadCount_.fetch_sub(1) - 1 == 0) {
    std::lock_guard<std::mutex> hold(doneMutex_);
    allDone_.notify_all();
  }
}

KrStatus KrThreadPoolImpl::CreateThreads(int32_t count) {
  if (stopping_.load()) return GE_INVALID_STATE;
  for (int32_t i = 0; i < count && !stopping_.load(); ++i) {
    threadCount_.fetch_add(1);
    const std::string threadName =
        name_ + "T" + std::to_string(g_threadCounter.fetch_add(1) + 1);
    // The thread's own references, given back when its run ends.
    AddRef();
    if (entryOwner_ != nullptr) entryOwner_->AddRef();
    // Once started, the thread may end and delete its KrThread at any time:
    // only `started` may be read after the construction.
    bool started = false;
    KrThread* thread = new (std::nothrow)
        KrThread(this, threadName.c_str(), priority_, stackSize_, 0, &started);
    if (thread == nullptr || !started) {
      // No body will run for this thread: undo everything it would have
      // given back, so the count can reach 0 and waits end.
      if (thread != nullptr) thread->Destroy();
      if (entryOwner_ != nullptr) entryOwner_->Release();
      ThreadEnded();
      Release();
      return GE_INSUFFICIENT_RESOURCE;
    }
  }
  return GS_OK;
}

int32_t KrThreadPoolImpl::Run(KrThread* thread) {
  int32_t result = 0;
  if (!stopping_.load()) result = RunWorker(thread, userEntry_);
  IKrRefCount* const owner = entryOwner_;
  ThreadEnded();
  thread->Detach();
  if (owner != nullptr) owner->Release();
  Release();
  return result;
}

int32_t KrThreadPoolImpl::RunWorker(KrThread* thread, IKrThreadEntry* userEntry) {
  return userEntry != nullptr ? userEntry->Run(thread) : 0;
}

// ---- dynamic pool --------------------------------------------------------

KrDynamicThreadPoolImpl::KrDynamicThreadPoolImpl(
    IKrThreadEntry* userEntry, int16_t maxThreads, int16_t minThreads,
    const char* name, uint16_t priority, uint32_t stackSize,
    IKrRefCount* entryOwner)
    : KrThreadPoolImpl(userEntry, name, priority, stackSize, entryOwner),
      maxThreads_(maxThreads),
      minThreads_(minThreads) {
  // Both signals start unavailable: a worker waits until work is posted.
  workSignal_.Lock(-1);
  parkSignal_.Lock(-1);
}

KrDynamicThreadPoolImpl::~KrDynamicThreadPoolImpl() = default;

KrStatus KrDynamicThreadPoolImpl::Post(int32_t count) {
  if (stopping_.load()) return GE_INVALID_STATE;
  if (count < 0) return GE_INVALIDARG;
  KrLockGuard guard(&poolLock_);
  if (pending_ > std::numeric_limits<int32_t>::max() - count) return GE_ERROR;
  // Idle workers first take the units already pending; only the rest are
  // free for this post. Counting them all as free would leave this work
  // waiting behind a busy worker while the pool may still grow.
  const int32_t free = std::max(0, waiting_ + parked_ - pending_);
  pending_ += count;
  const int32_t threads = threadCount_.load();
  int32_t wanted = count;
  if (int64_t{threads} + count < minThreads_) wanted = minThreads_ - threads;
  KrStatus status = GS_OK;
  if (wanted > free && threads < maxThreads_) {
    const int32_t create = std::min(wanted - free, maxThreads_ - threads);
    if (create > 0) status = CreateThreads(create);
  }
  if (KrFailed(status)) {
    // The caller drops work the pool refused; leave no unit behind for it.
    pending_ -= count;
    return status;
  }
  if (pending_ > 0) workSignal_.Unlock();
  return status;
}

KrStatus KrDynamicThreadPoolImpl::RequestStop() {
  KrThreadPoolImpl::RequestStop();
  KrLockGuard guard(&poolLock_);
  workSignal_.Unlock();
  // Parked workers would otherwise see the stop only at their park time-out.
  parkSignal_.Unlock();
  return GS_OK;
}

KrStatus KrDynamicThreadPoolImpl::SetLimits(int16_t minThreads, int16_t maxThreads) {
  KrLockGuard guard(&poolLock_);
  minThreads_ = minThreads;
  maxThreads_ = maxThreads;
  return GS_OK;
}

int32_t KrDynamicThreadPoolImpl::GetPending() {
  KrLockGuard guard(&poolLock_);
  return pending_;
}

int32_t KrDynamicThreadPoolImpl::GetWaiting() {
  KrLockGuard guard(&poolLock_);
  return waiting_;
}

int32_t KrDynamicThreadPoolImpl::GetParked() {
  KrLockGuard guard(&poolLock_);
  return parked_;
}

int32_t KrDynamicThreadPoolImpl::RunWorker(KrThread* thread, IKrThreadEntry* userEntry) {
  int32_t result = 0;
  if (stopping_.load()) return result;
  // Binary signals lose posts made while they are available; pending_
  // carries the true amount of work, and every worker that takes work
  // re-posts workSignal_ while work remains.
  for (;;) {
    {
      KrLockGuard guard(&poolLock_);
      if (stopping_.load()) return result;
      if (waiting_ >= pending_ && waiting_ >= minThreads_) {
        ++parked_;
        guard.Unlock();
        const KrStatus parked = parkSignal_.Lock(kParkTimeoutMs);
        guard.Relock();
        --parked_;
        if (parked == GE_TIMED_OUT &&
            (threadCount_.load() > minThreads_ || stopping_.load())) {
          return result;
        }
      }
      ++waiting_;
    }
    workSignal_.Lock(-1);
    bool haveWork = false;
    {
      KrLockGuard guard(&poolLock_);
      --waiting_;
      const bool stopping = stopping_.load();
      if ((waiting_ < minThreads_ && parked_ > 0) || stopping) parkSignal_.Unlock();
      if (stopping) {
        workSignal_.Unlock();  // pass the stop on to the next worker
        return result;
      }
      if (pending_ > 0) {
        --pending_;
        if (pending_ > 0) workSignal_.Unlock();
        haveWork = true;
      }
    }
    if (haveWork && userEntry != nullptr) result = userEntry->Run(thread);
    if (stopping_.load()) return result;
  }
}

}  // namespace krlib
