#include "nettest/PortProbe.h"

uint16_t PortNumber(const std::string& text) {
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Only the low 16 bits survive, so they can be kept from the start.
    value = (value * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFFu;
  }
  return static_cast<uint16_t>(value);
}

PortProbe::PortProbe(const AddrInfo& target, const std::string& port, const std::string& label)
    : port_(port), label_(label), destination_(target.address) {
  CreateSocket(socket_, target);
  destination_.SetPort(PortNumber(port));
}
