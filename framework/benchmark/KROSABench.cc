#include "framework/KROSA.h"

#include <benchmark/benchmark.h>

// Called for every load-test packet and in every wait loop.
static void BM_TimeGetMs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(KROSA::TimeGetMs());
}
BENCHMARK(BM_TimeGetMs)->ThreadRange(1, 4);

// The first pass of every console message.
static void BM_Snprintf(benchmark::State& state) {
  char buffer[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        KROSA::Snprintf(buffer, sizeof buffer, "%-10s %5d %s\n", "UDP", 5060, "OK"));
  }
}
BENCHMARK(BM_Snprintf);
