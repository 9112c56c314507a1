/*
 * Sets up a UDP test that probes port 32000 with the constant 20-byte request defined here.
 */
#include "nettest/StunTest.h"

#include <cstring>

#include "net/SocketConstants.h"
#include "nettest/PortTable.h"

const uint8_t StunTest::StunBindingRequest[kRequestLength] = {
    0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42,  // type, length, magic cookie
    'C',  'v',  'n',  'S',  't',  'u',  'n',  'P',  'r', 'o', 'b', 'e',
};

StunTest::StunTest(const std::string& host) : Test(host), port_(32000) {
  kind_ = TK_STUN;
  socketType_ = wynet::kSockDgram;
  protocol_ = wynet::kIpProtoUdp;
  displayName_ = "STUN Test";
  ports_.push_back(std::to_string(port_));
}

void StunTest::SendProbe(const int& index) {
  SendToProbe(index, StunBindingRequest, kRequestLength);
}

bool StunTest::Run() {
  bufferLength_ = kRequestLength;
  // "32000" is the STUN row of the UDP table, so the probe carries that label. The run answers
  // true whatever replied.
  ProbeListedPorts({PortTable::Instance()->UdpDescription(ports_.front())});
  return true;
}
