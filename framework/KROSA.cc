#include "framework/KROSA.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace krlib {

KrOS::~KrOS() = default;

}  // namespace krlib

namespace KROSA {

static_assert(sizeof(time_t) >= sizeof(TimeValue), "calendar time must be 64 bits wide");

namespace detail {

std::uint64_t TickWidener::Widen(std::uint32_t tick) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (tick < lastTick_) ++wraps_;
  lastTick_ = tick;
  return (static_cast<std::uint64_t>(wraps_) << 32) + tick;
}

}  // namespace detail

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

// The monotonic clock in nanoseconds; false when the platform has none.
bool ReadCounter(std::int64_t* counter) {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
  *counter = static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
  return true;
}

// Milliseconds since system start, wrapping at 32 bits.
std::uint32_t ReadTickCount() {
  timespec now;
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  const std::int64_t ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return static_cast<std::uint32_t>(ms);
}

struct ClockBase {
  bool fallback = false;
  std::int64_t ticksPerMs = 0;
  std::int64_t start = 0;
  detail::TickWidener* widener = nullptr;  // only in fallback mode; never freed
};

ClockBase StartClock() {
  ClockBase base;
  if (ReadCounter(&base.start)) {
    base.ticksPerMs = kNsPerSecond / 1000;
  } else {
    base.fallback = true;
    base.widener = new detail::TickWidener(ReadTickCount());
  }
  return base;
}

const ClockBase& Clock() {
  // Made once, by whichever comes first: the initializer below or an
  // earlier static initializer elsewhere.
  static const ClockBase base = StartClock();
  return base;
}

// Fixes the clock's zero at process start.
struct ClockStarter {
  ClockStarter() { TimeGetMs(); }
} g_clockStarter;

// A reader that goes away (`cvncmd ... | head`) must not kill the process
// from whichever thread writes next, typically the console log's: writes to
// a closed pipe fail with EPIPE instead, and the program carries on.
struct BrokenPipeIgnorer {
  BrokenPipeIgnorer() { signal(SIGPIPE, SIG_IGN); }
} g_brokenPipeIgnorer;

}  // namespace

std::uint64_t TimeGetMs() {
  const ClockBase& base = Clock();
  std::int64_t counter;
  if (!base.fallback && ReadCounter(&counter)) {
    return detail::CounterToMs(counter, base.start, base.ticksPerMs);
  }
  if (base.widener == nullptr) return 0;
  return base.widener->Widen(ReadTickCount());
}

void Sleep(std::uint32_t ms) {
  timespec left;
  left.tv_sec = ms / 1000;
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

KrStatus CriticalSectionInit(CriticalSection*) { return krlib::GS_OK; }

void CriticalSectionDelete(CriticalSection*) {}

void CriticalSectionEnter(CriticalSection* section) { section->mutex.lock(); }

void CriticalSectionLeave(CriticalSection* section) { section->mutex.unlock(); }

ThreadId CurrentThreadId() { return static_cast<ThreadId>(gettid()); }

namespace {

// Shared by both conversions; `convert` is localtime_r or gmtime_r.
int ConvertTime(struct tm* (*convert)(const time_t*, struct tm*), std::tm* out, TimeValue time) {
  if (out == nullptr) return EINVAL;
  const time_t value = static_cast<time_t>(time);
  errno = 0;
  if (convert(&value, out) == nullptr) return errno != 0 ? errno : EINVAL;
  return 0;
}

}  // namespace

std::tm* LocalTime(TimeValue time, std::tm* out) {
  return ConvertTime(localtime_r, out, time) == 0 ? out : nullptr;
}

std::tm* GmTime(TimeValue time, std::tm* out) {
  return ConvertTime(gmtime_r, out, time) == 0 ? out : nullptr;
}

int LocalTimeErr(std::tm* out, TimeValue time) { return ConvertTime(localtime_r, out, time); }

int GmTimeErr(std::tm* out, TimeValue time) { return ConvertTime(gmtime_r, out, time); }

char* AscTime(const std::tm* time, char* buffer) {
  if (time == nullptr || buffer == nullptr) return nullptr;
  return asctime_r(time, buffer);
}

char* CTime(TimeValue time, char* buffer) {
  std::tm local;
  if (LocalTime(time, &local) == nullptr) return nullptr;
  return AscTime(&local, buffer);
}

int VSnprintf(char* buffer, std::size_t size, const char* format, va_list args) {
  // vsnprintf already reports the full length of a cut text.
  return vsnprintf(size == 0 ? nullptr : buffer, size, format, args);
}

int Snprintf(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = VSnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

namespace {

// Opens `path` with `flags` without waiting and keeps the descriptor only
// for a regular file; -1 otherwise, with why.
int OpenRegular(const char* path, int flags, FileRefusal* refusal, int* error) {
  *refusal = FileRefusal::kNone;
  *error = 0;
  struct stat status {};
  // Looked at before the open as well as after it: opening a device can act
  // on it (a watchdog starts, a tape rewinds), and a pipe must not hold us.
  if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
    *refusal = FileRefusal::kNotRegularFile;
    return -1;
  }
  const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    *error = errno;
    // Replaced in between by a pipe without a reader (ENXIO) or a directory.
    const bool irregular = stat(path, &status) == 0 && !S_ISREG(status.st_mode);
    *refusal = irregular ? FileRefusal::kNotRegularFile : FileRefusal::kSystemError;
    return -1;
  }
  if (fstat(fd, &status) != 0) {
    *error = errno;
    *refusal = FileRefusal::kSystemError;
  } else if (!S_ISREG(status.st_mode)) {
    *refusal = FileRefusal::kNotRegularFile;
  }
  if (*refusal == FileRefusal::kNone) return fd;
  close(fd);
  return -1;
}

// Which standard stream, standard output or standard error, writes to the
// file open on `fd`; -1 for neither. A stream that is closed or cannot be
// looked at matches nothing.
int StandardStreamOf(int fd) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return -1;
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat standard {};
    if (fstat(stream, &standard) == 0 && standard.st_dev == file.st_dev &&
        standard.st_ino == file.st_ino) {
      return stream;
    }
  }
  return -1;
}

// Takes the writer's lock on `fd`; false when another writer holds it.
bool LockAsOnlyWriter(int fd) {
  // A lock of the open file itself, not of the process: it goes when the
  // last descriptor of this open goes, at the latest when the process ends.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  // Anything but a held lock means the file system has no locks to give.
  return errno != EWOULDBLOCK;
}

}  // namespace

std::FILE* OpenRegularFile(const char* path) {
  FileRefusal refusal;
  int error;
  const int fd = OpenRegular(path, O_RDONLY, &refusal, &error);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

std::FILE* OpenRegularFileToWrite(const char* path, FileRefusal* refusal, int* error) {
  FileRefusal why = FileRefusal::kNone;
  int number = 0;
  std::FILE* file = nullptr;
  const int fd = OpenRegular(path, O_WRONLY | O_CREAT, &why, &number);
  if (fd >= 0) {
    // Waiting is fine from here on: it is a regular file.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int stream = StandardStreamOf(fd);
    if (stream == STDOUT_FILENO) {
      why = FileRefusal::kStandardOutput;
    } else if (stream == STDERR_FILENO) {
      why = FileRefusal::kStandardError;
    } else if (!LockAsOnlyWriter(fd)) {
      why = FileRefusal::kInUse;
    } else if (ftruncate(fd, 0) != 0 || (file = fdopen(fd, "wb")) == nullptr) {
      why = FileRefusal::kSystemError;
      number = errno;
    }
    if (file == nullptr) close(fd);
  }
  if (refusal != nullptr) *refusal = why;
  if (error != nullptr) *error = number;
  return file;
}

}  // namespace KROSA
