#pragma once
// The platform's socket numbers for code above the socket layer, which
// includes no socket header of its own. Each is the value of the platform
// symbol of the same meaning (kAfInet6 is AF_INET6, and so on).

#include <cstdint>

namespace wynet {

extern const int32_t kAfUnspec;
extern const int32_t kAfInet;
extern const int32_t kAfInet6;

extern const int32_t kSockStream;
extern const int32_t kSockDgram;

extern const int32_t kIpProtoTcp;
extern const int32_t kIpProtoUdp;

// Resolver hint flags.
extern const int32_t kAiPassive;
extern const int32_t kAiNumericHost;

// Address-text flags for NameInfo.
extern const int32_t kNiNumericHost;
extern const int32_t kNiNumericServ;
extern const int32_t kNiDgram;

// Option levels and options for WySocket::GetOption / SetOption.
extern const int32_t kSolSocket;
extern const int32_t kSoError;
extern const int32_t kSoType;
extern const int32_t kSoRcvBuf;
extern const int32_t kSoSndBuf;
extern const int32_t kSoReuseAddr;

// Receive flags: a receive that answers at once when nothing has arrived.
extern const int32_t kMsgDontWait;

// WySocket::Shutdown.
extern const int32_t kShutRd;
extern const int32_t kShutWr;
extern const int32_t kShutRdWr;

}  // namespace wynet
