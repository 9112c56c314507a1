#pragma once
// Runs a program with some of its standard descriptors closed and looks at
// what it holds them open on. Header only, so that the tests of any program
// can include it. Every wait is bounded.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/unittest/PeerProcess.h"

namespace krtest {

// The sets of standard descriptors a program may be started without.
inline const std::vector<std::vector<int>>& ClosedDescriptorSets() {
  static const std::vector<std::vector<int>> sets = {{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}};
  return sets;
}

inline std::string DescribeDescriptors(const std::vector<int>& fds) {
  std::string text = "closed:";
  for (int fd : fds) text += " " + std::to_string(fd);
  return text;
}

// A child started with `closed` closed; its standard output and error, where
// not closed, go to `outputPath` (when given), and the rest of its
// descriptors are this process's (those without close-on-exec). Killed and
// reaped when it goes.
class ClosedDescriptorsChild {
 public:
  struct Options {
    std::string workDir;                // empty: this process's
    std::string outputPath;             // empty: this process's output
    std::vector<std::string> extraEnv;  // "NAME=value" added to this process's environment
  };

  ClosedDescriptorsChild(const std::vector<std::string>& argv, const std::vector<int>& closed,
                         const Options& options) {
    const std::string& workDir = options.workDir;
    const std::vector<std::string>& extraEnv = options.extraEnv;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.outputPath.empty()) {
      bool outOpen = true, errOpen = true;
      for (int fd : closed) {
        outOpen = outOpen && fd != STDOUT_FILENO;
        errOpen = errOpen && fd != STDERR_FILENO;
      }
      // Opened on a descriptor of its own first, so that closing the standard
      // ones below cannot close it.
      constexpr int kOutput = 9;
      posix_spawn_file_actions_addopen(&actions, kOutput, options.outputPath.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (outOpen) posix_spawn_file_actions_adddup2(&actions, kOutput, STDOUT_FILENO);
      if (errOpen) posix_spawn_file_actions_adddup2(&actions, kOutput, STDERR_FILENO);
      posix_spawn_file_actions_addclose(&actions, kOutput);
    }
    for (int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = -1;
    if (peers::SpawnWithNoSignalBlocked(&pid, args[0], &actions, args.data(), envp.data()) == 0)
      pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ClosedDescriptorsChild() { Kill(); }
  ClosedDescriptorsChild(const ClosedDescriptorsChild&) = delete;
  ClosedDescriptorsChild& operator=(const ClosedDescriptorsChild&) = delete;

  bool Started() const { return pid_ > 0; }

  // What descriptor `fd` of the child is open on ("/dev/null", a path,
  // "pipe:[...]"); empty while it is closed and once the child is gone.
  std::string Target(int fd) const {
    if (pid_ <= 0) return std::string();
    const std::string link = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  }

  // Waits at most `ms` until every descriptor of `fds` is open on the null
  // device; what each of them was open on at the last look.
  std::vector<std::string> WaitForNullDevice(const std::vector<int>& fds, int ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      std::vector<std::string> targets;
      bool all = true;
      for (int fd : fds) {
        targets.push_back(Target(fd));
        all = all && targets.back() == "/dev/null";
      }
      if (all || std::chrono::steady_clock::now() >= deadline) return targets;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Waits at most `ms` for the child to end: its exit code, or -1 when a
  // signal ended it or it had to be killed.
  int Wait(int ms) {
    const int code = peers::Reap(pid_, ms);
    if (pid_ > 0) Kill();
    return code;
  }

 private:
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
};

}  // namespace krtest
