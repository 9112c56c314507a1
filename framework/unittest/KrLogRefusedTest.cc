// What timers and the log do when the platform refuses to start a thread.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/KrLogImp.h"
#include "framework/KrTimer.h"
#include "CaptureDevice.h"
#include "RefuseThreads.h"

namespace krlib {
namespace {

using krtest::CaptureDevice;
using krtest::RefuseThreads;

// A callback that does nothing, for a timer whose start is refused.
class NoCallback : public IKrTimerCallback {
 public:
  void OnTimerExpired(KrTimer*) override {}
  void OnTimerStopped(int32_t) override {}
};

TEST(RefusedThread, TimerWhosePrivateManagerCannotStartRefusesToStart) {
  NoCallback callback;
  // The lambda keeps RefuseThreads alive only while the timer is constructed, so thread starts are
  // refused just then.
  auto* timer = [&] {
    RefuseThreads refuse;
    return new KrTimer(&callback);
  }();
  // The timer's manager thread could not start, so the timer reports kNoManager and Start fails
  // without changing that state.
  EXPECT_EQ(KrTimer::kNoManager, timer->GetState());
  EXPECT_EQ(GE_FAIL, timer->Start(10));
  EXPECT_EQ(KrTimer::kNoManager, timer->GetState());
  delete timer;  // stops and deletes the manager that never ran
}

TEST(RefusedThread, LogDropsTheMessageThatCouldNotStartItAndTriesAgain) {
  // Heap-allocated because the log is ended with Release.
  auto* log = new KrLogImp;
  KrRefPtr<CaptureDevice> device = KrRefPtr<CaptureDevice>::Adopt(new CaptureDevice);
  ASSERT_EQ(GS_OK, log->AddDevice(device.Get(), nullptr));
  {
    RefuseThreads refuse;
    // With thread starts refused, Printf returns 0: the message is dropped and delivery is left
    // unstarted.
    EXPECT_EQ(0, log->Printf("lost\n"));
  }
  KrLogImp::CreditState s = log->GetCreditState();
  EXPECT_FALSE(s.started);
  EXPECT_EQ(nullptr, log->GetDispatcher());
  EXPECT_EQ(200, s.credit) << "a message that started nothing costs nothing";
  EXPECT_EQ(GE_NOT_INITIALIZED, log->Flush());

  // Once threads may start again, the next Printf starts delivery and returns its 5 characters.
  EXPECT_EQ(5, log->Printf("kept\n"));
  EXPECT_TRUE(log->GetCreditState().started);
  ASSERT_EQ(GS_OK, log->Flush());
  EXPECT_EQ(std::vector<std::string>{"kept\n"}, device->Messages());
  log->Release();
}

TEST(RefusedThread, EntryTheDispatcherCannotRunIsReportedAsAnOverflow) {
  auto* log = new KrLogImp;
  KrRefPtr<CaptureDevice> device = KrRefPtr<CaptureDevice>::Adopt(new CaptureDevice);
  ASSERT_EQ(GS_OK, log->AddDevice(device.Get(), nullptr));
  // Started before any message: the writer thread is made by the first one.
  ASSERT_EQ(GS_OK, log->Start(KrLogImp::kDefaultThreadPriority, 2000));
  {
    RefuseThreads refuse;
    // Printf still returns its 5 characters, but the entry that the dispatcher cannot run is
    // counted as one ovrflow.
    EXPECT_EQ(5, log->Printf("lost\n"));
    EXPECT_EQ(1, log->GetCreditState().ovrflow);
  }
  ASSERT_TRUE(device->WaitForMessages(1));
  // The notice reports that one loss together with the default credit, refill 8 out of 200.
  EXPECT_EQ("messages discarded ovrflow(1) nocred(0); insufficient credit(8/200)\n",
            device->Messages()[0]);
  log->Release();
}

}  // namespace
}  // namespace krlib
