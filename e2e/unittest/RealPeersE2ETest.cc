// The UDP probe tests against real servers that Debian packages, each
// started on a loopback address of its own on the gateway's port and stopped
// by its pid: coturn for STUN, kamailio for SIP, tftpd-hpa for TFTP. The
// three run side by side.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RealPeers.h"
#include "RecordingObserver.h"
#include "TargetRecord.h"
#include "framework/unittest/PeerProcess.h"
#include "net/unittest/TftpdHpaFixture.h"
#include "nettest/SipUdpTest.h"
#include "nettest/StunTest.h"
#include "nettest/TftpTest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Out of the emulator's addresses (127.10.0.0 to 127.209.255.255).
const char* const kStunAddress = "127.230.0.1";
const char* const kSipAddress = "127.230.0.2";
const char* const kTftpAddress = "127.230.0.3";

// Runs each test against its address on a thread of its own; the rows each
// reported, in the tests' order.
std::vector<std::vector<std::string>> RunSideBySide(
    RecordingObserver& observer, const std::vector<std::pair<Test*, const char*>>& runs) {
  std::vector<std::vector<std::string>> rows(runs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < runs.size(); ++i) {
    threads.emplace_back([&, i] {
      runs[i].first->SetTarget(TargetRecord(runs[i].second));
      runs[i].first->Run();
      rows[i] = PortRows(observer.EventsOf(std::this_thread::get_id()));
    });
  }
  for (std::thread& t : threads) t.join();
  return rows;
}

TEST(RealPeersE2ETest, StunSipAndTftpServersAnswer) {
  CVN_REQUIRE_PEER(e2etest::Coturn::Missing());
  CVN_REQUIRE_PEER(e2etest::Kamailio::Missing());
  CVN_REQUIRE_PEER(tftpd_hpa::MissingServer());

  e2etest::Coturn coturn;
  e2etest::Kamailio kamailio;
  tftpd_hpa::TftpdHpa tftp;
  tftpd_hpa::TftpdHpa tftpAlternate;
  ASSERT_TRUE(coturn.Start(kStunAddress, 32000)) << coturn.Error();
  ASSERT_TRUE(kamailio.Start(kSipAddress, 5060)) << kamailio.Error();
  // No "Corvane Test" is served: the server's "file not found" is an answer.
  ASSERT_TRUE(tftp.StartOn(kTftpAddress, 69));
  ASSERT_TRUE(tftpAlternate.StartOn(kTftpAddress, 20001));

  RecordingObserver observer;
  StunTest stun("stun");
  SipUdpTest sip("sip");
  TftpTest tftpTest("tftp");
  const std::vector<std::vector<std::string>> rows = RunSideBySide(
      observer, {{&stun, kStunAddress}, {&sip, kSipAddress}, {&tftpTest, kTftpAddress}});
  EXPECT_THAT(rows[0], ElementsAre("32000 STUN OK"));
  EXPECT_THAT(rows[1], ElementsAre("5060 SIP UDP OK"));
  // Two servers: their answers may come in either order.
  EXPECT_THAT(rows[2], UnorderedElementsAre("69 TFTP OK", "20001 TFTP (Alternate) OK"));
  EXPECT_EQ(observer.Count(EV_PROGRESS), 0) << "a real server needed a resend";
}

}  // namespace
