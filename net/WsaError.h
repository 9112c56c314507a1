#pragma once
// Socket error numbers as the rest of the system sees them.
//
// Status codes of facility 11 and the texts of krlib::HvSocketError carry the
// numbering of Windows Sockets (10035 "would block", 10054 "connection
// reset", 11001 "host not found", ...). The socket code translates every
// errno and resolver error of this platform into that numbering right where
// the platform call fails, and keeps the result as the calling thread's last
// socket error, the way the rest of the layer expects to read it.

#include <cstdint>

namespace wsa {

// The numbers the socket layer reports. Only these take part in the error
// texts; any platform error without an equivalent is passed on unchanged.
constexpr int32_t kNoError = 0;
constexpr int32_t kNotEnoughMemory = 8;
constexpr int32_t kEIntr = 10004;
constexpr int32_t kEAccess = 10013;
constexpr int32_t kEFault = 10014;
constexpr int32_t kEInval = 10022;
constexpr int32_t kEMFile = 10024;
constexpr int32_t kEWouldBlock = 10035;
constexpr int32_t kEInProgress = 10036;
constexpr int32_t kEAlready = 10037;
constexpr int32_t kENotSock = 10038;
constexpr int32_t kEDestAddrReq = 10039;
constexpr int32_t kEMsgSize = 10040;
constexpr int32_t kEProtoType = 10041;
constexpr int32_t kENoProtoOpt = 10042;
constexpr int32_t kEProtoNoSupport = 10043;
constexpr int32_t kESockTNoSupport = 10044;
constexpr int32_t kEOpNotSupp = 10045;
constexpr int32_t kEPfNoSupport = 10046;
constexpr int32_t kEAfNoSupport = 10047;
constexpr int32_t kEAddrInUse = 10048;
constexpr int32_t kEAddrNotAvail = 10049;
constexpr int32_t kENetDown = 10050;
constexpr int32_t kENetUnreach = 10051;
constexpr int32_t kENetReset = 10052;
constexpr int32_t kEConnAborted = 10053;
constexpr int32_t kEConnReset = 10054;
constexpr int32_t kENoBufs = 10055;
constexpr int32_t kEIsConn = 10056;
constexpr int32_t kENotConn = 10057;
constexpr int32_t kEShutdown = 10058;
constexpr int32_t kETooManyRefs = 10059;
constexpr int32_t kETimedOut = 10060;
constexpr int32_t kEConnRefused = 10061;
constexpr int32_t kELoop = 10062;
constexpr int32_t kENameTooLong = 10063;
constexpr int32_t kEHostDown = 10064;
constexpr int32_t kEHostUnreach = 10065;
constexpr int32_t kSysNotReady = 10091;
constexpr int32_t kVerNotSupported = 10092;
constexpr int32_t kNotInitialised = 10093;
constexpr int32_t kTypeNotFound = 10109;
constexpr int32_t kHostNotFound = 11001;
constexpr int32_t kTryAgain = 11002;
constexpr int32_t kNoRecovery = 11003;
constexpr int32_t kNoData = 11004;

// The socket-layer number of an errno value (0 stays 0).
int32_t FromErrno(int err);

// The socket-layer number of a getaddrinfo/getnameinfo result; `savedErrno`
// is errno as it stood right after the call (read for EAI_SYSTEM).
int32_t FromResolverError(int eaiCode, int savedErrno);

// The calling thread's last socket error, as the socket code left it.
int32_t LastError();
void SetLastError(int32_t error);

// Translates `err` with FromErrno, stores it as the last error, returns it.
int32_t SetLastErrno(int err);

}  // namespace wsa
