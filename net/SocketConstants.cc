/*
 * Each constant declared in SocketConstants.h gets its value here from the platform's socket
 * headers. They are ordinary constants with external linkage, not constexpr, so other files learn
 * their values only at link time and cannot use them as case labels or array bounds.
 */
#include "net/SocketConstants.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace wynet {

const int32_t kAfUnspec = AF_UNSPEC;
const int32_t kAfInet = AF_INET;
const int32_t kAfInet6 = AF_INET6;

const int32_t kSockStream = SOCK_STREAM;
const int32_t kSockDgram = SOCK_DGRAM;

const int32_t kIpProtoTcp = IPPROTO_TCP;
const int32_t kIpProtoUdp = IPPROTO_UDP;

const int32_t kAiPassive = AI_PASSIVE;
const int32_t kAiNumericHost = AI_NUMERICHOST;

const int32_t kNiNumericHost = NI_NUMERICHOST;
const int32_t kNiNumericServ = NI_NUMERICSERV;
const int32_t kNiDgram = NI_DGRAM;

const int32_t kSolSocket = SOL_SOCKET;
const int32_t kSoError = SO_ERROR;
const int32_t kSoType = SO_TYPE;
const int32_t kSoRcvBuf = SO_RCVBUF;
const int32_t kSoSndBuf = SO_SNDBUF;
const int32_t kSoReuseAddr = SO_REUSEADDR;

const int32_t kMsgDontWait = MSG_DONTWAIT;

const int32_t kShutRd = SHUT_RD;
const int32_t kShutWr = SHUT_WR;
const int32_t kShutRdWr = SHUT_RDWR;

}  // namespace wynet
