#pragma once
// Bound, non-blocking sockets on loopback for the socket and socket-set tests.

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "net/AddrInfo.h"
#include "net/SockAddr.h"
#include "net/WySocket.h"

namespace nettest {

inline AddrInfo UdpRecord(int family = AF_INET) {
  return AddrInfo(0, family, SOCK_DGRAM, IPPROTO_UDP);
}
inline AddrInfo TcpRecord(int family = AF_INET) {
  return AddrInfo(0, family, SOCK_STREAM, IPPROTO_TCP);
}

inline const char* LoopbackText(int family) {
  return family == AF_INET6 ? "::1" : "127.0.0.1";
}

// A bound, non-blocking socket on loopback with its address.
struct Bound {
  WySocketRefPtr socket;
  SockAddr address;
};

inline Bound BindLoopback(const AddrInfo& record) {
  Bound b;
  CreateSocket(b.socket, record);
  EXPECT_TRUE(b.socket->IsValid());
  EXPECT_EQ(0u, b.socket->Bind(SockAddr(LoopbackText(record.family), "0")));
  EXPECT_EQ(0u, b.socket->SetBlocking(false));
  EXPECT_EQ(0u, b.socket->GetName(b.address, 0, false));
  return b;
}

}  // namespace nettest
