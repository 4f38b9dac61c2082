// ASCII helpers for keyword tests: keywords are compared case-insensitively,
// letter by letter, without building lower-case copies.
#pragma once

#include <string>
#include <string_view>

namespace trevanix::query::ascii {

constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Whether `word` is `keyword` (given in lower case), ignoring ASCII letter case.
constexpr bool is_keyword(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(word[i]) != keyword[i]) return false;
  }
  return true;
}

inline std::string lowered(std::string_view word) {
  std::string out(word);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace trevanix::query::ascii
