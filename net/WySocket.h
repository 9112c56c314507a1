#pragma once
// One platform socket handle and the operations the system needs on it.
//
// Every operation answers a KrStatus: 0 on success; 0x600b0000 with the
// socket error number (net/WsaError.h) in the low 16 bits on failure;
// GS_PARTIAL (no error bit) for a transfer that moved fewer bytes than asked
// or met a would-block / in-progress condition, so callers that test only
// the error bit see success and look at the length; GE_NOTIMPL for what a
// socket does not offer. Operations marked "recorded" also keep their status
// as the socket's last status.
//
// Datagram sockets report an unreachable peer port on the next receive as
// connection reset (10054), and a datagram larger than the receive buffer as
// message too large (10040). Sends never raise SIGPIPE.
//
// An unreachable answer (ICMP) names the destination of the datagram it is
// about, but anyone can send one, and nothing but our local port has to be
// guessed. So a datagram socket remembers the destinations it sent to (its
// connected peer, or the most recent kMaxDestinations of SendTo) and
// reports only answers about one of those; every other answer is dropped
// without a word and the receive goes on as if it never came.
//
// A socket is used by one thread at a time. The system holds sockets only
// through KrRefPtr<WySocketRef>; the last reference closes the handle.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/KrRefCount.h"
#include "framework/KrStatus.h"
#include "net/AddrInfo.h"
#include "net/HvSocketError.h"
#include "net/SockAddr.h"

class WySocketRef;

class WySocket {
 public:
  static constexpr int32_t kInvalidHandle = -1;
  // Destinations whose unreachable answers a datagram socket reports.
  static constexpr size_t kMaxDestinations = 64;

  // No handle, last status 0.
  WySocket();
  // Starts the socket layer, then creates a socket from the record's family,
  // socket type and protocol. A refused creation leaves the handle -1: every
  // operation then fails with the invalid-socket error (10038).
  explicit WySocket(const AddrInfo& info);
  WySocket(int32_t family, int32_t type, int32_t protocol);
  WySocket(WySocket&& other) noexcept;
  WySocket& operator=(WySocket&& other) noexcept;
  WySocket(const WySocket&) = delete;
  WySocket& operator=(const WySocket&) = delete;
  // Closes the handle when it has one.
  virtual ~WySocket();

  virtual bool IsValid() const;
  // recorded
  virtual krlib::KrStatus Bind(const SockAddr& address);
  virtual krlib::KrStatus Listen(int backlog);
  // A non-blocking connect still being made answers 0x600b0000 + 10035.
  virtual krlib::KrStatus Connect(const SockAddr& address);
  // Closes `target`'s handle, accepts into it and fills `peer`.
  virtual krlib::KrStatus Accept(WySocket& target, SockAddr& peer);

  // Transfers, all recorded. `length` is the requested length in, the moved
  // length out. The traced forms append their steps to `trace`.
  virtual krlib::KrStatus Recv(std::string& trace, void* buffer, uint32_t& length, int flags);
  virtual krlib::KrStatus Recv(void* buffer, uint32_t& length, int flags);
  virtual krlib::KrStatus RecvFrom(std::string& trace, void* buffer, uint32_t& length,
                                   SockAddr& sender, int flags);
  virtual krlib::KrStatus RecvFrom(void* buffer, uint32_t& length, SockAddr& sender, int flags);
  virtual krlib::KrStatus Send(std::string& trace, const void* data, uint32_t& length, int flags);
  virtual krlib::KrStatus Send(const void* data, uint32_t& length, int flags);
  virtual krlib::KrStatus SendTo(std::string& trace, const void* data, uint32_t& length,
                                 const SockAddr& destination, int flags);
  virtual krlib::KrStatus SendTo(const void* data, uint32_t& length, const SockAddr& destination,
                                 int flags);

  // recorded
  virtual krlib::KrStatus Shutdown(int how);
  // The local address, or the peer's when `which` is 1; an IPv4-mapped
  // answer becomes IPv4 when `unmap` is set. recorded
  virtual krlib::KrStatus GetName(SockAddr& address, int which, bool unmap);
  virtual krlib::KrStatus GetOption(int level, int option, void* buffer, int& length);
  virtual krlib::KrStatus SetOption(int level, int option, const void* buffer, int length);
  // Not recorded.
  virtual krlib::KrStatus SetBlocking(bool blocking);
  virtual krlib::KrStatus SetReuseAddr(bool on);
  virtual krlib::KrStatus SetKeepAlive(bool on);
  virtual krlib::KrStatus SetNagle(bool enable);
  virtual krlib::KrStatus SetLinger(bool on, uint16_t seconds);
  // `which` 1: send buffer; anything else: receive buffer.
  virtual krlib::KrStatus GetBufferSize(int which, int& size);
  virtual krlib::KrStatus SetBufferSize(int which, int size);
  // Not offered: GE_NOTIMPL, nothing changes.
  virtual krlib::KrStatus SetDscp(int codePoint);
  virtual krlib::KrStatus Unsupported(int value);
  // The pending socket error (-1 when it cannot be read).
  virtual krlib::HvSocketError GetError();
  virtual int32_t GetHandle() const;

  // From now on only answers about later sends (or a later Connect) are
  // reported: for a datagram socket whose conversation has moved to another
  // peer, such as a transfer that has learnt its server's own port.
  void ForgetDestinations();

  // Accepts into a new counted socket; `out` is null when the status is an
  // error.
  krlib::KrStatus AcceptNew(krlib::KrRefPtr<WySocketRef>& out, SockAddr& peer);

  krlib::KrStatus LastStatus() const { return lastStatus_; }

  bool operator<(const WySocket& other) const { return handle_ < other.handle_; }

 protected:
  // Takes over `handle` (used by the adopting factory).
  explicit WySocket(int32_t handle, bool adopt);

 private:
  friend krlib::KrRefPtr<WySocketRef>& AcceptSocket(krlib::KrRefPtr<WySocketRef>& out,
                                                    SockAddr& peer, int32_t listenHandle);

  krlib::KrStatus Record(krlib::KrStatus status) {
    lastStatus_ = status;
    return status;
  }
  void Close();
  // The eight transfers end here; `r` is the platform result, `n` the
  // requested length.
  krlib::KrStatus ProcessResult(std::string* trace, long r, uint32_t n, bool sending,
                                uint32_t& length);
  krlib::KrStatus DoRecv(std::string* trace, void* buffer, uint32_t& length, SockAddr* sender,
                         int flags);
  krlib::KrStatus DoSend(std::string* trace, const void* data, uint32_t& length,
                         const SockAddr* destination, int flags);
  // The most recent destination goes last; the oldest makes room.
  void RememberDestination(const SockAddr& destination);
  bool SentTo(const SockAddr& destination) const;
  // Takes entries off the error queue until one is an unreachable answer
  // about a destination of ours; its error number, or 0 when none is left.
  // A pending error with no entry at all behind it (a socket without the
  // error queue) is reported: pendingError when the queue was empty.
  int TakeUnreachableAnswer(int pendingError = 0);

  int32_t handle_;
  krlib::KrStatus lastStatus_;
  std::vector<SockAddr> destinations_;  // at most kMaxDestinations
};

// The counted form of a socket; the only form the system holds.
class WySocketRef : public WySocket, public krlib::KrRefCount {
 public:
  WySocketRef() = default;
  explicit WySocketRef(const AddrInfo& info) : WySocket(info) {}
  WySocketRef(int32_t family, int32_t type, int32_t protocol) : WySocket(family, type, protocol) {}
  // Takes over `handle`.
  static WySocketRef* Adopt(int32_t handle) { return new WySocketRef(handle, true); }
  ~WySocketRef() override = default;

 private:
  WySocketRef(int32_t handle, bool adopt) : WySocket(handle, adopt) {}
};

using WySocketRefPtr = krlib::KrRefPtr<WySocketRef>;

// A new counted socket from the record; `out` holds it even when the
// platform refused the socket (then its handle is -1). Returns `out`.
WySocketRefPtr& CreateSocket(WySocketRefPtr& out, const AddrInfo& info);
WySocketRefPtr& CreateSocket(WySocketRefPtr& out, int32_t family, int32_t type,
                             int32_t protocol);
// Accepts on `listenHandle`; `out` is null on failure.
WySocketRefPtr& AcceptSocket(WySocketRefPtr& out, SockAddr& peer, int32_t listenHandle);
// Takes over `handle` and sets the caller's variable to -1.
WySocketRefPtr& AdoptSocket(WySocketRefPtr& out, int32_t& handle);

// Option calls on a raw handle; same statuses, nothing recorded.
krlib::KrStatus GetSockOpt(int32_t handle, int level, int option, void* buffer, int& length);
krlib::KrStatus SetSockOpt(int32_t handle, int level, int option, const void* buffer,
                           int length);
