#include "framework/KrLogConsole.h"

#include <cstdarg>

#include "framework/KrLogImp.h"
#include "framework/KrOsaThread.h"

namespace krlib {

KrLogConsole::~KrLogConsole() = default;

KrLogConsole& KrLogConsole::Instance() {
  // Made once, thread-safely, on first use, and never destroyed: the log's
  // threads keep writing while static destructors run at exit.
  static KrLogConsole* const instance = [] {
    KrLogConsole* console = new KrLogConsole;
    console->log_ = new KrLogImp;
    KrLogStdoutDevice* device = nullptr;
    if (KrSucceeded(KrLogStdoutDevice::Create(&device))) {
      // The log takes its own reference; ours keeps the device for good.
      console->log_->AddDevice(device, nullptr);
    }
    return console;
  }();
  return *instance;
}

void KrLogConsole::Create() { Instance(); }

IKrLog* KrLogConsole::Get() { return Instance().log_; }

KrStatus KrLogConsole::SetCredit(int32_t maxCredit, int32_t refillPerSecond) {
  return Get()->SetCredit(maxCredit, refillPerSecond);
}

KrStatus KrLogConsole::FlushAtExit(int32_t timeoutMs) {
  KrLogImp* log = dynamic_cast<KrLogImp*>(Get());
  if (log == nullptr) return GE_ERROR;
  const KrStatus status = log->FlushFor(timeoutMs);
  // Nothing was ever printed, so nothing is waiting.
  const KrStatus result = status == GE_NOT_INITIALIZED ? GS_OK : status;
  // The output is out: the exit teardown need not wait for the log's threads.
  if (KrSucceeded(result)) KROSA::ThreadRegistrySkipExitGrace();
  return result;
}

void KrLogConsole::BeginFinalOutput(int32_t roomWaitMs) {
  KrLogImp* log = dynamic_cast<KrLogImp*>(Get());
  if (log != nullptr) log->BeginFinalOutput(roomWaitMs);
}

int32_t KrLogConsole::PrintfFinal(const char* format, ...) {
  KrLogImp* log = dynamic_cast<KrLogImp*>(Get());
  if (log == nullptr) return 0;
  va_list args;
  va_start(args, format);
  const int32_t length = log->VPrintfFinal(format, args);
  va_end(args);
  return length;
}

}  // namespace krlib
