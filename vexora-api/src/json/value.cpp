#include "vexora/api/json/value.hpp"

#include "vexora/api/json/float_text.hpp"

namespace vexora::api {

JsonValue JsonValue::boolean(bool b) {
  JsonValue v;
  v.kind_ = Kind::boolean;
  v.boolean_ = b;
  return v;
}

JsonValue JsonValue::number(JsonNumber n) {
  JsonValue v;
  v.kind_ = Kind::number;
  v.number_ = std::move(n);
  return v;
}

JsonValue JsonValue::string(std::string s) {
  JsonValue v;
  v.kind_ = Kind::string;
  v.text_ = std::move(s);
  return v;
}

JsonValue JsonValue::array(std::vector<JsonValue> items) {
  JsonValue v;
  v.kind_ = Kind::array;
  v.items_ = std::move(items);
  return v;
}

JsonValue JsonValue::object(std::vector<Member> members) {
  JsonValue v;
  v.kind_ = Kind::object;
  v.members_ = std::move(members);
  return v;
}

std::string describe(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::u64:
      return "integer `" + std::to_string(number.u) + "`";
    case JsonNumber::Kind::i64:
      return "integer `" + std::to_string(number.i) + "`";
    case JsonNumber::Kind::f64:
      break;
  }
  std::string text = "floating point `";
  write_f64(text, number.f);
  text += '`';
  return text;
}

std::string describe(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::number:
      return describe(value.as_number());
    case JsonValue::Kind::string:
      return "string \"" + value.as_string() + "\"";
    case JsonValue::Kind::array:
      return "sequence";
    case JsonValue::Kind::object:
      return "map";
  }
  return "null";
}

}  // namespace vexora::api
