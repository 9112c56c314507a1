#include "cmd/ConsoleControl.h"

#include <gtest/gtest.h>
#include <picojson.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ResultFiles.h"
#include "WorkDir.h"
#include "framework/KROSA.h"
#include "framework/KrLogConsole.h"
#include "nettest/LoadStatistics.h"
#include "nettest/TestEvent.h"
#include "resultlog/ResultLog.h"

namespace {

constexpr const char* kChildVar = "CVN_CONSOLE_CHILD=1";
constexpr const char* kAbortText = "\ncvncmd terminated by user\nat ";

// Tells on standard output when the normal exit destroys it.
struct TellsOnDestruction {
  ~TellsOnDestruction() {
    std::fputs("static destructor ran\n", stdout);
    std::fflush(stdout);
  }
};

// Run as a child: sets the console up as cvncmd does, says it is ready and
// waits, a bounded time, for the parent's signals; then ends as main does.
// With CVN_CONSOLE_END_MARK set it begins its end first and waits for that
// file instead; with CVN_CONSOLE_FILES_CLOSED set as well, its files are
// closed by then, with that exit code.
TEST(ConsoleControlChild, WaitForAConsoleEvent) {
  if (std::getenv("CVN_CONSOLE_CHILD") == nullptr) GTEST_SKIP() << "only run as a child";
  ConsoleControl::BlockSignals();
  static TellsOnDestruction tells;
  ConsoleControl::Install();
  const char* endMark = std::getenv("CVN_CONSOLE_END_MARK");
  if (endMark != nullptr) ConsoleControl::BeginEnd();
  if (const char* code = std::getenv("CVN_CONSOLE_FILES_CLOSED"))
    ConsoleControl::FilesClosed(std::atoi(code));
  krlib::KrLogConsole::Get()->Printf("ready\n");
  // Spins on the stop flag, so that main reaches its end while the abort is
  // still at work, as a main that had just finished a step would.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (endMark != nullptr ? std::filesystem::exists(endMark) : StopFlag.load()) break;
    if (endMark != nullptr) KROSA::Sleep(10);
  }
  // An abort under way must end the process before main's normal exit runs.
  if (endMark == nullptr) ConsoleControl::BeginEnd();
  krlib::KrLogConsole::FlushAtExit();
  std::exit(5);
}

// Run as a child: a step that is stuck inside the result log, holding its
// lock as a write to a stalled device would (here it waits for the load
// statistics' lock, which another thread never gives back). With
// CVN_CONSOLE_STUCK=end it is stuck in main's end instead. With
// CVN_CONSOLE_RELEASE set, the statistics' lock is given back once that
// file exists.
TEST(ConsoleControlChild, StuckInsideTheResultLog) {
  const char* where = std::getenv("CVN_CONSOLE_STUCK");
  const char* dir = std::getenv("CVN_CONSOLE_DIR");
  if (where == nullptr || dir == nullptr) GTEST_SKIP() << "only run as a child";
  ConsoleControl::BlockSignals();
  ResultLog::Create(false, false, "test");
  ResultLog& results = *ResultLog::Instance();
  g_jsonFlag.store(true);
  results.SetJsonEnabled(true);
  results.OpenJsonFile(std::string(dir) + "/results.json");
  g_csvFlag.store(true);
  results.SetCsvEnabled(true);
  results.OpenCsvFile(std::string(dir) + "/stats.csv");
  picojson::object start;
  start["log_name"] = picojson::value("cvncmd_start");
  results.WriteJsonRecord(start);
  LoadStatistics::Create(1);
  std::atomic<bool> held{false};
  const char* release = std::getenv("CVN_CONSOLE_RELEASE");
  std::thread holder([&held, release] {
    krlib::IKrLock& lock = LoadStatistics::Instance()->GetLock();
    lock.Lock();
    held = true;
    // The process is ended long before the time is up.
    for (int waited = 0; waited < 60000; waited += 10) {
      if (release != nullptr && std::filesystem::exists(release)) {
        lock.Unlock();
        break;
      }
      KROSA::Sleep(10);
    }
    KROSA::Sleep(60000);
  });
  holder.detach();
  while (!held.load()) KROSA::Sleep(1);
  ConsoleControl::Install();
  if (std::string(where) == "end") ConsoleControl::BeginEnd();
  krlib::KrLogConsole::Get()->Printf("ready\n");
  results.OnEvent(EV_LOAD_BEGIN, "gw/192.0.2.10", "", "");
  // Once let go, the step is over and main comes to its end, which the
  // abort under way takes over.
  if (std::string(where) != "end") ConsoleControl::BeginEnd();
  std::exit(5);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ConsoleControlTest, ConsoleEventsAbortOrEndTheRunAtOnce) {
  const struct {
    const char* name;
    std::vector<int> signals;
    bool aborts;
  } cases[] = {
      {"Ctrl+C", {SIGINT}, true},
      {"console closed", {SIGHUP}, true},
      {"shut-down", {SIGTERM}, true},
      {"Ctrl+Break", {SIGQUIT}, false},
      // The second comes during the abort, which ends the process before taking it.
      {"Ctrl+C twice", {SIGINT, SIGINT}, true},
      {"Ctrl+C, then Ctrl+Break", {SIGINT, SIGQUIT}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cmdtest::ChildProcess::Options options;
    options.env.push_back(kChildVar);
    cmdtest::ChildProcess child(
        {cmdtest::SelfPath(), "--gtest_filter=ConsoleControlChild.WaitForAConsoleEvent"},
        options);
    ASSERT_TRUE(child.ReadUntil("ready\n")) << child.Output();
    for (int s : c.signals) ASSERT_TRUE(child.Signal(s));
    EXPECT_EQ(0, child.Wait()) << child.Output();
    const std::string& out = child.Output();
    EXPECT_EQ(c.aborts ? 1u : 0u, Count(out, kAbortText)) << out;
    if (c.aborts) {
      // The time line is out whole before the process ends.
      const size_t at = out.find(kAbortText) + std::string(kAbortText).size();
      EXPECT_NE(std::string::npos, out.find("\n\n", at)) << out;
    }
    // No static destructor ran under a main thread that was still at work.
    EXPECT_EQ(std::string::npos, out.find("static destructor ran")) << out;
  }
}

// A stop once main has begun its end aborts nothing: main ends the run with
// its own exit code. While main still writes its files the stop leaves the
// end to main; once they are closed only console text is left, and the stop
// ends the process at once with the run's code instead of waiting for a
// console that may never drain.
TEST(ConsoleControlTest, AnEventAfterMainBeganItsEndAbortsNothing) {
  const struct {
    const char* name;
    bool filesClosed;  // else main ends by itself once the mark is made
    int exitCode;
  } cases[] = {
      {"while main writes its files", false, 5},
      {"once main's files are closed", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cmdtest::WorkDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string mark = dir / "end";
    cmdtest::ChildProcess::Options options;
    options.env = {kChildVar, "CVN_CONSOLE_END_MARK=" + mark};
    if (c.filesClosed) options.env.push_back("CVN_CONSOLE_FILES_CLOSED=3");
    cmdtest::ChildProcess child(
        {cmdtest::SelfPath(), "--gtest_filter=ConsoleControlChild.WaitForAConsoleEvent"},
        options);
    ASSERT_TRUE(child.ReadUntil("ready\n")) << child.Output();
    ASSERT_TRUE(child.Signal(SIGINT));
    if (!c.filesClosed) {
      // Time for the handler to take it (the result does not depend on it).
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      FILE* file = std::fopen(mark.c_str(), "w");
      ASSERT_NE(nullptr, file);
      std::fclose(file);
    }
    // Without the mark the child would spin for ten seconds.
    EXPECT_EQ(c.exitCode, child.Wait(c.filesClosed ? 5000 : 10000)) << child.Output();
    EXPECT_EQ(0u, Count(child.Output(), kAbortText)) << child.Output();
  }
}

// This program again, as a child whose main thread gets stuck inside the
// result log.
std::vector<std::string> StuckChild() {
  return {cmdtest::SelfPath(), "--gtest_filter=ConsoleControlChild.StuckInsideTheResultLog"};
}

// Stuck `where` ("step" or "end"), its files in `dir`.
cmdtest::ChildProcess::Options StuckChildOptions(const cmdtest::WorkDir& dir, const char* where) {
  cmdtest::ChildProcess::Options options;
  options.env = {std::string("CVN_CONSOLE_STUCK=") + where, "CVN_CONSOLE_DIR=" + dir.Path()};
  return options;
}

// Ctrl+C once the stuck child is ready.
void StopOnceStuck(cmdtest::ChildProcess& child) {
  ASSERT_TRUE(child.ReadUntil("ready\n")) << child.Output();
  // Time for the main thread to get stuck (the result does not depend on it).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(child.Signal(SIGINT));
}

// However the main thread is stuck, a stop ends the process within a bound:
// the stop path never waits for what the stuck thread holds.
TEST(ConsoleControlTest, AStuckMainThreadCannotHoldTheStopBack) {
  const struct {
    const char* name;
    const char* where;
    bool aborts;  // else main had begun its end, which is main's to write
  } cases[] = {
      {"stuck in a step", "step", true},
      {"stuck in main's end", "end", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cmdtest::WorkDir dir;
    ASSERT_FALSE(dir.Path().empty());
    cmdtest::ChildProcess child(StuckChild(), StuckChildOptions(dir, c.where));
    ASSERT_NO_FATAL_FAILURE(StopOnceStuck(child));
    EXPECT_EQ(0, child.Wait(30000)) << child.Output();
    const std::string& out = child.Output();
    EXPECT_EQ(c.aborts ? 1u : 0u, Count(out, kAbortText)) << out;
    if (c.aborts) {
      EXPECT_EQ("\n\n", out.substr(out.size() - 2)) << out;
    }
    // What was written before stays whole; nothing half-written follows.
    EXPECT_EQ("{\"log_name\":\"cvncmd_start\"}\n\n", cmdtest::ReadText(dir / "results.json"));
  }
}

// The abort's records wait for the result log that a step still holds: the
// process does not end before they are written. The step lets go of the
// result log only well after the abort text is out, by which time an abort
// that did not wait would have ended the process without them.
TEST(ConsoleControlTest, TheAbortWaitsForItsRecords) {
  cmdtest::WorkDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string release = dir / "release";
  cmdtest::ChildProcess::Options options = StuckChildOptions(dir, "step");
  options.env.push_back("CVN_CONSOLE_RELEASE=" + release);
  cmdtest::ChildProcess child(StuckChild(), options);
  ASSERT_NO_FATAL_FAILURE(StopOnceStuck(child));
  // The abort text, its time line whole.
  ASSERT_TRUE(child.ReadUntil(kAbortText));
  const size_t at = child.Output().find(kAbortText) + std::string(kAbortText).size();
  for (int i = 0; i < 100 && child.Output().find("\n\n", at) == std::string::npos; ++i)
    child.ReadUntil("never printed", 50);
  ASSERT_NE(std::string::npos, child.Output().find("\n\n", at)) << child.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  FILE* file = std::fopen(release.c_str(), "w");
  ASSERT_NE(nullptr, file);
  std::fclose(file);
  EXPECT_EQ(0, child.Wait(30000)) << child.Output();

  // The step's own record, then the abort's two.
  EXPECT_EQ((std::vector<std::string>{"cvncmd_start", "load_start", "cvncmd_abort", "cvncmd_end"}),
            cmdtest::RecordNames(dir / "results.json"));
  // The CSV file was closed after the step wrote its header into it.
  EXPECT_EQ(LoadStatistics::GetCsvHeader() + "\n", cmdtest::ReadText(dir / "stats.csv"));
}

}  // namespace
