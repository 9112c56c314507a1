#ifndef CVN_NETTEST_TFTPTEST_H
#define CVN_NETTEST_TFTPTEST_H

#include <cstdint>
#include <string>

#include "nettest/Test.h"

// Tells whether the gateway's TFTP ports (69 and 20001) answer a read
// request for "Corvane Test". Any answer from the gateway's address counts,
// a TFTP ERROR too, and whatever port it comes from, since a TFTP server
// answers from a port of its own.
class TftpTest : public virtual Test {
 public:
  static constexpr const char* kFileName = "Corvane Test";
  static constexpr const char* kMode = "octet";

  explicit TftpTest(const std::string& host);
  ~TftpTest() override = default;

  // One read request per TFTP port, then the reply loop; answers true.
  bool Run() override;

  // Writes the read request (opcode 1, the name, NUL, the mode, NUL) into
  // `out`, which has room for it; its length.
  static uint32_t TftpTestRequest(uint8_t* out);
};

#endif  // CVN_NETTEST_TFTPTEST_H
