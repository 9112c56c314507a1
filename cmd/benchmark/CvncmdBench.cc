// Wall time of whole cvncmd runs, from spawning the program to reaping it:
// what a user waits for. A run should end as soon as its output is out.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs cvncmd with `args`, its output thrown away; false when it did not run.
bool RunCvncmd(std::vector<std::string> args) {
  args.insert(args.begin(), CVNCMD_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status);
}

void BM_Help(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunCvncmd({"--help"})) state.SkipWithError("cvncmd did not run");
  }
}
BENCHMARK(BM_Help)->Unit(benchmark::kMillisecond)->UseRealTime();

// A refused command line: the usage text and nothing else.
void BM_Usage(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunCvncmd({})) state.SkipWithError("cvncmd did not run");
  }
}
BENCHMARK(BM_Usage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The DNS step alone: "localhost" resolves from the hosts file, so this
// measures the program and its resolver, not a name server.
void BM_Dns(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunCvncmd({"--ip", "localhost", "--dns"})) state.SkipWithError("cvncmd did not run");
  }
}
BENCHMARK(BM_Dns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
