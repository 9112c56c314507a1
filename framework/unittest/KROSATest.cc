/*
 * Exercises the KROSA portability layer through its public calls: the millisecond clock and sleep,
 * the counter and tick arithmetic in its detail namespace, atomics, a reentrant critical section,
 * thread ids, time conversion and its text forms, bounded formatting, terminal detection, and
 * opening regular files to read or write. Tests that move a standard descriptor put it back before
 * any expectation can print, so test output never lands in a pipe, terminal or scratch file. File
 * tests work inside a ScratchDir that is removed with its contents at the end. The last test forks
 * a child that claims a file and is then killed, to show that the claim dies with its process.
 */
#include "framework/KROSA.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

TEST(KROSATest, ClockStartsAtProcessStartAndNeverGoesBack) {
  // Zero was fixed by a static initializer, so the clock reads about the
  // time this program has run, not the time since system start.
  const std::uint64_t first = KROSA::TimeGetMs();
  // 300000 ms is five minutes, far below any plausible system uptime but above any plausible test
  // start.
  EXPECT_LT(first, 300000u);
  std::uint64_t previous = first;
  // ASSERT rather than EXPECT stops at the first backward step instead of reporting every later
  // read.
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t now = KROSA::TimeGetMs();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(KROSATest, SleepLastsAtLeastItsTime) {
  const std::uint64_t before = KROSA::TimeGetMs();
  KROSA::Sleep(25);
  // The requested 25 ms is accepted with one millisecond of slack below it.
  EXPECT_GE(KROSA::TimeGetMs() - before, 24u);  // millisecond truncation at both ends
}

TEST(KROSATest, CounterArithmetic) {
  struct Case {
    std::int64_t counter, start, ticksPerMs;
    std::uint64_t ms;
  };
  // Each expected value is (counter − start) / ticksPerMs with integer division, e.g. (1000025000
  // − 1000000000) / 10000 = 2.5, truncated to 2.
  const Case cases[] = {
      {25000, 0, 10000, 2},                    // a 10 MHz counter
      {1000025000, 1000000000, 10000, 2},      // counted from the start, not from 0
      {9999, 0, 10000, 0},                     // truncates
      {5000000000000LL, 0, 1000000, 5000000},  // nanoseconds, days in
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ms, KROSA::detail::CounterToMs(c.counter, c.start, c.ticksPerMs)) << c.counter;
  }
}

TEST(KROSATest, TickCountWidening) {
  struct Case {
    std::uint32_t first;
    std::vector<std::uint32_t> ticks;
    std::uint64_t expected;  // for the last tick
  };
  // A tick lower than the one before counts as one wrap and adds 2^32; in the fourth case 10 →
  // 4294967295 (none), → 3 (one), → 4294967295 (none), → 2 (two) gives 2·2^32 + 2.
  const Case cases[] = {
      {4294967290u, {5}, (1ull << 32) + 5},
      {100, {200, 300}, 300},
      {100, {100}, 100},  // the same tick is no wrap
      {10, {4294967295u, 3, 4294967295u, 2}, (2ull << 32) + 2},
  };
  for (const Case& c : cases) {
    KROSA::detail::TickWidener widener(c.first);
    std::uint64_t last = 0;
    for (std::uint32_t tick : c.ticks) last = widener.Widen(tick);
    EXPECT_EQ(c.expected, last) << c.first;
  }
}

TEST(KROSATest, AtomicsReturnWhatTheyPromise) {
  std::int32_t value = 0;
  // Increment and Decrement return the new value, while Exchange and ExchangeAdd return the value
  // held before.
  EXPECT_EQ(1, KROSA::AtomicIncrement(&value));
  EXPECT_EQ(0, KROSA::AtomicDecrement(&value));
  EXPECT_EQ(-1, KROSA::AtomicDecrement(&value));
  EXPECT_EQ(-1, KROSA::AtomicExchange(&value, 1));
  EXPECT_EQ(1, value);
  EXPECT_EQ(1, KROSA::AtomicExchangeAdd(&value, 5));
  EXPECT_EQ(6, value);
  value = std::numeric_limits<std::int32_t>::max();
  // Adding 0 at the int32 maximum reads the value back without overflowing.
  EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), KROSA::AtomicExchangeAdd(&value, 0));
}

TEST(KROSATest, AtomicsCountEveryIncrementFromManyThreads) {
  std::int32_t value = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 50000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&value] {
      for (int i = 0; i < kRounds; ++i) {
        KROSA::AtomicIncrement(&value);
        KROSA::AtomicExchangeAdd(&value, 2);
        // Each round changes the value by +1 +2 −1 = +2, so 4 threads × 50000 rounds must total
        // 400000; any lost update leaves it smaller.
        KROSA::AtomicDecrement(&value);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(kThreads * kRounds * 2, value);
}

TEST(KROSATest, CriticalSectionIsReentrantAndExcludesOthers) {
  KROSA::CriticalSection section;
  ASSERT_EQ(0u, KROSA::CriticalSectionInit(&section));
  KROSA::CriticalSectionEnter(&section);
  // The section is now held twice by this thread, so one Leave below is not enough to release it.
  KROSA::CriticalSectionEnter(&section);  // same thread again: no deadlock

  std::promise<void> entered;
  std::future<void> enteredFuture = entered.get_future();
  std::thread other([&] {
    KROSA::CriticalSectionEnter(&section);
    entered.set_value();
    KROSA::CriticalSectionLeave(&section);
  });
  KROSA::CriticalSectionLeave(&section);
  // Still held once: the other thread must not be inside.
  EXPECT_EQ(std::future_status::timeout, enteredFuture.wait_for(std::chrono::milliseconds(20)));
  KROSA::CriticalSectionLeave(&section);
  // After the second Leave the other thread must get in; the 10 s bound turns a missed wake-up
  // into a failure instead of a hang.
  EXPECT_EQ(std::future_status::ready, enteredFuture.wait_for(std::chrono::seconds(10)));
  other.join();
  KROSA::CriticalSectionDelete(&section);
}

TEST(KROSATest, ThreadIdsAreStablePerThreadAndDistinct) {
  const KROSA::ThreadId mine = KROSA::CurrentThreadId();
  // Zero is taken as never being a valid thread id.
  EXPECT_NE(0u, mine);
  EXPECT_EQ(mine, KROSA::CurrentThreadId());
  KROSA::ThreadId theirs = 0;
  std::thread([&theirs] { theirs = KROSA::CurrentThreadId(); }).join();
  EXPECT_NE(0u, theirs);
  EXPECT_NE(mine, theirs);
}

TEST(KROSATest, UniversalTimeConversions) {
  struct Case {
    KROSA::TimeValue time;
    int year, month, day, hour, minute, second;
    const char* ascText;
  };
  // tm_year counts from 1900 and tm_mon from 0, so 138 is 2038 and 200 is 2100; 2147483647 is the
  // largest second a signed 32-bit time can hold.
  const Case cases[] = {
      {0, 70, 0, 1, 0, 0, 0, "Thu Jan  1 00:00:00 1970\n"},
      {2147483647, 138, 0, 19, 3, 14, 7, "Tue Jan 19 03:14:07 2038\n"},
      // Past the 32-bit limit: a 32-bit time would land in 1901.
      {2147483648LL, 138, 0, 19, 3, 14, 8, "Tue Jan 19 03:14:08 2038\n"},
      {4102444800LL, 200, 0, 1, 0, 0, 0, "Fri Jan  1 00:00:00 2100\n"},
  };
  for (const Case& c : cases) {
    std::tm tm;
    ASSERT_EQ(&tm, KROSA::GmTime(c.time, &tm)) << c.time;
    EXPECT_EQ(c.year, tm.tm_year) << c.time;
    EXPECT_EQ(c.month, tm.tm_mon) << c.time;
    EXPECT_EQ(c.day, tm.tm_mday) << c.time;
    EXPECT_EQ(c.hour, tm.tm_hour) << c.time;
    EXPECT_EQ(c.minute, tm.tm_min) << c.time;
    EXPECT_EQ(c.second, tm.tm_sec) << c.time;
    // GmTimeErr reports 0 on success, the error-number form of the same conversion.
    EXPECT_EQ(0, KROSA::GmTimeErr(&tm, c.time));

    char text[KROSA::kAscTimeSize];
    ASSERT_EQ(text, KROSA::AscTime(&tm, text));
    EXPECT_STREQ(c.ascText, text);
  }
}

TEST(KROSATest, LocalTimeAgreesWithItsTextForm) {
  // The results depend on the local time zone, so the test only checks that CTime agrees with
  // AscTime of LocalTime for each time.
  const KROSA::TimeValue times[] = {0, 1797259627LL, 4102444800LL};
  for (KROSA::TimeValue time : times) {
    std::tm local;
    ASSERT_EQ(&local, KROSA::LocalTime(time, &local)) << time;
    EXPECT_EQ(0, KROSA::LocalTimeErr(&local, time));
    char expected[KROSA::kAscTimeSize];
    char text[KROSA::kAscTimeSize];
    ASSERT_NE(nullptr, KROSA::AscTime(&local, expected));
    ASSERT_EQ(text, KROSA::CTime(time, text));
    EXPECT_STREQ(expected, text);
    // The fixed text form is 24 characters followed by a newline.
    EXPECT_EQ(24u, std::strlen(text) - 1);
  }
}

TEST(KROSATest, RefusedTimesGiveNullOrAnErrorNumber) {
  // The largest TimeValue is beyond any year these calls accept, so each form must refuse it: null
  // from pointer forms, nonzero from the Err forms.
  const KROSA::TimeValue huge = std::numeric_limits<KROSA::TimeValue>::max();
  std::tm tm;
  EXPECT_EQ(nullptr, KROSA::LocalTime(huge, &tm));
  EXPECT_EQ(nullptr, KROSA::GmTime(huge, &tm));
  EXPECT_NE(0, KROSA::LocalTimeErr(&tm, huge));
  EXPECT_NE(0, KROSA::GmTimeErr(&tm, huge));
  // A null output structure is refused with an error number as well.
  EXPECT_NE(0, KROSA::GmTimeErr(nullptr, 0));
  char text[KROSA::kAscTimeSize];
  EXPECT_EQ(nullptr, KROSA::CTime(huge, text));

  // A year past four digits does not fit the fixed text form.
  ASSERT_NE(nullptr, KROSA::GmTime(0, &tm));
  // tm_year is counted from 1900, so this is the year 10000.
  tm.tm_year = 10000 - 1900;
  EXPECT_EQ(nullptr, KROSA::AscTime(&tm, text));
}

TEST(KROSATest, BoundedFormattingReportsTheFullLength) {
  struct Case {
    std::size_t size;
    const char* written;
  };
  // Every call must return 12, the full length, whatever the size; at most size − 1 characters are
  // written plus a terminating zero, so size 8 keeps "hello w".
  const Case cases[] = {
      {8, "hello w"},
      {12, "hello world"},
      {13, "hello world!"},
      {64, "hello world!"},
      {1, ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // The '#' fill shows any byte written at or past the given size.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(12, KROSA::Snprintf(buffer, c.size, "%s %s%c", "hello", "world", '!')) << c.size;
    EXPECT_STREQ(c.written, buffer) << c.size;
    if (c.size < sizeof buffer) {
      EXPECT_EQ('#', buffer[c.size]) << "wrote past size " << c.size;
    }
  }
  char untouched = '#';
  // With size 0 nothing is written at all, yet the full length 5 is still returned.
  EXPECT_EQ(5, KROSA::Snprintf(&untouched, 0, "%d", 12345));
  EXPECT_EQ('#', untouched);
}

// How the console log formats: a first pass into a small buffer, a second
// at the exact length, each over its own copy of the arguments.
__attribute__((format(printf, 1, 2))) std::string FormatTwice(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first VSnprintf consumes `args`, so the second pass needs its own copy taken before it.
  va_copy(again, args);
  char small[4];
  // The 4-byte buffer truncates the text but the return is the full length, e.g. 24 for the first
  // call in TwoPassFormatting.
  const int length = KROSA::VSnprintf(small, sizeof small, format, args);
  std::string text;
  if (length >= 0) {
    // One byte more for the terminating zero VSnprintf writes, removed again by the resize below:
    // 24 characters need a 25-byte buffer.
    text.resize(static_cast<std::size_t>(length) + 1);
    KROSA::VSnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  va_end(args);
  return text;
}

TEST(KROSATest, TwoPassFormatting) {
  EXPECT_EQ("port 5060 is OK, 3 tries", FormatTwice("port %d is %s, %u tries", 5060, "OK", 3u));
  // 5000 characters check a length far beyond the small first buffer.
  EXPECT_EQ(std::string(5000, 'x'), FormatTwice("%s", std::string(5000, 'x').c_str()));
}

// Standard output is swapped for a terminal and for a pipe in turn; the test
// prints nothing while it is swapped.
TEST(KROSATest, StdoutIsTerminalTellsATerminalFromAPipe) {
  // Pending text is flushed first so it reaches the real standard output and not the terminal or
  // pipe put in its place.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);

  bool onTerminal = false;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // Where no pseudo-terminal can be set up, only the pipe half of the test is checked.
  const bool haveTerminal = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0;
  if (haveTerminal) {
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
      dup2(slave, STDOUT_FILENO);
      onTerminal = KROSA::StdoutIsTerminal();
      // Standard output is restored before anything that could print.
      dup2(saved, STDOUT_FILENO);
      close(slave);
    }
  }
  if (master >= 0) close(master);

  int pipeEnds[2];
  ASSERT_EQ(0, pipe(pipeEnds));
  dup2(pipeEnds[1], STDOUT_FILENO);
  const bool onPipe = KROSA::StdoutIsTerminal();
  dup2(saved, STDOUT_FILENO);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  close(saved);

  EXPECT_FALSE(onPipe);
  if (haveTerminal) {
    EXPECT_TRUE(onTerminal);
  }
}

// A scratch directory of the test's own, removed with what is in it.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the XXXXXX in place; on failure path_ stays empty, which Made reports.
    char pattern[] = "/tmp/krosa-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    // The error_code form of remove_all reports failure there instead of throwing out of a
    // destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  bool Made() const { return !path_.empty(); }

 private:
  std::string path_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement, so the text is on
  // disk before the next line.
  std::ofstream(path, std::ios::binary) << text;
}

// Neither form ever waits, and only a regular file opens; the writing form
// empties what it opens and makes what is missing.
TEST(KROSATest, OnlyRegularFilesOpenAndNoneWaits) {
  ScratchDir dir;
  ASSERT_TRUE(dir.Made());
  WriteAll(dir / "kept", "old text");
  ASSERT_TRUE(std::filesystem::create_directory(dir / "directory"));
  ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0600));
  ASSERT_EQ(0, mkfifo((dir / "read pipe").c_str(), 0600));
  // Opening the read end without blocking gives this pipe a reader, so a write open would not wait
  // for one; the read at the end shows nothing was sent.
  const int reader = open((dir / "read pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  using KROSA::FileRefusal;
  const struct {
    const char* name;
    std::string path;
    bool readable;
    FileRefusal refusal;  // of the writing form
    int error;
  } cases[] = {
      {"a new file", dir / "new", false, FileRefusal::kNone, 0},
      {"a file with text", dir / "kept", true, FileRefusal::kNone, 0},
      {"a directory", dir / "directory", false, FileRefusal::kNotRegularFile, 0},
      {"a pipe without a reader", dir / "pipe", false, FileRefusal::kNotRegularFile, 0},
      {"a pipe with a reader", dir / "read pipe", false, FileRefusal::kNotRegularFile, 0},
      {"a device", "/dev/null", false, FileRefusal::kNotRegularFile, 0},
      {"in a missing directory", dir / "missing/file", false, FileRefusal::kSystemError, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* read = KROSA::OpenRegularFile(c.path.c_str());
    EXPECT_EQ(c.readable, read != nullptr);
    if (read != nullptr) std::fclose(read);

    // Both outputs start at values the call must overwrite, so a call that leaves them untouched
    // fails the checks.
    FileRefusal refusal = FileRefusal::kInUse;
    int error = -1;
    std::FILE* written = KROSA::OpenRegularFileToWrite(c.path.c_str(), &refusal, &error);
    EXPECT_EQ(c.refusal, refusal);
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(c.refusal == FileRefusal::kNone, written != nullptr);
    if (written == nullptr) continue;
    EXPECT_EQ("", ReadAll(c.path)) << "emptied at the open";
    std::fputs("new text", written);
    std::fclose(written);
    EXPECT_EQ("new text", ReadAll(c.path));
  }
  char got = 0;
  // Read returns at most 0 here: no byte ever arrived from the writing form.
  EXPECT_GE(0, read(reader, &got, 1)) << "the pipe's reader was sent nothing";
  close(reader);
}

// The file that standard output or standard error already writes to, under
// any of its names, is refused and left as it is; another regular file
// opens as usual while a standard stream goes to a file.
TEST(KROSATest, TheFileOfAStandardStreamIsRefused) {
  ScratchDir dir;
  ASSERT_TRUE(dir.Made());
  const std::string stream = dir / "stream";
  const std::string otherName = dir / "another name";
  using KROSA::FileRefusal;
  const struct {
    const char* name;
    int onto;          // the standard stream put on `stream` for the open
    std::string path;  // what is opened
    FileRefusal refusal;
  } cases[] = {
      {"standard output's file", STDOUT_FILENO, stream, FileRefusal::kStandardOutput},
      {"standard error's file", STDERR_FILENO, stream, FileRefusal::kStandardError},
      {"standard output's file under another name", STDOUT_FILENO, otherName,
       FileRefusal::kStandardOutput},
      {"standard output's file as the process's own descriptor", STDOUT_FILENO,
       "/proc/self/fd/1", FileRefusal::kStandardOutput},
      {"another file", STDOUT_FILENO, dir / "other", FileRefusal::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(stream, "console text\n");
    std::error_code ignored;
    std::filesystem::remove(otherName, ignored);
    ASSERT_TRUE(std::filesystem::exists(stream));
    // The hard link gives the stream's file a second name, recreated each round because the stream
    // file is rewritten.
    std::filesystem::create_hard_link(stream, otherName);

    FileRefusal refusal = FileRefusal::kInUse;
    int error = -1;
    std::FILE* opened = nullptr;
    // Nothing is printed while the stream is moved: it goes back before any
    // check speaks.
    std::fflush(nullptr);
    // The duplicate keeps the real stream so it can be put back after the open.
    const int saved = dup(c.onto);
    ASSERT_GE(saved, 0);
    const int file = open(stream.c_str(), O_WRONLY | O_APPEND);
    // The open under test runs only when the stream really points at the file.
    const bool moved = file >= 0 && dup2(file, c.onto) == c.onto;
    if (moved) opened = KROSA::OpenRegularFileToWrite(c.path.c_str(), &refusal, &error);
    // The stream is put back before the ASSERT below, which could print and return.
    dup2(saved, c.onto);
    close(saved);
    if (file >= 0) close(file);

    ASSERT_TRUE(moved);
    EXPECT_EQ(c.refusal, refusal);
    // A refusal for a standard stream's file reports error 0.
    EXPECT_EQ(0, error);
    EXPECT_EQ(c.refusal == FileRefusal::kNone, opened != nullptr);
    if (opened != nullptr) std::fclose(opened);
    // The refused open must not have truncated the file the stream writes to.
    EXPECT_EQ("console text\n", ReadAll(stream)) << "left as it was";
  }
}

// One writer at a time, and the file of one that is refused stays as it
// was; the claim goes with the writer's close, or with its process however
// that ends.
TEST(KROSATest, AWriterHoldsItsFileUntilItClosesItOrItsProcessEnds) {
  ScratchDir dir;
  ASSERT_TRUE(dir.Made());
  const std::string path = dir / "results";
  using KROSA::FileRefusal;
  // The refusal starts at kNone, so only an explicit in-use refusal passes.
  const auto refusedAsInUse = [&path] {
    FileRefusal refusal = FileRefusal::kNone;
    // Null is accepted for the error output, and below for both outputs.
    std::FILE* second = KROSA::OpenRegularFileToWrite(path.c_str(), &refusal, nullptr);
    if (second != nullptr) std::fclose(second);
    return second == nullptr && refusal == FileRefusal::kInUse;
  };

  std::FILE* first = KROSA::OpenRegularFileToWrite(path.c_str(), nullptr, nullptr);
  ASSERT_NE(nullptr, first);
  std::fputs("first writer\n", first);
  std::fflush(first);
  // Another open in the same process is another writer too.
  EXPECT_TRUE(refusedAsInUse());
  // The refused open did not empty the first writer's file.
  EXPECT_EQ("first writer\n", ReadAll(path));
  std::fclose(first);
  std::FILE* next = KROSA::OpenRegularFileToWrite(path.c_str(), nullptr, nullptr);
  ASSERT_NE(nullptr, next) << "freed by the close";
  std::fclose(next);

  // A writer in another process that is killed while it holds the file.
  int ready[2];
  // The child writes one byte only after it holds the file, so the parent checks the claim only
  // while it is held.
  ASSERT_EQ(0, pipe(ready));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::FILE* held = KROSA::OpenRegularFileToWrite(path.c_str(), nullptr, nullptr);
    if (held != nullptr) {
      std::fputs("killed writer\n", held);
      std::fflush(held);
      (void)!write(ready[1], "1", 1);
    }
    // The child stays alive holding the file until the parent kills it.
    KROSA::Sleep(20000);  // killed long before
    // _exit keeps the child from running the test framework's exit handling.
    _exit(0);
  }
  close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  char byte = 0;
  // The poll is bounded at 10 s, so a child that never claims the file fails the test instead of
  // hanging it.
  const bool childHolds = poll(&p, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  EXPECT_TRUE(childHolds);
  if (childHolds) {
    EXPECT_TRUE(refusedAsInUse());
    EXPECT_EQ("killed writer\n", ReadAll(path));
  }
  // SIGKILL ends the child without closing the file; waitpid reaps it before the claim is checked
  // again.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::FILE* after = KROSA::OpenRegularFileToWrite(path.c_str(), nullptr, nullptr);
  EXPECT_NE(nullptr, after) << "the claim died with the process";
  if (after != nullptr) std::fclose(after);
}

}  // namespace
