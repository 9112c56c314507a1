/*
 * Builds an emulator's JSON configuration one dotted path at a time. Each typed Set overload
 * renders its value as JSON text and passes it to SetText. SetText checks the path and the text,
 * reparses the stored object, writes the value in, and serializes it back into json_. The first
 * error is kept, and every later call does nothing, so Error reports the earliest mistake.
 */
#include "e2e/EmulatorConfig.h"

#ifndef PICOJSON_USE_INT64
#error "picojson is built with PICOJSON_USE_INT64 throughout the project (top CMakeLists.txt)"
#endif
#include <picojson.h>

namespace e2e {

namespace {

// Splits at every dot and keeps empty pieces: "a..b" gives "a", "", "b", and "" gives a single
// empty piece, both of which SetText rejects. The last piece takes the rest because substr with
// npos - start runs to the end.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

EmulatorConfig& EmulatorConfig::SetText(const std::string& path, const std::string& valueJson) {
  if (!error_.empty()) return *this;
  const std::vector<std::string> parts = SplitPath(path);
  for (const std::string& p : parts) {
    if (p.empty()) {
      error_ = "empty key in the path \"" + path + "\"";
      return *this;
    }
  }
  // Only the first key is checked, so a nested key with one of these names, such as "sip.listen",
  // is accepted.
  if (parts[0] == "listen" || parts[0] == "packet_log" || parts[0] == "ground_truth" ||
      parts[0] == "ready_file" || parts[0] == "stranger_address") {
    error_ = "\"" + parts[0] + "\" is set by the harness";
    return *this;
  }
  picojson::value value;
  std::string err = picojson::parse(value, valueJson);
  if (!err.empty()) {
    error_ = "bad JSON for \"" + path + "\": " + err;
    return *this;
  }
  picojson::value root;
  // json_ starts as "{}" and is only ever replaced by a serialized object, so root is always an
  // object here.
  picojson::parse(root, json_);
  picojson::value* node = &root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    picojson::object& obj = node->get<picojson::object>();
    picojson::value& next = obj[parts[i]];
    // A missing or non-object step is replaced by an empty object. Setting "a.b" after "a" held a
    // number therefore discards that number.
    if (!next.is<picojson::object>()) next = picojson::value(picojson::object());
    node = &next;
  }
  node->get<picojson::object>()[parts.back()] = value;
  json_ = root.serialize();
  return *this;
}

EmulatorConfig& EmulatorConfig::Set(const std::string& path, const std::string& value) {
  return SetText(path, picojson::value(value).serialize());
}

EmulatorConfig& EmulatorConfig::Set(const std::string& path, const char* value) {
  return Set(path, std::string(value));
}

EmulatorConfig& EmulatorConfig::Set(const std::string& path, int64_t value) {
  return SetText(path, std::to_string(value));
}

EmulatorConfig& EmulatorConfig::Set(const std::string& path, double value) {
  return SetText(path, picojson::value(value).serialize());
}

EmulatorConfig& EmulatorConfig::Set(const std::string& path, bool value) {
  return SetText(path, value ? "true" : "false");
}

// For example, {1, 2, 3} becomes "[1,2,3]" and an empty vector becomes "[]".
EmulatorConfig& EmulatorConfig::Set(const std::string& path, const std::vector<int>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ",";
    text += std::to_string(values[i]);
  }
  return SetText(path, text + "]");
}

EmulatorConfig& EmulatorConfig::SetJson(const std::string& path, const std::string& json) {
  return SetText(path, json);
}

EmulatorConfig& EmulatorConfig::SetNull(const std::string& path) {
  return SetText(path, "null");
}

}  // namespace e2e
