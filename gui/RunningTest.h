#ifndef CVN_GUI_RUNNINGTEST_H
#define CVN_GUI_RUNNINGTEST_H

#include "framework/KrLock.h"

class Test;

// The test a tab's worker thread is running, and whether the run it belongs
// to was asked to stop. The GUI thread asks for the stop; the worker enters
// each test before running it and leaves it before deleting it, so that a
// stop always reaches the test in progress, or the next one the worker
// enters, and never a deleted one.
class RunningTest {
 public:
  // A new run: no stop asked yet. Only while no test is entered.
  void Reset();
  // Any thread: the run is to stop, and the test entered now is asked to.
  void Stop();
  bool StopRequested() const;

  // Worker thread: `test` is the one running now. When a stop came first,
  // the test is asked to stop at once and the answer is false.
  bool Enter(Test* test);
  // Worker thread: no test runs now.
  void Leave();

  // After the worker thread was waited for: takes the lock once, so that
  // what the worker did before it last left it (its tests' reads of the
  // observer pointer among them) is seen ordered before what the caller
  // does next. Qt's wait orders them too, but a race detector cannot see
  // inside Qt; it sees this lock.
  void Joined() const;

 private:
  mutable krlib::KrCriticalSection lock_;
  // Both guarded by lock_.
  Test* test_ = nullptr;  // owned by the worker
  bool stopRequested_ = false;
};

#endif  // CVN_GUI_RUNNINGTEST_H
