/*
 * Sends a TFTP read request to each TFTP port from the port table and reports which ports answer,
 * with each row labelled by the table's description. The request is built once, into the shared
 * send buffer, before probing starts.
 */
#include "nettest/TftpTest.h"

#include <cstring>
#include <vector>

#include "net/SocketConstants.h"
#include "nettest/PortTable.h"

TftpTest::TftpTest(const std::string& host) : Test(host) {
  kind_ = TK_TFTP;
  socketType_ = wynet::kSockDgram;
  protocol_ = wynet::kIpProtoUdp;
  displayName_ = "TFTP Test";
  ports_ = PortTable::Instance()->TftpPorts();
}

uint32_t TftpTest::TftpTestRequest(uint8_t* out) {
  const size_t name = std::strlen(kFileName);
  const size_t mode = std::strlen(kMode);
  out[0] = 0;
  out[1] = 1;  // read request
  std::memcpy(out + 2, kFileName, name + 1);
  // The mode starts after the 2 opcode bytes, the name and its NUL; with "Corvane Test" and
  // "octet" the length is 12+5+4=21.
  std::memcpy(out + 3 + name, kMode, mode + 1);
  return static_cast<uint32_t>(name + mode + 4);
}

bool TftpTest::Run() {
  // The request stays in the send buffer, so every resend is the same.
  bufferLength_ = TftpTestRequest(buffer_);
  std::vector<std::string> labels;
  for (const std::string& port : ports_) {
    labels.push_back(PortTable::Instance()->TftpDescription(port));
  }
  ProbeListedPorts(labels);
  return true;
}
