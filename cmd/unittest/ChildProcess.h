#pragma once
// A program that a test runs as a child process: its standard output goes to
// a pipe, or to a terminal of its own, which the test reads. Every wait is
// bounded; a child still running when the object goes is killed by its pid.

#include <sys/types.h>

#include <string>
#include <vector>

namespace cmdtest {

class ChildProcess {
 public:
  struct Options {
    std::string workDir;           // empty: the test's own
    std::vector<std::string> env;  // "NAME=value" added to the test's environment
    bool terminal = false;         // standard output is a terminal instead of a pipe
    // Standard output is a pipe that is full from the start and read only
    // by Wait: every write of the child blocks, as into a pipe whose reader
    // has stopped reading.
    bool unread = false;
    // Signals the child starts with ignored, as nohup leaves SIGHUP and a
    // shell without job control leaves SIGINT and SIGQUIT for a job in the
    // background. The console's other signals start at their default.
    std::vector<int> ignored;
  };

  // argv[0] is the program's path.
  ChildProcess(const std::vector<std::string>& argv, const Options& options);
  explicit ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options()) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Reads until the output holds `text`; false when it did not within `ms`.
  bool ReadUntil(const std::string& text, int ms = 10000);
  bool Signal(int signalNumber);
  // Reads the output to its end and reaps the child: its exit code (0-255),
  // or -1 when it was killed by a signal, did not start, or had to be killed
  // after `ms`.
  int Wait(int ms = 10000);
  // Reaps the child without reading its output: its exit code as Wait gives
  // it, or -1 when it was killed by a signal or had to be killed after `ms`.
  int WaitUnread(int ms);
  const std::string& Output() const { return output_; }

 private:
  // Reads what is there, waiting at most `ms`; false at the end of the output.
  bool ReadSome(int ms);

  pid_t pid_ = -1;
  int out_ = -1;  // our end of the child's standard output
  std::string output_;
};

// Runs `argv` to its end: its exit code as Wait gives it, and its output.
struct RunResult {
  int exitCode;
  std::string output;
};
RunResult Run(const std::vector<std::string>& argv,
              const ChildProcess::Options& options = ChildProcess::Options());

// The test program's own path, to run one of its tests as a child.
std::string SelfPath();

}  // namespace cmdtest
