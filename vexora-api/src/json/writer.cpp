#include "vexora/api/json/writer.hpp"

#include <charconv>
#include <vector>

#include "json/compact_text.hpp"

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

namespace {

// A held number in its canonical text: integers as their digits (the token
// already is, JSON allows no leading zeros), everything else as the f64
// float text.
void write_number_token(std::string& out, std::string_view token) {
  JsonNumber number;
  classify_number_token(token, number);
  switch (number.kind) {
    case JsonNumber::Kind::u64:
    case JsonNumber::Kind::i64:
      out += token;
      return;
    case JsonNumber::Kind::f64:
      write_f64(out, number.f);
      return;
  }
}

// Compact text with its numbers in their canonical text; everything else
// already is (no whitespace, the writer's string escapes), so it is copied
// in runs.
void write_compact_text(std::string& out, std::string_view text) {
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = compact::string_end(text, i);
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    const std::size_t end = compact::value_end(text, i);
    const std::string_view token = text.substr(i, end - i);
    // Integer tokens in range are their own canonical text; most numbers
    // are, and take no parse.
    bool plain = token.size() <= 18 && token != "-0";
    for (std::size_t k = token.front() == '-' ? 1 : 0; plain && k < token.size(); ++k) {
      plain = token[k] >= '0' && token[k] <= '9';
    }
    if (!plain) {
      out.append(text.substr(run, i - run));
      write_number_token(out, token);
      run = end;
    }
    i = end;
  }
  out.append(text.substr(run));
}

}  // namespace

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

void write_json_value(std::string& out, const JsonValue& value) {
  // The walk keeps its own stack, so a value made in code may nest to any
  // depth; it gives values held as text whole, scalars included. Per open
  // container: whether it is an object, and whether it has a member or
  // element yet (the next one takes a comma).
  struct Open {
    bool object;
    bool any;
  };
  std::vector<Open> open;
  JsonWalk walk(value, true);
  for (;;) {
    const JsonWalk::Event event = walk.next();
    if (event == JsonWalk::Event::done) return;
    if (event == JsonWalk::Event::end_array || event == JsonWalk::Event::end_object) {
      out += event == JsonWalk::Event::end_array ? ']' : '}';
      open.pop_back();
      continue;
    }
    // A key, or an array's element, takes the container's next turn; a
    // member's value follows its key directly.
    if (!open.empty() && (event == JsonWalk::Event::key || !open.back().object)) {
      if (open.back().any) out += ',';
      open.back().any = true;
    }
    switch (event) {
      case JsonWalk::Event::key:
        out += '"';
        out += walk.token();
        out += "\":";
        break;
      case JsonWalk::Event::begin_array:
      case JsonWalk::Event::begin_object: {
        const bool object = event == JsonWalk::Event::begin_object;
        out += object ? '{' : '[';
        open.push_back({object, false});
        break;
      }
      case JsonWalk::Event::compact:
        write_compact_text(out, walk.token());
        break;
      default:
        break;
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
