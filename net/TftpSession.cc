#include "net/TftpSession.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "framework/KROSA.h"
#include "framework/KrLogConsole.h"
#include "framework/KrString.h"
#include "net/Resolver.h"
#include "net/SocketConstants.h"
#include "net/TftpClientProtocol.h"
#include "net/TftpSink.h"

using krlib::KrFailed;
using krlib::KrStatus;

namespace {

// What the hook may use of an incoming packet during the first reply.
constexpr int kFirstReplyHookCapacity = 516;

std::atomic<int64_t> g_transferLimit{kTftpMaxTransferBytes};

constexpr int kErrInvalidBlksize = 4;
constexpr int kErrFileExists = 6;
constexpr int kErrAborted = -4;

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  krlib::KrLogConsole::Get()->VPrintf(format, args);
  va_end(args);
}

}  // namespace

int64_t TftpSetTransferLimitForTest(int64_t bytes) {
  return g_transferLimit.exchange(std::clamp<int64_t>(bytes, 0, kTftpMaxTransferBytes));
}

TftpSession::TftpSession(const char* hostList, const char* fileName, TftpCallback callback,
                         void* callbackContext, int blockSize, TftpPacketHook hook,
                         void* hookContext, int firstTimeoutMs, int timeoutStepMs,
                         int totalTimeoutS, int firstReplyTimeoutS, int windowSize, int verbosity,
                         const WyWakeupPtr& stop)
    : verbosity_(verbosity),
      hostList_(hostList != nullptr ? hostList : ""),
      fileName_(fileName != nullptr ? fileName : ""),
      callback_(callback),
      hook_(hook),
      callbackContext_(callbackContext),
      hookContext_(hookContext),
      firstTimeoutMs_(firstTimeoutMs),
      timeoutStepMs_(timeoutStepMs),
      totalTimeoutS_(totalTimeoutS),
      firstReplyTimeoutS_(firstReplyTimeoutS > 0 ? firstReplyTimeoutS : totalTimeoutS),
      stop_(stop),
      blockSize_(blockSize < kTftpDefaultBlockSize ? kTftpDefaultBlockSize : blockSize),
      windowSize_(windowSize),
      transferLimit_(g_transferLimit.load()) {}

TftpSession::~TftpSession() {
  if (socket_ && set_ && socket_->IsValid()) set_->RemoveFromAll(socket_->GetHandle());
}

bool TftpSession::Init() {
  rx_.reset(new uint8_t[kReceiveBufferSize]);
  CreateSocketSelectSet(set_, 2, 1);
  if (set_) set_->SetWakeup(stop_);
  return static_cast<bool>(set_);
}

int TftpSession::CallBack(int64_t block, int timeout, int error, int done,
                          const unsigned char* data, int length) {
  static_assert(kTftpMaxTransferBytes / kTftpDefaultBlockSize < INT_MAX, "block count fits");
  if (callback_ == nullptr) return 0;
  return callback_(callbackContext_, static_cast<int>(block), timeout, error, done, data, length,
                   verbosity_);
}

std::string TftpSession::CandidateText() const {
  std::string text;
  if (!candidates_.empty()) candidates_.front().address.ToString(text, true);
  return text;
}

void TftpSession::FixPeer() {
  peer_ = sender_;
  // From now on the transfer talks to the peer alone; an unreachable answer
  // about the request port no longer concerns it.
  socket_->ForgetDestinations();
}

void TftpSession::DropCandidate() {
  if (!candidates_.empty()) candidates_.erase(candidates_.begin());
}

bool TftpSession::ResolveCandidates() {
  const AddrInfo hints(0, wynet::kAfUnspec, wynet::kSockDgram, wynet::kIpProtoUdp);
  for (const std::string& entry : krlib::SplitString(hostList_, ',')) {
    ResolveHostPort(candidates_, entry.c_str(), hints);
  }
  if (verbosity_ > 0) {
    for (const AddrInfo& candidate : candidates_) {
      std::string text;
      Print("resolved list entry=%s\n", candidate.address.ToString(text, true).c_str());
    }
  }
  if (candidates_.empty()) {
    Print("unable to resolve any of (%s)\n", hostList_.c_str());
    return false;
  }
  return true;
}

bool TftpSession::SenderAccepted(const SockAddr& sender) const {
  // Before the first reply only the address is known: a server answers from
  // a port of its own choosing, which then identifies the transfer.
  if (peer_.IsInet()) return sender == peer_;
  return !candidates_.empty() && sender.AddressEquals(candidates_.front().address);
}

TftpSession::Arrival TftpSession::WaitForPacket(int timeoutMs, int hookCapacity, int* length) {
  const int32_t fd = socket_->GetHandle();
  const uint64_t deadline = KROSA::TimeGetMs() + static_cast<uint64_t>(timeoutMs);
  int32_t remaining = timeoutMs;
  for (;;) {
    if (Stopped()) return Arrival::kStopped;
    const int32_t n = set_->WaitForEvents(remaining, false);
    // Whatever came with the wake-up is no longer wanted.
    if (Stopped()) return Arrival::kStopped;
    if (n < 0) return Arrival::kWaitFailed;
    if (n == 0) return Arrival::kTimedOut;
    if (!set_->IsSet(fd, kWySetRead)) return Arrival::kIgnored;

    // A datagram socket can be reported readable and then have nothing to
    // read; never block here.
    uint32_t received = kReceiveBufferSize;
    SockAddr sender;
    const KrStatus status = socket_->RecvFrom(rx_.get(), received, sender, wynet::kMsgDontWait);
    // On a datagram socket "closed" can only be an empty datagram.
    const bool emptyDatagram = status == krlib::KR_SOCKET_ERROR_BASE;
    bool arrived = true;
    if (KrFailed(status) && !emptyDatagram) {
      if (!sender.IsInet() || SenderAccepted(sender)) return Arrival::kRecvFailed;
      arrived = false;  // a stranger's oversized datagram
    } else if (received == 0 && !emptyDatagram) {
      arrived = false;  // would block: nothing was there after all
    } else if (!SenderAccepted(sender)) {
      arrived = false;  // not part of this transfer; it changes nothing
    }
    if (arrived) {
      sender_ = sender;
      if (received < static_cast<uint32_t>(kTftpMinPacket)) return Arrival::kRunt;
      int len = static_cast<int>(received);
      if (hook_ != nullptr && hookContext_ != nullptr) {
        if (!hook_(hookContext_, rx_.get(), 0, &len, hookCapacity, verbosity_)) {
          return Arrival::kIgnored;
        }
        if (len < kTftpMinPacket || len > kReceiveBufferSize) return Arrival::kIgnored;
      }
      *length = len;
      return Arrival::kPacket;
    }
    const uint64_t now = KROSA::TimeGetMs();
    if (now >= deadline) return Arrival::kTimedOut;
    remaining = static_cast<int32_t>(deadline - now);
  }
}

KrStatus TftpSession::SendPacket(uint8_t* packet, int length, int capacity) {
  if (hook_ != nullptr && hookContext_ != nullptr) {
    int len = length;
    // A dropped packet counts as sent.
    if (!hook_(hookContext_, packet, 1, &len, capacity, verbosity_)) return 0;
    if (len < 0 || len > capacity) return 0;
    length = len;
  }
  const SockAddr& to = peer_.IsInet() ? peer_ : candidates_.front().address;
  uint32_t n = static_cast<uint32_t>(length);
  return socket_->SendTo(packet, n, to, 0);
}

int TftpSession::SendAck(uint16_t block) {
  lastAckedBlock_ = block;
  uint8_t packet[kTftpAckCapacity];
  const int length = TftpBuildAck(packet, block);
  return KrFailed(SendPacket(packet, length, sizeof packet)) ? kTftpErrSendAck : 0;
}

int TftpSession::SendError(const char* text, int code) {
  uint8_t packet[kTftpAckCapacity];
  const int length = TftpBuildError(packet, sizeof packet, code, text);
  if (length < 0) return 1;
  return KrFailed(SendPacket(packet, length, sizeof packet)) ? 1 : 0;
}

int TftpSession::Veto(int answer) {
  if (answer == kErrFileExists) {
    SendError("File already exists", kErrFileExists);
  } else {
    SendError("Aborted by receiver", kErrAborted);
  }
  return answer;
}

int TftpSession::PassTimeout(int k) const {
  // At least 1 ms: a pass of 0 ms would add nothing to the spent budget, and
  // a negative one would wait without limit.
  const int64_t t = static_cast<int64_t>(firstTimeoutMs_) + static_cast<int64_t>(timeoutStepMs_) * k;
  return static_cast<int>(std::clamp<int64_t>(t, 1, INT_MAX));
}

int TftpSession::OnDataPacket(int length, bool* accepted) {
  *accepted = false;
  const uint16_t block = TftpGet16(rx_.get() + 2);
  if (length > blockSize_ + kTftpMinPacket) {
    // More than the agreed size is nothing we can take as a block, and
    // certainly not as the last one.
    SendError("Invalid blksize", kErrInvalidBlksize);
    return kTftpErrProtocol;
  }
  lastDataBlock_ = block;
  const uint16_t last16 = static_cast<uint16_t>(lastAcceptedBlock_);
  if (block == static_cast<uint16_t>(last16 + 1)) {
    const int payload = length - kTftpMinPacket;
    if (bytesAccepted_ + payload > transferLimit_) {
      SendError("Aborted by receiver", kErrAborted);
      return kTftpErrTooLarge;
    }
    *accepted = true;
    bytesAccepted_ += payload;
    ++lastAcceptedBlock_;
    const int answer = CallBack(lastAcceptedBlock_, 0, 0, 0, rx_.get() + kTftpMinPacket, payload);
    if (answer != 0) return Veto(answer);
    if (SendAck(block) != 0) return kTftpErrSendAck;
    if (length != blockSize_ + kTftpMinPacket) {
      done_ = true;
      return CallBack(lastAcceptedBlock_, 0, 0, 1, nullptr, 0);
    }
    return 0;
  }
  if (verbosity_ > 0) {
    Print("\rignoring %d, looking for %d\n", block, static_cast<int>(lastAcceptedBlock_ + 1));
  }
  // A repeat is acknowledged again (our ACK may have been lost); a block
  // from further ahead gets the ACK of what we really have.
  return SendAck(block <= last16 ? block : last16);
}

int TftpSession::OnFirstReply(int length, bool* ignored) {
  *ignored = false;
  switch (TftpGet16(rx_.get())) {
    case kTftpOpOack: {
      FixPeer();
      int size = kTftpDefaultBlockSize;
      if (TftpParseOackBlksize(rx_.get(), length, &size) == TftpBlksizeAnswer::kInvalid) {
        SendError("Invalid blksize", kErrInvalidBlksize);
        return kTftpErrBadBlksize;
      }
      blockSize_ = size;
      return SendAck(0);
    }
    case kTftpOpData: {
      if (TftpGet16(rx_.get() + 2) != 1) break;  // a transfer can only begin with block 1
      FixPeer();
      blockSize_ = kTftpDefaultBlockSize;  // the server ignored our options
      bool accepted = false;
      return OnDataPacket(length, &accepted);
    }
    case kTftpOpError: {
      FixPeer();
      CallBack(lastAcceptedBlock_, 0, 1, 1, nullptr, 0);
      const int code = TftpGet16(rx_.get() + 2);
      return code != 0 ? code : kTftpErrServerUndefined;
    }
    default:
      break;
  }
  *ignored = true;
  return 0;
}

int TftpSession::StartTransfer() {
  if (fileName_.size() > static_cast<size_t>(kTftpMaxFileName)) return kTftpErrRequestTooLong;
  uint8_t request[kTftpRequestCapacity] = {};
  const int requestLength =
      TftpBuildRrq(request, sizeof request, fileName_.c_str(), blockSize_, windowSize_);
  if (requestLength < 0) return kTftpErrRequestTooLong;
  if (candidates_.empty() && !ResolveCandidates()) return kTftpErrResolve;
  // Stopped before a word went out: no server is left holding a transfer.
  if (Stopped()) return kTftpErrStopped;

  // One candidate per round; a failed one leaves the front of the list.
  for (;;) {
    if (socket_) {
      if (socket_->IsValid()) set_->RemoveFromAll(socket_->GetHandle());
      socket_.Release();
    }
    peer_ = SockAddr();
    CreateSocket(socket_, candidates_.front());
    if (!socket_) {
      if (verbosity_ >= 0) Print("abort(ERR_SOCKET_CREATE) on %s\n", CandidateText().c_str());
      return kTftpErrNoSocket;
    }
    // A socket the platform refused fails its send below; only a real
    // handle goes into the set.
    if (socket_->IsValid()) {
      const int32_t fd = socket_->GetHandle();
      set_->SetMaxFd(fd);
      set_->AddFd(fd, kWySetRead);
    }
    socket_->SetBufferSize(1, 4096);
    socket_->SetBufferSize(0, 65536);

    // The hook may rewrite the request; every candidate gets the original.
    uint8_t packet[kTftpRequestCapacity];
    std::memcpy(packet, request, sizeof packet);
    if (verbosity_ > 0) Print("trying=%s\n", CandidateText().c_str());
    if (KrFailed(SendPacket(packet, requestLength, sizeof packet))) {
      DropCandidate();
      if (!candidates_.empty()) continue;
      if (verbosity_ > 0) Print("no more addresses to try\n");
      return kTftpErrNoReply;
    }
    if (firstReplyTimeoutS_ <= 0) return kTftpErrNoReply;

    const int64_t budget = static_cast<int64_t>(firstReplyTimeoutS_) * 1000;
    int64_t spent = 0;
    const char* failure = nullptr;  // set when this candidate is given up
    bool nextCandidate = false;
    for (int k = 0; !nextCandidate; ++k) {
      const int t = PassTimeout(k);
      spent += t;
      int length = 0;
      switch (WaitForPacket(t, kFirstReplyHookCapacity, &length)) {
        case Arrival::kWaitFailed:
          failure = "(ERR_SOCKET_RECV)no more addresses to try\n";
          break;
        case Arrival::kRecvFailed:
          failure = "(RecvFrom error)no more addresses to try\n";
          break;
        case Arrival::kRunt:
          failure = "(len < TFTP_MIN_PACKET_SIZE)no more addresses to try\n";
          break;
        case Arrival::kTimedOut: {
          const std::string text = CandidateText();
          const int answer = CallBack(lastDataBlock_, 1, 0, 0, rx_.get() + kTftpMinPacket, 0);
          if (answer != 0) {
            if (verbosity_ >= 0) Print("m_pfnCallBack(%d != 0) on %s\n", answer, text.c_str());
            return answer;
          }
          if (verbosity_ >= 0) Print("timeout on %s\n", text.c_str());
          DropCandidate();
          if (candidates_.empty()) {
            if (verbosity_ >= 0) Print("no more addresses to try\n");
            return kTftpErrNoReply;
          }
          nextCandidate = true;
          continue;
        }
        case Arrival::kStopped:
          // No server has answered this request yet: nobody to tell.
          return kTftpErrStopped;
        case Arrival::kIgnored:
          break;
        case Arrival::kPacket: {
          bool ignored = false;
          const int result = OnFirstReply(length, &ignored);
          if (!ignored) return result;
          break;
        }
      }
      if (failure != nullptr) {
        DropCandidate();
        if (candidates_.empty()) {
          if (verbosity_ > 0) Print("%s", failure);
          return kTftpErrReceive;
        }
        nextCandidate = true;
        continue;
      }
      if (spent >= budget) return kTftpErrNoReply;
    }
  }
}

int TftpSession::ReceiveNext() {
  if (totalTimeoutS_ <= 0) return kTftpErrDataTimeout;
  const int64_t budget = static_cast<int64_t>(totalTimeoutS_) * 1000;
  int64_t spent = 0;
  uint64_t mark = KROSA::TimeGetMs();
  for (int k = 0;; ++k) {
    // Every pass lengthens the next wait, also a pass the peer ended at
    // once; no single wait may outlast the whole budget, or a burst of
    // useless packets would stretch the next one to days.
    const int t = static_cast<int>(std::min<int64_t>(PassTimeout(k), budget));
    int length = 0;
    const Arrival arrival = WaitForPacket(t, kReceiveBufferSize, &length);
    // A pass that ran out costs its whole wait; one that the peer ended
    // costs the time that really passed, so a peer that sends something
    // useless just before each time-out cannot stretch the wait.
    const uint64_t now = KROSA::TimeGetMs();
    spent += arrival == Arrival::kTimedOut ? t : static_cast<int64_t>(now - mark);
    mark = now;
    switch (arrival) {
      case Arrival::kWaitFailed:
      case Arrival::kRecvFailed:
      case Arrival::kRunt:
        return kTftpErrReceive;
      case Arrival::kTimedOut: {
        const int answer =
            CallBack(lastAcceptedBlock_, 1, 0, 0, rx_.get() + kTftpMinPacket, 0);
        if (answer != 0) return Veto(answer);
        // Repeat the ACK of what we hold, whatever was acknowledged since.
        if (SendAck(static_cast<uint16_t>(lastAcceptedBlock_)) != 0) return kTftpErrSendAck;
        break;
      }
      case Arrival::kStopped:
        // The server would otherwise go on resending for its own time-outs.
        SendError("Aborted by receiver", kErrAborted);
        return kTftpErrStopped;
      case Arrival::kIgnored:
        break;
      case Arrival::kPacket:
        switch (TftpGet16(rx_.get())) {
          case kTftpOpData: {
            bool accepted = false;
            const int result = OnDataPacket(length, &accepted);
            if (result != 0 || accepted) return result;
            break;
          }
          case kTftpOpOack:
            if (SendAck(static_cast<uint16_t>(lastAcceptedBlock_)) != 0) return kTftpErrSendAck;
            break;
          case kTftpOpError: {
            const int answer = CallBack(lastAcceptedBlock_, 0, 1, 1, nullptr, 0);
            if (answer != 0) return answer;
            const int code = TftpGet16(rx_.get() + 2);
            return code != 0 ? code : kTftpErrServerUndefined;
          }
          default:
            break;
        }
        break;
    }
    if (spent >= budget) return kTftpErrDataTimeout;
  }
}

int TftpSession::ReceiveUntilDone() {
  while (!done_) {
    const int result = ReceiveNext();
    if (result != 0) return result;
  }
  return 0;
}

int TftpGet(const char* hostList, const char* fileName, TftpCallback callback,
            void* callbackContext, int blockSize, TftpPacketHook hook, void* hookContext,
            int firstTimeoutMs, int timeoutStepMs, int totalTimeoutS, int firstReplyTimeoutS,
            int windowSize, int verbosity, const WyWakeupPtr& stop) {
  int result = 0;
  {
    TftpSession session(hostList, fileName, callback, callbackContext, blockSize, hook,
                        hookContext, firstTimeoutMs, timeoutStepMs, totalTimeoutS,
                        firstReplyTimeoutS, windowSize, verbosity, stop);
    if (!session.Init()) {
      result = kTftpErrNoSocket;
    } else {
      result = session.StartTransfer();
      while (result == 0 && !session.Done()) {
        result = session.ReceiveNext();
        if (result != 0 && callback != nullptr) {
          const int answer = callback(callbackContext, 0, 0, 1, 0, nullptr, 0, verbosity);
          if (answer != 0) result = answer;
        }
      }
    }
  }
  // Some endings never reach the callback; a ready-made sink must still learn
  // that the transfer is over.
  TftpSinkTransferEnded(callback, callbackContext);
  return result;
}
