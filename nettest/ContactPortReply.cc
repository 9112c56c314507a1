/*
 * Turns the gateway's 200-byte contact reply into fields. Decode checks the length, reads the text
 * items only when byte 16 is not NUL, then reads the big-endian port pairs. TextItems cuts the
 * text at its first NUL within the 168-byte room, and ParseItems splits it into key=value items
 * with krlib.
 */
#include "nettest/ContactPortReply.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/KrString.h"

namespace {

uint16_t BigEndian16(const uint8_t* p) {
  // Bytes 0x4E 0x20 give 0x4E20, which is 20000.
  return static_cast<uint16_t>((static_cast<uint16_t>(p[0]) << 8) | p[1]);
}

std::string Value(const std::map<std::string, std::string>& items, const char* key) {
  auto it = items.find(key);
  // A missing key gives an empty string, so an absent item reads the same as an empty value.
  return it != items.end() ? it->second : std::string();
}

}  // namespace

std::map<std::string, std::string> ContactPortReply::TextItems(const uint8_t* data,
                                                                uint32_t length) {
  // At 16 bytes or fewer there is no text byte to read.
  if (length <= kTextOffset) return {};
  // Length 100 leaves room for 84 bytes, and length 200 is capped at 168.
  const uint32_t room = std::min(length - kTextOffset, kTextCapacity);
  const char* begin = reinterpret_cast<const char*>(data + kTextOffset);
  const void* nul = std::memchr(begin, 0, room);
  return ParseItems(
      std::string(begin, nul != nullptr ? static_cast<const char*>(nul) : begin + room));
}

std::map<std::string, std::string> ContactPortReply::ParseItems(const std::string& text) {
  const std::vector<std::string> items = krlib::Tokenize(text.c_str(), ',', " ", 0);
  return krlib::ParseKeyValueList(items, '=', " ", 0);
}

bool ContactPortReply::Decode(const uint8_t* data, uint32_t length, ContactPortReply& out) {
  if (length != kLength) return false;
  // Filled in a local copy so that `out` changes only on success.
  ContactPortReply reply;
  // Without text, the four string fields stay empty.
  reply.hasText = data[kTextOffset] != 0;
  if (reply.hasText) {
    const std::map<std::string, std::string> items = TextItems(data, length);
    reply.signature = Value(items, "sig");
    reply.ssMediaAddress = Value(items, "rtpss");
    reply.publicAddress = Value(items, "cvnip");
    reply.isMediaAddress = Value(items, "rtpis");
  }
  const uint8_t* ports = data + kPortsOffset;
  reply.audioStart = BigEndian16(ports);
  reply.audioEnd = BigEndian16(ports + 2);
  reply.videoStart = BigEndian16(ports + 4);
  reply.videoEnd = BigEndian16(ports + 6);
  reply.recordingStart = BigEndian16(ports + 8);
  reply.recordingEnd = BigEndian16(ports + 10);
  reply.legacyEnd = BigEndian16(data + kLegacyEndOffset);
  out = reply;
  return true;
}
