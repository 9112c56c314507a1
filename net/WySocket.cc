#include "net/WySocket.h"

#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "net/WsaError.h"
#include "net/WyOsaSocketInitializer.h"

using krlib::GE_NOTIMPL;
using krlib::GS_OK;
using krlib::GS_PARTIAL;
using krlib::HvSocketError;
using krlib::KR_SOCKET_ERROR_BASE;
using krlib::KrStatus;

namespace {

KrStatus FailWithErrno(int err) {
  return krlib::KrSocketStatus(static_cast<uint32_t>(wsa::SetLastErrno(err)));
}

bool IsDatagram(int handle) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

// Unreachable-port answers to unconnected datagram sockets are reported only
// with the extended error queue on; the receive path turns them into errors.
void EnableErrorQueue(int handle, int family) {
  const int on = 1;
  if (family == AF_INET || family == AF_INET6) {
    // An IPv6 socket may carry IPv4-mapped traffic, whose errors come as
    // IPv4 ones.
    setsockopt(handle, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
  }
  if (family == AF_INET6) setsockopt(handle, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
}

int CreateHandle(int family, int type, int protocol) {
  const int handle = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (handle < 0) {
    wsa::SetLastErrno(errno);
    return WySocket::kInvalidHandle;
  }
  if ((type & 0xF) == SOCK_DGRAM) EnableErrorQueue(handle, family);
  return handle;
}

// A datagram socket's refused port is a reset connection to the other
// platform; a stream socket's is a refused connection.
int32_t ReceiveError(int handle, int err) {
  if (err == ECONNREFUSED && IsDatagram(handle)) return wsa::kEConnReset;
  return wsa::FromErrno(err);
}

// The errors an ICMP or ICMPv6 error message leaves pending on a datagram
// socket.
bool IsPendingIcmpError(int err) {
  switch (err) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENONET:
    case ENOPROTOOPT:
    case EPROTO:
    case EMSGSIZE:
    case EACCES:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

// How many answers about strangers one receive drops, and how often one
// send is tried again after failing with such an answer's pending error,
// before giving up: a flood of forged answers cannot hold a call for ever.
constexpr int kMostDroppedAnswers = 64;
constexpr int kMostSendRetries = 8;

// Address and port of two endpoints, an IPv4-mapped IPv6 address read as
// its IPv4 address.
bool SameEndpoint(SockAddr a, SockAddr b) {
  a.UnmapV4();
  b.UnmapV4();
  return a.AddressEquals(b) && a.Port() == b.Port();
}

void AppendNumber(std::string& trace, long long value) { trace += std::to_string(value); }

}  // namespace

WySocket::WySocket() : handle_(kInvalidHandle), lastStatus_(GS_OK) {}

WySocket::WySocket(const AddrInfo& info) : WySocket(info.family, info.socketType, info.protocol) {}

WySocket::WySocket(int32_t family, int32_t type, int32_t protocol)
    : handle_(kInvalidHandle), lastStatus_(GS_OK) {
  WyOsaSocketInitializer::StartIfNeeded();
  handle_ = CreateHandle(family, type, protocol);
}

WySocket::WySocket(int32_t handle, bool /*adopt*/) : handle_(handle), lastStatus_(GS_OK) {}

WySocket::WySocket(WySocket&& other) noexcept
    : handle_(other.handle_), lastStatus_(GS_OK), destinations_(std::move(other.destinations_)) {
  other.handle_ = kInvalidHandle;
  other.destinations_.clear();
}

WySocket& WySocket::operator=(WySocket&& other) noexcept {
  // Moving a socket onto itself must not close the handle it keeps.
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    destinations_ = std::move(other.destinations_);
    other.handle_ = kInvalidHandle;
    other.destinations_.clear();
  }
  return *this;
}

WySocket::~WySocket() { Close(); }

void WySocket::Close() {
  if (handle_ != kInvalidHandle) {
    ::close(handle_);
    handle_ = kInvalidHandle;
  }
  destinations_.clear();
}

void WySocket::ForgetDestinations() { destinations_.clear(); }

void WySocket::RememberDestination(const SockAddr& destination) {
  for (auto it = destinations_.begin(); it != destinations_.end(); ++it) {
    if (SameEndpoint(*it, destination)) {
      std::rotate(it, it + 1, destinations_.end());
      return;
    }
  }
  if (destinations_.size() >= kMaxDestinations) destinations_.erase(destinations_.begin());
  destinations_.push_back(destination);
}

bool WySocket::SentTo(const SockAddr& destination) const {
  for (const SockAddr& ours : destinations_) {
    if (SameEndpoint(ours, destination)) return true;
  }
  return false;
}

// Each unreachable answer has an entry of its own, so each is reported
// once, as the other platform does. Entries about this host's own sends are
// dropped: those sends already failed with the error. The entry's address
// is the destination of the datagram the answer quotes (the answer's sender
// is another matter: any router on the way may send one).
int WySocket::TakeUnreachableAnswer(int pendingError) {
  for (int entry = 0; entry < kMostDroppedAnswers; ++entry) {
    char data[64];
    char control[512];
    iovec io{data, sizeof data};
    SockAddr quoted;
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_name = quoted.MutableData();
    msg.msg_namelen = SockAddr::kStorageSize;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (::recvmsg(handle_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
      return entry == 0 ? pendingError : 0;
    }
    quoted.SetLength(static_cast<int32_t>(msg.msg_namelen));
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
      const bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
      if (!v4 && !v6) continue;
      sock_extended_err err;
      std::memcpy(&err, CMSG_DATA(c), sizeof err);
      const bool fromNetwork =
          err.ee_origin == SO_EE_ORIGIN_ICMP || err.ee_origin == SO_EE_ORIGIN_ICMP6;
      if (fromNetwork && SentTo(quoted)) return static_cast<int>(err.ee_errno);
    }
  }
  return 0;
}

bool WySocket::IsValid() const { return handle_ != kInvalidHandle; }

int32_t WySocket::GetHandle() const { return handle_; }

KrStatus WySocket::Bind(const SockAddr& address) {
  if (::bind(handle_, address.Data(), static_cast<socklen_t>(address.Length())) != 0) {
    return Record(FailWithErrno(errno));
  }
  return Record(GS_OK);
}

KrStatus WySocket::Listen(int backlog) {
  if (::listen(handle_, backlog) != 0) return Record(FailWithErrno(errno));
  return Record(GS_OK);
}

KrStatus WySocket::Connect(const SockAddr& address) {
  if (::connect(handle_, address.Data(), static_cast<socklen_t>(address.Length())) != 0) {
    // The other platform answers a non-blocking connect under way with
    // "would block"; callers wait on a socket set either way.
    const int err = errno == EINPROGRESS ? EWOULDBLOCK : errno;
    return Record(FailWithErrno(err));
  }
  // A connected datagram socket talks to its peer alone.
  destinations_.assign(1, address);
  return Record(GS_OK);
}

KrStatus WySocket::Accept(WySocket& target, SockAddr& peer) {
  if (target.IsValid()) target.Close();
  peer.Clear();
  socklen_t length = SockAddr::kStorageSize;
  // Accepted sockets keep the listener's blocking mode, as on the other
  // platform.
  const int listenerFlags = ::fcntl(handle_, F_GETFL);
  const int acceptFlags =
      SOCK_CLOEXEC | (listenerFlags >= 0 && (listenerFlags & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
  const int accepted = ::accept4(handle_, peer.MutableData(), &length, acceptFlags);
  if (accepted < 0) return Record(FailWithErrno(errno));
  peer.SetLength(static_cast<int32_t>(length));
  target.handle_ = accepted;
  return Record(GS_OK);
}

KrStatus WySocket::AcceptNew(krlib::KrRefPtr<WySocketRef>& out, SockAddr& peer) {
  out = krlib::KrRefPtr<WySocketRef>::Adopt(new WySocketRef());
  const KrStatus status = Accept(*out, peer);
  if (krlib::KrFailed(status)) out = nullptr;
  return status;
}

KrStatus WySocket::ProcessResult(std::string* trace, long r, uint32_t n, bool sending,
                                 uint32_t& length) {
  KrStatus status;
  if (r > 0) {
    length = static_cast<uint32_t>(r);
    status = static_cast<uint32_t>(r) == n ? GS_OK : GS_PARTIAL;
    if (trace != nullptr) {
      *trace += "::ProcessResult(e=";
      AppendNumber(*trace, r);
      *trace += ", lenRequest=";
      AppendNumber(*trace, n);
      *trace += "){lenRequest=";
      AppendNumber(*trace, r);
      *trace += " :returns=";
      AppendNumber(*trace, status);
      *trace += "}";
    }
    return Record(status);
  }
  if (r == 0 && sending && n == 0) return Record(GS_OK);

  length = 0;
  const int32_t error = wsa::LastError();
  const HvSocketError classified(error);
  if (r == 0 && n > 0) {
    // A receive on a connection the peer closed, or a send that moved
    // nothing.
    status = KR_SOCKET_ERROR_BASE;
  } else if (classified.IsFatal()) {
    status = r < 0 ? krlib::KrSocketStatus(static_cast<uint32_t>(error)) : KR_SOCKET_ERROR_BASE;
  } else {
    status = r < 0 ? GS_PARTIAL : GS_OK;
  }
  if (trace != nullptr) {
    *trace += "::ProcessResult(e=";
    AppendNumber(*trace, r);
    *trace += ", lenRequest=";
    AppendNumber(*trace, n);
    *trace += "){mse.IsFatal()=";
    *trace += classified.IsFatal() ? "1" : "0";
    *trace += " errno=";
    AppendNumber(*trace, error);
    *trace += " :returns=";
    AppendNumber(*trace, status);
    *trace += "}";
  }
  return Record(status);
}

KrStatus WySocket::DoRecv(std::string* trace, void* buffer, uint32_t& length, SockAddr* sender,
                          int flags) {
  const uint32_t requested = length;
  long r = -1;
  // An answer waiting on the error queue comes first; taking it also clears
  // the socket's pending error, so it is reported exactly once.
  int answer = handle_ != kInvalidHandle ? TakeUnreachableAnswer() : 0;
  for (int dropped = 0; answer == 0; ++dropped) {
    if (sender != nullptr) sender->Clear();
    iovec io{buffer, requested};
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    if (sender != nullptr) {
      msg.msg_name = sender->MutableData();
      msg.msg_namelen = SockAddr::kStorageSize;
    }
    r = ::recvmsg(handle_, &msg, flags);
    if (r >= 0) {
      if (sender != nullptr) sender->SetLength(static_cast<int32_t>(msg.msg_namelen));
      if ((msg.msg_flags & MSG_TRUNC) != 0) {
        // A datagram larger than the buffer fails, as on the other platform,
        // instead of arriving cut short.
        wsa::SetLastError(wsa::kEMsgSize);
        r = -1;
      }
      break;
    }
    const int err = errno;
    if (!IsPendingIcmpError(err) || !IsDatagram(handle_)) {
      wsa::SetLastError(ReceiveError(handle_, err));
      break;
    }
    // The pending error of an answer that arrived meanwhile; its queue entry
    // tells whether it is about us. One about a stranger is as if it never
    // came: receive again.
    answer = TakeUnreachableAnswer(err);
    if (answer == 0 && dropped == kMostDroppedAnswers) {
      wsa::SetLastError(wsa::kEWouldBlock);
      break;
    }
  }
  if (answer != 0) {
    if (sender != nullptr) sender->Clear();
    wsa::SetLastError(ReceiveError(handle_, answer));
    r = -1;
  }
  return ProcessResult(trace, r, requested, false, length);
}

KrStatus WySocket::DoSend(std::string* trace, const void* data, uint32_t& length,
                          const SockAddr* destination, int flags) {
  const uint32_t requested = length;
  const sockaddr* to = destination != nullptr ? destination->Data() : nullptr;
  const socklen_t toLength =
      destination != nullptr ? static_cast<socklen_t>(destination->Length()) : 0;
  long r = ::sendto(handle_, data, requested, flags | MSG_NOSIGNAL, to, toLength);
  // A datagram send fails here with the pending error of an unreachable
  // answer, which belongs to the receive path (its queue entry is still
  // there); the datagram itself was not sent, so send it now.
  for (int retry = 0; r < 0 && retry < kMostSendRetries && IsPendingIcmpError(errno) &&
                      IsDatagram(handle_);
       ++retry) {
    r = ::sendto(handle_, data, requested, flags | MSG_NOSIGNAL, to, toLength);
  }
  if (r < 0) {
    wsa::SetLastErrno(errno);
  } else if (destination != nullptr) {
    RememberDestination(*destination);
  }
  return ProcessResult(trace, r, requested, true, length);
}

KrStatus WySocket::Recv(std::string& trace, void* buffer, uint32_t& length, int flags) {
  trace += "::WySocket::Recv";
  return DoRecv(&trace, buffer, length, nullptr, flags);
}

KrStatus WySocket::Recv(void* buffer, uint32_t& length, int flags) {
  return DoRecv(nullptr, buffer, length, nullptr, flags);
}

KrStatus WySocket::RecvFrom(std::string& trace, void* buffer, uint32_t& length, SockAddr& sender,
                            int flags) {
  trace += "::WySocket::RecvFrom";
  return DoRecv(&trace, buffer, length, &sender, flags);
}

KrStatus WySocket::RecvFrom(void* buffer, uint32_t& length, SockAddr& sender, int flags) {
  return DoRecv(nullptr, buffer, length, &sender, flags);
}

KrStatus WySocket::Send(std::string& trace, const void* data, uint32_t& length, int flags) {
  trace += "::WySocket::Send";
  return DoSend(&trace, data, length, nullptr, flags);
}

KrStatus WySocket::Send(const void* data, uint32_t& length, int flags) {
  return DoSend(nullptr, data, length, nullptr, flags);
}

KrStatus WySocket::SendTo(std::string& trace, const void* data, uint32_t& length,
                          const SockAddr& destination, int flags) {
  trace += "::WySocket::SendTo";
  return DoSend(&trace, data, length, &destination, flags);
}

KrStatus WySocket::SendTo(const void* data, uint32_t& length, const SockAddr& destination,
                          int flags) {
  return DoSend(nullptr, data, length, &destination, flags);
}

KrStatus WySocket::Shutdown(int how) {
  if (::shutdown(handle_, how) != 0) return Record(FailWithErrno(errno));
  return Record(GS_OK);
}

KrStatus WySocket::GetName(SockAddr& address, int which, bool unmap) {
  address.Clear();
  socklen_t length = SockAddr::kStorageSize;
  if (::getsockname(handle_, address.MutableData(), &length) != 0) {
    return Record(FailWithErrno(errno));
  }
  if (which == 1) {
    address.Clear();
    length = SockAddr::kStorageSize;
    if (::getpeername(handle_, address.MutableData(), &length) != 0) {
      return Record(FailWithErrno(errno));
    }
  }
  address.SetLength(static_cast<int32_t>(length));
  if (unmap) address.UnmapV4();
  return Record(GS_OK);
}

KrStatus WySocket::GetOption(int level, int option, void* buffer, int& length) {
  return Record(GetSockOpt(handle_, level, option, buffer, length));
}

KrStatus WySocket::SetOption(int level, int option, const void* buffer, int length) {
  return Record(SetSockOpt(handle_, level, option, buffer, length));
}

KrStatus WySocket::SetBlocking(bool blocking) {
  int nonBlocking = blocking ? 0 : 1;
  if (::ioctl(handle_, FIONBIO, &nonBlocking) != 0) return FailWithErrno(errno);
  return GS_OK;
}

KrStatus WySocket::SetReuseAddr(bool on) {
  const int32_t value = on ? 1 : 0;
  return SetOption(SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
}

KrStatus WySocket::SetKeepAlive(bool on) {
  const int32_t value = on ? 1 : 0;
  return SetOption(SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value);
}

KrStatus WySocket::SetNagle(bool enable) {
  const int32_t value = enable ? 0 : 1;
  return SetOption(IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

KrStatus WySocket::SetLinger(bool on, uint16_t seconds) {
  linger value;
  value.l_onoff = on ? 1 : 0;
  value.l_linger = seconds;
  return SetOption(SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

KrStatus WySocket::GetBufferSize(int which, int& size) {
  int32_t value = 0;
  int length = sizeof value;
  const KrStatus status = GetOption(SOL_SOCKET, which == 1 ? SO_SNDBUF : SO_RCVBUF, &value, length);
  if (krlib::KrSucceeded(status)) size = value;
  return status;
}

KrStatus WySocket::SetBufferSize(int which, int size) {
  const int32_t value = size;
  return SetOption(SOL_SOCKET, which == 1 ? SO_SNDBUF : SO_RCVBUF, &value, sizeof value);
}

KrStatus WySocket::SetDscp(int /*codePoint*/) { return GE_NOTIMPL; }

KrStatus WySocket::Unsupported(int /*value*/) { return GE_NOTIMPL; }

HvSocketError WySocket::GetError() {
  int32_t value = 0;
  int length = sizeof value;
  if (krlib::KrFailed(GetOption(SOL_SOCKET, SO_ERROR, &value, length))) {
    return HvSocketError(-1);
  }
  return HvSocketError(wsa::FromErrno(value));
}

WySocketRefPtr& CreateSocket(WySocketRefPtr& out, const AddrInfo& info) {
  out = WySocketRefPtr::Adopt(new WySocketRef(info));
  return out;
}

WySocketRefPtr& CreateSocket(WySocketRefPtr& out, int32_t family, int32_t type,
                             int32_t protocol) {
  out = WySocketRefPtr::Adopt(new WySocketRef(family, type, protocol));
  return out;
}

WySocketRefPtr& AcceptSocket(WySocketRefPtr& out, SockAddr& peer, int32_t listenHandle) {
  out = WySocketRefPtr::Adopt(new WySocketRef());
  // Borrows the listening handle for the one call; the caller keeps it.
  WySocket listener(listenHandle, true);
  const KrStatus status = listener.Accept(*out, peer);
  listener.handle_ = WySocket::kInvalidHandle;
  if (krlib::KrFailed(status)) out = nullptr;
  return out;
}

WySocketRefPtr& AdoptSocket(WySocketRefPtr& out, int32_t& handle) {
  out = WySocketRefPtr::Adopt(WySocketRef::Adopt(handle));
  handle = WySocket::kInvalidHandle;
  return out;
}

KrStatus GetSockOpt(int32_t handle, int level, int option, void* buffer, int& length) {
  socklen_t size = length >= 0 ? static_cast<socklen_t>(length) : 0;
  if (::getsockopt(handle, level, option, buffer, &size) != 0) return FailWithErrno(errno);
  length = static_cast<int>(size);
  return GS_OK;
}

KrStatus SetSockOpt(int32_t handle, int level, int option, const void* buffer, int length) {
  if (::setsockopt(handle, level, option, buffer, static_cast<socklen_t>(length)) != 0) {
    return FailWithErrno(errno);
  }
  return GS_OK;
}
