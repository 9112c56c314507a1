#include "framework/KrOsaStdio.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "framework/unittest/ClosedDescriptors.h"

namespace {

// What the child found, as its exit code: one bit per standard descriptor
// that is not as it should be, and 64 when the call itself failed.
constexpr int kCallFailed = 64;

// In a forked child, so that this test program keeps its own descriptors;
// only calls that are safe after a fork.
int CloseCallAndCheck(const std::vector<int>& closed) {
  struct stat null {};
  if (stat("/dev/null", &null) != 0) return 127;
  struct stat before[3] {};
  for (int fd = 0; fd <= 2; ++fd) {
    // This program may itself run without one (no standard input under CI):
    // something other than the null device stands in, so that it counts as open.
    if (fcntl(fd, F_GETFD) == -1) {
      const int zero = open("/dev/zero", O_RDWR);
      if (zero != fd) return 126;
    }
    fstat(fd, &before[fd]);
  }
  for (int fd : closed) close(fd);
  int faults = KROSA::OpenStandardDescriptors() == krlib::GS_OK ? 0 : kCallFailed;
  for (int fd = 0; fd <= 2; ++fd) {
    bool wasClosed = false;
    for (int c : closed) wasClosed = wasClosed || c == fd;
    struct stat now {};
    const bool open = fstat(fd, &now) == 0;
    // A closed one is on the null device; an open one is left as it was.
    const struct stat& wanted = wasClosed ? null : before[fd];
    if (!open || now.st_dev != wanted.st_dev || now.st_ino != wanted.st_ino) faults |= 1 << fd;
    if (wasClosed && (!S_ISCHR(now.st_mode) || now.st_rdev != null.st_rdev)) faults |= 1 << fd;
  }
  return faults;
}

TEST(KrOsaStdioTest, ClosedStandardDescriptorsGetTheNullDeviceAndOpenOnesStay) {
  std::vector<std::vector<int>> sets = krtest::ClosedDescriptorSets();
  sets.push_back({});  // nothing closed: nothing changes
  for (const std::vector<int>& closed : sets) {
    SCOPED_TRACE(krtest::DescribeDescriptors(closed));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(CloseCallAndCheck(closed));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "bits: descriptors not as they should be";
  }
}

}  // namespace
