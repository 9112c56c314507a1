#pragma once
// The threading half of the OS layer: the process-wide global lock, the 64
// thread-local keys, the registry of framework threads with one ThreadRecord
// each, thread creation, priorities and the teardown at process exit.
//
// Framework priorities run from 0 to 255, lower being more urgent; 97 to 160
// are the platform's normal priority. KrThread (KrThread.h) is the one
// creator of framework threads; use it rather than ThreadCreate directly.
//
// A record stays alive while its creator holds it (until ThreadRelease) or
// its thread runs; every record operation first looks the record up in the
// registry, so a record that is gone answers GE_BADHANDLE (or the neutral
// value named below) and is never touched.

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/KROSA.h"
#include "framework/KrLock.h"
#include "framework/KrStatus.h"

namespace KROSA {

// ---- global lock -------------------------------------------------------

// The process-wide re-entrant lock under which lazily made shared objects
// are created exactly once. Created on first use.
void GlobalLockEnter();
// Always 0.
KrStatus GlobalLockLeave();
// Frees the global lock so that the next enter makes it anew. Must not be
// called while any thread holds or may enter it.
void GlobalLockDestroy();

// ---- thread-local keys -------------------------------------------------

// A key is (index << 16) | generation, index 0 to 63. A deleted key's slot
// gets the next generation, so the old key stays invalid.
using TlsKey = int32_t;
constexpr int kTlsKeyCount = 64;

// Brings up the key table and the platform's thread-local index. 0, or
// GE_OUTOFMEMORY / GE_FAIL when that failed (not retried).
KrStatus TlsInit();
// The lowest free key; GE_INSUFFICIENT_RESOURCE and -1 when all 64 are used.
KrStatus TlsKeyCreate(TlsKey* key);
// 0, or GE_BADHANDLE for a key that is not valid.
KrStatus TlsKeyDelete(TlsKey key);
// Only threads with a block (framework threads) have values: GE_BADHANDLE
// for an invalid key or a thread without block.
KrStatus TlsSetValue(TlsKey key, void* value);
// GE_FAIL and a null value for an invalid key or a thread without block.
KrStatus TlsGetValue(TlsKey key, void** value);
TlsKey TlsMakeKey(uint32_t index, uint32_t generation);
uint32_t TlsKeyIndex(TlsKey key);
uint32_t TlsKeyGeneration(TlsKey key);
// Splits the key into both outputs (either may be null) and tells whether it
// names a slot in use with that generation.
bool TlsKeyIsValid(TlsKey key, uint32_t* index, uint32_t* generation);
// The calling thread's block of kTlsKeyCount value slots, or null.
void** TlsThreadBlock();
// Gives the calling thread a new zeroed block (replacing none it has).
bool TlsAllocThreadBlock();
// False when the calling thread had no block.
bool TlsFreeThreadBlock();
// The key whose slot holds each framework thread's record; -1 when the
// registry is down.
TlsKey ThreadRecordKey();

// ---- thread records ----------------------------------------------------

// A thread body: gets the record's argument, returns the exit code.
using ThreadEntryFn = int32_t (*)(void* argument);

constexpr int kThreadNameMax = 29;

// One framework thread. Fields are read through the functions below; the
// struct is visible so that the owner of a record (and its own thread) can
// reach `argument`.
struct ThreadRecord {
  ThreadEntryFn entry = nullptr;
  void* argument = nullptr;
  // Orders the creator's stores before the body starts and decides which
  // holder destroys the record.
  CriticalSection lock;
  std::atomic<uint64_t> handle{0};    // platform thread, 0 until it exists or after release
  std::atomic<ThreadId> threadId{0};  // 0 until the thread exists
  char name[kThreadNameMax + 1] = {}; // fixed at creation
  std::atomic<uint16_t> priority{0};  // as last set successfully (or requested)
  uint16_t attribute = 0;             // kept; nothing reads it
  std::atomic<int32_t> suspendCount{0};
  std::atomic<int32_t> exitCode{0};
  // Set before exitSignal is posted, so that a thread seen ended by a wait
  // also reads as finished, although it lets go of its hold a little later.
  std::atomic<bool> bodyReturned{false};
  SemaphoreHandle exitSignal = nullptr;  // posted when the body returns
  SemaphoreHandle startSignal = nullptr; // posted once the new thread knows its id
  uint32_t stackSize = 0;                // as requested; 0 = platform default
  bool creatorHolds = true;              // guarded by lock
  std::atomic<bool> threadHolds{true};   // written under lock
};

// State values of ThreadState.
constexpr int32_t kThreadUnknown = 0;
constexpr int32_t kThreadRunning = 1;
constexpr int32_t kThreadFinished = 2;
constexpr int32_t kThreadSuspended = 3;

// True when this call brought the registry up and made its key.
bool ThreadRegistryInit();
// The teardown at exit: with framework threads still registered it marks
// itself pending, sleeps once for 1000 ms (the grace in which they finish
// queued work) and leaves everything in place (the last record to go
// finishes it); otherwise it frees the registry.
void ThreadRegistryTerm();
// Tells the teardown that the threads' queued work is done (the program's
// end-of-run flush of the console log succeeded after its last print), so
// that it skips the grace and the program ends as soon as its output is out.
void ThreadRegistrySkipExitGrace();

// Starts a thread running `entry(argument)` at once. The name is cut to 29
// characters. A priority the platform refuses is dropped quietly. Null when
// no thread could be started.
ThreadRecord* ThreadCreate(ThreadEntryFn entry, void* argument, const char* name,
                           uint16_t priority, uint32_t stackSize, uint16_t attribute);
bool ThreadIsRegistered(ThreadRecord* record);
// Waits for the body to return; once it has, every wait succeeds at once.
KrStatus ThreadWait(ThreadRecord* record, int32_t timeoutMs);
// Empty when unregistered.
std::string ThreadGetName(ThreadRecord* record);
// -1 when unregistered.
int64_t ThreadGetStackSize(ThreadRecord* record);
// 255 when unregistered.
uint16_t ThreadGetPriority(ThreadRecord* record);
// GE_INVALIDARG above 255; GE_BADHANDLE when unregistered or refused by the
// platform (raising priority needs privilege).
KrStatus ThreadSetPriority(ThreadRecord* record, uint16_t priority);
// Stopping or killing another thread from outside has no safe form here:
// these three always answer as a platform refusal (GE_FAIL), changing
// nothing. ThreadTerminate answers 0 for a thread whose body has returned.
KrStatus ThreadSuspend(ThreadRecord* record);
KrStatus ThreadResume(ThreadRecord* record);
KrStatus ThreadTerminate(ThreadRecord* record);
KrStatus ThreadGetId(ThreadRecord* record, ThreadId* id);
KrStatus ThreadGetSuspendCount(ThreadRecord* record, int32_t* count);
KrStatus ThreadGetExitCode(ThreadRecord* record, int32_t* exitCode);
// kThreadUnknown when unregistered, else running, finished or suspended.
int32_t ThreadState(ThreadRecord* record);
// The creator lets go of the record; the record goes when the thread has
// also ended. The record must not be used by its creator afterwards.
KrStatus ThreadRelease(ThreadRecord* record);

// ---- the calling thread ------------------------------------------------

// GE_ERROR when the calling thread is not a framework thread.
KrStatus ThreadRecordSelf(ThreadRecord** record);
ThreadRecord* CurrentThreadRecord();
KrStatus CurrentThreadPriority(int32_t ignored, uint16_t* priority);
KrStatus CurrentThreadName(int32_t ignored, std::string* name);
// Always GE_FAIL (see ThreadSuspend).
KrStatus ThreadSuspendSelf();
// Ends the process with `code` through the normal exit (at-exit handlers
// run), after the calling framework thread has let go of its record.
[[noreturn]] void ProcessExit(int32_t code);
// Ends the process with `code` at once, from any thread: no at-exit handler
// and no static destructor runs, so other threads still at work never meet
// destroyed objects. Open files are not flushed: write out what must be
// kept (and flush the console log) first.
[[noreturn]] void ProcessQuickExit(int32_t code);

// ---- priorities --------------------------------------------------------

// Framework priority (0-255) to the platform priority scale: 15 time
// critical, 2 highest, 1 above normal, 0 normal, -1 below normal, -2 lowest,
// -15 idle.
int16_t PriorityToNative(int16_t priority);
// The reverse; 128 for every platform value not in the scale.
int16_t PriorityFromNative(int16_t native);
// Raises the whole process to the high priority class, or as far towards it
// as the system allows without privilege; every thread moves by the same
// step, and threads made later start from the raised level. GS_OK when the
// process got there (or was there already), GS_FALSE when the system
// allowed less or nothing; either way the process carries on as it was.
KrStatus RaiseProcessPriority();

// ---- process callbacks -------------------------------------------------

using ProcessCallback = int (*)();
using ProcessCallbackArg = int (*)(int);

// Always 0.
KrStatus SetProcessCallbacks(ProcessCallback a, ProcessCallbackArg b);
// -1 when never registered, else 0.
int ClearProcessCallbacks();
// -1 when never registered or unset, else A's result.
int CallProcessCallback();
// -1 when never registered, unset or value is -1, else B(value).
int CallProcessCallbackArg(int value);

}  // namespace KROSA

namespace krlib {

// The OS layer's start-up: its one static instance brings the thread registry
// up and fixes the clock's zero at static initialisation, and tears the
// registry down at exit.
class KrOsStartup {
 public:
  KrOsStartup();
  ~KrOsStartup();
  KrOsStartup(const KrOsStartup&) = delete;
  KrOsStartup& operator=(const KrOsStartup&) = delete;

 private:
  bool initialized_ = false;
};

}  // namespace krlib
