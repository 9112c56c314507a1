#ifndef CVN_NETTEST_UNITTEST_VIRTUALTIMESET_H
#define CVN_NETTEST_UNITTEST_VIRTUALTIMESET_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/KrRefCount.h"
#include "net/IWySocketSet.h"
#include "nettest/Test.h"

// A socket set on a virtual clock, so that the tests' loops can be run
// through their whole ten seconds in no time. It keeps its lists in a real
// set and takes the real readiness of the sockets from it (without ever
// blocking); a wait that finds nothing ready moves the clock to the next
// moment a peer wants to act (`pump`) or past its time-out.
//
// In scripted mode the real readiness is ignored and connects end only
// when ConnectAt says so.
class VirtualTimeSet : public IWySocketSet, public krlib::KrRefCount {
 public:
  static constexpr uint64_t kNever = ~uint64_t{0};

  VirtualTimeSet();

  uint64_t now = 0;  // the virtual clock, ms
  int waits = 0;     // WaitForEvents calls so far
  // The next waits fail at once with -1 (below 0: every one).
  int failingWaits = 0;
  // A loop still waiting after this many waits is stuck: the set then empties
  // its lists and fails no more, so that the loop can end, and says so.
  int maxWaits = 10000;
  bool stuck = false;
  bool scripted = false;
  // How long after its limit a wait that times out ends. A real one ends a
  // little late; a coarse clock can read it a millisecond early (-1).
  int timeoutLateMs = 1;
  // A wake-up that is set ends every wait at once, with nothing ready, as in
  // a real set; the clock moves on by a millisecond, so that a loop that
  // spins on it still ends, and its waits can be counted. A stuck set no
  // longer does.
  bool wakeupsEndWaits = false;
  // Called at every look at the sockets with the virtual time; does what a
  // peer does by then and answers the next time it wants to act, or kNever.
  std::function<uint64_t(uint64_t now)> pump;

  // In scripted mode: the `registration`-th connect handed to
  // SetConnectEvent (0 first) ends at `at`, succeeded or not.
  void ConnectAt(uint64_t at, int registration, bool succeeded);
  // The handle of the `registration`-th connect, or -1.
  int32_t ConnectHandle(int registration) const;

  krlib::KrRefPtr<IWySocketSet>& Clone(krlib::KrRefPtr<IWySocketSet>& out) override;
  bool SetMaxFd(int32_t handle) override { return real_->SetMaxFd(handle); }
  bool AddFd(int32_t handle, int which) override { return real_->AddFd(handle, which); }
  void ClearAllSets() override { real_->ClearAllSets(); }
  bool ClearSet(int which) override { return real_->ClearSet(which); }
  bool RemoveFd(int32_t handle, int which) override { return real_->RemoveFd(handle, which); }
  bool IsSet(int32_t handle, int which) override;
  bool SetConnectEvent(int32_t handle) override;
  bool ClearConnectEvent(int32_t handle) override { return real_->ClearConnectEvent(handle); }
  bool IsConnectEvent(int32_t handle, bool& succeeded) override;
  int32_t GetEvents(SocketSetEvent** out, int32_t timeoutMs, bool trace) override;
  int32_t WaitForEvents(int32_t timeoutMs, bool trace) override;
  bool IsSetIn(int32_t handle, int which) override { return real_->IsSetIn(handle, which); }
  bool RemoveFromAll(int32_t handle) override { return real_->RemoveFromAll(handle); }
  // Its waits never block: a wake-up has nothing to cut short, unless
  // `wakeupsEndWaits` asks for it.
  void SetWakeup(const WyWakeupPtr& wakeup) override {
    wakeup_ = wakeup;
    real_->SetWakeup(wakeup);
  }

  // Whether the handle is in any input list.
  bool Watches(int32_t handle);

 private:
  struct Connect {
    uint64_t at;
    int registration;
    bool succeeded;
  };

  IWySocketSetPtr real_;
  WyWakeupPtr wakeup_;
  std::vector<int32_t> registered_;  // handles in SetConnectEvent order
  std::vector<Connect> connects_;
  std::map<int32_t, bool> endedConnects_;  // found by the last wait
};

// A test class run on a set's virtual clock: the clock, the pause after a
// failed wait and the socket set are the set's. Exposes what the loop tests
// arrange and look at.
template <class T>
class OnVirtualClock : public T {
 public:
  explicit OnVirtualClock(const std::string& host = "gateway")
      : Test(host), T(host), set_(krlib::KrRefPtr<VirtualTimeSet>::Adopt(new VirtualTimeSet())) {
    this->socketSet_ = set_;
  }

  VirtualTimeSet& Set() { return *set_; }
  int sleeps = 0;

  std::vector<std::string>& Ports() { return this->ports_; }
  int Pending() const { return this->pending_; }
  size_t ProbeCount() const { return this->probes_.size(); }
  const PortProbe& ProbeAt(size_t i) const { return *this->probes_[i]; }

 protected:
  uint64_t ClockMs() const override { return set_->now; }
  void SleepMs(uint32_t ms) override {
    ++sleeps;
    set_->now += ms;
  }

 private:
  krlib::KrRefPtr<VirtualTimeSet> set_;
};

// A pump that does what `pump` does (when given) and, once the virtual
// clock reaches `at`, asks `test` to stop, as another thread would while the
// test waits.
std::function<uint64_t(uint64_t now)> StopAt(Test& test, uint64_t at,
                                             std::function<uint64_t(uint64_t now)> pump = nullptr);

#endif  // CVN_NETTEST_UNITTEST_VIRTUALTIMESET_H
