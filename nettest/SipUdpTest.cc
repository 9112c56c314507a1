/*
 * Sets up a UDP test with a single probe, on port 5060, whose request is the fixed REGISTER text
 * held here.
 */
#include "nettest/SipUdpTest.h"

#include "net/SocketConstants.h"
#include "nettest/PortTable.h"

const char SipUdpTest::SipRegisterProbe[] =
    "REGISTER sip:user@1.2.3.4 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 4.5.6.7:5060;branch=z9hG4bKn27abcdef123456;rport\r\n"
    "From: sip:1@1.2.3.4;tag=abcdef\r\n"
    "To: sip:1@1.2.3.4\r\n"
    "Contact: sip:nobody@4.5.6.7\r\n"
    "CSeq: 1 REGISTER\r\n"
    "Call-ID: 12345abcdef\r\n"
    "Content-Length: 0\r\n"
    "\r\n";
// Ties the array's size, NUL included, to kRequestLength, so changing the text without changing
// the constant stops the build.
static_assert(sizeof(SipUdpTest::SipRegisterProbe) == SipUdpTest::kRequestLength,
              "the REGISTER request is 243 characters and its NUL");

SipUdpTest::SipUdpTest(const std::string& host) : Test(host), port_(PortTable::SipPort()) {
  kind_ = TK_SIP_UDP;
  socketType_ = wynet::kSockDgram;
  protocol_ = wynet::kIpProtoUdp;
  displayName_ = "SIP UDP Test";
  ports_.push_back(std::to_string(port_));
}

void SipUdpTest::SendProbe(const int& index) {
  SendToProbe(index, SipRegisterProbe, kRequestLength);
}

bool SipUdpTest::Run() {
  bufferLength_ = kRequestLength;
  // The label comes from the UDP table, where "5060" reads "SIP UDP".
  ProbeListedPorts({PortTable::Instance()->UdpDescription(ports_.front())});
  return true;
}
