#pragma once
// The OS layer: clock, interlocked counters, sleep, thread id, critical
// sections, calendar time, bounded formatting, whether standard output is a
// terminal, and opening a file only when it is a regular one. Everything
// above this layer is portable; only the OS layer calls the platform for
// these.
// (Threads, the thread registry, thread-local keys, priorities and the
// global lock continue this namespace in framework/KrOsaThread.h.)

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "framework/KrStatus.h"

namespace krlib {

// The framework's OS marker class: no data; nothing constructs it.
class KrOS {
 public:
  virtual ~KrOS();
};

}  // namespace krlib

namespace KROSA {

using krlib::KrStatus;

// Seconds since 1970. 64 bits, so that dates after January 2038 convert.
using TimeValue = std::int64_t;

// The platform's id of a thread (never 0 for a running thread).
using ThreadId = std::uint32_t;

// A re-entrant lock: the owning thread may enter again and must leave as
// often as it entered.
struct CriticalSection {
  std::recursive_mutex mutex;
};

// Milliseconds since the clock's zero, the first call, which a static
// initializer makes at process start. Monotonic; never goes backwards.
// Lock-free and cheap enough for every packet.
std::uint64_t TimeGetMs();

// Suspends the calling thread for at least `ms` milliseconds.
void Sleep(std::uint32_t ms);

// Full-barrier interlocked operations on a plain 32-bit value.
// Increment and decrement return the new value; the exchanges the old one.
inline std::int32_t AtomicIncrement(std::int32_t* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline std::int32_t AtomicDecrement(std::int32_t* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline std::int32_t AtomicExchange(std::int32_t* value, std::int32_t newValue) {
  return __atomic_exchange_n(value, newValue, __ATOMIC_SEQ_CST);
}
inline std::int32_t AtomicExchangeAdd(std::int32_t* value, std::int32_t addend) {
  return __atomic_fetch_add(value, addend, __ATOMIC_SEQ_CST);
}

// Always 0.
KrStatus CriticalSectionInit(CriticalSection* section);
void CriticalSectionDelete(CriticalSection* section);
void CriticalSectionEnter(CriticalSection* section);
void CriticalSectionLeave(CriticalSection* section);

ThreadId CurrentThreadId();

// Calendar conversions into the caller's structure; safe from any thread.
// The pointer forms return `out`, or null when the value cannot be
// converted; the Err forms return 0 or the C library's error number.
std::tm* LocalTime(TimeValue time, std::tm* out);
std::tm* GmTime(TimeValue time, std::tm* out);
int LocalTimeErr(std::tm* out, TimeValue time);
int GmTimeErr(std::tm* out, TimeValue time);

// Size of the buffer AscTime and CTime need: 24 characters, "\n" and the
// terminator ("Wed Jan 02 02:03:55 1980\n").
constexpr std::size_t kAscTimeSize = 26;

// Writes the fixed asctime form of `time` into `buffer` (kAscTimeSize
// bytes); returns `buffer`, or null when the time does not fit that form.
char* AscTime(const std::tm* time, char* buffer);
// The same for the local time of `time`.
char* CTime(TimeValue time, char* buffer);

// Bounded formatting: writes at most size - 1 characters and a terminator,
// and returns the full length of the text (terminator not counted) even
// when it was cut; negative on a formatting error. A size of 0 writes
// nothing. Consumes `args`: a caller that formats twice must va_copy.
int VSnprintf(char* buffer, std::size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int Snprintf(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// True when standard output is an interactive terminal, false when it goes
// to a file, a pipe or nowhere: only a terminal understands screen control.
bool StdoutIsTerminal();

// Opens `path` for reading in binary mode when it is a regular file; null
// for anything else (a directory, a pipe, a device) and when it cannot be
// opened. Never waits: a pipe without a writer is refused at once, not
// waited on. A device is refused before it is opened, since opening one can
// already act on it.
std::FILE* OpenRegularFile(const char* path);

// Why OpenRegularFileToWrite gave no file.
enum class FileRefusal {
  kNone,
  kNotRegularFile,  // a directory, a pipe, a device ...
  kInUse,           // another writer holds the file (another process, or another open here)
  kStandardOutput,  // the file that the process's standard output writes to
  kStandardError,   // the file that the process's standard error writes to
  kSystemError,     // the platform refused; the error number says why
};

// Opens `path` for writing in binary mode as the file's one writer: creates
// it when missing, refuses anything but a regular file the way
// OpenRegularFile does (never waiting), refuses the file that the process's
// standard output or standard error already writes to, under whatever name
// (the same device and inode), since its records would interleave with that
// text, and takes an exclusive advisory lock that lasts until the file is
// closed or the process ends, however it ends, so that a crashed writer
// never blocks the next one. Only then is the file emptied: a refused file
// is left untouched. A file system without locks is written without one.
// Null when refused, with why in `refusal` and, for kSystemError, the error
// number in `error` (either may be null).
std::FILE* OpenRegularFileToWrite(const char* path, FileRefusal* refusal, int* error);

namespace detail {

// The clock's arithmetic apart from the platform reads, so that any
// counter can be checked.

// Milliseconds between `start` and `counter` on a counter that ticks
// `ticksPerMs` times a millisecond (truncating).
constexpr std::uint64_t CounterToMs(std::int64_t counter, std::int64_t start,
                                    std::int64_t ticksPerMs) {
  return static_cast<std::uint64_t>(counter - start) / static_cast<std::uint64_t>(ticksPerMs);
}

// Widens a 32-bit millisecond tick count that wraps every 49.7 days into a
// 64-bit one, counting the wraps it sees. Calls must come at least once a
// wrap period to see every wrap.
class TickWidener {
 public:
  explicit TickWidener(std::uint32_t firstTick) : lastTick_(firstTick) {}
  std::uint64_t Widen(std::uint32_t tick);

 private:
  std::mutex mutex_;
  std::uint32_t lastTick_;  // guarded by mutex_
  std::uint32_t wraps_ = 0; // guarded by mutex_
};

}  // namespace detail

}  // namespace KROSA
