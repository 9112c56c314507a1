#include "cmd/ConsoleControl.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "framework/KROSA.h"
#include "framework/KrLogConsole.h"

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
// waits, a bounded time, for the parent's signals.
TEST(ConsoleControlChild, WaitForAConsoleEvent) {
  if (std::getenv("CVN_CONSOLE_CHILD") == nullptr) GTEST_SKIP() << "only run as a child";
  ConsoleControl::BlockSignals();
  static TellsOnDestruction tells;
  ConsoleControl::Install();
  krlib::KrLogConsole::Get()->Printf("ready\n");
  for (int i = 0; i < 1000 && !StopFlag.load(); ++i) KROSA::Sleep(10);
  std::exit(StopFlag.load() ? 4 : 3);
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

}  // namespace
