#include "trevanix/query/language/glob.hpp"

#include <algorithm>

namespace trevanix::query {

namespace utf8 {

std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(at);
  const std::pair<char32_t, std::size_t> invalid{0x110000u + b0, 1};
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  if (at + len > text.size()) return invalid;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) return invalid;
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past the Unicode range.
  if (c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return invalid;
  return {c, len};
}

}  // namespace utf8

namespace {

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, len] = utf8::decode(text, i);
    out.push_back(c);
    i += len;
  }
  return out;
}

Glob::Part literal(char32_t c) {
  Glob::Part p;
  p.kind = Glob::Part::Kind::Literal;
  p.literal = c;
  return p;
}

}  // namespace

bool Glob::Part::accepts(char32_t c) const {
  switch (kind) {
    case Kind::Literal:
      return c == literal;
    case Kind::AnyOne:
      return true;
    case Kind::AnyRun:
      return true;
    case Kind::Class: {
      // The last range starting at or below c.
      const auto it = std::partition_point(ranges.begin(), ranges.end(),
                                           [c](const auto& r) { return r.first <= c; });
      const bool inside = it != ranges.begin() && c <= std::prev(it)->second;
      return inside != negated;
    }
  }
  return false;
}

Glob::Glob(std::string_view pattern) {
  const std::vector<char32_t> chars = characters(pattern);
  const std::size_t n = chars.size();
  // close_at[k]: the first "]" at or after k (n when none). A class closes
  // at the first "]" after its first member, because a range never ends in
  // "]"; knowing that up front keeps every unclosed "[" from rescanning the
  // rest of the pattern.
  std::vector<std::size_t> close_at(n + 1, n);
  for (std::size_t k = n; k-- > 0;) {
    close_at[k] = chars[k] == U']' ? k : close_at[k + 1];
  }
  const auto member_length = [&](std::size_t j) -> std::size_t {
    return j + 2 < n && chars[j + 1] == U'-' && chars[j + 2] != U']' ? 3 : 1;
  };
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = chars[i];
    if (c == U'*') {
      if (parts_.empty() || parts_.back().kind != Part::Kind::AnyRun) {
        Part p;
        p.kind = Part::Kind::AnyRun;
        parts_.push_back(std::move(p));
      }
      ++i;
    } else if (c == U'?') {
      Part p;
      p.kind = Part::Kind::AnyOne;
      parts_.push_back(std::move(p));
      ++i;
    } else if (c == U'\\') {
      parts_.push_back(literal(i + 1 < n ? chars[i + 1] : U'\\'));
      i += i + 1 < n ? 2 : 1;
    } else if (c == U'[') {
      std::size_t j = i + 1;
      Part cls;
      cls.kind = Part::Kind::Class;
      if (j < n && chars[j] == U'!') {
        cls.negated = true;
        ++j;
      }
      if (j >= n || close_at[std::min(n, j + member_length(j))] == n) {
        // No closing bracket: the "[" is an ordinary character and what
        // followed it is read again as pattern text.
        parts_.push_back(literal(U'['));
        ++i;
        continue;
      }
      bool closed = false;
      while (j < n) {
        const char32_t m = chars[j];
        if (m == U']' && !cls.ranges.empty()) {
          closed = true;
          ++j;
          break;
        }
        if (j + 2 < n && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          const char32_t d = chars[j + 2];
          cls.ranges.emplace_back(std::min(m, d), std::max(m, d));
          j += 3;
        } else {
          cls.ranges.emplace_back(m, m);
          ++j;
        }
      }
      if (!closed) {
        // No closing bracket: the "[" is an ordinary character and what
        // followed it is read again as pattern text.
        parts_.push_back(literal(U'['));
        ++i;
        continue;
      }
      std::sort(cls.ranges.begin(), cls.ranges.end());
      std::vector<std::pair<char32_t, char32_t>> merged;
      for (const auto& r : cls.ranges) {
        if (!merged.empty() && r.first <= merged.back().second + 1) {
          merged.back().second = std::max(merged.back().second, r.second);
        } else {
          merged.push_back(r);
        }
      }
      cls.ranges = std::move(merged);
      parts_.push_back(std::move(cls));
      i = j;
    } else {
      parts_.push_back(literal(c));
      ++i;
    }
  }
}

bool Glob::matches(std::string_view text) const {
  std::size_t p = 0;
  std::size_t t = 0;
  bool has_back = false;
  std::size_t back_p = 0;
  std::size_t back_t = 0;
  const std::size_t parts = parts_.size();
  while (t < text.size()) {
    if (p < parts && parts_[p].kind == Part::Kind::AnyRun) {
      has_back = true;
      back_p = p;
      back_t = t;
      ++p;
      continue;
    }
    const auto [c, len] = utf8::decode(text, t);
    if (p < parts && parts_[p].accepts(c)) {
      ++p;
      t += len;
      continue;
    }
    if (!has_back) return false;
    // The run absorbs one more character.
    back_t += utf8::decode(text, back_t).second;
    t = back_t;
    p = back_p + 1;
  }
  while (p < parts && parts_[p].kind == Part::Kind::AnyRun) ++p;
  return p == parts;
}

}  // namespace trevanix::query
