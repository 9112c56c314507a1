#include "framework/KrOsaConsole.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

using krlib::GE_FAIL;
using krlib::GE_INVALIDARG;
using krlib::GE_RESOURCE_ALREADY_REGISTERED;
using krlib::GS_OK;

namespace KROSA {
namespace {

std::atomic<bool> g_controlStarted{false};
// Written once before the thread starts, which orders it before every read.
ConsoleHandler g_handler = nullptr;

constexpr int kConsoleSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};

// The console signals the program takes: those whose action is not "ignore".
// A signal the program was started with ignored (nohup's SIGHUP, the SIGINT
// and SIGQUIT of a background job of a shell without job control) was meant
// to be ignored: it is neither blocked nor waited for, and so stays ignored.
// Blocked, it would be queued and collected by sigwait all the same.
sigset_t TakenSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kConsoleSignals) {
    struct sigaction action;
    if (sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signalNumber);
  }
  return set;
}

bool IsEmpty(const sigset_t& set) {
  for (int signalNumber : kConsoleSignals) {
    if (sigismember(&set, signalNumber) == 1) return false;
  }
  return true;
}

void* ConsoleControlThread(void*) {
  const sigset_t set = TakenSignals();
  // sigwait needs them blocked here too; inherited already when the program
  // followed the rules, but a missing block must not kill the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (;;) {
    int signalNumber = 0;
    if (sigwait(&set, &signalNumber) != 0) continue;
    ConsoleEvent event;
    if (ConsoleEventOfSignal(signalNumber, &event)) g_handler(event);
  }
  return nullptr;
}

}  // namespace

KrStatus BlockConsoleSignals() {
  const sigset_t set = TakenSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0 ? GS_OK : GE_FAIL;
}

KrStatus StartConsoleControl(ConsoleHandler handler) {
  if (handler == nullptr) return GE_INVALIDARG;
  if (g_controlStarted.exchange(true)) return GE_RESOURCE_ALREADY_REGISTERED;
  g_handler = handler;
  // Every console signal ignored: there is nothing to wait for.
  if (IsEmpty(TakenSignals())) return GS_OK;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    g_controlStarted.store(false);
    return GE_FAIL;
  }
  // Lives until the process ends; nobody joins it.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int made = pthread_create(&thread, &attr, &ConsoleControlThread, nullptr);
  pthread_attr_destroy(&attr);
  if (made != 0) {
    g_controlStarted.store(false);
    return GE_FAIL;
  }
  pthread_setname_np(thread, "tConsoleCtrl");
  return GS_OK;
}

bool ConsoleEventOfSignal(int signalNumber, ConsoleEvent* event) {
  ConsoleEvent found;
  switch (signalNumber) {
    case SIGINT: found = ConsoleEvent::kInterrupt; break;
    case SIGQUIT: found = ConsoleEvent::kBreak; break;
    case SIGHUP: found = ConsoleEvent::kClose; break;
    case SIGTERM: found = ConsoleEvent::kShutdown; break;
    default: return false;
  }
  if (event != nullptr) *event = found;
  return true;
}

}  // namespace KROSA
