/*
 * Every member holds lock_ for its whole body, so Stop and the worker's Enter and Leave never
 * interleave.
 */
#include "gui/RunningTest.h"

#include "nettest/Test.h"

void RunningTest::Reset() {
  krlib::KrLockGuard hold(&lock_);
  stopRequested_ = false;
}

void RunningTest::Stop() {
  krlib::KrLockGuard hold(&lock_);
  stopRequested_ = true;
  if (test_ != nullptr) test_->RequestStop();
}

bool RunningTest::StopRequested() const {
  krlib::KrLockGuard hold(&lock_);
  return stopRequested_;
}

bool RunningTest::Enter(Test* test) {
  krlib::KrLockGuard hold(&lock_);
  test_ = test;
  // A stop set before Enter reaches the new test here; one set after it reaches the test through
  // Stop.
  if (stopRequested_) test_->RequestStop();
  return !stopRequested_;
}

void RunningTest::Leave() {
  krlib::KrLockGuard hold(&lock_);
  test_ = nullptr;
}

void RunningTest::Joined() const { krlib::KrLockGuard hold(&lock_); }
