#include "framework/KrStatus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace krlib {
namespace {

const char* const kGeneralStatusNames[] = {
    "GS_OK",       "GS_FALSE",    "GS_CANCEL",           "GS_STATUS_PENDING",    "GS_PARTIAL",
    "GS_MILESTONE", "GS_COMPLETE", "GS_PENDING_READABLE", "GS_PENDING_WRITEABLE",
};

const char* const kGeneralErrorNames[] = {
    "GE_FAIL",
    "GE_ERROR",
    "GE_INVALIDARG",
    "GE_UNKNOWNREF",
    "GE_OUTOFMEMORY",
    "GE_INVALIDPTR",
    "GE_BADHANDLE",
    "GE_ABORT",
    "GE_ACCESSDENIED",
    "GE_NOTIMPL",
    "GE_IPC_ERROR",
    "GE_NOT_INITIALIZED",
    "GE_TIMED_OUT",
    "GE_INSUFFICIENT_RESOURCE",
    "GE_RESOURCE_UNAVAILABLE",
    "GE_RESOURCE_ALREADY_RELEASED",
    "GE_HANDLED_SYSTEM_EXCEPTION",
    "GE_INVALID_FORMAT",
    "GE_COMMUNICATION_FAILURE",
    "GE_INVALID_STATE",
    "GE_RESOURCE_ALREADY_REGISTERED",
    "GE_NOT_HANDLED",
    "GE_THRESHOLD_EXCEEDED",
    "GE_END_OF_RESOURCE",
    "GE_RESOURCE_RELEASED",
    "GE_INVALID_SESSION",
};

const char* const kOsaStatusNames[] = {
    "OSA_S_LOCK_ALREADY_ACQUIRED",   "OSA_S_LOCK_ALREADY_RELEASED", "OSA_S_THREAD_SUSPENDED",
    "OSA_S_THREAD_BECAME_SUSPENDED", "OSA_S_THREAD_NOT_SUSPENDED",  "OSA_S_THREAD_TERMINATED",
};

const char* const kOsaErrorNames[] = {
    "OSA_E_WAIT_ABANDONED",
};

constexpr const char* kUnknown = "Unknown Error Code";

template <std::size_t N>
const char* Lookup(const char* const (&table)[N], std::uint32_t index) {
  return index < N ? table[index] : kUnknown;
}

// strerror_r comes in two shapes; take the text from either.
[[maybe_unused]] const char* ErrorTextOf(int rc, const char* buffer) { return rc == 0 ? buffer : "Unknown error"; }
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) { return text; }

// The C library's text for `number`, kept for the life of the process so
// that callers may hold the pointer. strerror shares one buffer between
// threads for numbers it does not know, hence strerror_r and the cache.
// The cache is never destroyed: threads still running while the process
// exits (the log's, a socket's owner) may name a status or hold a text.
const char* LibraryErrorText(std::uint32_t number) {
  static std::mutex mutex;
  static auto* const texts = new std::map<std::uint32_t, std::string>;  // guarded by mutex
  std::lock_guard<std::mutex> guard(mutex);
  auto it = texts->find(number);
  if (it == texts->end()) {
    char buffer[256] = {};
    const char* text = ErrorTextOf(strerror_r(static_cast<int>(number), buffer, sizeof buffer), buffer);
    it = texts->emplace(number, text).first;
  }
  return it->second.c_str();
}

}  // namespace

const char* GetErrorCodeName(KrStatus status) {
  if (status == 0) return "GS_OK";
  const std::uint32_t facility = (status & KR_FACILITY_MASK) >> 16;
  const std::uint32_t index = status & KR_CODE_MASK;
  const bool error = KrFailed(status);
  switch (facility) {
    case KR_FACILITY_GENERAL:
      return error ? Lookup(kGeneralErrorNames, index) : Lookup(kGeneralStatusNames, index);
    case KR_FACILITY_OSA:
      return error ? Lookup(kOsaErrorNames, index) : Lookup(kOsaStatusNames, index);
    default:
      return LibraryErrorText(index);
  }
}

KrStatus KrStatusFromWaitError(int error) {
  switch (error) {
    case 0:
      return KrStatusFromWait(KrWaitResult::kSignalled);
    case EOWNERDEAD:
      return KrStatusFromWait(KrWaitResult::kAbandoned);
    case ETIMEDOUT:
      return KrStatusFromWait(KrWaitResult::kTimedOut);
    default:
      return KrStatusFromWait(KrWaitResult::kFailed);
  }
}

}  // namespace krlib

namespace KROSA {

krlib::KrStatus StatusText(char* buffer, unsigned size, krlib::KrStatus status) {
  if (buffer == nullptr || size == 0) return krlib::GE_INVALIDARG;
  char text[20];
  const int length = std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(status));
  if (size >= static_cast<unsigned>(length) + 1) {
    std::memcpy(buffer, text, static_cast<std::size_t>(length) + 1);
    return krlib::GS_OK;
  }
  std::memcpy(buffer, text, size);
  buffer[size - 1] = '\0';
  return krlib::GE_INSUFFICIENT_RESOURCE;
}

}  // namespace KROSA
