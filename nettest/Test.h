#ifndef CVN_NETTEST_TEST_H
#define CVN_NETTEST_TEST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/KrStatus.h"
#include "net/AddrInfo.h"
#include "net/IWySocketSet.h"
#include "net/SockAddr.h"
#include "net/WySocket.h"
#include "net/WyWakeup.h"
#include "nettest/PortProbe.h"

// The kinds of test; the runner picks the class by kind.
enum TestKind : int {
  TK_TCP_CONNECT = 0,
  TK_SIP_UDP = 1,
  TK_STUN = 2,
  TK_TFTP = 3,
  TK_TFTP_BLOCK_SIZE = 4,
  TK_UDP_RANGE = 5,
  TK_LOAD = 6,
};

// The base of the network tests: the gateway's name and resolved addresses,
// the target of the current run, the probes and the socket set they are
// waited on with, a send buffer and a reply buffer. Every test class derives
// from it as a virtual base.
//
// A test reports every step as a test event through g_pTestObserver; its
// findings never travel through results. It is used by one thread at a
// time and owns its probes, which own their sockets.
//
// The reply loop of the UDP probe tests waits in steps of 1000 ms, settles
// each probe by its first reply, resends the first unanswered probe after
// more than 1000 ms without a reply, and gives up more than 10000 ms after it
// began. A probe given up, like a probe answered, leaves the socket set: a
// late datagram on its socket must not wake the waits of a later run.
//
// Stopping: any thread may call RequestStop, at any time, also before Run.
// The request wakes the wait in progress at once (the test's socket set
// watches its stop switch, and so does the pause after a failed wait);
// every wait loop looks at the request on each pass and then ends; the
// probes still waiting are reported "CANCELLED" instead of "TIMED OUT", and
// a test that probes port after port starts no further probe. Run returns
// normally and the creator deletes the test as usual. A test that nobody
// asks to stop runs exactly as before.
class Test {
 public:
  static constexpr uint32_t kBufferSize = 4096;
  static constexpr int32_t kWaitStepMs = 1000;
  static constexpr uint32_t kResendAfterMs = 1000;
  static constexpr uint32_t kGiveUpAfterMs = 10000;

  // What one receive on a readable datagram socket brought.
  enum class Arrival {
    // Nothing after all (a datagram socket can be reported readable and then
    // hold nothing), or a datagram from someone else: keep waiting.
    kNothing,
    // A datagram from the expected sender, possibly empty.
    kDatagram,
    // The receive failed: an unreachable answer to our send, or the
    // expected sender's datagram did not fit.
    kFailed,
  };

  explicit Test(const std::string& host);
  Test(const Test&) = delete;
  Test& operator=(const Test&) = delete;

  // Sends the request kept in the send buffer to the probe's destination;
  // the outcome of the send is not looked at (the loop resends or gives up).
  virtual void SendProbe(const int& index);
  // Deletes the probes, which releases their sockets.
  virtual ~Test();
  // One run against the current target. The port tests answer true; what
  // they found travels as events.
  virtual bool Run() = 0;

  // Resolves the host (any family, as for a stream socket) and appends the
  // records and their address texts. -1 with the error text "Error - Could
  // not resolve address for <host>" when nothing was found; otherwise the
  // resolver's status.
  int Resolve();
  // Aims the next run at `record`, keeping the test's own socket type and
  // protocol.
  void SetTarget(const AddrInfo& record);

  // Asks the run to end early; from any thread, any time, also before Run.
  // It cannot be taken back: a test once asked stays stopped.
  void RequestStop() { stop_->Set(); }
  bool StopRequested() const { return stop_->IsSet(); }

  std::string DisplayName() const { return displayName_; }
  std::string ErrorText() const { return errorText_; }
  std::vector<std::string> AddressTexts() const { return addressTexts_; }
  std::vector<AddrInfo> AddrInfos() const { return resolved_; }
  int Kind() const { return kind_; }
  const AddrInfo& Target() const { return target_; }

  // The reply loop: waits until every pending probe has answered or the
  // time is up, then settles the rest as "TIMED OUT". Answers what
  // TimeoutRemaining answered.
  bool CollectReplies();
  // One pass without replies: false once more than 10000 ms have passed
  // since the loop began, or once a stop was asked for; otherwise resends the first unanswered probe when
  // more than 1000 ms have passed without a reply (with EV_PROGRESS).
  bool Retransmit();
  // Settles every unanswered probe as "TIMED OUT" ("CANCELLED" once a stop
  // was asked for), taking it out of the socket set; true when there was at
  // least one. Nothing is pending after.
  bool TimeoutRemaining();

  // Receives at most `capacity` bytes into `into` without waiting. Only a
  // datagram from `from`'s address (and port, when `samePort`) counts; an
  // empty datagram counts with length 0. `length` is what was received.
  static Arrival ReceiveReply(WySocket& socket, const SockAddr& from, bool samePort,
                              uint8_t* into, uint32_t capacity, uint32_t& length);

 protected:
  // The clock and the pause of the loops (which a stop cuts short); a test
  // of the loops replaces them with virtual time.
  virtual uint64_t ClockMs() const;
  virtual void SleepMs(uint32_t ms);
  // The stop switch, for waits of a test's own beyond its socket set.
  const WyWakeupPtr& StopSwitch() const { return stop_; }
  // The low 32 bits of the clock; tick differences are taken modulo 2^32.
  uint32_t Now() const { return static_cast<uint32_t>(ClockMs()); }

  // One wait of at most 1000 ms on the socket set: the number of ready
  // handles, 0 or -1. A wait that fails at once sleeps out its step, so a
  // loop over failing waits runs one pass a step instead of spinning.
  int32_t WaitStep();

  // A new probe at the end of the list, for `record`'s family and address.
  // A probe the system refused a socket is settled "ERROR" at once.
  PortProbe* AddProbe(const AddrInfo& record, const std::string& port, const std::string& label);
  // Gives the probe its result: marks it answered, takes it out of the
  // socket set and the pending count (when it was waited on) and reports it
  // with EV_PORT_RESULT.
  void Settle(PortProbe& probe, int status);

  // The UDP probe tests' run: one probe per listed port with the label of
  // the same index, each sent its request (SendProbe), then the reply loop;
  // answers what the loop answered.
  bool ProbeListedPorts(const std::vector<std::string>& labels);
  // Sends `length` bytes of `data` to the probe's destination.
  void SendToProbe(const int& index, const void* data, uint32_t length);

  std::string host_;
  int kind_ = 0;
  std::string errorText_;
  std::string displayName_;
  std::vector<std::string> addressTexts_;
  std::vector<std::string> ports_;
  int32_t socketType_;
  int32_t protocol_;
  AddrInfo target_;
  std::vector<std::unique_ptr<PortProbe>> probes_;  // in probing order, earlier runs' too
  std::vector<AddrInfo> resolved_;
  uint32_t startTick_ = 0;
  uint32_t lastTick_ = 0;  // the last reply, or the last resend
  int pending_ = 0;        // probes waited on and not yet settled
  IWySocketSetPtr socketSet_;
  uint32_t bufferLength_ = 0;
  // The request that the probes send. Replies go to replyBuffer_, so that a
  // resend is always the request, whatever arrived meanwhile.
  uint8_t buffer_[kBufferSize] = {};
  uint8_t replyBuffer_[kBufferSize] = {};

 private:
  // Made with the test, never replaced; its socket set watches it.
  const WyWakeupPtr stop_;
};

#endif  // CVN_NETTEST_TEST_H
