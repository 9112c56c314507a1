#ifndef CVN_NETTEST_UDPRANGETEST_H
#define CVN_NETTEST_UDPRANGETEST_H

#include <string>
#include <vector>

#include "framework/KrStatus.h"
#include "net/AddrInfo.h"
#include "net/IWyLocalInterfaces.h"
#include "net/LocalAddressSet.h"
#include "net/SockAddr.h"
#include "nettest/ContactPortReply.h"
#include "nettest/Test.h"

// Checks whether UDP reaches the gateway's contact port and the RTP port
// ranges it announces. The 200-byte contact probe to port 20000 brings back
// the tester's public address, the gateway's two media addresses and its
// range ports (see ContactPortReply); the first and last port of each range
// is then probed with 200 zero bytes at the SS media address, one port after
// the other. Without a range block the contact port stands for the start of
// the audio range and the legacy range end port is probed.
//
// What a run learns is cleared when the next run starts, so a run against a
// second address of the gateway never uses the first one's media addresses.
//
// The media addresses come from the gateway's datagram, so they are taken
// only as numeric addresses that name one ordinary host elsewhere: no name
// is looked up, and a multicast, broadcast or unspecified address, the
// broadcast address of one of this machine's subnets, a loopback address
// while the gateway itself is not on loopback, or an address of this
// machine's own while the gateway is not on this machine, is refused. A
// refused address gets a row of its own ("SS Media Address", "REFUSED:
// multicast") after the contact row, and the range probes go to the
// gateway's address.
class UdpRangeTest : public virtual Test {
 public:
  static constexpr uint32_t kProbeLength = 200;
  // The contact probe and every range probe: 200 zero bytes.
  static const uint8_t ContactPortProbe[kProbeLength];

  explicit UdpRangeTest(const std::string& host);
  ~UdpRangeTest() override = default;

  // The contact probe, then the range probes; answers true.
  bool Run() override;

  // The contact probe: sends it to the contact port and reads the answer as
  // the contact reply. GS_OK when a valid reply came (what it announced is
  // learned); GE_FAIL when the probe's socket was refused or the reply was
  // bad; GE_TIMED_OUT when none came; GS_CANCEL once a stop was asked for.
  krlib::KrStatus ProbeContactPort();
  // Probes one range port and waits for its answer. Whatever its number
  // (the gateway may announce a range that starts at the contact port), the
  // answer is only a verdict on the port, never read as a contact reply.
  // GS_CANCEL for port 0, which is not probed, and once a stop was asked
  // for; GS_OK when the port answered, also with "CLOSED"; GE_TIMED_OUT
  // when it never answered. Without a label the port's label comes from
  // what the contact reply announced.
  krlib::KrStatus ProbePort(int port, const char* label);

  // Why the media address `text` is not used, or empty when it is: "not an
  // IP address", "multicast", "broadcast" (also of a subnet of `local`),
  // "unspecified", "loopback" (only while `target` is not a loopback
  // address), or "this machine's own address" (one of `local`'s, only while
  // `target` is neither loopback nor one of them). A usable address is
  // written to `address`.
  static std::string MediaAddressProblem(const std::string& text, const SockAddr& target,
                                         const LocalAddressSet& local, SockAddr& address);

  // The descriptions of the rows a run reports that the port table does not
  // name: the ends of the RTP ranges and the refused media addresses.
  static std::vector<std::string> AddedDescriptions();

 protected:
  // This machine's interfaces, asked at every contact reply; a test of the
  // refusals plays another machine with a list of its own.
  IWyLocalInterfacesPtr localInterfaces_;

 private:
  // A row for a media address the run did not use.
  struct Refusal {
    std::string text;
    std::string description;
    std::string status;
  };

  krlib::KrStatus Probe(int port, const std::string& label, bool contact);
  // The label of a range port that was given none.
  std::string LabelOf(int port) const;
  void Learn(const ContactPortReply& reply);
  // A copy of the target aimed at the media address `text`, or the empty
  // record (no family, no address) when the address is refused; then the
  // refusal is kept for its row.
  AddrInfo MediaRecord(const std::string& text, const char* description,
                       const LocalAddressSet& local);
  void Forget();

  int contactPort_;
  int legacyEndPort_ = 0;
  int audioStartPort_ = 0;
  int audioEndPort_ = 0;
  int videoStartPort_ = 0;
  int videoEndPort_ = 0;
  int recordingStartPort_ = 0;
  int recordingEndPort_ = 0;
  std::string signature_;
  std::string ssMediaText_;
  std::string isMediaText_;
  std::string publicText_;
  AddrInfo ssMediaRecord_;
  AddrInfo isMediaRecord_;  // learned and kept; no probe goes there
  std::vector<Refusal> refusals_;  // of the reply learned last
};

#endif  // CVN_NETTEST_UDPRANGETEST_H
