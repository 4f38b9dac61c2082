// One coded finding, its builders and its text form.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "trevanix/core/diagnostic/code.hpp"

namespace trevanix::core {

struct Position {
  std::uint64_t byte_offset = 0;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct ByteSpan {
  Position start;
  std::uint64_t end = 0;
  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

struct ContextItem {
  std::string_view label;  // static text chosen by the raiser
  std::string value;
  friend bool operator==(const ContextItem&, const ContextItem&) = default;
};

class Diagnostic {
 public:
  // Severity from the catalogue; Breaking for an unregistered code.
  explicit Diagnostic(Code c);

  Code code;
  Severity severity = Severity::Breaking;
  bool row_present = false;
  std::uint64_t row = 0;
  std::optional<std::string> message;
  std::optional<ByteSpan> span;
  std::optional<std::string> category;
  std::optional<std::string> field;
  std::vector<ContextItem> context;

  // Builders: change the finding and hand it back, so calls chain on both
  // lvalues and temporaries.
  Diagnostic& with_message(std::string_view text) &;
  Diagnostic&& with_message(std::string_view text) && { return std::move(with_message(text)); }
  Diagnostic& with_context(std::string_view label, std::string value) &;
  Diagnostic&& with_context(std::string_view label, std::string value) && {
    return std::move(with_context(label, std::move(value)));
  }
  Diagnostic& with_context(std::string_view label, std::string_view value) & {
    return with_context(label, std::string(value));
  }
  Diagnostic&& with_context(std::string_view label, std::string_view value) && {
    return std::move(with_context(label, std::string(value)));
  }
  Diagnostic& with_context(std::string_view label, const char* value) & {
    return with_context(label, std::string(value));
  }
  Diagnostic&& with_context(std::string_view label, const char* value) && {
    return std::move(with_context(label, std::string(value)));
  }
  template <std::integral I>
  Diagnostic& with_context(std::string_view label, I value) & {
    return with_context(label, std::to_string(value));
  }
  template <std::integral I>
  Diagnostic&& with_context(std::string_view label, I value) && {
    return std::move(with_context(label, std::to_string(value)));
  }
  Diagnostic& at(const ByteSpan& where) &;
  Diagnostic&& at(const ByteSpan& where) && { return std::move(at(where)); }
  Diagnostic& with_row(std::uint64_t r) &;
  Diagnostic&& with_row(std::uint64_t r) && { return std::move(with_row(r)); }
  Diagnostic& with_category(std::string_view name) &;
  Diagnostic&& with_category(std::string_view name) && { return std::move(with_category(name)); }
  Diagnostic& with_field(std::string_view name) &;
  Diagnostic&& with_field(std::string_view name) && { return std::move(with_field(name)); }

  // (severity reversed, span start byte offset or 2^64 - 1, code).
  using OrderKey = std::tuple<std::uint8_t, std::uint64_t, Code>;
  OrderKey order_key() const;

  // The message override, else the catalogue message, else
  // "unregistered diagnostic code".
  std::string_view effective_message() const;
  // "<level>[<code>]: <message>".
  std::string text() const;
  // The text followed by the context items in their order, as
  // " (label: value, label: value)"; the text alone without context. How a
  // finding reads on one line of a message meant for users.
  std::string line() const;
  // Every field, for listings meant for developers: "Diagnostic { code:
  // TREVANIX-E3009, severity: Invalidating, ... }", the nine fields in
  // declaration order, texts quoted, absent options as None.
  std::string debug_text() const;

  // First context value with this label, if any.
  std::optional<std::string_view> context_value(std::string_view label) const;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;

};

}  // namespace trevanix::core
