#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "framework/unittest/PeerProcess.h"

extern char** environ;

namespace cmdtest {
namespace {

using Clock = std::chrono::steady_clock;

// Writes into the pipe until it takes no more, then leaves its writing end
// blocking again; false when that failed.
bool FillPipe(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  const char block[4096] = {};
  // Bounded, though a pipe holds 64 KiB unless it was made larger.
  bool full = false;
  for (int i = 0; i < 1024 && !full; ++i) {
    const ssize_t n = write(fd, block, sizeof block);
    full = n < 0 && errno == EAGAIN;
    if (n < 0 && !full && errno != EINTR) return false;
  }
  // Whatever room is left is smaller than a block: fill it byte by byte.
  while (full && write(fd, block, 1) == 1) {
  }
  return full && fcntl(fd, F_SETFL, flags) == 0;
}

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
  int childOut = -1;
  if (options.terminal) {
    if (openpty(&out_, &childOut, nullptr, nullptr, nullptr) != 0) return;
    fcntl(out_, F_SETFD, FD_CLOEXEC);
    fcntl(childOut, F_SETFD, FD_CLOEXEC);
  } else {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    out_ = fds[0];
    childOut = fds[1];
    if (options.unread && !FillPipe(childOut)) {
      close(childOut);
      return;
    }
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Everything the child needs is made before the fork: a process with
  // threads may only make async-signal-safe calls between fork and exec.
  const char* const workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();
  sigset_t none;
  sigemptyset(&none);
  const pid_t pid = fork();
  if (pid == 0) {
    // The program starts as a shell would start it: nothing blocked, the
    // console's signals at their default action but those asked ignored,
    // whatever this test program did with them.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signalNumber : {SIGINT, SIGHUP, SIGTERM, SIGQUIT}) signal(signalNumber, SIG_DFL);
    for (int signalNumber : options.ignored) signal(signalNumber, SIG_IGN);
    if (dup2(childOut, STDOUT_FILENO) < 0 || (workDir != nullptr && chdir(workDir) != 0))
      _exit(127);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid > 0) pid_ = pid;
  close(childOut);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool ChildProcess::ReadSome(int ms) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return true;  // nothing yet
  char buffer[4096];
  const ssize_t got = read(out_, buffer, sizeof buffer);
  if (got > 0) {
    output_.append(buffer, static_cast<size_t>(got));
    return true;
  }
  if (got < 0 && errno == EINTR) return true;
  // End of the pipe, or EIO from a terminal whose child has gone.
  close(out_);
  out_ = -1;
  return false;
}

bool ChildProcess::ReadUntil(const std::string& text, int ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (output_.find(text) == std::string::npos) {
    if (MsLeft(deadline) == 0 || !ReadSome(MsLeft(deadline))) {
      return output_.find(text) != std::string::npos;
    }
  }
  return true;
}

bool ChildProcess::Signal(int signalNumber) { return pid_ > 0 && kill(pid_, signalNumber) == 0; }

int ChildProcess::Wait(int ms) {
  if (pid_ <= 0) return -1;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (MsLeft(deadline) > 0 && ReadSome(MsLeft(deadline))) {
  }
  return WaitUnread(MsLeft(deadline));
}

int ChildProcess::WaitUnread(int ms) {
  // -1 without a child: Reap waits for none, and nothing is killed.
  const int code = peers::Reap(pid_, ms);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  return code;
}

RunResult Run(const std::vector<std::string>& argv, const ChildProcess::Options& options) {
  ChildProcess child(argv, options);
  const int code = child.Wait();
  return {code, child.Output()};
}

std::string SelfPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  self[n] = '\0';
  return self;
}

}  // namespace cmdtest
