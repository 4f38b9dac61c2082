/*
 * Parses numeric and residue patterns, each a single value or an inclusive range, and matches
 * values against them. A text is first split at a range separator, if it has one, and its sides
 * are parsed and put in order. A matcher keeps a lone pattern as it is, but sorts and merges
 * several so that a lookup can use binary search. The matches_any functions work the other way
 * round and test one pattern against a sorted list of present values.
 */
#include "trevanix/query/language/predicate_pattern.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "language/ascii.hpp"
#include "language/number.hpp"
#include "language/syntax.hpp"

namespace trevanix::query {
namespace {

// The 64-bit machine epsilon, used as an absolute tolerance for single values.
constexpr double kSingleTolerance = 2.220446049250313e-16;

// A key that orders doubles as the IEEE total order does (-0 before +0,
// NaNs at the ends by sign).
std::int64_t total_key(double x) {
  // For a negative number the mask has all bits set but the top one, so the xor reverses the order
  // of the negatives, whose raw bits grow with magnitude. For example, -0.0 becomes -1, just below
  // the 0 of +0.0. Positive numbers have a zero mask and stay as they are.
  auto k = std::bit_cast<std::int64_t>(x);
  k ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1);
  return k;
}

bool total_less(double a, double b) { return total_key(a) < total_key(b); }

core::Diagnostic bad_value(std::string_view text) {
  return core::Diagnostic(kValueCode).with_context("value", text);
}

std::optional<double> read_number(std::string_view text) { return number::read_f64(text); }

// Gives the other argument when one is NaN, so a range with one NaN bound shrinks to the single
// point of its other bound. With two NaNs the result is NaN, and such a range matches nothing.
double min_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
double max_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

int compare_codes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// compare_key takes its first key in loose parts, so b is passed that way and the sign is turned
// round to give the order of a against b.
int compare_keys(const ResidueKey& a, const ResidueKey& b) {
  return -compare_key(b.number, b.insertion_code, a);
}

}  // namespace

// Orders by number and then by insertion code as plain text, an empty code first: 52, 52A, 52B,
// 53. The residue sorting and searching below rely on this same order.
int compare_key(std::int32_t number, std::string_view code, const ResidueKey& key) {
  if (number != key.number) return number < key.number ? -1 : 1;
  return compare_codes(code, key.insertion_code);
}

bool operator<(const ResidueKey& a, const ResidueKey& b) { return compare_keys(a, b) < 0; }

// For a single residue, start() and end() return the same key, so callers can treat it as a range
// of one.
const ResidueKey& ResiduePattern::start() const {
  if (const auto* s = std::get_if<Single>(&form)) return s->key;
  return std::get<Range>(form).start;
}
const ResidueKey& ResiduePattern::end() const {
  if (const auto* s = std::get_if<Single>(&form)) return s->key;
  return std::get<Range>(form).end;
}

// Tries a colon first, then "to" in either case, then a dash, and splits at the first hit. The
// colon goes first so that "-5:-2" is not cut at its second dash. "-5--2" gives "-5" and "-2". The
// sides are not trimmed and may be empty, which is left to the parsers to judge.
std::optional<std::pair<std::string_view, std::string_view>> split_range(std::string_view text) {
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    return std::pair{text.substr(0, colon), text.substr(colon + 1)};
  }
  if (text.size() >= 2) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (ascii::lower(text[i]) == 't' && ascii::lower(text[i + 1]) == 'o') {
        return std::pair{text.substr(0, i), text.substr(i + 2)};
      }
    }
  }
  if (text.size() > 1) {
    // A leading "-" is a sign.
    if (const auto dash = text.find('-', 1); dash != std::string_view::npos) {
      return std::pair{text.substr(0, dash), text.substr(dash + 1)};
    }
  }
  return std::nullopt;
}

core::Result<NumericPattern, core::Diagnostic> parse_numeric_pattern(std::string_view text) {
  if (const auto sides = split_range(text)) {
    const auto left = read_number(sides->first);
    if (!left) return core::err(bad_value(sides->first));
    const auto right = read_number(sides->second);
    if (!right) return core::err(bad_value(sides->second));
    // Bounds may come in either order: "9:3" becomes 3 to 9.
    return NumericPattern{
        NumericPattern::Range{min_ignoring_nan(*left, *right), max_ignoring_nan(*left, *right)}};
  }
  const auto value = read_number(text);
  if (!value) return core::err(bad_value(text));
  return NumericPattern{NumericPattern::Value{*value}};
}

// Reads an optional sign and digits as a 32-bit number and keeps whatever follows as the insertion
// code, unchecked: "-12A" gives -12 and "A". At least one digit is required.
core::Result<ResidueKey, core::Diagnostic> parse_residue(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t digits_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits_start) return core::err(bad_value(text));
  const auto number = number::read_i32(text.substr(0, i));
  if (!number) return core::err(bad_value(text));
  return ResidueKey{*number, std::string(text.substr(i))};
}

core::Result<ResiduePattern, core::Diagnostic> parse_residue_pattern(std::string_view text) {
  if (const auto sides = split_range(text)) {
    auto left = parse_residue(sides->first);
    if (!left) return core::err(std::move(left).error());
    auto right = parse_residue(sides->second);
    if (!right) return core::err(std::move(right).error());
    if (*right < *left) std::swap(*left, *right);
    return ResiduePattern{ResiduePattern::Range{std::move(*left), std::move(*right)}};
  }
  auto key = parse_residue(text);
  if (!key) return core::err(std::move(key).error());
  return ResiduePattern{ResiduePattern::Single{std::move(*key)}};
}

// Sorting by lower bound lets a single pass do the merging: 1 to 3, 2 to 5 and 7 to 8 become 1 to
// 5 and 7 to 8. The result is sorted and free of overlaps, which NumericMatcher::matches depends
// on. NaN bounds must be removed beforehand.
std::vector<std::pair<double, double>> merge_numeric_ranges(
    std::vector<std::pair<double, double>> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
    if (total_key(a.first) != total_key(b.first)) return total_less(a.first, b.first);
    return total_less(a.second, b.second);
  });
  std::vector<std::pair<double, double>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      // The maximum matters when the new range lies inside the last one: 2 to 3 after 1 to 9 must
      // leave the end at 9.
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

NumericMatcher NumericMatcher::from_patterns(const std::vector<NumericPattern>& patterns) {
  NumericMatcher m;
  if (patterns.empty()) return m;
  if (patterns.size() == 1) {
    m.form_ = Single{patterns.front()};
    return m;
  }
  Many many;
  std::vector<std::pair<double, double>> ranges;
  for (const auto& p : patterns) {
    if (const auto* v = std::get_if<NumericPattern::Value>(&p.form)) {
      // An infinite or NaN value could not pass the tolerance test anyway, as its difference from
      // x is infinite or NaN.
      if (std::isfinite(v->v)) many.values.push_back(v->v);
    } else {
      const auto& r = std::get<NumericPattern::Range>(p.form);
      // Drops a NaN on either side as well as reversed bounds.
      if (!std::isnan(r.lower) && r.lower <= r.upper) ranges.emplace_back(r.lower, r.upper);
    }
  }
  std::sort(many.values.begin(), many.values.end(), total_less);
  // Identical bits are neighbours after the sort, as std::unique needs. -0.0 and 0.0 differ in
  // bits, so both stay.
  many.values.erase(std::unique(many.values.begin(), many.values.end(),
                                [](double a, double b) {
                                  return std::bit_cast<std::uint64_t>(a) ==
                                         std::bit_cast<std::uint64_t>(b);
                                }),
                    many.values.end());
  many.ranges = merge_numeric_ranges(std::move(ranges));
  m.form_ = std::move(many);
  return m;
}

bool NumericMatcher::matches(double x) const {
  if (std::holds_alternative<Empty>(form_)) return false;
  if (const auto* single = std::get_if<Single>(&form_)) {
    if (const auto* v = std::get_if<NumericPattern::Value>(&single->pattern.form)) {
      // The tolerance is absolute: 0.1 + 0.2 matches 0.3, but near 1000 neighbouring doubles lie
      // further apart than this, so only an equal value matches there.
      return std::fabs(x - v->v) < kSingleTolerance;
    }
    const auto& r = std::get<NumericPattern::Range>(single->pattern.form);
    return r.lower <= x && x <= r.upper;
  }
  const auto& many = std::get<Many>(form_);
  // Finds the first range that starts after x. As the ranges do not overlap, only the one before
  // it can contain x: with 1 to 5 and 7 to 8, x = 6 is tested against the end 5 and fails.
  const auto c = std::partition_point(many.ranges.begin(), many.ranges.end(),
                                      [x](const auto& r) { return r.first <= x; });
  if (c != many.ranges.begin() && x <= std::prev(c)->second) return true;
  // Comes after the range test because a range may have infinite bounds, while the stored values
  // are all finite.
  if (!std::isfinite(x)) return false;
  // The closest stored value is either the first one not below x or the one before it, so two
  // checks are enough.
  const auto i =
      std::partition_point(many.values.begin(), many.values.end(), [x](double v) { return v < x; });
  if (i != many.values.end() && std::fabs(x - *i) < kSingleTolerance) return true;
  return i != many.values.begin() && std::fabs(x - *std::prev(i)) < kSingleTolerance;
}

// Sorts several patterns by start and end, then merges those that overlap into intervals. An
// interval without an end covers just its start key. Neighbours such as 10 and 11 stay apart,
// because a key like 10A sorts between them.
ResidueMatcher ResidueMatcher::from_patterns(std::vector<ResiduePattern> patterns) {
  ResidueMatcher m;
  std::erase_if(patterns, [](const ResiduePattern& p) {
    return std::holds_alternative<ResiduePattern::Range>(p.form) && p.end() < p.start();
  });
  if (patterns.empty()) return m;
  if (patterns.size() == 1) {
    m.single_ = std::move(patterns.front());
    return m;
  }
  std::sort(patterns.begin(), patterns.end(), [](const ResiduePattern& a, const ResiduePattern& b) {
    const int s = compare_keys(a.start(), b.start());
    if (s != 0) return s < 0;
    return compare_keys(a.end(), b.end()) < 0;
  });
  for (auto& p : patterns) {
    const bool is_range = std::holds_alternative<ResiduePattern::Range>(p.form);
    if (!m.intervals_.empty()) {
      ResidueInterval& cur = m.intervals_.back();
      // This refers into cur itself, so it must not be read again once cur.end has been assigned.
      const ResidueKey& cur_end = cur.end ? *cur.end : cur.start;
      if (compare_keys(p.start(), cur_end) <= 0) {
        if (compare_keys(p.end(), cur_end) > 0) {
          cur.end = p.end();
        } else if (!cur.end && is_range) {
          // A one-residue range such as 5-5 that meets a single 5 gives the interval an explicit
          // end; the keys it covers stay the same.
          cur.end = cur.start;
        }
        continue;
      }
    }
    ResidueInterval next{p.start(), std::nullopt};
    if (is_range) next.end = p.end();
    m.intervals_.push_back(std::move(next));
  }
  return m;
}

bool ResidueMatcher::matches(std::int32_t number, std::string_view insertion_code) const {
  if (single_) {
    if (const auto* s = std::get_if<ResiduePattern::Single>(&single_->form)) {
      return compare_key(number, insertion_code, s->key) == 0;
    }
    const auto& r = std::get<ResiduePattern::Range>(single_->form);
    return compare_key(number, insertion_code, r.start) >= 0 &&
           compare_key(number, insertion_code, r.end) <= 0;
  }
  // The last interval that starts at or before the key is the only candidate. With 10 to 20 and
  // 30, the key 20A is tested against 20 and fails, since it sorts after it. With no intervals the
  // answer is false.
  const auto c =
      std::partition_point(intervals_.begin(), intervals_.end(), [&](const ResidueInterval& iv) {
        return compare_key(number, insertion_code, iv.start) >= 0;
      });
  if (c == intervals_.begin()) return false;
  const ResidueInterval& iv = *std::prev(c);
  return compare_key(number, insertion_code, iv.end ? *iv.end : iv.start) <= 0;
}

// The present values must be sorted in ascending order for the binary search. A single value is
// checked against its neighbours on both sides, since either may lie within the tolerance.
bool matches_any(const NumericPattern& pattern, const std::vector<double>& present) {
  if (const auto* v = std::get_if<NumericPattern::Value>(&pattern.form)) {
    const auto i = std::lower_bound(present.begin(), present.end(), v->v);
    if (i != present.end() && std::fabs(*i - v->v) < kSingleTolerance) return true;
    return i != present.begin() && std::fabs(*std::prev(i) - v->v) < kSingleTolerance;
  }
  const auto& r = std::get<NumericPattern::Range>(pattern.form);
  const auto i = std::lower_bound(present.begin(), present.end(), r.lower);
  // The lower bound is tested again because a NaN bound makes the search stop at the first value.
  // If the value found is above the upper bound, so are those after it.
  return i != present.end() && r.lower <= *i && *i <= r.upper;
}

// The present keys must be sorted in the order of compare_key. The first key not below the start
// decides: for 10 to 12 with 9 and 12A present, 12A is found but sorts after 12, so nothing
// matches.
bool matches_any(const ResiduePattern& pattern,
                 const std::vector<std::pair<std::int32_t, std::string_view>>& present) {
  const ResidueKey& start = pattern.start();
  const ResidueKey& end = pattern.end();
  const auto i = std::partition_point(present.begin(), present.end(), [&](const auto& key) {
    return compare_key(key.first, key.second, start) < 0;
  });
  return i != present.end() && compare_key(i->first, i->second, end) <= 0;
}

}  // namespace trevanix::query
