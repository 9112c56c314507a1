#pragma once
// The configuration of one gateway emulator, built in C++: a JSON object that
// starts empty (a healthy gateway, every key at its default) and is changed
// key by key with dotted paths, e.g. Set("sip.mode", "silent"). The keys and
// their defaults are listed in e2e/README.md; the emulator rejects unknown
// keys and wrong values when it starts.
//
// The listen addresses and the log paths are the harness's: GatewayEmulator
// sets them and they cannot be set here, but for addresses of the test's own
// making added with ListenAlso.
//
// Not thread-safe; a config is built by one thread and then only read.

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

class EmulatorConfig {
 public:
  EmulatorConfig() = default;

  // Sets the value at a dotted path, making the objects on the way.
  EmulatorConfig& Set(const std::string& path, const std::string& value);
  EmulatorConfig& Set(const std::string& path, const char* value);
  EmulatorConfig& Set(const std::string& path, int64_t value);
  EmulatorConfig& Set(const std::string& path, int value) {
    return Set(path, static_cast<int64_t>(value));
  }
  EmulatorConfig& Set(const std::string& path, double value);
  EmulatorConfig& Set(const std::string& path, bool value);
  EmulatorConfig& Set(const std::string& path, const std::vector<int>& values);
  // Any JSON value given as text, e.g. SetJson("tftp.grant", R"({"2048": 1428})").
  EmulatorConfig& SetJson(const std::string& path, const std::string& json);
  // null: the default of a plain key, or the removal of an entry of a map key.
  EmulatorConfig& SetNull(const std::string& path);

  // Also listen on an IPv6 address of the instance's own (added to lo while it runs).
  EmulatorConfig& EnableIpv6(bool on = true) {
    ipv6_ = on;
    return *this;
  }
  bool Ipv6() const { return ipv6_; }

  // Also listen, with every service, on `address`: one the test gave an
  // interface in the emulator's namespace.
  EmulatorConfig& ListenAlso(const std::string& address) {
    alsoListen_.push_back(address);
    return *this;
  }
  const std::vector<std::string>& AlsoListen() const { return alsoListen_; }

  // The configuration as a JSON object text.
  const std::string& Json() const { return json_; }
  // The first mistake made while building (a bad path or JSON text); empty when none.
  const std::string& Error() const { return error_; }

 private:
  EmulatorConfig& SetText(const std::string& path, const std::string& valueJson);

  std::string json_ = "{}";
  std::string error_;
  bool ipv6_ = false;
  std::vector<std::string> alsoListen_;
};

}  // namespace e2e
