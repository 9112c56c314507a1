// Printf -> shared queue -> dispatcher thread -> a device that discards the
// text: what a message costs its caller, and how many messages a second the
// whole path delivers.

#include <benchmark/benchmark.h>

#include "framework/KrLog.h"
#include "framework/KrLogImp.h"

namespace krlib {
namespace {

class NullDevice : public KrRefCount, public IKrLogDevice {
 public:
  IKrActivateable* CreateEntry(KrLogMessage* message) override { return new Entry(message); }
  void Close() override {}

 private:
  class Entry : public KrRefCount, public IKrActivateable {
   public:
    explicit Entry(KrLogMessage* message) : message_(message) {}
    KrStatus Activate() override {
      benchmark::DoNotOptimize(message_->text.data());
      return GS_OK;
    }

   private:
    KrRefPtr<KrLogMessage> message_;
  };
};

// A started log whose credit and queue never drop a message of the run.
KrLogImp* MakeLog() {
  auto* log = new KrLogImp;
  KrRefPtr<NullDevice> device = KrRefPtr<NullDevice>::Adopt(new NullDevice);
  log->AddDevice(device.Get(), nullptr);
  log->SetCredit(1 << 30, 1 << 30);
  log->Start(KrLogImp::kDefaultThreadPriority, 1 << 24);
  return log;
}

// The caller's side only: format, charge and post.
void BM_PrintfCallerCost(benchmark::State& state) {
  KrLogImp* log = MakeLog();
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(log->Printf("load %lld: delay %d ms, jitter %d ms\n",
                                         static_cast<long long>(i++), 42, 3));
  }
  log->Flush();  // outside the timed loop
  state.SetItemsProcessed(state.iterations());
  const KrLogImp::CreditState s = log->GetCreditState();
  state.counters["dropped"] = s.nocred + s.ovrflow;
  log->Release();
}
BENCHMARK(BM_PrintfCallerCost);

// Batches of messages until the device has seen every one of them.
void BM_PrintfDelivered(benchmark::State& state) {
  KrLogImp* log = MakeLog();
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) {
      log->Printf("load %lld: delay %d ms, jitter %d ms\n", static_cast<long long>(i), 42, 3);
    }
    log->Flush();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  const KrLogImp::CreditState s = log->GetCreditState();
  state.counters["dropped"] = s.nocred + s.ovrflow;
  log->Release();
}
BENCHMARK(BM_PrintfDelivered)->Arg(1000)->UseRealTime();

}  // namespace
}  // namespace krlib
