#pragma once
// Outcome words of the framework and the network layer.
//
// A KrStatus packs three things into 32 bits:
//   bit 30      error: set for a failure, clear for success or an informative status
//   bit 29      framework: set in every named code except GS_OK (and clear in
//               socket-layer errors)
//   bits 16-26  facility: 0 general, 10 OS layer, 11 sockets and name resolution
//   bits 0-15   code within the facility
// Callers ask only whether bit 30 is set unless they look for one named code.

#include <cstdint>

namespace krlib {

using KrStatus = std::uint32_t;

constexpr KrStatus KR_ERROR_BIT = 0x40000000u;
constexpr KrStatus KR_FRAMEWORK_BIT = 0x20000000u;
constexpr KrStatus KR_FACILITY_MASK = 0x07FF0000u;
constexpr KrStatus KR_CODE_MASK = 0x0000FFFFu;

constexpr std::uint32_t KR_FACILITY_GENERAL = 0;
constexpr std::uint32_t KR_FACILITY_OSA = 10;
constexpr std::uint32_t KR_FACILITY_SOCKET = 11;

// Facility 0, informative side (0x20000000 + index; GS_OK alone is 0).
constexpr KrStatus GS_OK = 0x00000000u;
constexpr KrStatus GS_FALSE = 0x20000001u;
constexpr KrStatus GS_CANCEL = 0x20000002u;
constexpr KrStatus GS_STATUS_PENDING = 0x20000003u;
constexpr KrStatus GS_PARTIAL = 0x20000004u;
constexpr KrStatus GS_MILESTONE = 0x20000005u;
constexpr KrStatus GS_COMPLETE = 0x20000006u;
constexpr KrStatus GS_PENDING_READABLE = 0x20000007u;
constexpr KrStatus GS_PENDING_WRITEABLE = 0x20000008u;

// Facility 0, error side (0x60000000 + index).
constexpr KrStatus GE_FAIL = 0x60000000u;
constexpr KrStatus GE_ERROR = 0x60000001u;
constexpr KrStatus GE_INVALIDARG = 0x60000002u;
constexpr KrStatus GE_UNKNOWNREF = 0x60000003u;
constexpr KrStatus GE_OUTOFMEMORY = 0x60000004u;
constexpr KrStatus GE_INVALIDPTR = 0x60000005u;
constexpr KrStatus GE_BADHANDLE = 0x60000006u;
constexpr KrStatus GE_ABORT = 0x60000007u;
constexpr KrStatus GE_ACCESSDENIED = 0x60000008u;
constexpr KrStatus GE_NOTIMPL = 0x60000009u;
constexpr KrStatus GE_IPC_ERROR = 0x6000000Au;
constexpr KrStatus GE_NOT_INITIALIZED = 0x6000000Bu;
constexpr KrStatus GE_TIMED_OUT = 0x6000000Cu;
constexpr KrStatus GE_INSUFFICIENT_RESOURCE = 0x6000000Du;
constexpr KrStatus GE_RESOURCE_UNAVAILABLE = 0x6000000Eu;
constexpr KrStatus GE_RESOURCE_ALREADY_RELEASED = 0x6000000Fu;
constexpr KrStatus GE_HANDLED_SYSTEM_EXCEPTION = 0x60000010u;
constexpr KrStatus GE_INVALID_FORMAT = 0x60000011u;
constexpr KrStatus GE_COMMUNICATION_FAILURE = 0x60000012u;
constexpr KrStatus GE_INVALID_STATE = 0x60000013u;
constexpr KrStatus GE_RESOURCE_ALREADY_REGISTERED = 0x60000014u;
constexpr KrStatus GE_NOT_HANDLED = 0x60000015u;
constexpr KrStatus GE_THRESHOLD_EXCEEDED = 0x60000016u;
constexpr KrStatus GE_END_OF_RESOURCE = 0x60000017u;
constexpr KrStatus GE_RESOURCE_RELEASED = 0x60000018u;
constexpr KrStatus GE_INVALID_SESSION = 0x60000019u;

// Facility 10, the OS layer.
constexpr KrStatus OSA_S_LOCK_ALREADY_ACQUIRED = 0x200A0000u;
constexpr KrStatus OSA_S_LOCK_ALREADY_RELEASED = 0x200A0001u;
constexpr KrStatus OSA_S_THREAD_SUSPENDED = 0x200A0002u;
constexpr KrStatus OSA_S_THREAD_BECAME_SUSPENDED = 0x200A0003u;
constexpr KrStatus OSA_S_THREAD_NOT_SUSPENDED = 0x200A0004u;
constexpr KrStatus OSA_S_THREAD_TERMINATED = 0x200A0005u;
constexpr KrStatus OSA_E_WAIT_ABANDONED = 0x600A0000u;

// Facility 11: a socket or resolver failure carries its error number in the
// low 16 bits and has no framework bit.
constexpr KrStatus KR_SOCKET_ERROR_BASE = 0x600B0000u;

constexpr bool KrFailed(KrStatus status) { return (status & KR_ERROR_BIT) != 0; }
constexpr bool KrSucceeded(KrStatus status) { return (status & KR_ERROR_BIT) == 0; }

// The status of a failed socket or resolver call with error number `code`.
constexpr KrStatus KrSocketStatus(std::uint32_t code) {
  return KR_SOCKET_ERROR_BASE | (code & KR_CODE_MASK);
}

// The facility still in place: facility 10 gives 10 << 16.
constexpr KrStatus GetErrorFacility(KrStatus status) { return status & KR_FACILITY_MASK; }

// The symbolic name of `status` ("GE_TIMED_OUT"), or the C library's error
// text for facilities other than 0 and 10, or "Unknown Error Code" for an
// index past its table. The text is never null, stays valid for the life of
// the process and is never to be freed; safe from any thread.
const char* GetErrorCodeName(KrStatus status);

// How one wait on a platform object ended.
enum class KrWaitResult {
  kSignalled,  // got the object
  kAbandoned,  // a mutex whose owner ended while holding it
  kTimedOut,   // the time-out ran out
  kFailed,     // the wait itself failed
};

// The one rule by which every wait becomes a status.
constexpr KrStatus KrStatusFromWait(KrWaitResult result) {
  switch (result) {
    case KrWaitResult::kSignalled:
      return GS_OK;
    case KrWaitResult::kAbandoned:
      return OSA_E_WAIT_ABANDONED;
    case KrWaitResult::kTimedOut:
      return GE_TIMED_OUT;
    case KrWaitResult::kFailed:
      break;
  }
  return GE_FAIL;
}

// The same rule over a POSIX wait's error number (0, EOWNERDEAD, ETIMEDOUT,
// anything else).
KrStatus KrStatusFromWaitError(int error);

}  // namespace krlib

namespace KROSA {

// Writes `status` as "0x%08lx" (ten characters) into `buffer`. A null buffer
// or a size of 0 gives GE_INVALIDARG and writes nothing; a buffer shorter
// than 11 bytes gets the first size - 1 characters and a terminator, and the
// result is GE_INSUFFICIENT_RESOURCE.
krlib::KrStatus StatusText(char* buffer, unsigned size, krlib::KrStatus status);

}  // namespace KROSA
