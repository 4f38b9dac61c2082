// Value patterns of numeric and residue-number columns: how a value text
// splits into a range, how numbers and residue numbers with insertion codes
// read, and the matchers compiled from a predicate's patterns (sorted and
// merged once, then one or two binary searches per atom).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::query {

struct NumericPattern {
  struct Value {
    double v;
  };
  struct Range {
    double lower;
    double upper;
  };
  std::variant<Value, Range> form;
};

class NumericMatcher {
 public:
  struct Empty {};
  struct Single {
    NumericPattern pattern;
  };
  struct Many {
    std::vector<double> values;                     // finite, total order, distinct bits
    std::vector<std::pair<double, double>> ranges;  // sorted, disjoint, not touching
  };

  static NumericMatcher from_patterns(const std::vector<NumericPattern>& patterns);
  bool matches(double x) const;

  const std::variant<Empty, Single, Many>& form() const { return form_; }

 private:
  std::variant<Empty, Single, Many> form_;
};

// Sorts ranges in the IEEE total order and merges overlapping or touching ones.
std::vector<std::pair<double, double>> merge_numeric_ranges(
    std::vector<std::pair<double, double>> ranges);

// A residue number with its insertion code; ordered by number, then by the
// code's bytes (the empty code first).
struct ResidueKey {
  std::int32_t number = 0;
  std::string insertion_code;
  friend bool operator==(const ResidueKey&, const ResidueKey&) = default;
};
// -1, 0 or 1 as (number, code) orders before, equal to or after the key.
int compare_key(std::int32_t number, std::string_view code, const ResidueKey& key);
bool operator<(const ResidueKey& a, const ResidueKey& b);

struct ResiduePattern {
  struct Single {
    ResidueKey key;
  };
  struct Range {
    ResidueKey start;
    ResidueKey end;
  };
  std::variant<Single, Range> form;

  const ResidueKey& start() const;
  const ResidueKey& end() const;
};

struct ResidueInterval {
  ResidueKey start;
  std::optional<ResidueKey> end;  // none: the single key `start`
};

class ResidueMatcher {
 public:
  static ResidueMatcher from_patterns(std::vector<ResiduePattern> patterns);
  bool matches(std::int32_t number, std::string_view insertion_code) const;

  const std::optional<ResiduePattern>& single() const { return single_; }
  const std::vector<ResidueInterval>& intervals() const { return intervals_; }

 private:
  std::optional<ResiduePattern> single_;
  std::vector<ResidueInterval> intervals_;
};

// Whether a pattern matches any of `present`: numbers in ascending order,
// residue keys in the keys' order. One or two binary searches, so that the
// terms of a long or-chain are judged one by one against the few distinct
// values the chain selected.
bool matches_any(const NumericPattern& pattern, const std::vector<double>& present);
bool matches_any(const ResiduePattern& pattern,
                 const std::vector<std::pair<std::int32_t, std::string_view>>& present);

// The range separator of a value: the first ":", else the first "to" in any
// letter case (texts of two bytes or more), else the first "-" that is not
// the leading byte. Slices of the input, untrimmed.
std::optional<std::pair<std::string_view, std::string_view>> split_range(std::string_view text);

// E4002 with "value" = the side or text that failed to read.
core::Result<NumericPattern, core::Diagnostic> parse_numeric_pattern(std::string_view text);
core::Result<ResidueKey, core::Diagnostic> parse_residue(std::string_view text);
core::Result<ResiduePattern, core::Diagnostic> parse_residue_pattern(std::string_view text);

}  // namespace trevanix::query
