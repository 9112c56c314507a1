// Storing a new name into a full resolver cache: the oldest entry makes
// room, which must not cost a walk over the whole cache (the default limit
// is 100,000 entries).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "net/ResolverCache.h"
#include "net/SockAddr.h"

namespace {

void BM_StoreNewNameIntoAFullCache(benchmark::State& state) {
  const int64_t size = state.range(0);
  ResolverCache::Configure(("enabled=1,size=" + std::to_string(size)).c_str());
  const std::vector<SockAddr> list = {SockAddr("192.0.2.1", "0")};
  int64_t next = 0;
  for (; next <= size; ++next) {
    ResolverCache::Store(("host" + std::to_string(next)).c_str(), "0", list);
  }
  for (auto _ : state) {
    ResolverCache::Store(("host" + std::to_string(next++)).c_str(), "0", list);
  }
  ResolverCache::Configure("enabled=0");
}
BENCHMARK(BM_StoreNewNameIntoAFullCache)->Arg(1000)->Arg(100000);

}  // namespace
