#ifndef CVN_NETTEST_PORTTABLE_H
#define CVN_NETTEST_PORTTABLE_H

#include <map>
#include <string>
#include <vector>

#include "framework/KrLock.h"
#include "nettest/TestEvent.h"

// Process-wide catalogue of the gateway's service ports (TCP, TFTP, UDP) with their
// descriptions, plus the status words and column titles of the port result table.
// Ports are decimal texts. Lists come out in description order (byte-wise), so a
// port added under an existing description takes that description's place.
//
// Thread safety: every operation may be called from any thread; the window program
// adds ports on its GUI thread while a connect test reads the table.
class PortTable {
 public:
  PortTable();
  PortTable(const PortTable& other);
  PortTable& operator=(const PortTable& other);
  ~PortTable() = default;

  // Creates the instance unless it exists.
  static void Create();
  // The instance, created on first use and never destroyed.
  static PortTable* Instance();

  // Port texts in the order of their descriptions; each call computes a fresh copy,
  // so ports added since the last call are included.
  std::vector<std::string> TcpPorts() const;
  std::vector<std::string> TftpPorts() const;
  std::vector<std::string> UdpPorts() const;
  // Number of distinct ports in the TCP table.
  int TcpPortCount() const;

  // Empty when the port is unknown.
  std::string TcpDescription(const std::string& port) const;
  std::string TftpDescription(const std::string& port) const;
  // "??" when the port is unknown.
  std::string UdpDescription(const std::string& port) const;

  // Adds or replaces a TCP port; any texts are accepted.
  void AddTcpPort(const std::string& port, const std::string& description);

  // The word of a PortStatus code; empty outside 0..6.
  static std::string StatusText(const int& code);
  // Title of a port result column; empty outside 0..ColumnCount()-1.
  static std::string ColumnTitle(const int& index);
  static int ColumnCount() { return 3; }
  // The gateway's UDP contact port.
  static int UdpRangeBasePort() { return 20000; }
  static int SipPort() { return 5060; }

 private:
  using TextMap = std::map<std::string, std::string>;

  std::vector<std::string> PortsOf(const TextMap& portsByDescription) const;
  std::string Lookup(const TextMap& descriptions, const std::string& port,
                     const char* unknown) const;

  mutable krlib::KrCriticalSection lock_;
  TextMap tcpDescriptions_;        // port -> description; guarded by lock_
  TextMap tftpDescriptions_;       // guarded by lock_
  TextMap udpDescriptions_;        // guarded by lock_
  TextMap tcpPortsByDescription_;  // description -> port; guarded by lock_
  TextMap udpPortsByDescription_;  // guarded by lock_
  TextMap tftpPortsByDescription_; // guarded by lock_
};

#endif  // CVN_NETTEST_PORTTABLE_H
