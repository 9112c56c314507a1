#include "nettest/UdpRangeTest.h"

#include <cstring>

#include "net/SocketConstants.h"
#include "nettest/PortTable.h"
#include "nettest/TestEvent.h"

using krlib::GE_FAIL;
using krlib::GE_TIMED_OUT;
using krlib::GS_CANCEL;
using krlib::GS_OK;
using krlib::KrStatus;

namespace {

// The empty hints record: no family, no address.
AddrInfo NoRecord() { return AddrInfo(0, wynet::kAfUnspec, 0, 0); }

const char kSsMediaAddress[] = "SS Media Address";
const char kIsMediaAddress[] = "IS Media Address";
const char kAudioStart[] = "Audio RTP (start)";
const char kAudioEnd[] = "Audio RTP (end)";
const char kVideoStart[] = "Video RTP (start)";
const char kVideoEnd[] = "Video RTP (end)";
const char kRecordingStart[] = "Call Recording RTP (start)";
const char kRecordingEnd[] = "Call Recording RTP (end)";

}  // namespace

UdpRangeTest::UdpRangeTest(const std::string& host)
    : Test(host),
      contactPort_(PortTable::UdpRangeBasePort()),
      ssMediaRecord_(NoRecord()),
      isMediaRecord_(NoRecord()) {
  CreateLocalInterfaces(localInterfaces_);
  kind_ = TK_UDP_RANGE;
  socketType_ = wynet::kSockDgram;
  protocol_ = wynet::kIpProtoUdp;
  displayName_ = "UDP Range Test";
}

void UdpRangeTest::Forget() {
  legacyEndPort_ = audioStartPort_ = audioEndPort_ = 0;
  videoStartPort_ = videoEndPort_ = recordingStartPort_ = recordingEndPort_ = 0;
  signature_.clear();
  ssMediaText_.clear();
  isMediaText_.clear();
  publicText_.clear();
  ssMediaRecord_ = NoRecord();
  isMediaRecord_ = NoRecord();
  refusals_.clear();
}

bool UdpRangeTest::Run() {
  Forget();
  const KrStatus contact = ProbeContactPort();
  // Under the contact row and before the range ports, which then go to the
  // gateway's own address.
  for (const Refusal& r : refusals_) {
    NotifyObserver(g_pTestObserver, EV_PORT_RESULT, r.text, r.description, r.status);
  }
  // A run stopped during the contact probe has nothing to go on with.
  if (krlib::KrFailed(contact) || StopRequested()) {
    std::string learned = ssMediaText_;
    if (!isMediaText_.empty()) learned += (learned.empty() ? "" : ",") + isMediaText_;
    NotifyObserver(g_pTestObserver, EV_UDP_RANGE_DONE, learned);
    return true;
  }
  if (audioStartPort_ == 0) {
    // No range block: the contact port stands for the start of the audio range.
    NotifyObserver(g_pTestObserver, EV_PORT_RESULT, std::to_string(contactPort_),
                   kAudioStart, PortTable::StatusText(PS_OK));
    ProbePort(legacyEndPort_, nullptr);
  }
  ProbePort(audioStartPort_, kAudioStart);
  ProbePort(audioEndPort_, kAudioEnd);
  ProbePort(videoStartPort_, kVideoStart);
  ProbePort(videoEndPort_, kVideoEnd);
  ProbePort(recordingStartPort_, kRecordingStart);
  ProbePort(recordingEndPort_, kRecordingEnd);
  NotifyObserver(g_pTestObserver, EV_UDP_RANGE_DONE);
  return true;
}

std::vector<std::string> UdpRangeTest::AddedDescriptions() {
  return {kAudioStart,     kAudioEnd,     kVideoStart,     kVideoEnd,
          kRecordingStart, kRecordingEnd, kSsMediaAddress, kIsMediaAddress};
}

std::string UdpRangeTest::LabelOf(int port) const {
  // The legacy range end is the end of the audio range too.
  const struct {
    int port;
    const char* label;
  } known[] = {
      {legacyEndPort_, kAudioEnd},
      {audioStartPort_, kAudioStart},
      {audioEndPort_, kAudioEnd},
      {videoStartPort_, kVideoStart},
      {videoEndPort_, kVideoEnd},
      {recordingStartPort_, kRecordingStart},
      {recordingEndPort_, kRecordingEnd},
  };
  for (const auto& k : known) {
    if (k.port == port) return k.label;
  }
  return "??";
}

std::string UdpRangeTest::MediaAddressProblem(const std::string& text, const SockAddr& target,
                                              const LocalAddressSet& local, SockAddr& address) {
  // Numeric only: a name would be looked up at a server the gateway chose.
  const SockAddr parsed(text.c_str(), "0");
  if (!parsed.IsInet()) return "not an IP address";
  if (parsed.IsMulticast()) return "multicast";
  // A send to a subnet's broadcast address is refused by the system, so
  // every probe would end "TIMED OUT" and tell nothing about the range.
  if (parsed.IsBroadcast() || local.IsSubnetBroadcast(parsed)) return "broadcast";
  if (parsed.IsUnspecified()) return "unspecified";
  // A gateway elsewhere has no business aiming us at this machine's own
  // services; one on loopback (a test bed) may well name another loopback
  // address, and one on this machine any address of this machine.
  if (parsed.IsLoopback() && !target.IsLoopback()) return "loopback";
  if (local.IsOwnAddress(parsed) && !target.IsLoopback() && !local.IsOwnAddress(target)) {
    return "this machine's own address";
  }
  address = parsed;
  return std::string();
}

AddrInfo UdpRangeTest::MediaRecord(const std::string& text, const char* description,
                                   const LocalAddressSet& local) {
  SockAddr address;
  const std::string problem = MediaAddressProblem(text, target_.address, local, address);
  if (!problem.empty()) {
    refusals_.push_back(Refusal{text, description, "REFUSED: " + problem});
    return NoRecord();
  }
  AddrInfo record = target_;
  record.address = address;
  record.addressLength = record.address.Length();
  // The socket must be of the family of the address it sends to, which need
  // not be the target's.
  record.family = record.address.Family();
  return record;
}

void UdpRangeTest::Learn(const ContactPortReply& reply) {
  if (reply.hasText) {
    signature_ = reply.signature;
    ssMediaText_ = reply.ssMediaAddress;
    publicText_ = reply.publicAddress;
    isMediaText_ = reply.isMediaAddress;
    // Listed now: the machine's addresses may have changed since the last run.
    LocalAddressSet local;
    if (!ssMediaText_.empty() || !isMediaText_.empty()) local = localInterfaces_->Addresses();
    if (!ssMediaText_.empty()) ssMediaRecord_ = MediaRecord(ssMediaText_, kSsMediaAddress, local);
    if (!isMediaText_.empty()) isMediaRecord_ = MediaRecord(isMediaText_, kIsMediaAddress, local);
  }
  audioStartPort_ = reply.audioStart;
  audioEndPort_ = reply.audioEnd;
  videoStartPort_ = reply.videoStart;
  videoEndPort_ = reply.videoEnd;
  recordingStartPort_ = reply.recordingStart;
  recordingEndPort_ = reply.recordingEnd;
  legacyEndPort_ = reply.legacyEnd;
}

const uint8_t UdpRangeTest::ContactPortProbe[kProbeLength] = {};

KrStatus UdpRangeTest::ProbeContactPort() {
  return Probe(contactPort_,
               PortTable::Instance()->UdpDescription(std::to_string(contactPort_)), true);
}

KrStatus UdpRangeTest::ProbePort(int port, const char* label) {
  if (port == 0) return GS_CANCEL;
  return Probe(port, label != nullptr ? label : LabelOf(port), false);
}

KrStatus UdpRangeTest::Probe(int port, const std::string& label, bool contact) {
  if (StopRequested()) return GS_CANCEL;
  const std::string portText = std::to_string(port);
  const AddrInfo& record = ssMediaRecord_.address.IsInet() ? ssMediaRecord_ : target_;
  PortProbe* probe = AddProbe(record, portText, label);
  // Without its socket the contact probe learns nothing to go on with.
  if (!probe->HasSocket()) return contact ? GE_FAIL : GS_OK;

  WySocketRefPtr socket = probe->GetSocket();
  socket->SetBlocking(false);
  bufferLength_ = kProbeLength;
  std::memcpy(buffer_, ContactPortProbe, kProbeLength);
  socketSet_->AddFd(socket->GetHandle(), kWySetRead);
  SendProbe(static_cast<int>(probes_.size() - 1));
  ++pending_;

  KrStatus result = GS_OK;
  startTick_ = lastTick_ = Now();
  for (int wait = 0; pending_ > 0 && Now() - startTick_ <= kGiveUpAfterMs && !StopRequested();
       ++wait) {
    bool replied = false;
    if (WaitStep() > 0 && !probe->IsAnswered() &&
        socketSet_->IsSet(socket->GetHandle(), kWySetRead)) {
      // The contact reply must come from the contact port itself; a range
      // port may answer from another port of its address. Room for exactly
      // 200 bytes: a longer contact reply fails the receive.
      uint32_t length = 0;
      const Arrival arrival = ReceiveReply(*socket, probe->Destination(), contact, replyBuffer_,
                                           kProbeLength, length);
      if (arrival != Arrival::kNothing) {
        replied = true;
        int status = PS_OK;
        ContactPortReply reply;
        if (!contact) {
          if (arrival == Arrival::kFailed || length == 0) status = PS_CLOSED;
        } else if (arrival == Arrival::kDatagram &&
                   ContactPortReply::Decode(replyBuffer_, length, reply)) {
          Learn(reply);
        } else {
          status = PS_CLOSED;
          result = GE_FAIL;
        }
        // A wake that brought nothing (a stranger, a dropped ICMP answer)
        // ends its pass early; a reply read within the first step's time
        // still came in the first wait.
        if (contact && (wait == 0 || Now() - startTick_ < static_cast<uint32_t>(kWaitStepMs))) {
          NotifyObserver(g_pTestObserver, EV_MEDIA_ADDRESSES, publicText_, ssMediaText_,
                         isMediaText_);
          NotifyObserver(g_pTestObserver, EV_PORT_HEADER);
        }
        Settle(*probe, status);
      }
    }
    if (replied) {
      lastTick_ = Now();
    } else if (!Retransmit()) {
      break;
    }
  }
  if (TimeoutRemaining()) result = StopRequested() ? GS_CANCEL : GE_TIMED_OUT;
  return result;
}
