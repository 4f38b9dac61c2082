// Glob: a compiled shell-style wildcard pattern over Unicode characters.
// "*" any run, "?" any one character, "[...]" a class ("[!...]" negated),
// "\" makes the next character literal. Every text compiles; matching is
// whole-text, case-sensitive and character by character. A byte that does not
// begin a valid UTF-8 sequence counts as one character of its own, equal only
// to the same byte.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace trevanix::query {

class Glob {
 public:
  struct Part {
    enum class Kind : std::uint8_t { Literal, AnyOne, AnyRun, Class };
    Kind kind = Kind::Literal;
    char32_t literal = 0;  // Literal only
    bool negated = false;  // Class only
    // Class only: inclusive ranges, ascending, disjoint and not adjacent.
    std::vector<std::pair<char32_t, char32_t>> ranges;

    bool accepts(char32_t c) const;
    friend bool operator==(const Part&, const Part&) = default;
  };

  explicit Glob(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::vector<Part>& parts() const { return parts_; }

 private:
  std::vector<Part> parts_;
};

namespace utf8 {
// One character at `at` (which must be below text.size()) and its byte length.
// An invalid or truncated sequence gives one byte, mapped above the Unicode
// range so that it never equals a real character.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at);
}  // namespace utf8

}  // namespace trevanix::query
