// CIF values: the quote style a value was written in, the borrowed value of a
// token and the owned value of a document column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trevanix/cif/document/identifier.hpp"
#include "trevanix/cif/document/shared_text.hpp"

namespace trevanix::cif {

enum class Quoting : std::uint8_t { Bare = 0, Single = 1, Double = 2, TextField = 3 };

enum class ValueKind : std::uint8_t { Inapplicable = 0, Unknown = 1, Text = 2, Integer = 3, Float = 4 };

// Shortest decimal text that reads back to `value`, never in exponent form and
// without a trailing ".0"; "NaN", "inf" and "-inf" for the special values.
std::string format_identifier_float(double value);

// A value borrowed from the input. Numbers remember the text they were parsed
// from (when they were parsed), so identifiers such as 010 keep their spelling.
class CifValueRef {
 public:
  CifValueRef() = default;  // Unknown
  static CifValueRef inapplicable() { return CifValueRef(ValueKind::Inapplicable); }
  static CifValueRef unknown() { return CifValueRef(ValueKind::Unknown); }
  static CifValueRef text(std::string_view t) {
    CifValueRef v(ValueKind::Text);
    v.text_ = t;
    return v;
  }
  static CifValueRef integer(std::int64_t n, std::string_view source = {}) {
    CifValueRef v(ValueKind::Integer);
    v.integer_ = n;
    v.text_ = source;
    return v;
  }
  static CifValueRef floating(double x, std::string_view source = {}) {
    CifValueRef v(ValueKind::Float);
    v.float_ = x;
    v.text_ = source;
    return v;
  }

  // Classifies one value text; `quoted` is true for every quoting but Bare.
  static CifValueRef parse(std::string_view text, bool quoted);

  ValueKind kind() const { return kind_; }
  bool is_null() const { return kind_ == ValueKind::Inapplicable || kind_ == ValueKind::Unknown; }

  std::optional<std::string_view> as_text() const {
    if (kind_ != ValueKind::Text) return std::nullopt;
    return text_;
  }
  std::optional<std::int64_t> as_integer() const {
    if (kind_ != ValueKind::Integer) return std::nullopt;
    return integer_;
  }
  // Float values only; integers are not widened here.
  std::optional<double> as_float() const {
    if (kind_ != ValueKind::Float) return std::nullopt;
    return float_;
  }
  // The text a number was parsed from; empty when made from a number.
  std::string_view source_text() const { return kind_ == ValueKind::Text ? std::string_view() : text_; }

  // Text as it is; a number by its source text, else printed; none for nulls.
  // Inline: every atom_site row reads a dozen values this way, nearly all of
  // them borrowed.
  Identifier as_identifier() const {
    if (is_null()) return {};
    if (kind_ == ValueKind::Text || !text_.empty()) return Identifier::borrowed(text_);
    return printed();
  }

  // Same kind and payload (texts by content, floats bit for bit); the source
  // text of a number is not compared.
  friend bool operator==(const CifValueRef& a, const CifValueRef& b);

 private:
  explicit CifValueRef(ValueKind k) : kind_(k) {}
  // A number without its source text, printed.
  Identifier printed() const;
  std::string_view text_;
  union {
    std::int64_t integer_ = 0;
    double float_;
  };
  ValueKind kind_ = ValueKind::Unknown;
};

// The owned value stored in a document column. Text is a shared immutable
// text; a number may carry its shared source text as well.
class CifValue {
 public:
  CifValue() = default;  // Unknown
  static CifValue inapplicable() { return CifValue(ValueKind::Inapplicable); }
  static CifValue unknown() { return CifValue(ValueKind::Unknown); }
  static CifValue text(SharedText t) {
    CifValue v(ValueKind::Text);
    v.text_ = std::move(t);
    return v;
  }
  static CifValue text(std::string_view t) { return text(std::make_shared<const std::string>(t)); }
  static CifValue integer(std::int64_t n, SharedText source = nullptr) {
    CifValue v(ValueKind::Integer);
    v.integer_ = n;
    v.text_ = std::move(source);
    return v;
  }
  static CifValue floating(double x, SharedText source = nullptr) {
    CifValue v(ValueKind::Float);
    v.float_ = x;
    v.text_ = std::move(source);
    return v;
  }

  // CifValueRef::parse(text, false) in owned form; numbers keep their text.
  static CifValue parse(std::string_view text);
  // Owned copy of a borrowed value (copies the text once).
  static CifValue from_ref(const CifValueRef& ref);

  ValueKind kind() const { return kind_; }
  bool is_null() const { return kind_ == ValueKind::Inapplicable || kind_ == ValueKind::Unknown; }

  std::optional<std::string_view> as_text() const {
    if (kind_ != ValueKind::Text) return std::nullopt;
    return *text_;
  }
  std::optional<std::int64_t> as_integer() const {
    if (kind_ != ValueKind::Integer) return std::nullopt;
    return integer_;
  }
  std::optional<double> as_float() const {
    if (kind_ != ValueKind::Float) return std::nullopt;
    return float_;
  }
  // The Text payload, or the source text of a number; null otherwise.
  const SharedText& shared_text() const { return text_; }

  // Text borrowed from this value; a number by its source text when it has
  // one, else printed (owned); none for nulls.
  Identifier as_identifier() const;

  // Borrowed view of this value (valid while this value lives).
  CifValueRef as_ref() const;

  // Same kind and payload (texts by content, floats bit for bit); the
  // source text of a number is not compared.
  friend bool operator==(const CifValue& a, const CifValue& b);

 private:
  explicit CifValue(ValueKind k) : kind_(k) {}
  SharedText text_;
  union {
    std::int64_t integer_ = 0;
    double float_;
  };
  ValueKind kind_ = ValueKind::Unknown;
};

}  // namespace trevanix::cif
