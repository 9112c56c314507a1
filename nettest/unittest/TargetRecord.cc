/*
 * Builds a UDP AddrInfo for a numeric address at port 0, with family and length taken from the
 * parse.
 */
#include "TargetRecord.h"

#include "net/SocketConstants.h"

AddrInfo TargetRecord(const std::string& address) {
  const SockAddr parsed(address.c_str(), "0");
  AddrInfo record(0, parsed.Family(), wynet::kSockDgram, wynet::kIpProtoUdp);
  record.address = parsed;
  record.addressLength = parsed.Length();
  return record;
}
