/*
 * Holds the machinery the network tests share: name resolution, probe creation, sending, the timed
 * wait on the socket set, and settling probes with a reported result. A run adds probes, each with
 * its own socket, registers them in the socket set and counts them in pending_. The wait loop
 * reads replies, and Settle takes a probe out of both the set and the count. TimeoutRemaining
 * closes a run by settling whatever is left. The stop switch is attached to the socket set, so a
 * stop wakes any wait.
 */
#include "nettest/Test.h"

#include "framework/KROSA.h"
#include "net/Resolver.h"
#include "net/SocketConstants.h"
#include "nettest/PortTable.h"
#include "nettest/TestEvent.h"

using krlib::KrFailed;
using krlib::KrStatus;

Test::Test(const std::string& host)
    : host_(host),
      socketType_(wynet::kSockDgram),
      protocol_(wynet::kIpProtoUdp),
      target_(0, wynet::kAfUnspec, 0, 0),
      stop_(WyWakeupPtr::Adopt(new WyWakeup())) {
  CreateSocketSelectSet(socketSet_, 2, 0);
  socketSet_->SetWakeup(stop_);
}

Test::~Test() = default;

uint64_t Test::ClockMs() const { return KROSA::TimeGetMs(); }

void Test::SleepMs(uint32_t ms) { stop_->Wait(ms); }

int Test::Resolve() {
  // Records are appended, so only those past `before` belong to this call; success is decided by
  // whether any record was added, not by the resolver's status.
  const size_t before = resolved_.size();
  KrStatus status = krlib::GS_OK;
  // An empty name is no name: it is not looked up.
  if (!host_.empty()) {
    const AddrInfo hints(0, wynet::kAfUnspec, wynet::kSockStream, wynet::kIpProtoTcp);
    // Port "0" because only the addresses are wanted; each probe sets its own port later.
    status = ::Resolve(resolved_, host_.c_str(), "0", hints);
  }
  if (resolved_.size() == before) {
    errorText_ = "Error - Could not resolve address for " + host_;
    return -1;
  }
  for (size_t i = before; i < resolved_.size(); ++i) {
    std::string text;
    addressTexts_.push_back(resolved_[i].address.ToString(text, false));
  }
  return static_cast<int>(status);
}

void Test::SetTarget(const AddrInfo& record) {
  target_ = record;
  // Resolve used stream/TCP hints, so the record's socket type and protocol are replaced with the
  // test's own; without this a UDP test would make stream sockets.
  target_.socketType = socketType_;
  target_.protocol = protocol_;
}

void Test::SendToProbe(const int& index, const void* data, uint32_t length) {
  const PortProbe& probe = *probes_[static_cast<size_t>(index)];
  WySocketRefPtr socket = probe.GetSocket();
  socket->SendTo(data, length, probe.Destination(), 0);
}

void Test::SendProbe(const int& index) { SendToProbe(index, buffer_, bufferLength_); }

int32_t Test::WaitStep() {
  const uint32_t begin = Now();
  const int32_t n = socketSet_->WaitForEvents(kWaitStepMs, false);
  if (n < 0) {
    const uint32_t spent = Now() - begin;
    // Example: a wait that fails after 200 ms sleeps the other 800 ms. The unsigned difference
    // stays correct across a clock wrap.
    if (spent < static_cast<uint32_t>(kWaitStepMs)) {
      SleepMs(static_cast<uint32_t>(kWaitStepMs) - spent);
    }
  }
  return n;
}

PortProbe* Test::AddProbe(const AddrInfo& record, const std::string& port,
                          const std::string& label) {
  probes_.push_back(std::make_unique<PortProbe>(record, port, label));
  PortProbe* probe = probes_.back().get();
  // Settled before pending_ was raised for it; Settle lowers pending_ only for probes that have a
  // socket, so the count is left as it is.
  if (!probe->HasSocket()) Settle(*probe, PS_ERROR);
  return probe;
}

void Test::Settle(PortProbe& probe, int status) {
  probe.SetAnswered(true);
  probe.SetResult(PortTable::StatusText(status));
  if (probe.HasSocket()) {
    socketSet_->RemoveFromAll(probe.Handle());
    if (pending_ > 0) --pending_;
  }
  NotifyObserver(g_pTestObserver, EV_PORT_RESULT, probe.GetPort(), probe.GetLabel(),
                 probe.GetResult());
}

bool Test::ProbeListedPorts(const std::vector<std::string>& labels) {
  if (StopRequested()) return false;
  for (size_t i = 0; i < ports_.size(); ++i) {
    // Labels pair with ports by index; a port without a label gets an empty one.
    PortProbe* probe = AddProbe(target_, ports_[i], i < labels.size() ? labels[i] : "");
    if (!probe->HasSocket()) continue;
    WySocketRefPtr socket = probe->GetSocket();
    socket->SetBlocking(false);
    socketSet_->AddFd(socket->GetHandle(), kWySetRead);
    // probes_ may still hold earlier runs' probes, so the new probe's index is the last one, not
    // i.
    SendProbe(static_cast<int>(probes_.size() - 1));
    ++pending_;
  }
  return CollectReplies();
}

Test::Arrival Test::ReceiveReply(WySocket& socket, const SockAddr& from, bool samePort,
                                 uint8_t* into, uint32_t capacity, uint32_t& length) {
  SockAddr sender;
  length = capacity;
  const KrStatus status = socket.RecvFrom(into, length, sender, wynet::kMsgDontWait);
  // CollectReplies passes samePort false, so a reply from any port of the gateway's address
  // counts.
  const bool fromPeer = sender.AddressEquals(from) && (!samePort || sender.PortEquals(from));
  // On a datagram socket "connection closed" can only be an empty datagram.
  const bool empty = status == krlib::KR_SOCKET_ERROR_BASE;
  if (KrFailed(status) && !empty) {
    length = 0;
    // An unreachable answer names no sender; it is about what we sent, since
    // the socket sends nowhere else. A stranger's oversized datagram is
    // nothing of ours.
    return sender.IsInet() && !fromPeer ? Arrival::kNothing : Arrival::kFailed;
  }
  if (!fromPeer) {
    length = 0;
    return Arrival::kNothing;  // would block (no sender), or someone else's datagram
  }
  return Arrival::kDatagram;
}

bool Test::CollectReplies() {
  startTick_ = lastTick_ = Now();
  // The time limit is looked at on every pass: a socket that keeps waking
  // the wait without a reply of ours must not keep the loop alive.
  while (pending_ > 0 && Now() - startTick_ <= kGiveUpAfterMs && !StopRequested()) {
    bool replied = false;
    if (WaitStep() > 0) {
      for (size_t i = 0; i < probes_.size(); ++i) {
        PortProbe& probe = *probes_[i];
        if (probe.IsAnswered() || !socketSet_->IsSet(probe.Handle(), kWySetRead)) continue;
        WySocketRefPtr socket = probe.GetSocket();
        uint32_t length = 0;
        const Arrival arrival = ReceiveReply(*socket, probe.Destination(), false, replyBuffer_,
                                             kBufferSize, length);
        if (arrival == Arrival::kNothing) continue;
        replied = true;
        // Only a non-empty datagram reads OK; an empty datagram or a failed receive reads CLOSED.
        Settle(probe, arrival == Arrival::kDatagram && length > 0 ? PS_OK : PS_CLOSED);
      }
    }
    if (replied) {
      lastTick_ = Now();
    } else if (!Retransmit()) {
      break;
    }
  }
  return TimeoutRemaining();
}

bool Test::Retransmit() {
  const uint32_t now = Now();
  if (now - startTick_ > kGiveUpAfterMs || StopRequested()) return false;
  if (now - lastTick_ > kResendAfterMs) {
    for (size_t i = 0; i < probes_.size(); ++i) {
      // Only the first unanswered probe is resent on each pass. lastTick_ moves forward, so the
      // next resend needs another 1000 ms without a reply.
      if (probes_[i]->IsAnswered()) continue;
      lastTick_ = now;
      SendProbe(static_cast<int>(i));
      NotifyObserver(g_pTestObserver, EV_PROGRESS, ".\n");
      break;
    }
  }
  return true;
}

bool Test::TimeoutRemaining() {
  // A stopped run did not wait its time: its silent ports are not known to
  // be silent.
  const int status = StopRequested() ? PS_CANCELLED : PS_TIMED_OUT;
  bool settled = false;
  for (const std::unique_ptr<PortProbe>& probe : probes_) {
    if (probe->IsAnswered()) continue;
    Settle(*probe, status);
    settled = true;
  }
  return settled;
}
