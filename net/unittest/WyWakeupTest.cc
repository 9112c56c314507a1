// The stop switch that cuts waits short: its own pause, and the waits of a
// socket set that watches it, whichever thread sets it.

#include "net/WyWakeup.h"

#include <gtest/gtest.h>

#include <thread>

#include "LoopbackSockets.h"
#include "framework/KROSA.h"
#include "net/IWySocketSet.h"
#include "net/WySocket.h"

namespace {

using nettest::BindLoopback;
using nettest::Bound;
using nettest::UdpRecord;

// What a wait that a wake-up cut short may take at most: far below the
// waits below, which would otherwise run for their whole time.
constexpr uint64_t kCutShortMs = 5000;
constexpr int32_t kLongWaitMs = 30000;

WyWakeupPtr NewWakeup() { return WyWakeupPtr::Adopt(new WyWakeup()); }

// Sets `wakeup` from another thread a moment from now, when the caller is
// in its wait; the caller joins the thread.
std::thread SetSoon(const WyWakeupPtr& wakeup) {
  return std::thread([wakeup] {
    KROSA::Sleep(100);
    wakeup->Set();
  });
}

TEST(WyWakeupTest, PauseEndsByItsTimeOrByTheSwitch) {
  WyWakeupPtr wakeup = NewWakeup();
  ASSERT_NE(wakeup->Handle(), WyWakeup::kNoHandle);
  EXPECT_FALSE(wakeup->IsSet());
  EXPECT_FALSE(wakeup->Wait(20)) << "nobody set it: the pause ran its time";

  std::thread setter = SetSoon(wakeup);
  const uint64_t start = KROSA::TimeGetMs();
  EXPECT_TRUE(wakeup->Wait(kLongWaitMs));
  EXPECT_LT(KROSA::TimeGetMs() - start, kCutShortMs);
  setter.join();

  // It stays set: a later pause does not pause, and setting again is harmless.
  wakeup->Set();
  EXPECT_TRUE(wakeup->IsSet());
  const uint64_t again = KROSA::TimeGetMs();
  EXPECT_TRUE(wakeup->Wait(kLongWaitMs));
  EXPECT_LT(KROSA::TimeGetMs() - again, kCutShortMs);
}

// A set that watches the switch: a wait in progress ends when another
// thread sets it, every later wait ends at once, a socket that is ready
// meanwhile is still reported, and a clone watches the same switch.
TEST(WyWakeupTest, SocketSetWaitsEndWhenTheSwitchIsSet) {
  IWySocketSetPtr set;
  CreateSocketSelectSet(set, 2, 0);
  WyWakeupPtr wakeup = NewWakeup();
  set->SetWakeup(wakeup);
  Bound silent = BindLoopback(UdpRecord());
  const int32_t handle = silent.socket->GetHandle();
  set->AddFd(handle, kWySetRead);
  EXPECT_EQ(set->WaitForEvents(10, false), 0) << "unset, the switch changes nothing";

  std::thread setter = SetSoon(wakeup);
  const uint64_t start = KROSA::TimeGetMs();
  EXPECT_EQ(set->WaitForEvents(kLongWaitMs, false), 0);
  EXPECT_LT(KROSA::TimeGetMs() - start, kCutShortMs);
  setter.join();
  EXPECT_FALSE(set->IsSet(handle, kWySetRead)) << "the switch is not one of the set's handles";

  // Bounded, so that a wait that is not cut short fails instead of hanging.
  const uint64_t later = KROSA::TimeGetMs();
  EXPECT_EQ(set->WaitForEvents(kLongWaitMs, false), 0);
  IWySocketSetPtr copy;
  set->Clone(copy);
  EXPECT_EQ(copy->WaitForEvents(kLongWaitMs, false), 0);
  EXPECT_LT(KROSA::TimeGetMs() - later, kCutShortMs);

  WySocketRefPtr sender;
  CreateSocket(sender, UdpRecord());
  uint8_t byte = 1;
  uint32_t length = 1;
  ASSERT_EQ(sender->SendTo(&byte, length, silent.address, 0), 0u);
  // The datagram may take a moment on loopback; each wait ends at once.
  int32_t ready = 0;
  for (int i = 0; i < 100 && ready == 0; ++i) {
    ready = set->WaitForEvents(kLongWaitMs, false);
    if (ready == 0) KROSA::Sleep(10);
  }
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(set->IsSet(handle, kWySetRead));

  // Without a wake-up the set waits its time again.
  set->SetWakeup(WyWakeupPtr());
  set->RemoveFromAll(handle);
  const uint64_t unwatched = KROSA::TimeGetMs();
  EXPECT_EQ(set->WaitForEvents(50, false), 0);
  EXPECT_GE(KROSA::TimeGetMs() - unwatched + 5, 50u);
}

}  // namespace
