/*
 * Builds one gateway from five UdpPeer objects in kSilent mode on a single address: the contact
 * port 20000, plus 5060, 32000, 69 and 20001. Ok holds only when every peer is Ok. Each probe
 * count first calls Pump(0) on its peers and then adds up what they have Received so far.
 */
#include "SilentGateway.h"

#include "TargetRecord.h"

SilentGateway::SilentGateway(const char* address) : address_(address) {
  contact_ = std::make_unique<UdpPeer>(address, 20000);
  contact_->mode = UdpPeer::kSilent;
  for (uint16_t port : {5060, 32000, 69, 20001}) {
    others_.push_back(std::make_unique<UdpPeer>(address, port));
    others_.back()->mode = UdpPeer::kSilent;
  }
}

bool SilentGateway::Ok() const {
  bool ok = contact_->Ok();
  for (const auto& peer : others_) ok = ok && peer->Ok();
  return ok;
}

AddrInfo SilentGateway::Record() const { return TargetRecord(address_); }

size_t SilentGateway::ContactProbes() {
  contact_->Pump(0);
  return contact_->Received().size();
}

size_t SilentGateway::OtherProbes() {
  size_t count = 0;
  for (const auto& peer : others_) {
    peer->Pump(0);
    count += peer->Received().size();
  }
  return count;
}
