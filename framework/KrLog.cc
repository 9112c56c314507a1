/*
 * Builds shared log messages and the standard-output device whose entries print them: while open,
 * the device makes one entry per message, and each entry writes that message's bytes when
 * activated.
 */
#include "framework/KrLog.h"

#include <cstdio>
#include <new>

namespace krlib {

KrRefPtr<KrLogMessage> KrLogMessage::Create(const char* data, size_t length) {
  KrLogMessage* message = new (std::nothrow) KrLogMessage;
  if (message != nullptr && data != nullptr) message->text.assign(data, length);
  // Adopt keeps the new object's count without adding one; the result is null when memory runs
  // out.
  return KrRefPtr<KrLogMessage>::Adopt(message);
}

KrStatus KrLogStdoutDevice::Create(KrLogStdoutDevice** out) {
  if (out == nullptr) return GE_INVALIDARG;
  *out = new (std::nothrow) KrLogStdoutDevice;
  return *out != nullptr ? GS_OK : GE_FAIL;
}

IKrActivateable* KrLogStdoutDevice::CreateEntry(KrLogMessage* message) {
  // A closed device returns null, so no entry is made.
  if (!open_.load()) return nullptr;
  SingleStdoutEntry* entry = nullptr;
  if (KrFailed(SingleStdoutEntry::Create(&entry, message))) return nullptr;
  return entry;
}

KrStatus SingleStdoutEntry::Create(SingleStdoutEntry** out, KrLogMessage* message) {
  if (out == nullptr) return GE_INVALIDARG;
  *out = new (std::nothrow) SingleStdoutEntry(message);
  return *out != nullptr ? GS_OK : GE_FAIL;
}

KrStatus SingleStdoutEntry::Activate() {
  if (message_) {
    const std::string& text = message_->text;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  return GS_OK;
}

}  // namespace krlib
