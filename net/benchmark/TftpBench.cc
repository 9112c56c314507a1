// Download time of an 8 MiB file from tftpd-hpa on loopback at each block
// size: our client (TftpGet) side by side with curl's TFTP client, in the
// same run against the same server. curl's time includes starting the
// process (a few milliseconds), which the file size keeps small.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "net/TftpSession.h"
#include "net/unittest/TftpdHpaFixture.h"

namespace {

constexpr size_t kFileSize = 8u << 20;
const char kName[] = "bench.bin";

// One server for the whole run; null when it cannot run here.
tftpd_hpa::TftpdHpa* Server(std::string* why) {
  static std::string missing = tftpd_hpa::MissingPeers();
  static std::unique_ptr<tftpd_hpa::TftpdHpa> server = [] {
    std::unique_ptr<tftpd_hpa::TftpdHpa> s;
    if (!missing.empty()) return s;
    s.reset(new tftpd_hpa::TftpdHpa);
    std::vector<uint8_t> file(kFileSize);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    if (!s->AddFile(kName, file) || !s->Start()) {
      missing = "in.tftpd did not start";
      s.reset();
    }
    return s;
  }();
  *why = missing;
  return server.get();
}

int CountBytes(void* context, int, int timeout, int error, int done, const unsigned char*,
               int length, int) {
  if (timeout == 0 && error == 0 && done == 0) *static_cast<size_t*>(context) += length;
  return 0;
}

void BM_TftpGet(benchmark::State& state) {
  std::string why;
  tftpd_hpa::TftpdHpa* server = Server(&why);
  if (server == nullptr) {
    state.SkipWithError(why.c_str());
    return;
  }
  const int blockSize = static_cast<int>(state.range(0));
  const std::string endpoint = server->Endpoint();
  for (auto _ : state) {
    size_t received = 0;
    const int result = TftpGet(endpoint.c_str(), kName, CountBytes, &received, blockSize, nullptr,
                               nullptr, 1000, 500, 60, 0, 1, -1);
    if (result != 0 || received != kFileSize) {
      state.SkipWithError("download failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

void BM_CurlTftp(benchmark::State& state) {
  std::string why;
  tftpd_hpa::TftpdHpa* server = Server(&why);
  if (server == nullptr) {
    state.SkipWithError(why.c_str());
    return;
  }
  const int blockSize = static_cast<int>(state.range(0));
  const std::string out = server->Track("curl-out.bin");
  for (auto _ : state) {
    if (!tftpd_hpa::CurlTftpGet(server->Endpoint(), kName, blockSize, out)) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

BENCHMARK(BM_TftpGet)
    ->Arg(1024)->Arg(2048)->Arg(4096)
    ->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_CurlTftp)
    ->Arg(1024)->Arg(2048)->Arg(4096)
    ->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
