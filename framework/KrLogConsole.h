#pragma once
// Holder of the process-wide console log, whose one device writes to
// standard output. Usage anywhere:
//   krlib::KrLogConsole::Get()->Printf("%s\n", text);

#include <cstdint>

#include "framework/KrLog.h"
#include "framework/KrStatus.h"

namespace krlib {

class KrLogConsole {
 public:
  // How long the programs' end-of-run flush waits for queued text at most.
  static constexpr int32_t kExitFlushMs = 3000;

  // Makes the console log and its standard-output device on first use.
  static void Create();
  // The console log; callers neither take nor release a reference. The log
  // lives until the process ends.
  static IKrLog* Get();
  // Console credit; both programs call SetCredit(1200, 1200) at start-up.
  static KrStatus SetCredit(int32_t maxCredit, int32_t refillPerSecond);
  // Waits at most `timeoutMs` until the text queued so far has been
  // written. Call at the normal end of a program and from its Ctrl+C path
  // so that queued output is not lost; 0 when all was written (or nothing
  // was ever printed), GE_TIMED_OUT otherwise. It waits, so a Ctrl+C path
  // calls it from an ordinary thread, never from inside a signal handler.
  // After it succeeds the exit teardown no longer waits its grace for the
  // log's threads, so call it after the program's last print.
  static KrStatus FlushAtExit(int32_t timeoutMs = kExitFlushMs);
  // The end of the program's console text (KrLogImp::BeginFinalOutput):
  // the console takes nothing more but PrintfFinal's messages, which no
  // spent credit refuses, and says first when lines were lost. Call it from
  // the one thread that ends the program, before its last prints and
  // FlushAtExit.
  static void BeginFinalOutput(int32_t roomWaitMs = kExitFlushMs);
  static int32_t PrintfFinal(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // Runs at process exit and releases nothing: the log threads may still
  // be writing.
  virtual ~KrLogConsole();

 private:
  KrLogConsole() = default;
  static KrLogConsole& Instance();

  IKrLog* log_ = nullptr;  // set once by the first Create
};

}  // namespace krlib
