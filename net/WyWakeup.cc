#include "net/WyWakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "framework/KROSA.h"

namespace {

// Without a handle a pause looks at the switch this often.
constexpr uint32_t kPollStepMs = 10;

}  // namespace

WyWakeup::WyWakeup() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd >= 0) handle_ = fd;
}

WyWakeup::~WyWakeup() {
  if (handle_ != kNoHandle) ::close(handle_);
}

void WyWakeup::Set() {
  if (set_.exchange(true, std::memory_order_acq_rel)) return;
  if (handle_ == kNoHandle) return;
  // Never read back: the handle stays readable for every later wait. A
  // failed write leaves the flag, which every loop also looks at.
  const uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(handle_, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
}

bool WyWakeup::Wait(uint32_t ms) const {
  const uint64_t end = KROSA::TimeGetMs() + ms;
  for (;;) {
    if (IsSet()) return true;
    const uint64_t now = KROSA::TimeGetMs();
    if (now >= end) return false;
    const uint64_t left = end - now;
    if (handle_ == kNoHandle) {
      KROSA::Sleep(static_cast<uint32_t>(std::min<uint64_t>(left, kPollStepMs)));
      continue;
    }
    pollfd fd{handle_, POLLIN, 0};
    // A signal or a spurious wake comes round the loop for the time left.
    ::poll(&fd, 1, static_cast<int>(std::min<uint64_t>(left, 1u << 30)));
  }
}
