/*
 * Translates this platform's errno values and getaddrinfo/getnameinfo codes into the socket
 * layer's numbering, and keeps the result as a per-thread last error. FromErrno maps each listed
 * errno, sometimes two onto one number, and passes any other value through; FromResolverError
 * falls back on it for system errors; SetLastErrno translates and stores in one step.
 */
#include "net/WsaError.h"

#include <cerrno>
#include <netdb.h>

namespace wsa {
namespace {

// The calling thread's last socket error; never shared between threads.
thread_local int32_t t_lastError = kNoError;

}  // namespace

int32_t FromErrno(int err) {
  switch (err) {
    case 0: return kNoError;
    case EINTR: return kEIntr;
    case EACCES:
    case EPERM: return kEAccess;
    case EFAULT: return kEFault;
    case EINVAL: return kEInval;
    case EMFILE:
    case ENFILE: return kEMFile;
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN: return kEWouldBlock;
    case EINPROGRESS: return kEInProgress;
    case EALREADY: return kEAlready;
    // A closed or never-opened descriptor is what the other platform calls an
    // invalid socket.
    case EBADF:
    case ENOTSOCK: return kENotSock;
    case EDESTADDRREQ: return kEDestAddrReq;
    case EMSGSIZE: return kEMsgSize;
    case EPROTOTYPE: return kEProtoType;
    case ENOPROTOOPT: return kENoProtoOpt;
    case EPROTONOSUPPORT: return kEProtoNoSupport;
    case ESOCKTNOSUPPORT: return kESockTNoSupport;
#if EOPNOTSUPP != ENOTSUP
    case ENOTSUP:
#endif
    case EOPNOTSUPP: return kEOpNotSupp;
    case EPFNOSUPPORT: return kEPfNoSupport;
    case EAFNOSUPPORT: return kEAfNoSupport;
    case EADDRINUSE: return kEAddrInUse;
    case EADDRNOTAVAIL: return kEAddrNotAvail;
    case ENETDOWN: return kENetDown;
    case ENETUNREACH: return kENetUnreach;
    case ENETRESET: return kENetReset;
    case ECONNABORTED: return kEConnAborted;
    case ECONNRESET: return kEConnReset;
    case ENOBUFS:
    case ENOMEM: return kENoBufs;
    case EISCONN: return kEIsConn;
    case ENOTCONN: return kENotConn;
    // Sending after this side shut down, or after the peer's reset was
    // already reported once.
    case EPIPE:
    case ESHUTDOWN: return kEShutdown;
    case ETOOMANYREFS: return kETooManyRefs;
    case ETIMEDOUT: return kETimedOut;
    case ECONNREFUSED: return kEConnRefused;
    case ELOOP: return kELoop;
    case ENAMETOOLONG: return kENameTooLong;
    case EHOSTDOWN: return kEHostDown;
    case EHOSTUNREACH: return kEHostUnreach;
    // An errno with no equivalent is returned unchanged.
    default: return err;
  }
}

int32_t FromResolverError(int eaiCode, int savedErrno) {
  switch (eaiCode) {
    case 0: return kNoError;
    case EAI_NONAME: return kHostNotFound;
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kNoData;
#endif
#ifdef EAI_NODATA
    case EAI_NODATA: return kNoData;
#endif
    case EAI_AGAIN: return kTryAgain;
    case EAI_FAIL: return kNoRecovery;
    case EAI_FAMILY: return kEAfNoSupport;
    case EAI_SOCKTYPE: return kESockTNoSupport;
    case EAI_SERVICE: return kTypeNotFound;
    case EAI_MEMORY: return kNotEnoughMemory;
    case EAI_BADFLAGS: return kEInval;
    case EAI_OVERFLOW: return kEFault;
    // A system error is read from the errno saved right after the call; a zero there gives the
    // unrecoverable-failure number rather than 0, so the failure never reads as success.
    case EAI_SYSTEM: return savedErrno != 0 ? FromErrno(savedErrno) : kNoRecovery;
    default: return kNoRecovery;
  }
}

int32_t LastError() { return t_lastError; }

void SetLastError(int32_t error) { t_lastError = error; }

// For example, ECONNRESET is stored and returned as 10054.
int32_t SetLastErrno(int err) {
  t_lastError = FromErrno(err);
  return t_lastError;
}

}  // namespace wsa
