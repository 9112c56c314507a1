// The TFTP client against Debian's tftpd-hpa on loopback, checked byte for
// byte against the file and against what curl's TFTP client downloads from
// the same server.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TftpdHpaFixture.h"
#include "net/TftpSession.h"
#include "net/TftpSink.h"

namespace {

// State the Collect callback builds up: the data received, block 1's length (-1 until block 1
// arrives) and how many calls reported a timeout.
struct Download {
  std::vector<uint8_t> bytes;
  int firstBlockLength = -1;
  int timeouts = 0;
};

// Counts every call that reports a timeout, but appends data only when timeout, error and done are
// all zero. Block 1's length is kept so the test can see the negotiated block size.
int Collect(void* context, int block, int timeout, int error, int done,
            const unsigned char* data, int length, int /*verbosity*/) {
  auto* d = static_cast<Download*>(context);
  if (timeout != 0) ++d->timeouts;
  if (timeout == 0 && error == 0 && done == 0) {
    if (block == 1) d->firstBlockLength = length;
    d->bytes.insert(d->bytes.end(), data, data + length);
  }
  return 0;
}

// An xorshift32 generator with a fixed seed, so every run serves the same file, and the low byte
// of each step fills one byte.
std::vector<uint8_t> Firmware(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 0x2545F491u;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

TEST(TftpRealServerTest, DownloadsMatchTheFileAndCurl) {
  CVN_REQUIRE_PEER(tftpd_hpa::MissingPeers());

  tftpd_hpa::TftpdHpa server;
  // Not a multiple of any of the block sizes.
  const std::vector<uint8_t> file = Firmware(300 * 1024 + 123);
  ASSERT_TRUE(server.AddFile("devfw9x.bin", file));
  ASSERT_TRUE(server.Start()) << "in.tftpd did not start on " << server.Endpoint();

  // 307323 bytes is 300, 150 and 75 full blocks plus a short last block of 123 bytes. So block 1
  // is always full and the whole short-block path runs at each size.
  for (int blockSize : {1024, 2048, 4096}) {
    SCOPED_TRACE(blockSize);
    Download ours;
    const int result = TftpGet(server.Endpoint().c_str(), "devfw9x.bin", Collect, &ours,
                               blockSize, nullptr, nullptr, 1000, 500, 20, 0, 1, -1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ours.firstBlockLength, blockSize);  // the server honoured "blksize"
    EXPECT_EQ(ours.timeouts, 0);
    EXPECT_TRUE(ours.bytes == file) << "our download differs from the served file";

    // The per-size name keeps curl's outputs apart, and Track gets them removed with the scratch
    // directory.
    const std::string curlOut = server.Track("curl-" + std::to_string(blockSize) + ".bin");
    ASSERT_TRUE(tftpd_hpa::CurlTftpGet(server.Endpoint(), "devfw9x.bin", blockSize, curlOut));
    EXPECT_TRUE(nettest::ReadAll(curlOut) == ours.bytes) << "curl's download differs from ours";
  }
}

TEST(TftpRealServerTest, MissingFileIsTheServersError) {
  CVN_REQUIRE_PEER(tftpd_hpa::MissingPeers());

  tftpd_hpa::TftpdHpa server;
  ASSERT_TRUE(server.Start()) << "in.tftpd did not start on " << server.Endpoint();
  Download ours;
  // RFC 1350 error 1: file not found.
  EXPECT_EQ(TftpGet(server.Endpoint().c_str(), "no-such-file.bin", Collect, &ours, 1024, nullptr,
                    nullptr, 1000, 500, 20, 0, 1, -1),
            1);
  // Error callbacks append nothing in Collect, so a refused request leaves no bytes.
  EXPECT_TRUE(ours.bytes.empty());
}

}  // namespace
