#include "framework/KrOsaThread.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <vector>

using krlib::GE_BADHANDLE;
using krlib::GE_ERROR;
using krlib::GE_FAIL;
using krlib::GE_INSUFFICIENT_RESOURCE;
using krlib::GE_INVALIDARG;
using krlib::GE_OUTOFMEMORY;
using krlib::GS_OK;
using krlib::KrFailed;
using krlib::KrSucceeded;

namespace KROSA {
namespace {

// ---- global lock -----------------------------------------------------------

std::atomic<CriticalSection*> g_globalLock{nullptr};
std::atomic<int32_t> g_globalLockCreators{0};

// ---- thread-local keys -----------------------------------------------------

constexpr uint32_t kEntryInUse = 0x10000000u;
constexpr uint32_t kGenerationMask = 0xFFFFu;

// Entries are atomic because value lookups read them without keyTableLock.
std::atomic<uint32_t> g_keyTable[kTlsKeyCount];
std::atomic<CriticalSection*> g_keyTableLock{nullptr};
pthread_key_t g_tlsIndex;              // valid once g_tlsReady is set
std::atomic<bool> g_tlsReady{false};

// A thread that ends without freeing its block (one not started by the
// framework) does not leak it.
void FreeBlockAtThreadEnd(void* block) { std::free(block); }

// ---- thread registry -------------------------------------------------------

// The lock object outlives every teardown, so a thread that loaded the pointer
// just before a teardown still enters a live lock and then finds no registry.
CriticalSection* g_registryLockStorage = nullptr;      // made once under the global lock
std::atomic<CriticalSection*> g_registryLock{nullptr};  // null while the registry is down
std::set<ThreadRecord*>* g_registry = nullptr;          // guarded by registryLock
bool g_teardownPending = false;                         // guarded by registryLock
std::atomic<bool> g_skipExitGrace{false};
std::atomic<TlsKey> g_currentThreadKey{-1};

// Stacks smaller than this are raised to it: the platform's own minimum is
// below what formatting and the sanitizers need, and the requested size is
// still what the record reports.
constexpr uint32_t kMinStackBytes = 256 * 1024;

class RegistryLock {
 public:
  RegistryLock() : lock_(g_registryLock.load(std::memory_order_acquire)) {
    if (lock_ != nullptr) CriticalSectionEnter(lock_);
  }
  ~RegistryLock() {
    if (lock_ != nullptr) CriticalSectionLeave(lock_);
  }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  // Whether `record` is registered; only valid while this object lives.
  bool Has(ThreadRecord* record) const {
    return lock_ != nullptr && record != nullptr && g_registry != nullptr &&
           g_registry->count(record) != 0;
  }

 private:
  CriticalSection* lock_;
};

// Frees the registry. Called with registryLock held; leaves it.
void TearDownLocked(CriticalSection* lock) {
  TlsKeyDelete(g_currentThreadKey.load());
  g_currentThreadKey.store(-1);
  delete g_registry;
  g_registry = nullptr;
  g_teardownPending = false;
  // Last, so that a new start-up (which enters the same lock) sees all of it.
  g_registryLock.store(nullptr, std::memory_order_release);
  CriticalSectionLeave(lock);
}

// Frees a record that no registry entry and no thread refers to any more.
void FreeRecord(ThreadRecord* record) {
  SemaphoreDelete(&record->exitSignal);
  SemaphoreDelete(&record->startSignal);
  record->name[0] = '\0';
  delete record;
}

void DestroyRecord(ThreadRecord* record) {
  CriticalSection* lock = g_registryLock.load(std::memory_order_acquire);
  if (lock != nullptr) {
    CriticalSectionEnter(lock);
    if (g_registry != nullptr) g_registry->erase(record);
    if (g_teardownPending && g_registry != nullptr && g_registry->empty()) {
      TearDownLocked(lock);
    } else {
      CriticalSectionLeave(lock);
    }
  }
  FreeRecord(record);
}

// One holder lets go; the record goes when both have. Letting go twice from
// the same side changes nothing.
void LetGo(ThreadRecord* record, bool creatorSide) {
  bool destroy = false;
  CriticalSectionEnter(&record->lock);
  if (creatorSide) {
    if (record->creatorHolds) {
      record->creatorHolds = false;
      destroy = !record->threadHolds.load();
    }
  } else if (record->threadHolds.load()) {
    record->threadHolds.store(false);
    destroy = !record->creatorHolds;
  }
  CriticalSectionLeave(&record->lock);
  if (destroy) DestroyRecord(record);
}

// Platform priorities are nice values relative to the process's own, so that
// "normal" keeps whatever niceness the program was started with.
int NiceOffset(int16_t native) {
  switch (native) {
    case 15: return -15;
    case 2: return -10;
    case 1: return -5;
    case 0: return 0;
    case -1: return 5;
    case -2: return 10;
    default: return native > 0 ? -15 : 19;
  }
}

int ProcessNice() {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  return errno != 0 ? 0 : nice;
}

// Copies at most size - 1 characters of `text` and a terminator.
void CopyCut(char* out, size_t size, const char* text) {
  const size_t length = strnlen(text, size - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// Framework threads start here with their record.
void* StartTrampoline(void* arg) {
  auto* record = static_cast<ThreadRecord*>(arg);
  if (record == nullptr) return reinterpret_cast<void*>(static_cast<intptr_t>(-1));

  record->threadId.store(CurrentThreadId());
  SemaphorePost(&record->startSignal);

  const bool madeBlock = TlsAllocThreadBlock();
  const TlsKey selfKey = g_currentThreadKey.load();
  TlsSetValue(selfKey, record);
  {
    char shortName[16];  // the platform keeps 15 characters
    CopyCut(shortName, sizeof shortName, record->name);
    if (shortName[0] != '\0') pthread_setname_np(pthread_self(), shortName);
  }

  // The creator holds the lock until it has stored the handle.
  CriticalSectionEnter(&record->lock);
  CriticalSectionLeave(&record->lock);

  const int32_t code = record->entry(record->argument);
  record->exitCode.store(code);
  record->bodyReturned.store(true);
  SemaphorePost(&record->exitSignal);

  TlsSetValue(selfKey, nullptr);
  if (madeBlock) TlsFreeThreadBlock();
  LetGo(record, false);
  return reinterpret_cast<void*>(static_cast<intptr_t>(code));
}

// ---- process callbacks -----------------------------------------------------

std::atomic<bool> g_callbacksRegistered{false};
ProcessCallback g_callbackA = nullptr;     // guarded by CallbackLock()
ProcessCallbackArg g_callbackB = nullptr;  // guarded by CallbackLock()

CriticalSection& CallbackLock() {
  static CriticalSection* lock = new CriticalSection;  // lives until the process ends
  return *lock;
}

}  // namespace

// ---- global lock -------------------------------------------------------------

void GlobalLockEnter() {
  CriticalSection* lock = g_globalLock.load(std::memory_order_acquire);
  if (lock == nullptr) {
    lock = g_globalLock.load(std::memory_order_acquire);
    if (lock == nullptr && g_globalLockCreators.fetch_add(1) + 1 == 1) {
      g_globalLock.store(new CriticalSection, std::memory_order_release);
    }
    // Threads that lost the race wait for the winner; it only has to
    // allocate, so they rarely wait at all.
    while ((lock = g_globalLock.load(std::memory_order_acquire)) == nullptr) Sleep(100);
  }
  CriticalSectionEnter(lock);
}

KrStatus GlobalLockLeave() {
  CriticalSection* lock = g_globalLock.load(std::memory_order_acquire);
  if (lock != nullptr) CriticalSectionLeave(lock);
  return GS_OK;
}

void GlobalLockDestroy() {
  CriticalSection* lock = g_globalLock.exchange(nullptr);
  if (lock != nullptr) {
    delete lock;
    g_globalLockCreators.store(0);
  }
}

// ---- thread-local keys -------------------------------------------------------

KrStatus TlsInit() {
  KrStatus status = GS_OK;
  GlobalLockEnter();
  if (g_keyTableLock.load(std::memory_order_acquire) == nullptr) {
    auto* lock = new (std::nothrow) CriticalSection;
    if (lock == nullptr) {
      status = GE_OUTOFMEMORY;
    } else {
      for (auto& entry : g_keyTable) entry.store(0);
      if (pthread_key_create(&g_tlsIndex, FreeBlockAtThreadEnd) == 0) {
        g_tlsReady.store(true, std::memory_order_release);
      } else {
        status = GE_FAIL;  // the lock stays, so this is not tried again
      }
      g_keyTableLock.store(lock, std::memory_order_release);
    }
  }
  GlobalLockLeave();
  return status;
}

KrStatus TlsKeyCreate(TlsKey* key) {
  if (key == nullptr) return GE_INVALIDARG;
  *key = -1;
  if (g_keyTableLock.load(std::memory_order_acquire) == nullptr) {
    KrStatus status = TlsInit();
    if (KrFailed(status)) return status;
  }
  CriticalSection* lock = g_keyTableLock.load(std::memory_order_acquire);
  KrStatus status = GE_INSUFFICIENT_RESOURCE;
  CriticalSectionEnter(lock);
  for (uint32_t index = 0; index < kTlsKeyCount; ++index) {
    uint32_t entry = g_keyTable[index].load();
    if ((entry & kEntryInUse) != 0) continue;
    *key = TlsMakeKey(index, entry & kGenerationMask);
    g_keyTable[index].store(kEntryInUse | static_cast<uint32_t>(*key), std::memory_order_release);
    status = GS_OK;
    break;
  }
  CriticalSectionLeave(lock);
  return status;
}

KrStatus TlsKeyDelete(TlsKey key) {
  CriticalSection* lock = g_keyTableLock.load(std::memory_order_acquire);
  if (lock == nullptr) return GE_BADHANDLE;
  KrStatus status = GE_BADHANDLE;
  uint32_t index = 0;
  uint32_t generation = 0;
  CriticalSectionEnter(lock);
  if (TlsKeyIsValid(key, &index, &generation)) {
    g_keyTable[index].store((generation + 1) & kGenerationMask, std::memory_order_release);
    status = GS_OK;
  }
  CriticalSectionLeave(lock);
  return status;
}

KrStatus TlsSetValue(TlsKey key, void* value) {
  uint32_t index = 0;
  void** block = TlsThreadBlock();
  if (block == nullptr || !TlsKeyIsValid(key, &index, nullptr)) return GE_BADHANDLE;
  block[index] = value;
  return GS_OK;
}

KrStatus TlsGetValue(TlsKey key, void** value) {
  uint32_t index = 0;
  void** block = TlsThreadBlock();
  const bool ok = block != nullptr && TlsKeyIsValid(key, &index, nullptr);
  if (value != nullptr) *value = ok ? block[index] : nullptr;
  return ok ? GS_OK : GE_FAIL;
}

TlsKey TlsMakeKey(uint32_t index, uint32_t generation) {
  return static_cast<TlsKey>(((index & 0xFFFFu) << 16) | (generation & kGenerationMask));
}

uint32_t TlsKeyIndex(TlsKey key) { return static_cast<uint32_t>(key) >> 16; }

uint32_t TlsKeyGeneration(TlsKey key) { return static_cast<uint32_t>(key) & kGenerationMask; }

bool TlsKeyIsValid(TlsKey key, uint32_t* index, uint32_t* generation) {
  const uint32_t keyIndex = TlsKeyIndex(key);
  const uint32_t keyGeneration = TlsKeyGeneration(key);
  if (index != nullptr) *index = keyIndex;
  if (generation != nullptr) *generation = keyGeneration;
  if (keyIndex >= kTlsKeyCount) return false;
  const uint32_t entry = g_keyTable[keyIndex].load(std::memory_order_acquire);
  return (entry & kEntryInUse) != 0 && (entry & kGenerationMask) == keyGeneration;
}

void** TlsThreadBlock() {
  if (!g_tlsReady.load(std::memory_order_acquire)) return nullptr;
  return static_cast<void**>(pthread_getspecific(g_tlsIndex));
}

bool TlsAllocThreadBlock() {
  if (!g_tlsReady.load(std::memory_order_acquire)) return false;
  void* old = pthread_getspecific(g_tlsIndex);
  auto* block = static_cast<void**>(std::calloc(kTlsKeyCount, sizeof(void*)));
  if (block == nullptr) return false;
  if (pthread_setspecific(g_tlsIndex, block) != 0) {
    std::free(block);
    return false;
  }
  std::free(old);
  return true;
}

bool TlsFreeThreadBlock() {
  void** block = TlsThreadBlock();
  if (block == nullptr) return false;
  pthread_setspecific(g_tlsIndex, nullptr);
  std::free(block);
  return true;
}

TlsKey ThreadRecordKey() { return g_currentThreadKey.load(); }

// ---- thread records ----------------------------------------------------------

bool ThreadRegistryInit() {
  bool made = false;
  GlobalLockEnter();
  if (g_registryLock.load(std::memory_order_acquire) == nullptr) {
    if (g_registryLockStorage == nullptr) g_registryLockStorage = new CriticalSection;
    // Entered so that this start-up is ordered after a teardown that is
    // still leaving the lock on another thread.
    CriticalSectionEnter(g_registryLockStorage);
    g_registry = new std::set<ThreadRecord*>;
    g_teardownPending = false;
    TlsKey key = -1;
    made = KrSucceeded(TlsKeyCreate(&key));
    g_currentThreadKey.store(key);
    g_registryLock.store(g_registryLockStorage, std::memory_order_release);
    CriticalSectionLeave(g_registryLockStorage);
  }
  GlobalLockLeave();
  return made;
}

void ThreadRegistryTerm() {
  CriticalSection* lock = g_registryLock.load(std::memory_order_acquire);
  if (lock == nullptr) return;
  CriticalSectionEnter(lock);
  if (g_registry == nullptr) {
    CriticalSectionLeave(lock);
    return;
  }
  if (!g_registry->empty()) {
    // The remaining threads (the console log's) get this one chance to
    // finish queued work; the last of them to go completes the teardown.
    g_teardownPending = true;
    CriticalSectionLeave(lock);
    if (!g_skipExitGrace.load()) Sleep(1000);
    return;
  }
  TearDownLocked(lock);
}

void ThreadRegistrySkipExitGrace() { g_skipExitGrace.store(true); }

ThreadRecord* ThreadCreate(ThreadEntryFn entry, void* argument, const char* name,
                           uint16_t priority, uint32_t stackSize, uint16_t attribute) {
  if (entry == nullptr) return nullptr;
  auto* record = new (std::nothrow) ThreadRecord;
  if (record == nullptr) return nullptr;
  record->entry = entry;
  record->argument = argument;
  if (name != nullptr) {
    CopyCut(record->name, sizeof record->name, name);
  }
  record->priority.store(priority);
  record->attribute = attribute;
  record->stackSize = stackSize;
  if (KrFailed(SemaphoreCreate(&record->exitSignal, 0)) ||
      KrFailed(SemaphoreCreate(&record->startSignal, 0))) {
    FreeRecord(record);
    return nullptr;
  }

  if (g_registryLock.load(std::memory_order_acquire) == nullptr) ThreadRegistryInit();
  {
    RegistryLock registry;
    if (g_registry == nullptr || !g_registry->insert(record).second) {
      FreeRecord(record);
      return nullptr;
    }
  }

  CriticalSectionEnter(&record->lock);
  bool started = false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    bool attrOk = true;
    if (stackSize != 0) {
      const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      size_t bytes = std::max<size_t>(stackSize, kMinStackBytes);
      bytes = (bytes + page - 1) / page * page;
      attrOk = pthread_attr_setstacksize(&attr, bytes) == 0;
    }
    pthread_t thread;
    if (attrOk && pthread_create(&thread, &attr, StartTrampoline, record) == 0) {
      started = true;
      record->handle.store(static_cast<uint64_t>(thread));
      // The new thread reports its id before it waits for this lock.
      SemaphoreWait(&record->startSignal, -1);
      // A refused priority leaves the thread at normal priority and the
      // record with the requested value.
      ThreadSetPriority(record, priority);
    }
    pthread_attr_destroy(&attr);
  }
  CriticalSectionLeave(&record->lock);

  if (!started) {
    DestroyRecord(record);
    return nullptr;
  }
  return record;
}

bool ThreadIsRegistered(ThreadRecord* record) {
  RegistryLock registry;
  return registry.Has(record);
}

KrStatus ThreadWait(ThreadRecord* record, int32_t timeoutMs) {
  SemaphoreHandle signal = nullptr;
  {
    RegistryLock registry;
    if (!registry.Has(record)) return GE_BADHANDLE;
    signal = record->exitSignal;
  }
  // The caller's hold keeps the record (and its signal) alive while it waits.
  KrStatus status = SemaphoreWait(&signal, timeoutMs);
  if (status == GS_OK) SemaphorePost(&signal);  // every later wait succeeds at once
  return status;
}

std::string ThreadGetName(ThreadRecord* record) {
  RegistryLock registry;
  return registry.Has(record) ? std::string(record->name) : std::string();
}

int64_t ThreadGetStackSize(ThreadRecord* record) {
  RegistryLock registry;
  return registry.Has(record) ? static_cast<int64_t>(record->stackSize) : -1;
}

uint16_t ThreadGetPriority(ThreadRecord* record) {
  RegistryLock registry;
  return registry.Has(record) ? record->priority.load() : 255;
}

KrStatus ThreadSetPriority(ThreadRecord* record, uint16_t priority) {
  RegistryLock registry;
  if (!registry.Has(record)) return GE_BADHANDLE;
  if (priority > 255) return GE_INVALIDARG;
  const ThreadId id = record->threadId.load();
  // A thread whose body has returned keeps the value; there is nothing to
  // change on the platform any more.
  if (id != 0 && record->threadHolds.load()) {
    int nice = ProcessNice() + NiceOffset(PriorityToNative(static_cast<int16_t>(priority)));
    nice = std::min(19, std::max(-20, nice));
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice) != 0) return GE_BADHANDLE;
  }
  record->priority.store(priority);
  return GS_OK;
}

KrStatus ThreadSuspend(ThreadRecord* record) {
  RegistryLock registry;
  if (!registry.Has(record)) return GE_BADHANDLE;
  // Stopping another thread at an arbitrary point could leave it holding any
  // lock (the allocator's included): refused like a platform refusal.
  return GE_FAIL;
}

KrStatus ThreadResume(ThreadRecord* record) {
  RegistryLock registry;
  if (!registry.Has(record)) return GE_BADHANDLE;
  return GE_FAIL;  // nothing can have been suspended
}

KrStatus ThreadTerminate(ThreadRecord* record) {
  RegistryLock registry;
  if (!registry.Has(record)) return GE_BADHANDLE;
  if (!record->threadHolds.load() || record->bodyReturned.load()) return GS_OK;
  // Killing a running thread has no safe form here: refused, and the record
  // keeps both holds so the thread can still finish and let go normally.
  return GE_FAIL;
}

KrStatus ThreadGetId(ThreadRecord* record, ThreadId* id) {
  RegistryLock registry;
  if (!registry.Has(record)) return GE_BADHANDLE;
  if (id != nullptr) *id = record->threadId.load();
  return GS_OK;
}

KrStatus ThreadGetSuspendCount(ThreadRecord* record, int32_t* count) {
  RegistryLock registry;
  if (!registry.Has(record)) return GE_BADHANDLE;
  if (count != nullptr) *count = record->suspendCount.load();
  return GS_OK;
}

KrStatus ThreadGetExitCode(ThreadRecord* record, int32_t* exitCode) {
  RegistryLock registry;
  if (!registry.Has(record)) return GE_BADHANDLE;
  if (exitCode != nullptr) *exitCode = record->exitCode.load();
  return GS_OK;
}

int32_t ThreadState(ThreadRecord* record) {
  RegistryLock registry;
  if (!registry.Has(record)) return kThreadUnknown;
  if (!record->threadHolds.load() || record->bodyReturned.load()) return kThreadFinished;
  if (record->suspendCount.load() > 0) return kThreadSuspended;
  return kThreadRunning;
}

KrStatus ThreadRelease(ThreadRecord* record) {
  {
    RegistryLock registry;
    if (!registry.Has(record)) return GE_BADHANDLE;
    record->handle.store(0);
  }
  // Only the creator lets go on this side, so the record cannot vanish
  // between the lookup and here.
  LetGo(record, true);
  return GS_OK;
}

// ---- the calling thread ------------------------------------------------------

ThreadRecord* CurrentThreadRecord() {
  void* value = nullptr;
  if (KrFailed(TlsGetValue(g_currentThreadKey.load(), &value))) return nullptr;
  return static_cast<ThreadRecord*>(value);
}

KrStatus ThreadRecordSelf(ThreadRecord** record) {
  ThreadRecord* self = CurrentThreadRecord();
  if (record != nullptr) *record = self;
  return self != nullptr ? GS_OK : GE_ERROR;
}

KrStatus CurrentThreadPriority(int32_t, uint16_t* priority) {
  ThreadRecord* self = CurrentThreadRecord();
  if (self == nullptr) return GE_ERROR;
  if (priority != nullptr) *priority = self->priority.load();
  return GS_OK;
}

KrStatus CurrentThreadName(int32_t, std::string* name) {
  ThreadRecord* self = CurrentThreadRecord();
  if (self == nullptr) return GE_ERROR;
  if (name != nullptr) *name = self->name;
  return GS_OK;
}

KrStatus ThreadSuspendSelf() {
  ThreadRecord* self = CurrentThreadRecord();
  if (self != nullptr) return ThreadSuspend(self);
  return GE_FAIL;
}

void ProcessExit(int32_t code) {
  ThreadRecord* self = CurrentThreadRecord();
  if (self != nullptr) {
    self->exitCode.store(code);
    TlsSetValue(g_currentThreadKey.load(), nullptr);
    TlsFreeThreadBlock();
    LetGo(self, false);
  }
  std::exit(code);
}

void ProcessQuickExit(int32_t code) { std::_Exit(code); }

// ---- priorities --------------------------------------------------------------

int16_t PriorityToNative(int16_t priority) {
  if (priority <= 32) return 15;
  if (priority <= 64) return 2;
  if (priority <= 96) return 1;
  if (priority <= 160) return 0;
  if (priority <= 192) return -1;
  if (priority <= 224) return -2;
  return -15;
}

int16_t PriorityFromNative(int16_t native) {
  switch (native) {
    case 15: return 32;
    case 2: return 64;
    case 1: return 96;
    case -1: return 160;
    case -2: return 192;
    case -15: return 255;
    default: return 128;
  }
}

KrStatus RaiseProcessPriority() {
  // The nice value is kept per thread here: the main thread's is the
  // process's level, which framework thread priorities are relative to.
  constexpr int kHighClassNice = -10;
  const int step = kHighClassNice - ProcessNice();
  if (step >= 0) return GS_OK;
  // Without privilege a thread may go down to 20 minus the soft nice limit.
  rlimit limit{};
  int floor = 20;
  if (getrlimit(RLIMIT_NICE, &limit) == 0) {
    floor = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 40
                ? -20
                : 20 - static_cast<int>(limit.rlim_cur);
  }
  bool allRaised = true;
  std::vector<id_t> threads;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') threads.push_back(static_cast<id_t>(std::atoi(entry->d_name)));
    }
    closedir(tasks);
  }
  if (threads.empty()) threads.push_back(static_cast<id_t>(getpid()));
  for (const id_t thread : threads) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (errno != 0) continue;  // ended meanwhile
    const int wanted = std::max(-20, nice + step);
    if (setpriority(PRIO_PROCESS, thread, wanted) == 0) continue;
    allRaised = false;
    const int allowed = std::max(wanted, floor);
    if (allowed < nice) setpriority(PRIO_PROCESS, thread, allowed);
  }
  return allRaised ? GS_OK : krlib::GS_FALSE;
}

// ---- process callbacks -------------------------------------------------------

KrStatus SetProcessCallbacks(ProcessCallback a, ProcessCallbackArg b) {
  CriticalSection& lock = CallbackLock();
  CriticalSectionEnter(&lock);
  g_callbackA = a;
  g_callbackB = b;
  g_callbacksRegistered.store(true);
  CriticalSectionLeave(&lock);
  return GS_OK;
}

int ClearProcessCallbacks() {
  if (!g_callbacksRegistered.load()) return -1;
  CriticalSection& lock = CallbackLock();
  CriticalSectionEnter(&lock);
  g_callbackA = nullptr;
  g_callbackB = nullptr;
  CriticalSectionLeave(&lock);
  return 0;
}

int CallProcessCallback() {
  if (!g_callbacksRegistered.load()) return -1;
  CriticalSection& lock = CallbackLock();
  CriticalSectionEnter(&lock);
  int result = g_callbackA != nullptr ? g_callbackA() : -1;
  CriticalSectionLeave(&lock);
  return result;
}

int CallProcessCallbackArg(int value) {
  if (!g_callbacksRegistered.load()) return -1;
  CriticalSection& lock = CallbackLock();
  CriticalSectionEnter(&lock);
  int result = (value == -1 || g_callbackB == nullptr) ? -1 : g_callbackB(value);
  CriticalSectionLeave(&lock);
  return result;
}

}  // namespace KROSA

namespace krlib {

KrOsStartup::KrOsStartup() : initialized_(KROSA::ThreadRegistryInit()) {
  KROSA::TimeGetMs();  // fixes the clock's zero
}

KrOsStartup::~KrOsStartup() {
  if (initialized_) {
    initialized_ = false;
    KROSA::ThreadRegistryTerm();
  }
}

namespace {
KrOsStartup g_osStartup;
}  // namespace

}  // namespace krlib
