#include "framework/KrOsaStdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace KROSA {

KrStatus OpenStandardDescriptors() {
  KrStatus status = krlib::GS_OK;
  // In order, so that the lowest free number, which open hands out, is the
  // one being filled.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read and write: whichever way the program uses it, it works and
    // goes nowhere.
    const int opened = open("/dev/null", O_RDWR);
    if (opened < 0) {
      status = krlib::GE_FAIL;
      continue;
    }
    if (opened != fd) {
      // Only when a lower number was closed and could not be filled.
      if (dup2(opened, fd) != fd) status = krlib::GE_FAIL;
      close(opened);
    }
  }
  return status;
}

namespace detail {

void OpenStandardDescriptorsAtStart(int, char**, char**) {
  // Nothing can be said yet: there may be no standard error to say it on.
  (void)OpenStandardDescriptors();
}

}  // namespace detail

}  // namespace KROSA
