#ifndef CVN_NETTEST_TCPCONNECTTEST_H
#define CVN_NETTEST_TCPCONNECTTEST_H

#include <string>
#include <vector>

#include "nettest/Test.h"

// Tells, for every TCP service port of the gateway in the port table,
// whether a connection succeeds ("OK"), is refused ("CLOSED") or gets no
// answer ("TIMED OUT"); a port the system gives no socket is "ERROR". All
// connections start at once without blocking and are watched by one socket
// set, so a run takes about as long as the slowest answer, and at most ten
// seconds after the last one.
class TcpConnectTest : public virtual Test {
 public:
  static constexpr uint32_t kSilenceMs = 10000;

  // Copies the port table's TCP ports: ports added later are not probed.
  explicit TcpConnectTest(const std::string& host);
  // Probes `ports`, the table's as a caller copied them earlier.
  TcpConnectTest(const std::string& host, std::vector<std::string> ports);
  ~TcpConnectTest() override = default;

  // Probes every port of the target again, with new sockets; answers true.
  bool Run() override;
};

#endif  // CVN_NETTEST_TCPCONNECTTEST_H
