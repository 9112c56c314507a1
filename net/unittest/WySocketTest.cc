/*
 * Checks WySocket over loopback: the statuses and lengths of datagram and stream transfers, how a
 * port-unreachable answer surfaces, connect outcomes, sockets the platform refused, option
 * helpers, trace strings and handle ownership. A receive returns 0 when it fills the requested
 * length and GS_PARTIAL when it gets fewer bytes, including none. The length argument goes in as
 * the request and comes back as the count moved. An unreachable answer about the socket's own
 * destination is reported once, as SocketError(10054), and answers about other destinations are
 * dropped. Readiness is checked through a socket set and, where the set could hide something,
 * through poll directly.
 */
#include "net/WySocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/KrStatus.h"
#include "net/IWySocketSet.h"
#include "net/WsaError.h"
#include "ForgedIcmp.h"
#include "LoopbackSockets.h"

using krlib::GS_PARTIAL;
using krlib::HvSocketError;
using krlib::KrStatus;

namespace {

// The status these tests expect when a receive reads zero bytes, from a closed stream or from a
// zero-length datagram.
constexpr KrStatus kClosed = 0x600b0000u;

// Wraps a platform error number into a KrStatus, the form the socket calls return.
KrStatus SocketError(int32_t number) { return krlib::KrSocketStatus(number); }

// F_GETFD returns -1 on a descriptor that is not open, which shows whether a close happened.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

using nettest::BindLoopback;
using nettest::Bound;
using nettest::LoopbackText;
using nettest::TcpRecord;
using nettest::UdpRecord;

// A loopback UDP port that nothing listens on.
SockAddr ClosedUdpPort(int family) {
  // The Bound goes out of scope at return, so the returned address names a port with no socket
  // behind it. Datagrams sent there draw an unreachable answer.
  Bound gone = BindLoopback(UdpRecord(family));
  return gone.address;  // the socket closes here
}

// Waits (bounded) until the handle is readable.
bool WaitReadable(int32_t handle, int32_t timeoutMs = 2000) {
  // Uses a fresh set and a single wait, so true means the handle turned readable within the
  // timeout.
  IWySocketSetPtr set;
  CreateSocketSelectSet(set, 2, 0);
  set->AddFd(handle, kWySetRead);
  return set->WaitForEvents(timeoutMs, false) > 0 && set->IsSet(handle, kWySetRead);
}

bool PollsReadable(int32_t handle) {
  // A zero-timeout poll asks the platform directly, without any set, whether data or an error is
  // waiting.
  pollfd fd{handle, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

struct TransferCase {
  const char* name;
  int sendLength;  // -1: send nothing
  uint32_t receiveBuffer;
  KrStatus receiveStatus;
  uint32_t receivedLength;
};

TEST(WySocketTest, LoopbackDatagramTransfers) {
  // A datagram that fits in a larger buffer reads as GS_PARTIAL, and one that exactly fills the
  // buffer reads as 0. An empty queue reads as GS_PARTIAL with 0 bytes. A zero-length datagram
  // reads as kClosed. An oversized datagram fails with 10040, returns length 0 and is still
  // consumed.
  const TransferCase cases[] = {
      {"200 into 4096", 200, 4096, GS_PARTIAL, 200},
      {"200 into 200", 200, 200, 0, 200},
      {"nothing waiting", -1, 4096, GS_PARTIAL, 0},
      {"nothing waiting, zero buffer", -1, 0, GS_PARTIAL, 0},
      {"zero-length datagram", 0, 4096, kClosed, 0},
      {"9000 into 8192", 9000, 8192, SocketError(10040), 0},
      {"1 into 0", 1, 0, SocketError(10040), 0},
  };
  for (int family : {AF_INET, AF_INET6}) {
    for (const TransferCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (family == AF_INET6 ? " v6" : " v4"));
      Bound sender = BindLoopback(UdpRecord(family));
      Bound receiver = BindLoopback(UdpRecord(family));
      // At least one byte, so data() is valid for the cases that send 0 or nothing.
      std::vector<uint8_t> data(c.sendLength > 0 ? static_cast<size_t>(c.sendLength) : 1, 0x5A);
      if (c.sendLength >= 0) {
        uint32_t length = static_cast<uint32_t>(c.sendLength);
        EXPECT_EQ(0u, sender.socket->SendTo(data.data(), length, receiver.address, 0));
        EXPECT_EQ(static_cast<uint32_t>(c.sendLength), length);
        ASSERT_TRUE(WaitReadable(receiver.socket->GetHandle()));
      }
      // One spare byte keeps the pointer valid when the requested length is 0.
      std::vector<uint8_t> buffer(c.receiveBuffer + 1);
      uint32_t length = c.receiveBuffer;
      SockAddr from;
      const KrStatus status = receiver.socket->RecvFrom(buffer.data(), length, from, 0);
      EXPECT_EQ(c.receiveStatus, status);
      EXPECT_EQ(c.receivedLength, length);
      EXPECT_EQ(status, receiver.socket->LastStatus());
      // The source address is compared only when a datagram was read without failure.
      if (c.sendLength >= 0 && !krlib::KrFailed(status)) {
        EXPECT_EQ(sender.address, from);
      }
      // Whatever happened, the datagram is gone: the next receive finds
      // nothing and the socket is not left readable.
      EXPECT_FALSE(PollsReadable(receiver.socket->GetHandle()));
    }
  }
}

TEST(WySocketTest, ClosedUdpPortReadsAsConnectionResetOnce) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET6 ? "v6" : "v4");
    Bound sender = BindLoopback(UdpRecord(family));
    const SockAddr closed = ClosedUdpPort(family);
    uint8_t probe[200] = {};
    uint32_t length = sizeof probe;
    ASSERT_EQ(0u, sender.socket->SendTo(probe, length, closed, 0));
    ASSERT_TRUE(WaitReadable(sender.socket->GetHandle())) << "the unreachable answer wakes the set";

    uint8_t buffer[4096];
    length = sizeof buffer;
    SockAddr from;
    // The first receive turns the unreachable answer into 10054 with no data. The check below
    // shows the answer is consumed, and the next Recv finds an empty queue.
    EXPECT_EQ(SocketError(10054), sender.socket->RecvFrom(buffer, length, from, 0));
    EXPECT_EQ(0u, length);
    EXPECT_FALSE(PollsReadable(sender.socket->GetHandle())) << "no readiness after the error";
    length = sizeof buffer;
    EXPECT_EQ(GS_PARTIAL, sender.socket->Recv(buffer, length, 0));
  }
}

// A datagram socket made elsewhere has no error queue: its refused port is
// still reported, not taken for an answer about somebody else.
TEST(WySocketTest, AdoptedConnectedUdpSocketReportsItsClosedPort) {
  const SockAddr closed = ClosedUdpPort(AF_INET);
  int32_t raw = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(raw, 0);
  ASSERT_EQ(0, ::connect(raw, closed.Data(), static_cast<socklen_t>(closed.Length())));
  WySocketRefPtr socket;
  // AdoptSocket takes over the raw handle, which was connected outside WySocket.
  AdoptSocket(socket, raw);
  socket->SetBlocking(false);  // a lost error then reads as nothing, not a hang
  uint8_t probe[16] = {};
  uint32_t length = sizeof probe;
  ASSERT_EQ(0u, socket->Send(probe, length, 0));
  ASSERT_TRUE(WaitReadable(socket->GetHandle()));
  uint8_t buffer[64];
  length = sizeof buffer;
  EXPECT_EQ(SocketError(10054), socket->Recv(buffer, length, 0));
}

TEST(WySocketTest, SendAfterUnreachableAnswerStillGoesOut) {
  Bound sender = BindLoopback(UdpRecord(AF_INET));
  Bound receiver = BindLoopback(UdpRecord(AF_INET));
  const SockAddr closed = ClosedUdpPort(AF_INET);
  uint8_t probe[200] = {};
  uint32_t length = sizeof probe;
  ASSERT_EQ(0u, sender.socket->SendTo(probe, length, closed, 0));
  ASSERT_TRUE(WaitReadable(sender.socket->GetHandle()));

  length = sizeof probe;
  // The pending unreachable answer does not block the next send. It waits for a receive to report
  // it.
  EXPECT_EQ(0u, sender.socket->SendTo(probe, length, receiver.address, 0));
  EXPECT_EQ(200u, length);
  ASSERT_TRUE(WaitReadable(receiver.socket->GetHandle()));
  uint8_t buffer[4096];
  uint32_t got = sizeof buffer;
  EXPECT_EQ(GS_PARTIAL, receiver.socket->Recv(buffer, got, 0));
  EXPECT_EQ(200u, got);

  // The unreachable answer is still reported, once.
  got = sizeof buffer;
  EXPECT_EQ(SocketError(10054), sender.socket->Recv(buffer, got, 0));
  got = sizeof buffer;
  EXPECT_EQ(GS_PARTIAL, sender.socket->Recv(buffer, got, 0));
}

// A datagram on its way back from `peer`, and the receive that gets it.
void ExpectDatagramFrom(Bound& receiver, Bound& peer) {
  // Sends 200 bytes from peer and checks that the next receive returns them with peer's address.
  uint8_t data[200] = {};
  uint32_t length = sizeof data;
  ASSERT_EQ(0u, peer.socket->SendTo(data, length, receiver.address, 0));
  ASSERT_TRUE(WaitReadable(receiver.socket->GetHandle()));
  uint8_t buffer[4096];
  length = sizeof buffer;
  SockAddr from;
  EXPECT_EQ(GS_PARTIAL, receiver.socket->RecvFrom(buffer, length, from, 0));
  EXPECT_EQ(200u, length);
  EXPECT_EQ(peer.address, from);
}

TEST(WySocketTest, ForgedUnreachableAnswersAboutOtherDestinationsAreDropped) {
  CVN_REQUIRE_FORGING();
  struct Case {
    const char* name;
    bool sameAddress;  // the claimed destination has the peer's address
    int portOffset;    // and its port plus this
    bool reported;
  };
  const Case cases[] = {
      {"another address", false, 0, false},
      {"the peer's address, another port", true, 1, false},
      {"the peer itself", true, 0, true},
  };
  for (int family : {AF_INET, AF_INET6}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (family == AF_INET6 ? " v6" : " v4"));
      Bound victim = BindLoopback(UdpRecord(family));
      Bound peer = BindLoopback(UdpRecord(family));
      uint8_t data[200] = {};
      uint32_t length = sizeof data;
      ASSERT_EQ(0u, victim.socket->SendTo(data, length, peer.address, 0));
      SockAddr claimed =
          c.sameAddress ? peer.address
                        : SockAddr(family == AF_INET6 ? "2001:db8::7" : "192.0.2.7", "0");
      // An offset of 1 claims the port next to the peer's. The sameAddress=false cases use an
      // address unrelated to the peer.
      claimed.SetPort(static_cast<uint16_t>(peer.address.Port() + c.portOffset));
      ASSERT_TRUE(nettest::ForgePortUnreachable(victim.address, claimed));
      // The answer arrives, so the socket turns readable either way.
      ASSERT_TRUE(WaitReadable(victim.socket->GetHandle()));

      uint8_t buffer[4096];
      length = sizeof buffer;
      SockAddr from;
      // Only an answer naming the peer's exact address and port is reported as 10054. Any other
      // answer is consumed silently, and the receive returns GS_PARTIAL with nothing.
      EXPECT_EQ(c.reported ? SocketError(10054) : GS_PARTIAL,
                victim.socket->RecvFrom(buffer, length, from, 0));
      EXPECT_EQ(0u, length);
      EXPECT_FALSE(PollsReadable(victim.socket->GetHandle())) << "the answer is gone";
      // Sends and receives go on as before.
      length = sizeof data;
      // Traffic with the peer goes on as before in every case.
      EXPECT_EQ(0u, victim.socket->SendTo(data, length, peer.address, 0));
      ExpectDatagramFrom(victim, peer);
    }
  }
}

// Whatever arrives while a blocking receive waits: an answer about a
// stranger is no reason to return, and ours is reported once, not again by
// the next receive.
TEST(WySocketTest, UnreachableAnswersDuringABlockingReceive) {
  CVN_REQUIRE_FORGING();
  Bound victim = BindLoopback(UdpRecord(AF_INET));
  Bound peer = BindLoopback(UdpRecord(AF_INET));
  ASSERT_EQ(0u, victim.socket->SetBlocking(true));
  // A fault must fail the test, not hang it.
  const timeval limit{10, 0};
  // With the socket blocking, SO_RCVTIMEO caps the receive at 10 s.
  ASSERT_EQ(0u, victim.socket->SetOption(SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit));
  uint8_t data[200] = {};
  uint32_t length = sizeof data;
  ASSERT_EQ(0u, victim.socket->SendTo(data, length, peer.address, 0));

  const SockAddr stranger("192.0.2.7", "69");
  // At 100 ms the thread forges an answer about a stranger, and at 200 ms one about the peer. The
  // blocking receive must pass over the first and return on the second.
  std::thread network([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(nettest::ForgePortUnreachable(victim.address, stranger));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(nettest::ForgePortUnreachable(victim.address, peer.address));
  });
  uint8_t buffer[4096];
  length = sizeof buffer;
  SockAddr from;
  const KrStatus first = victim.socket->RecvFrom(buffer, length, from, 0);
  network.join();
  EXPECT_EQ(SocketError(10054), first);
  // A normal datagram is received next, which shows the peer's answer is not reported a second
  // time.
  ExpectDatagramFrom(victim, peer);
}

struct TcpPair {
  WySocketRefPtr listener;
  WySocketRefPtr client;
  WySocketRefPtr server;
};

// Makes a blocking connect to a listener with backlog 4, waits until the listener is readable,
// then accepts. It checks that the accepted peer address equals the client's local name. These are
// EXPECTs, so a failure still returns the pair, possibly without a server.
TcpPair ConnectTcp(int family) {
  TcpPair p;
  Bound l = BindLoopback(TcpRecord(family));
  p.listener = l.socket;
  EXPECT_EQ(0u, p.listener->Listen(4));
  CreateSocket(p.client, TcpRecord(family));
  EXPECT_EQ(0u, p.client->Connect(l.address));
  EXPECT_TRUE(WaitReadable(p.listener->GetHandle()));
  SockAddr peer;
  EXPECT_EQ(0u, p.listener->AcceptNew(p.server, peer));
  EXPECT_TRUE(p.server);
  SockAddr clientName;
  EXPECT_EQ(0u, p.client->GetName(clientName, 0, false));
  EXPECT_EQ(clientName, peer);
  return p;
}

TEST(WySocketTest, StreamTransfers) {
  TcpPair p = ConnectTcp(AF_INET);
  const char text[] = "0123456789";
  uint32_t length = 10;
  EXPECT_EQ(0u, p.client->Send(text, length, 0));
  EXPECT_EQ(10u, length);
  length = 0;
  EXPECT_EQ(0u, p.client->Send(text, length, 0)) << "a send of nothing succeeds";

  ASSERT_TRUE(WaitReadable(p.server->GetHandle()));
  char buffer[64];
  length = 4;
  // Asking for 4 of the 10 bytes fills the request exactly, so the status is 0. The remaining 6
  // bytes into 64 read as GS_PARTIAL.
  EXPECT_EQ(0u, p.server->Recv(buffer, length, 0));
  EXPECT_EQ(4u, length);
  length = sizeof buffer;
  EXPECT_EQ(GS_PARTIAL, p.server->Recv(buffer, length, 0));
  EXPECT_EQ(6u, length);
  EXPECT_EQ(0, std::memcmp(buffer, "456789", 6));

  // The peer closes: the receive reads "connection closed" with nothing.
  p.client = nullptr;
  ASSERT_TRUE(WaitReadable(p.server->GetHandle()));
  length = sizeof buffer;
  EXPECT_EQ(kClosed, p.server->Recv(buffer, length, 0));
  EXPECT_EQ(0u, length);
}

TEST(WySocketTest, SendAfterShutdownFailsWithoutSignal) {
  TcpPair p = ConnectTcp(AF_INET);
  EXPECT_EQ(0u, p.client->Shutdown(SHUT_WR));
  uint32_t length = 5;
  // After the local write side is shut down, the send fails with 10058 and reports length 0. Had
  // the send raised SIGPIPE, the test process would have ended here.
  EXPECT_EQ(SocketError(10058), p.client->Send("hello", length, 0));
  EXPECT_EQ(0u, length);
}

TEST(WySocketTest, NamesOfDualStackPeersUnmap) {
  WySocketRefPtr listener;
  CreateSocket(listener, TcpRecord(AF_INET6));
  const int off = 0;
  // With IPV6_V6ONLY off, the listener on "::" also accepts IPv4 clients, and it sees their
  // addresses as IPv4-mapped IPv6.
  ASSERT_EQ(0u, listener->SetOption(IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off));
  ASSERT_EQ(0u, listener->Bind(SockAddr("::", "0")));
  ASSERT_EQ(0u, listener->Listen(1));
  SockAddr listening;
  ASSERT_EQ(0u, listener->GetName(listening, 0, false));

  WySocketRefPtr client;
  CreateSocket(client, TcpRecord(AF_INET));
  SockAddr target("127.0.0.1", "0");
  target.SetPort(listening.Port());
  ASSERT_EQ(0u, client->Connect(target));
  WySocketRefPtr server;
  SockAddr peer;
  ASSERT_TRUE(AcceptSocket(server, peer, listener->GetHandle()));
  EXPECT_TRUE(peer.IsV4Mapped());

  SockAddr mapped;
  SockAddr plain;
  ASSERT_EQ(0u, server->GetName(mapped, 1, false));
  // Passing true as the third argument turns the mapped address into plain IPv4.
  ASSERT_EQ(0u, server->GetName(plain, 1, true));
  EXPECT_TRUE(mapped.IsV4Mapped());
  EXPECT_TRUE(plain.IsIPv4());
  EXPECT_EQ(mapped.ToIPv4(), plain);
  EXPECT_TRUE(listener->IsValid()) << "accepting borrows the listening handle";
}

TEST(WySocketTest, ConnectOutcomes) {
  WySocketRefPtr blocking;
  CreateSocket(blocking, TcpRecord(AF_INET));
  Bound unused = BindLoopback(TcpRecord(AF_INET));  // bound, not listening
  // A blocking connect to a port that is bound but not listening fails with 10061, and LastStatus
  // records the same status.
  EXPECT_EQ(SocketError(10061), blocking->Connect(unused.address));
  EXPECT_EQ(SocketError(10061), blocking->LastStatus());

  Bound listening = BindLoopback(TcpRecord(AF_INET));
  ASSERT_EQ(0u, listening.socket->Listen(1));
  WySocketRefPtr nonBlocking;
  CreateSocket(nonBlocking, TcpRecord(AF_INET));
  ASSERT_EQ(0u, nonBlocking->SetBlocking(false));
  EXPECT_EQ(SocketError(10035), nonBlocking->Connect(listening.address))
      << "a connect under way reads as would-block";
}

TEST(WySocketTest, RefusedSocketFailsEveryOperationAsInvalid) {
  WySocketRefPtr refused;
  // Family -5 makes the platform refuse the socket. The holder is still non-null, and the socket
  // inside carries handle -1.
  CreateSocket(refused, AddrInfo(0, -5, SOCK_DGRAM, 0));
  ASSERT_TRUE(refused) << "the holder keeps the socket even when the platform refused it";
  EXPECT_FALSE(refused->IsValid());
  EXPECT_EQ(-1, refused->GetHandle());

  uint8_t data[8] = {};
  uint32_t length = sizeof data;
  const KrStatus sent = refused->SendTo(data, length, SockAddr("127.0.0.1", "9"), 0);
  // Only the low 16 bits and the failure flag are checked for SendTo, unlike the full-status
  // checks on the calls that follow.
  EXPECT_EQ(10038u, sent & 0xFFFFu);
  EXPECT_TRUE(krlib::KrFailed(sent));
  length = sizeof data;
  EXPECT_EQ(SocketError(10038), refused->Recv(data, length, 0));
  EXPECT_EQ(SocketError(10038), refused->Bind(SockAddr("127.0.0.1", "0")));
  EXPECT_EQ(SocketError(10038), refused->SetBlocking(false));
  EXPECT_EQ(HvSocketError::kUnknownIndex, refused->GetError().TextIndex())
      << "an unreadable pending error reads as -1";
}

TEST(WySocketTest, UnofferedOperationsChangeNothing) {
  Bound b = BindLoopback(UdpRecord(AF_INET));
  const KrStatus before = b.socket->LastStatus();
  // SetDscp returns this fixed status and leaves LastStatus unchanged. IP_TOS still reads 0
  // afterwards, so nothing was applied.
  EXPECT_EQ(0x60000009u, b.socket->SetDscp(46));
  EXPECT_EQ(krlib::GE_NOTIMPL, b.socket->Unsupported(1));
  EXPECT_EQ(before, b.socket->LastStatus());
  int tos = -1;
  int length = sizeof tos;
  ASSERT_EQ(0u, b.socket->GetOption(IPPROTO_IP, IP_TOS, &tos, length));
  EXPECT_EQ(0, tos);
}

TEST(WySocketTest, OptionHelpers) {
  WySocketRefPtr s;
  CreateSocket(s, TcpRecord(AF_INET));
  // Also checks that the length returned equals sizeof(int).
  auto read = [&](int level, int option) {
    int value = -1;
    int length = sizeof value;
    EXPECT_EQ(0u, s->GetOption(level, option, &value, length));
    EXPECT_EQ(static_cast<int>(sizeof value), length);
    return value;
  };
  EXPECT_EQ(0u, s->SetReuseAddr(true));
  EXPECT_NE(0, read(SOL_SOCKET, SO_REUSEADDR));
  EXPECT_EQ(0u, s->SetKeepAlive(true));
  EXPECT_NE(0, read(SOL_SOCKET, SO_KEEPALIVE));
  // SetNagle(false) turns TCP_NODELAY on, and SetNagle(true) turns it off.
  EXPECT_EQ(0u, s->SetNagle(false));
  EXPECT_NE(0, read(IPPROTO_TCP, TCP_NODELAY));
  EXPECT_EQ(0u, s->SetNagle(true));
  EXPECT_EQ(0, read(IPPROTO_TCP, TCP_NODELAY));

  EXPECT_EQ(0u, s->SetLinger(true, 7));
  linger value{};
  int length = sizeof value;
  ASSERT_EQ(0u, s->GetOption(SOL_SOCKET, SO_LINGER, &value, length));
  EXPECT_EQ(1, value.l_onoff);
  EXPECT_EQ(7, value.l_linger);

  // Which 0 and 1 select the two buffer sizes. The platform may round a size up, so the check is
  // at least 65536.
  for (int which : {0, 1}) {
    EXPECT_EQ(0u, s->SetBufferSize(which, 65536));
    int size = 0;
    EXPECT_EQ(0u, s->GetBufferSize(which, size));
    EXPECT_GE(size, 65536);
  }
  EXPECT_EQ(0, s->GetError().Code());
  // Option 12345 at SOL_SOCKET is rejected with 10042, and LastStatus records the same status.
  EXPECT_EQ(SocketError(10042), s->SetOption(SOL_SOCKET, 12345, &length, sizeof length));
  EXPECT_EQ(SocketError(10042), s->LastStatus());
}

TEST(WySocketTest, TracedTransfers) {
  Bound sender = BindLoopback(UdpRecord(AF_INET));
  Bound receiver = BindLoopback(UdpRecord(AF_INET));
  uint8_t data[200] = {};
  std::string trace;
  uint32_t length = sizeof data;
  // Each traced call appends "::WySocket::<call>" to the string. A call that moves data then
  // appends ProcessResult with the raw result e and the requested length, followed by the
  // resulting length or the error details, and the returned status in decimal.
  sender.socket->SendTo(trace, data, length, receiver.address, 0);
  EXPECT_EQ("::WySocket::SendTo::ProcessResult(e=200, lenRequest=200){lenRequest=200 :returns=0}",
            trace);

  // The trace is appended to the existing content, not written in its place.
  trace = "x";
  uint8_t buffer[4096];
  length = sizeof buffer;
  ASSERT_TRUE(WaitReadable(receiver.socket->GetHandle()));
  SockAddr from;
  receiver.socket->RecvFrom(trace, buffer, length, from, 0);
  EXPECT_EQ("x::WySocket::RecvFrom::ProcessResult(e=200, lenRequest=4096){lenRequest=200 "
            ":returns=536870916}",
            trace);

  trace.clear();
  length = sizeof buffer;
  receiver.socket->Recv(trace, buffer, length, 0);
  // The queue is empty, so e is -1 with errno 10035, not fatal. The returned value is the same as
  // for the partial receive above.
  EXPECT_EQ("::WySocket::Recv::ProcessResult(e=-1, lenRequest=4096){mse.IsFatal()=0 errno=10035 "
            ":returns=536870916}",
            trace);

  length = 0;
  sender.socket->SendTo(data, length, receiver.address, 0);
  ASSERT_TRUE(WaitReadable(receiver.socket->GetHandle()));
  trace.clear();
  // Cleared so that the errno field of this trace reads 0. For the zero-length datagram e is 0,
  // and 1611333632 is kClosed written in decimal.
  wsa::SetLastError(0);
  length = sizeof buffer;
  receiver.socket->Recv(trace, buffer, length, 0);
  EXPECT_EQ("::WySocket::Recv::ProcessResult(e=0, lenRequest=4096){mse.IsFatal()=0 errno=0 "
            ":returns=1611333632}",
            trace);

  trace.clear();
  length = 0;
  sender.socket->SendTo(trace, data, length, receiver.address, 0);
  // A send of nothing appends only the prefix.
  EXPECT_EQ("::WySocket::SendTo", trace) << "an empty send appends no result";
}

TEST(WySocketTest, HandleOwnership) {
  int handle;
  {
    WySocketRefPtr s;
    CreateSocket(s, UdpRecord(AF_INET));
    handle = s->GetHandle();
    ASSERT_TRUE(IsOpen(handle));
    WySocketRefPtr second = s;
    s = nullptr;
    // Copies of the ref pointer share one socket, so dropping one copy leaves the handle open.
    EXPECT_TRUE(IsOpen(handle)) << "another reference keeps it open";
  }
  EXPECT_FALSE(IsOpen(handle)) << "the last reference closes it";

  WySocket a(AF_INET, SOCK_DGRAM, 0);
  const int32_t h = a.GetHandle();
  {
    WySocket b(std::move(a));
    // Moving leaves the source holding -1, so its destructor has nothing to close.
    EXPECT_EQ(-1, a.GetHandle());
    EXPECT_EQ(h, b.GetHandle());
    a = std::move(b);
  }
  EXPECT_EQ(h, a.GetHandle());
  EXPECT_TRUE(IsOpen(h)) << "a moved-from socket closes nothing";

  WySocket& alias = a;
  a = std::move(alias);
  EXPECT_EQ(h, a.GetHandle());
  EXPECT_TRUE(IsOpen(h)) << "moving a socket onto itself keeps its handle";

  WySocket other(AF_INET, SOCK_DGRAM, 0);
  const int32_t old = other.GetHandle();
  other = std::move(a);
  EXPECT_FALSE(IsOpen(old)) << "assignment closes the handle it replaces";
  EXPECT_EQ(h, other.GetHandle());
  // A default-constructed socket orders before one that holds a handle.
  EXPECT_TRUE(WySocket() < other);

  int32_t raw = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int32_t rawCopy = raw;
  WySocketRefPtr adopted;
  AdoptSocket(adopted, raw);
  // AdoptSocket takes ownership and sets the caller's variable to -1. Releasing the holder then
  // closes the adopted handle.
  EXPECT_EQ(-1, raw);
  EXPECT_EQ(rawCopy, adopted->GetHandle());
  adopted = nullptr;
  EXPECT_FALSE(IsOpen(rawCopy));
}

TEST(WySocketTest, AcceptFailureLeavesNoSocket) {
  Bound notListening = BindLoopback(TcpRecord(AF_INET));
  WySocketRefPtr out;
  SockAddr peer;
  // Accepting on a socket that is not listening fails and leaves the output holder null. The same
  // holds for AcceptSocket, and the listener's own handle stays valid.
  EXPECT_TRUE(krlib::KrFailed(notListening.socket->AcceptNew(out, peer)));
  EXPECT_FALSE(out);
  AcceptSocket(out, peer, notListening.socket->GetHandle());
  EXPECT_FALSE(out);
  EXPECT_TRUE(notListening.socket->IsValid());
}

}  // namespace
