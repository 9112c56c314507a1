// Raising the whole process's priority. Each case runs in a child process,
// so that the test program keeps its own niceness.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "framework/KrOsaThread.h"
#include "framework/KrStatus.h"

namespace {

int NiceOf(pid_t thread) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  return errno == 0 ? nice : 99;
}

// Whether the process holds CAP_SYS_RESOURCE, which lifting a hard limit
// needs.
bool MayRaiseLimits() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return false;
  char line[256];
  unsigned long long effective = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "CapEff: %llx", &effective) == 1) break;
  }
  std::fclose(f);
  constexpr int kCapSysResource = 24;
  return (effective >> kCapSysResource) & 1u;
}

pid_t ThreadIdOfCaller() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Ends the child: 0 when `ok`, else 1 after saying why.
[[noreturn]] void Verdict(bool ok, const char* what, int a, int b) {
  if (!ok) std::fprintf(stderr, "%s: %d %d\n", what, a, b);
  std::fflush(stderr);
  std::_Exit(ok ? 0 : 1);
}

// A thread that exists before the raise and waits until told to end.
struct WaitingThread {
  std::atomic<pid_t> id{0};
  std::atomic<bool> end{false};
  std::thread thread{[this] {
    id = ThreadIdOfCaller();
    while (!end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }};
  WaitingThread() {
    while (id == 0) std::this_thread::yield();
  }
  ~WaitingThread() {
    end = true;
    thread.join();
  }
};

[[noreturn]] void EveryThreadMovesUpAndLaterThreadsStartThereInChild() {
  WaitingThread before;
  // A thread below the others stays below them.
  setpriority(PRIO_PROCESS, static_cast<id_t>(before.id.load()), 5);
  const int mainBefore = NiceOf(ThreadIdOfCaller());
  const int otherBefore = NiceOf(before.id);
  const krlib::KrStatus status = KROSA::RaiseProcessPriority();
  const int main = NiceOf(ThreadIdOfCaller());
  if (status == krlib::GS_FALSE) {
    // Not allowed all the way: nothing may have moved down.
    Verdict(main <= mainBefore && NiceOf(before.id) <= otherBefore, "refused but moved", main,
            mainBefore);
  }
  if (status != krlib::GS_OK) Verdict(false, "status", static_cast<int>(status), 0);
  if (main != -10) Verdict(false, "main thread", main, -10);
  const int otherWanted = otherBefore + (-10 - mainBefore);
  if (NiceOf(before.id) != otherWanted)
    Verdict(false, "earlier thread", NiceOf(before.id), otherWanted);
  std::atomic<int> later{99};
  std::thread([&later] { later = NiceOf(ThreadIdOfCaller()); }).join();
  if (later != -10) Verdict(false, "later thread", later, -10);
  // Already there: nothing more to do.
  Verdict(KROSA::RaiseProcessPriority() == krlib::GS_OK && NiceOf(ThreadIdOfCaller()) == -10,
          "second raise", NiceOf(ThreadIdOfCaller()), -10);
}

TEST(KrosaProcessPriorityTest, EveryThreadMovesUpAndLaterThreadsStartThere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EveryThreadMovesUpAndLaterThreadsStartThereInChild(), ::testing::ExitedWithCode(0),
              "");
}

[[noreturn]] void WithoutPrivilegeTheProcessCarriesOnUnchangedInChild() {
  // Drop what lets a process raise itself: root, and the nice limit.
  if (geteuid() == 0 && setuid(65534) != 0) Verdict(false, "setuid", errno, 0);
  const rlimit none{0, 0};
  setrlimit(RLIMIT_NICE, &none);
  const int before = NiceOf(ThreadIdOfCaller());
  const krlib::KrStatus status = KROSA::RaiseProcessPriority();
  const int after = NiceOf(ThreadIdOfCaller());
  if (status != krlib::GS_FALSE) Verdict(false, "status", static_cast<int>(status), 0);
  Verdict(after == before, "nice changed", before, after);
}

TEST(KrosaProcessPriorityTest, WithoutPrivilegeTheProcessCarriesOnUnchanged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WithoutPrivilegeTheProcessCarriesOnUnchangedInChild(), ::testing::ExitedWithCode(0),
              "");
}

[[noreturn]] void ANiceLimitIsUsedAsFarAsItGoesInChild() {
  // A limit of 23 lets a process go down to nice -3, not to -10.
  const rlimit some{23, 23};
  if (setrlimit(RLIMIT_NICE, &some) != 0) Verdict(false, "setrlimit", errno, 0);
  if (geteuid() == 0 && setuid(65534) != 0) Verdict(false, "setuid", errno, 0);
  const krlib::KrStatus status = KROSA::RaiseProcessPriority();
  const int after = NiceOf(ThreadIdOfCaller());
  if (status != krlib::GS_FALSE) Verdict(false, "status", static_cast<int>(status), 0);
  Verdict(after == -3, "nice", after, -3);
}

TEST(KrosaProcessPriorityTest, ANiceLimitIsUsedAsFarAsItGoes) {
  rlimit limit{};
  getrlimit(RLIMIT_NICE, &limit);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 23 && !MayRaiseLimits())
    GTEST_SKIP() << "the nice limit cannot be lifted here (no CAP_SYS_RESOURCE)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ANiceLimitIsUsedAsFarAsItGoesInChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
