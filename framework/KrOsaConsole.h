#pragma once
// The console half of the OS layer: console control events delivered to an
// ordinary thread. (Whether standard output is a terminal: KROSA.h.)
//
// A console event is never handled inside an asynchronous signal handler:
// the program blocks the console's signals (BlockConsoleSignals, in main
// before the first print and before any thread starts, so that every thread
// inherits the mask, the console log's too) and one thread of the OS layer
// takes them with sigwait and calls the program's handler, which may print,
// lock and write files like any other code.
//
// A console signal whose action is "ignore" when the console's signals are
// blocked (as nohup leaves SIGHUP, and a shell without job control leaves
// SIGINT and SIGQUIT for a job it starts in the background) is left alone:
// not blocked, not waited for, so it stays ignored and never becomes an
// event.

#include <cstdint>

#include "framework/KrStatus.h"

namespace KROSA {

using krlib::KrStatus;

// What the console asked of the program. The values are the classic console
// control types, which programs switch on; the signal each comes from here
// is named beside it.
enum class ConsoleEvent : int32_t {
  kInterrupt = 0,  // Ctrl+C: SIGINT
  kBreak = 1,      // Ctrl+Break: SIGQUIT (Ctrl+\ at a terminal)
  kClose = 2,      // the console went away: SIGHUP
  kLogoff = 5,     // user log-off: no signal of its own here (SIGHUP reports it as kClose)
  kShutdown = 6,   // system shut-down: SIGTERM
};

// Called on the console control thread, one event at a time: an event that
// comes while the handler runs waits for it to return, so a handler that
// ends the process never sees a second one.
using ConsoleHandler = void (*)(ConsoleEvent event);

// Blocks the console's signals (SIGINT, SIGHUP, SIGTERM, SIGQUIT) that are
// not ignored in the calling thread and so in every thread it starts
// afterwards. A thread that
// was already running keeps its mask, and a console signal it receives ends
// the process the platform's way: call this before any thread starts.
// 0, or GE_FAIL when the platform refused.
KrStatus BlockConsoleSignals();

// Starts the console control thread, which waits for the console's signals
// that are not ignored and hands each to `handler` as its event; with all
// four ignored no thread is needed and none starts. The signals must be
// blocked already (BlockConsoleSignals). Once per process: GE_RESOURCE_ALREADY_REGISTERED
// on a later call, GE_INVALIDARG for a null handler, GE_FAIL when the thread
// cannot start.
KrStatus StartConsoleControl(ConsoleHandler handler);

// The event a console signal stands for; false (and `event` untouched) for
// any other signal number.
bool ConsoleEventOfSignal(int signalNumber, ConsoleEvent* event);

}  // namespace KROSA
