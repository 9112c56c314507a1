#pragma once
// cvncmd's console control: the flags that main shares with the control
// handler, and the handler that ends the program on Ctrl+C, a closed
// console, log-off and shut-down.
//
// The handler runs on the OS layer's console control thread while the main
// thread may be inside a test. Exactly one of the two ends a run: the
// handler's abort ends the process itself, and main, reaching its end while
// an abort is under way, waits for that instead of running the normal exit
// (whose static destructors would run under the handler's feet); an event
// that comes once main has begun its end leaves the end to main, and only
// hurries it once main's files are written. Events are taken one at a time,
// so a second one during the abort is never taken; hence no wait of the
// handler is unbounded, and none is for a lock that a stuck step can hold:
// the stop always ends the process.

#include <atomic>

#include "framework/KrOsaConsole.h"

class CommandRunner;

// Process-wide flags of the program, never reset. Set by main after the
// command line and read by the handler on its own thread, hence atomic.
extern std::atomic<bool> g_jsonFlag;  // JSON results are written
extern std::atomic<bool> g_csvFlag;   // the load statistics go to the CSV file
extern std::atomic<bool> StopFlag;    // main starts no further step once set

class ConsoleControl {
 public:
  static constexpr const char* kTitle = "CVN Command Console";

  // First thing in main, before the first print and before any thread
  // starts: the console's signals are then taken only by the control thread.
  static void BlockSignals();

  // The console set-up: starts the control thread with ConsoleCtrlHandler
  // and sets the console title, an escape sequence written only to a
  // terminal so that files and pipes get no escape bytes. Results are not
  // checked: the run goes on without either.
  static void Install();

  // The runner whose load test a stop ends first; main sets it once the
  // runner is made, and it must outlive the run's steps.
  static void SetRunner(CommandRunner* runner);

  // Ctrl+C, close, log-off and shut-down abort the run: during the load
  // test, its stream is asked to end and waited for a bounded time, so that
  // its last figures reach the screen and the CSV file; then the console
  // closed to everything but the abort's own text (what the main thread
  // still reports would follow it), which no spent credit drops; the abort
  // text; on a thread of its own, waited for a bounded time, the abort and
  // end records together and the CSV file closed; the stop flag set; the
  // console log flushed within a bound; and the process ended with 0
  // without running static destructors. Once main has begun its end, main
  // ends the process; once main's files are written (FilesClosed) this ends
  // it promptly with the run's exit code, since only console text is left;
  // should main's end hang before that, this ends it with 0 after a bound.
  // Ctrl+Break (and any other event) ends the process with 0 at once.
  static void ConsoleCtrlHandler(KROSA::ConsoleEvent event);

  // Main calls this once its steps are over, before its end record. When an
  // abort is under way it never returns: the abort ends the process (or,
  // should it hang, this ends it with 0 after a bound). Otherwise it claims
  // the end, so that a later abort is ignored, and returns.
  static void BeginEnd();
  // Main calls this after BeginEnd once its end record is written and the
  // CSV file closed, with the run's exit code: a stop from then on ends the
  // process with that code without waiting for the console to drain.
  static void FilesClosed(int exitCode);
};
