// The compact JSON writer of the scene side: no whitespace, strings escape
// only `"`, `\` and bytes below 0x20, floats in the canonical float text.
// Writers append to one growing byte buffer and never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexora/api/json/float_text.hpp"
#include "vexora/api/json/value.hpp"

namespace vexora::api {

// `"`, `\` and bytes below 0x20 escaped (\b \t \n \f \r, others \u00XX);
// every other byte, `/`, 0x7F and UTF-8 included, copied unchanged.
void write_json_string(std::string& out, std::string_view text);
// The string, or `null` for none.
void write_optional_json_string(std::string& out, const std::optional<std::string>& text);
void write_u64(std::string& out, std::uint64_t value);
void write_i64(std::string& out, std::int64_t value);
// Integers as their digits, floating numbers in the f64 float text, objects
// in their stored order. The value is walked without recursion, so one made
// in code may nest to any depth.
void write_json_value(std::string& out, const JsonValue& value);

// Writes one object: `{` on construction, a comma before every member but
// the first, `}` on `finish`.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Starts a member: the separator, the key as a JSON string and a colon;
  // returns the buffer for the value.
  std::string& member(std::string_view key);
  void finish() { out_ += '}'; }

  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace vexora::api
