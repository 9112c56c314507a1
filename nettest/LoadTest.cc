#include "nettest/LoadTest.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include "framework/KrLock.h"
#include "framework/KrLogConsole.h"
#include "framework/KrOsaThread.h"
#include "net/SocketConstants.h"
#include "net/WySocket.h"
#include "nettest/ContactPortReply.h"
#include "nettest/PortTable.h"
#include "nettest/TestEvent.h"

namespace {

// Expedited forwarding; the socket layer cannot set it, so the packets keep
// the default marking.
constexpr int kDscpExpedited = 46;
constexpr uint32_t kMarkerWord = 1;
// Bytes 12 to 199 of a packet carry what the last valid echo held there.
constexpr uint32_t kEchoTailOffset = 12;

uint32_t Word(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void PutWord(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

}  // namespace

bool LoadTestEcho::Decode(const uint8_t* data, uint32_t length, LoadTestEcho& out) {
  if (length != kSize) return false;
  out.seq = Word(data);
  out.echoedTick = Word(data + 4);
  out.gatewayCount = static_cast<int32_t>(Word(data + 8));
  out.fourthWord = Word(data + 12);
  const char* text = reinterpret_cast<const char*>(data + kTextOffset);
  out.hasText = text[0] != '\0';
  out.text.assign(text, strnlen(text, kTextRoom));
  return true;
}

void EncodeLoadTestPacket(uint8_t* packet, uint32_t seq, uint32_t sendTick) {
  PutWord(packet, seq);
  PutWord(packet + 4, sendTick);
  PutWord(packet + 8, kMarkerWord);
}

std::string PublicAddressOf(const std::string& echoText) {
  const std::map<std::string, std::string> values = ContactPortReply::ParseItems(echoText);
  const auto it = values.find("cvnip");
  return it == values.end() ? std::string() : it->second;
}

LoadTest::LoadTest(const std::string& host, const bool& ipv6, const bool& g729, int seconds)
    : Test(host),
      ipv6_(ipv6),
      g729_(g729),
      port_(PortTable::UdpRangeBasePort()),
      packetSize_(g729 ? kG729PacketSize : kG711PacketSize),
      duration_(seconds == 0 ? kDaySeconds : seconds) {
  displayName_ = "Load Test";
  kind_ = TK_LOAD;
  socketType_ = wynet::kSockDgram;
  protocol_ = wynet::kIpProtoUdp;
}

int64_t LoadTest::CalendarSeconds() const { return static_cast<int64_t>(std::time(nullptr)); }

uint64_t LoadTest::ClockUs() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void LoadTest::SleepUs(uint32_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

void LoadTest::Notify(int code, const std::string& a, const std::string& b) {
  NotifyObserver(g_pLoadTestObserver, code, a, b);
}

bool LoadTest::Run() {
  const int32_t family = ipv6_ ? wynet::kAfInet6 : wynet::kAfInet;
  for (const AddrInfo& record : resolved_) {
    if (record.family == family) {
      target_ = record;
      break;
    }
  }
  // A target of the other family (set by the caller) is no address of the
  // family asked for either.
  if (target_.addressLength == 0 || target_.address.Family() != family) {
    errorText_ = std::string("Error - Could not resolve an ") + (ipv6_ ? "ipv6" : "ipv4") +
                 " address for " + host_;
    displayName_ = "Load Test";
    Notify(EV_ERROR, errorText_, displayName_);
    return false;
  }
  // The observer of the begin event resets the statistics: they exist by then.
  if (statistics_ == nullptr) {
    LoadStatistics::Create(1);
    statistics_ = LoadStatistics::Instance();
  }
  std::string address;
  host_ += "/" + target_.address.ToString(address, false);
  Notify(EV_LOAD_BEGIN, host_, errorText_);
  SetTarget(target_);
  return RunStream();
}

bool LoadTest::RunStream() {
  LoadStatistics& stats = *statistics_;
  const uint32_t start = Now();

  WySocketRefPtr socket;
  CreateSocket(socket, target_);
  if (!socket->IsValid()) {
    errorText_ = "Error - Could not create low UDP socket for " + host_;
    Notify(EV_ERROR, errorText_, displayName_);
    return false;
  }
  socket->SetBlocking(false);
  socket->SetDscp(kDscpExpedited);
  SockAddr destination = target_.address;
  destination.SetPort(static_cast<uint16_t>(port_));

  std::memset(buffer_, 0, kPacketBytes);
  bufferLength_ = kPacketBytes;
  const int32_t handle = socket->GetHandle();
  socketSet_->AddFd(handle, kWySetRead);

  KROSA::RaiseProcessPriority();

  const int64_t endTime = CalendarSeconds() + duration_;
  // The first summary comes in the first pass.
  uint32_t lastSummary = start - kSummaryMs;
  uint32_t seq = 0;
  // The schedule runs in microseconds: the socket set waits in whole
  // milliseconds, and what is left of the last one is slept, so that a
  // packet leaves when it is due, not up to a millisecond later.
  constexpr uint64_t kIntervalUs = uint64_t{kIntervalMs} * 1000;
  uint64_t dueUs = ClockUs() + kIntervalUs;

  // Bad datagrams are told once per summary, with how many more came: what
  // is printed grows with the time the test runs, not with what the peer
  // sends.
  int64_t badSinceSummary = 0;
  bool streamed = false;

  while (!StopRequested() && CalendarSeconds() < endTime) {
    streamed = true;
    uint32_t now = Now();
    // Every packet due is sent, late ones at once, each with its own
    // number and tick, so that the count stays one per 20 ms.
    while (ClockUs() >= dueUs) {
      dueUs += kIntervalUs;
      const uint32_t tick = Now();
      EncodeLoadTestPacket(buffer_, seq, tick);
      {
        krlib::KrLockGuard hold(&stats.GetLock());
        stats.AddSentRecord(LoadSentRecord{static_cast<int>(seq), static_cast<int>(tick)});
        stats.RecordSend(static_cast<int>(seq), static_cast<int>(tick));
      }
      ++seq;
      uint32_t length = kPacketBytes;
      socket->SendTo(buffer_, length, destination, 0);  // a lost send is a lost packet
    }
    stats.SetSentCount(static_cast<int>(seq));

    // Wait no longer than until the next packet is due, so that an echo
    // arriving meanwhile never delays it.
    const int64_t untilDueUs = static_cast<int64_t>(dueUs - ClockUs());
    const int32_t waitMs = static_cast<int32_t>(untilDueUs > 0 ? untilDueUs / 1000 : 0);
    const int32_t ready = socketSet_->WaitForEvents(waitMs, false);
    if (ready <= 0) {
      // Nothing arrived (or the wait failed at once): the rest of the way.
      const int64_t restUs = static_cast<int64_t>(dueUs - ClockUs());
      if (restUs > 0) SleepUs(static_cast<uint32_t>(restUs));
    }

    if (ready > 0 && socketSet_->IsSet(handle, kWySetRead)) {
      TakeDatagram(*socket, destination, badSinceSummary, now);
    }

    if (now - lastSummary >= kSummaryMs) {
      ReportBadDatagrams(badSinceSummary);
      Summarize(false);
      lastSummary = now;
      Notify(EV_LOAD_UPDATE, host_);
    }
  }
  // The echoes of the last packets are still on their way: they are taken
  // for as long as the round trips seen say they take (a second at most),
  // and then the whole run is summarised once more, whatever ended it.
  if (streamed) {
    TakeLastEchoes(*socket, handle, destination, badSinceSummary);
    ReportBadDatagrams(badSinceSummary);
    Summarize(true);
    Notify(EV_LOAD_UPDATE, host_);
  }
  socketSet_->RemoveFromAll(handle);
  return true;
}

void LoadTest::TakeDatagram(WySocket& socket, const SockAddr& from, int64_t& badSinceSummary,
                            uint32_t& now) {
  uint32_t length = 0;
  const Arrival arrival = ReceiveReply(socket, from, true, replyBuffer_, kBufferSize, length);
  LoadTestEcho echo;
  if (arrival == Arrival::kDatagram && LoadTestEcho::Decode(replyBuffer_, length, echo)) {
    now = Now();
    RecordEcho(echo, now);
    std::memcpy(buffer_ + kEchoTailOffset, replyBuffer_ + kEchoTailOffset,
                kPacketBytes - kEchoTailOffset);
  } else if (arrival != Arrival::kNothing) {
    errorText_ = "Error - failed(" + std::to_string(socket.LastStatus()) +
                 ") on socket receive from(" + host_ + ") Expected(" +
                 std::to_string(kPacketBytes) + ") Got(" + std::to_string(length) + ")";
    if (badSinceSummary++ == 0) Print(errorText_);
  }
}

void LoadTest::TakeLastEchoes(WySocket& socket, int32_t handle, const SockAddr& from,
                              int64_t& badSinceSummary) {
  LoadStatistics& stats = *statistics_;
  // A stop has done its part by now: its switch would end every wait at
  // once, and the grace would spin instead of waiting for the echoes.
  socketSet_->SetWakeup(WyWakeupPtr());
  // Each pass waits a little at most, so the bound holds however the
  // datagrams come; the statistics bound the whole grace to a second.
  for (;;) {
    const int grace = stats.EndGraceMs(static_cast<int>(Now()));
    if (grace <= 0) break;
    const int32_t step = std::min<int32_t>(grace, kIntervalMs);
    const int32_t ready = socketSet_->WaitForEvents(step, false);
    if (ready < 0) {
      SleepUs(static_cast<uint32_t>(step) * 1000u);
      continue;
    }
    if (ready > 0 && socketSet_->IsSet(handle, kWySetRead)) {
      uint32_t now = 0;
      TakeDatagram(socket, from, badSinceSummary, now);
    }
  }
  socketSet_->SetWakeup(StopSwitch());
}

void LoadTest::Print(const std::string& line) {
  krlib::KrLogConsole::Get()->Printf("%s\n", line.c_str());
}

void LoadTest::ReportBadDatagrams(int64_t& count) {
  if (count > 1) {
    Print("Error - " + std::to_string(count - 1) +
          " more failed or wrong-sized receives from(" + host_ + ") since the last summary");
  }
  count = 0;
}

void LoadTest::RecordEcho(const LoadTestEcho& echo, uint32_t receiveTick) {
  LoadStatistics& stats = *statistics_;
  krlib::KrLockGuard hold(&stats.GetLock());
  stats.AddEchoRecord(LoadEchoRecord{static_cast<int>(echo.seq), static_cast<int>(echo.echoedTick),
                                     echo.gatewayCount, static_cast<int>(echo.fourthWord),
                                     static_cast<int>(receiveTick)});
  // The matching finds the packet the echo answers, also after a gateway
  // restart, and counts duplicates and restarts; the stream's own numbering
  // goes on regardless, so that no two packets ever share a number.
  stats.MatchReply();
  // Anyone who can reach our port from the gateway's address could name
  // any address: only an echo of a packet we sent tells ours.
  if (echo.hasText && stats.LastEchoAnswered()) stats.SetPublicAddress(PublicAddressOf(echo.text));
}

void LoadTest::Summarize(bool runEnded) {
  LoadStatistics& stats = *statistics_;
  krlib::KrLockGuard hold(&stats.GetLock());
  stats.SetNow(static_cast<int>(Now()));
  if (runEnded) stats.SetRunEnded();
  // Losses first: what this summary judges belongs to the minute it closes.
  stats.ComputeLoss();
  stats.Summarize(static_cast<int>(kSummaryMs));
  stats.ComputeWindows();
}
