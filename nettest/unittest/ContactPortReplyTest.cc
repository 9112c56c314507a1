/*
 * Tests ContactPortReply::Decode and TextItems against byte images built by Reply. Each image
 * holds text from offset 16 and seven 16-bit ports, high byte first, at fixed offsets from 184.
 * Each DecodeCase row gives the text and the datagram length, whether Decode accepts it, and the
 * values expected for the four keys. A rejected row checks that the reply was not written.
 */
#include "nettest/ContactPortReply.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaseName.h"

namespace {

// A reply of `length` bytes: the text at 16 (NUL-ended only if it leaves
// room), the seven ports in place, 0xEE filling bytes 0-15 and 196-197.
std::vector<uint8_t> Reply(const std::string& text, std::vector<uint16_t> ports,
                           uint32_t length = 200) {
  // The buffer is built at least 200 bytes long so the port at 198 can always be written, then cut
  // to `length`. For example, 199 writes both bytes of that port and then drops its low byte.
  std::vector<uint8_t> b(std::max<uint32_t>(length, 200), 0);
  std::memset(b.data(), 0xEE, 16);
  b[196] = b[197] = 0xEE;
  // At most 168 bytes of text are copied, so the text never runs past 16 + 168 = 184, where the
  // port block starts.
  std::memcpy(b.data() + 16, text.data(), std::min<size_t>(text.size(), 168));
  // Missing ports are filled with 0 and any past the seventh are dropped, so an empty list gives
  // an all-zero block.
  ports.resize(7);
  const int offsets[7] = {184, 186, 188, 190, 192, 194, 198};
  for (int i = 0; i < 7; ++i) {
    b[offsets[i]] = static_cast<uint8_t>(ports[i] >> 8);
    b[offsets[i] + 1] = static_cast<uint8_t>(ports[i]);
  }
  b.resize(length);
  return b;
}

struct DecodeCase {
  const char* name;
  std::string text;
  uint32_t length;
  bool ok;
  bool hasText;
  const char* sig;
  const char* rtpss;
  const char* cvnip;
  const char* rtpis;
};

// 6 + 162 = 168 characters fill the text area with no room for a NUL. The expected cvnip value is
// the 162 'x' characters after "cvnip=".
const std::string k168(std::string("cvnip=") + std::string(162, 'x'));

const DecodeCase kCases[] = {
    {"AllFourKeys", "sig=s1,rtpss=10.0.0.1,cvnip=203.0.113.5,rtpis=10.0.0.2", 200, true, true,
     "s1", "10.0.0.1", "203.0.113.5", "10.0.0.2"},
    {"SpacesAroundKeysValuesAndCommas",
     " sig = s1 , rtpss= 10.0.0.1 ,cvnip =203.0.113.5 ,  rtpis = 10.0.0.2 ", 200, true, true,
     "s1", "10.0.0.1", "203.0.113.5", "10.0.0.2"},
    {"EmptyValueCounts", "rtpss=,cvnip=1.2.3.4", 200, true, true, "", "", "1.2.3.4", ""},
    {"LaterDuplicateWins", "rtpss=a,rtpss=b", 200, true, true, "", "b", "", ""},
    {"ItemsWithoutOrWithTwoEqualsAreIgnored", "rtpss=a=b,cvnip,rtpis=c", 200, true, true, "",
     "", "", "c"},
    {"UnknownKeysAndMissingKeys", "foo=bar", 200, true, true, "", "", "", ""},
    // Bytes 184 on are the port block, never text, even without a NUL.
    {"TextWithoutNulFillsAll168Bytes", k168, 200, true, true, "", "", k168.c_str() + 6, ""},
    {"EmptyText", "", 200, true, false, "", "", "", ""},
    {"OneByteShort", "rtpss=10.0.0.1", 199, false, false, "", "", "", ""},
    {"OneByteLong", "rtpss=10.0.0.1", 201, false, false, "", "", "", ""},
};

class ContactPortReplyTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ContactPortReplyTest, Decode) {
  const DecodeCase& c = GetParam();
  const std::vector<uint8_t> bytes =
      Reply(c.text, {0x4e21, 0x4e22, 0x9c41, 0x9c42, 0xfffe, 0xffff, 0x1234}, c.length);
  ContactPortReply reply;
  // A marker value: if it survives a rejected decode, Decode wrote nothing to the reply.
  reply.signature = "untouched";
  ASSERT_EQ(ContactPortReply::Decode(bytes.data(), c.length, reply), c.ok);
  if (!c.ok) {
    EXPECT_EQ(reply.signature, "untouched");
    return;
  }
  EXPECT_EQ(reply.hasText, c.hasText);
  EXPECT_EQ(reply.signature, c.sig);
  EXPECT_EQ(reply.ssMediaAddress, c.rtpss);
  EXPECT_EQ(reply.publicAddress, c.cvnip);
  EXPECT_EQ(reply.isMediaAddress, c.rtpis);
  EXPECT_EQ(reply.audioStart, 0x4e21);
  EXPECT_EQ(reply.audioEnd, 0x4e22);
  EXPECT_EQ(reply.videoStart, 0x9c41);
  EXPECT_EQ(reply.videoEnd, 0x9c42);
  EXPECT_EQ(reply.recordingStart, 0xfffe);
  EXPECT_EQ(reply.recordingEnd, 0xffff);
  EXPECT_EQ(reply.legacyEnd, 0x1234);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContactPortReplyTest, ::testing::ValuesIn(kCases), CaseName());

TEST(ContactPortReplyBlockTest, ZeroRangeBlockWithLegacyEnd) {
  const std::vector<uint8_t> bytes = Reply("cvnip=1.2.3.4", {0, 0, 0, 0, 0, 0, 30000});
  ContactPortReply reply;
  ASSERT_TRUE(ContactPortReply::Decode(bytes.data(), 200, reply));
  EXPECT_EQ(reply.audioStart, 0);
  EXPECT_EQ(reply.recordingEnd, 0);
  EXPECT_EQ(reply.legacyEnd, 30000);
}

TEST(ContactPortReplyBlockTest, TextItemsOfShortDatagramsStayInside) {
  // An echo cut short: the text ends where the datagram does.
  const std::vector<uint8_t> bytes = Reply("cvnip=198.51.100.7,x=1", {}, 200);
  EXPECT_EQ(ContactPortReply::TextItems(bytes.data(), 16 + 18).at("cvnip"), "198.51.100.7");
  EXPECT_TRUE(ContactPortReply::TextItems(bytes.data(), 16).empty());
  EXPECT_TRUE(ContactPortReply::TextItems(bytes.data(), 3).empty());
}

}  // namespace
