#include "resultlog/JsonReader.h"

#include <cmath>
#include <cstdint>

namespace {

using Input = picojson::input<std::string::const_iterator>;

// picojson's parse context for values, with the nesting bound counted for
// objects as well as arrays. A context serves one value: a container takes
// one level, and each of its members gets a context of its own with the
// levels left, so siblings never add up; a member that would go deeper fails
// the parse before it recurses.
class BoundedContext {
 public:
  BoundedContext(picojson::value* out, std::size_t levelsLeft, bool* numberRefused)
      : out_(out), levelsLeft_(levelsLeft), numberRefused_(numberRefused) {}
  BoundedContext(const BoundedContext&) = delete;
  BoundedContext& operator=(const BoundedContext&) = delete;

  bool set_null() {
    *out_ = picojson::value();
    return true;
  }
  bool set_bool(bool b) {
    *out_ = picojson::value(b);
    return true;
  }
  bool set_int64(std::int64_t i) {
    *out_ = picojson::value(i);
    return true;
  }
  bool set_number(double f) {
    // picojson's value throws for these, and its parser does not look at
    // what this answers: the refusal is kept for the end of the parse.
    if (!std::isfinite(f)) {
      *numberRefused_ = true;
      return false;
    }
    *out_ = picojson::value(f);
    return true;
  }
  bool parse_string(Input& in) {
    *out_ = picojson::value(picojson::string_type, false);
    return picojson::_parse_string(out_->get<std::string>(), in);
  }
  bool parse_array_start() {
    if (levelsLeft_ == 0) return false;
    --levelsLeft_;
    *out_ = picojson::value(picojson::array_type, false);
    return true;
  }
  bool parse_array_item(Input& in, std::size_t) {
    picojson::array& array = out_->get<picojson::array>();
    array.push_back(picojson::value());
    BoundedContext member(&array.back(), levelsLeft_, numberRefused_);
    return picojson::_parse(member, in);
  }
  bool parse_array_stop(std::size_t) { return true; }
  bool parse_object_start() {
    if (levelsLeft_ == 0) return false;
    --levelsLeft_;
    *out_ = picojson::value(picojson::object_type, false);
    return true;
  }
  bool parse_object_item(Input& in, const std::string& key) {
    BoundedContext member(&out_->get<picojson::object>()[key], levelsLeft_, numberRefused_);
    return picojson::_parse(member, in);
  }
  bool parse_object_stop() { return true; }

 private:
  picojson::value* const out_;
  std::size_t levelsLeft_;
  bool* const numberRefused_;
};

}  // namespace

std::string JsonReader::Parse(const std::string& text, picojson::value& out) {
  bool numberRefused = false;
  BoundedContext context(&out, kMaxDepth, &numberRefused);
  std::string error;
  picojson::_parse(context, text.cbegin(), text.cend(), &error);
  if (error.empty() && numberRefused) error = "number out of range";
  return error;
}
