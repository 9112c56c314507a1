// Wall time of whole cvncmd runs, from spawning the program to reaping it:
// what a user waits for. A run should end as soon as its output is out.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "framework/unittest/PeerProcess.h"

namespace {

// Runs cvncmd with `args`, its output thrown away; false when it did not run.
bool RunCvncmd(std::vector<std::string> args) {
  args.insert(args.begin(), CVNCMD_PATH);
  return peers::Run(args, "/dev/null") >= 0;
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
