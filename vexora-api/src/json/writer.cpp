#include "vexora/api/json/writer.hpp"

#include <charconv>

namespace vexora::api {

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
        break;
    }
  }
  out.append(text.substr(run));
  out += '"';
}

void write_optional_json_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    write_json_string(out, *text);
  } else {
    out += "null";
  }
}

void write_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_i64(std::string& out, std::int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// Recursion is bounded by how values are made: reading caps nesting at 127.
void write_json_value(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      out += "null";
      return;
    case JsonValue::Kind::boolean:
      out += value.as_bool() ? "true" : "false";
      return;
    case JsonValue::Kind::number: {
      const JsonNumber& n = value.as_number();
      switch (n.kind) {
        case JsonNumber::Kind::u64:
          write_u64(out, n.u);
          return;
        case JsonNumber::Kind::i64:
          write_i64(out, n.i);
          return;
        case JsonNumber::Kind::f64:
          write_f64(out, n.f);
          return;
      }
      return;
    }
    case JsonValue::Kind::string:
      write_json_string(out, value.as_string());
      return;
    case JsonValue::Kind::array: {
      out += '[';
      bool first = true;
      for (const JsonValue& item : value.items()) {
        if (!first) out += ',';
        first = false;
        write_json_value(out, item);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::object: {
      ObjectWriter object(out);
      for (const auto& [key, member] : value.members()) write_json_value(object.member(key), member);
      object.finish();
      return;
    }
  }
}

std::string& ObjectWriter::member(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  write_json_string(out_, key);
  out_ += ':';
  return out_;
}

}  // namespace vexora::api
