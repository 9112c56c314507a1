#ifndef CVN_NETTEST_CONTACTPORTREPLY_H
#define CVN_NETTEST_CONTACTPORTREPLY_H

#include <cstdint>
#include <map>
#include <string>

// The gateway's 200-byte answer to the contact probe on its UDP port 20000:
//
//   offset  size  content
//        0    16  not read here (the load test's echoes carry its words there)
//       16   168  contact text, NUL-ended unless it fills all 168 bytes:
//                 "key=value" items separated by ","
//      184    12  audio, video and call recording RTP start and end ports,
//                 big-endian, 0 for a port the gateway does not announce
//      196     2  not read
//      198     2  legacy range end port, big-endian
//
// The load test's echoes carry a text in the same place.
class ContactPortReply {
 public:
  static constexpr uint32_t kLength = 200;
  static constexpr uint32_t kTextOffset = 16;
  static constexpr uint32_t kTextCapacity = 168;
  static constexpr uint32_t kPortsOffset = 184;
  static constexpr uint32_t kLegacyEndOffset = 198;

  // Decodes a reply of exactly 200 bytes; false for any other length, with
  // `out` left as it was.
  static bool Decode(const uint8_t* data, uint32_t length, ContactPortReply& out);

  // The items of the text at offset 16 of `data`: pieces between "," with
  // their spaces trimmed, and of those the ones with exactly one "=" as key
  // and value (trimmed too; an empty value counts; a later key wins). The
  // text ends at its first NUL and never reaches past byte 183, nor past
  // `length`.
  static std::map<std::string, std::string> TextItems(const uint8_t* data, uint32_t length);
  // The same items of a text already cut out (the load test's echoes carry
  // theirs in the same form).
  static std::map<std::string, std::string> ParseItems(const std::string& text);

  bool hasText = false;  // byte 16 was not NUL
  std::string signature;         // "sig"
  std::string ssMediaAddress;    // "rtpss"
  std::string publicAddress;     // "cvnip": the tester's address as the gateway saw it
  std::string isMediaAddress;    // "rtpis"
  uint16_t audioStart = 0;
  uint16_t audioEnd = 0;
  uint16_t videoStart = 0;
  uint16_t videoEnd = 0;
  uint16_t recordingStart = 0;
  uint16_t recordingEnd = 0;
  uint16_t legacyEnd = 0;
};

#endif  // CVN_NETTEST_CONTACTPORTREPLY_H
