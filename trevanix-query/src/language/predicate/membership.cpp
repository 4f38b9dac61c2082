/*
 * Selects the atoms of a domain whose value in one column matches a list of patterns, and counts
 * the terms of such a list that matched nothing. `membership` checks the column, then takes one of
 * three ways: numeric columns, residue numbers with insertion codes, or text. The first two parse
 * patterns into a list that is merged as it grows and then test atom by atom, except that a model
 * column keeps or drops the domain as a whole. Text becomes globs for `text_membership`, which
 * tests dictionary symbols instead of atoms where it can. `empty_terms` takes the finished
 * selection with the same column, values and policy, and works the other way round: it gathers the
 * selected atoms' values and tests each pattern against them.
 */
#include "trevanix/query/language/predicate/membership.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <optional>
#include <unordered_map>

#include "execution/findings.hpp"
#include "execution/symbol_scan.hpp"
#include "language/ascii.hpp"
#include "trevanix/query/execution/annotation.hpp"
#include "trevanix/query/language/predicate/scan.hpp"
#include "trevanix/query/language/predicate/values.hpp"

namespace trevanix::query {

// Columns that say neither label nor auth, so `namespace_mode` decides which of the two is read.
// `membership` refuses them in mode 2, where the query has to name the namespace itself.
bool is_unqualified(Column column) {
  return column == Column::Chain || column == Column::ResidueId || column == Column::ResidueName ||
         column == Column::AtomName;
}

// Columns matched as a number together with an insertion code, through ResiduePattern, and not as
// a plain number or as text.
bool is_residue_number(Column column) {
  return column == Column::ResidueId || column == Column::LabelResidueId ||
         column == Column::AuthResidueId;
}

// The residue's number in the namespace the column asks for, with its insertion code. The result
// is empty when the residue has no entry or an entry without a value, and the callers then leave
// its atoms out.
std::optional<ResidueNumber> residue_number(const core::StructureData& structure,
                                            std::uint32_t residue, Column column,
                                            std::uint8_t namespace_mode) {
  const auto& residues = structure.topology.residues;
  // A qualified column ignores the mode. ResidueId reads the label numbers in mode 0 and the auth
  // numbers in any other mode; mode 2 is turned away earlier, in `membership`.
  const bool label =
      column == Column::LabelResidueId || (column == Column::ResidueId && namespace_mode == 0);
  const auto& numbers = label ? residues.label_seq_id : residues.auth_seq_id;
  const auto number = numbers.get(residue);
  if (!number || !number->has_value()) return std::nullopt;
  // Stays the empty text when the residue has no insertion code or its symbol does not resolve, so
  // plain residue 52 gives the key (52, "").
  std::string_view code;
  if (const auto id = residues.ins_code.get(residue); id && id->has_value()) {
    code = structure.resolve(id->raw()).value_or(std::string_view());
  }
  return ResidueNumber{number->raw(), code};
}

// Asks whether any model of the structure matches, not which atoms belong to it: one match returns
// the whole domain, none returns the empty selection.
core::AtomSelection model_membership(const core::StructureData& structure,
                                     const core::AtomSelection& domain, Column column,
                                     const std::vector<NumericPattern>& patterns) {
  const NumericMatcher matcher = NumericMatcher::from_patterns(patterns);
  bool any = false;
  if (column == Column::ModelIndex) {
    // Indices count from 0, so three frames are tested as 0, 1 and 2. Coordinates that are neither
    // dense nor ragged count as a single model with index 0.
    std::size_t n = 1;
    if (const auto* dense = structure.coords.as_dense()) n = dense->frames.size();
    if (const auto* ragged = structure.coords.as_ragged()) n = ragged->models.size();
    for (std::size_t i = 0; i < n && !any; ++i) any = matcher.matches(static_cast<double>(i));
  } else {
    for (const std::int32_t number : structure.topology.models.model_num) {
      if (matcher.matches(static_cast<double>(number))) {
        any = true;
        break;
      }
    }
  }
  return any ? domain : core::AtomSelection::empty();
}

namespace {

// Columns whose text is the resolved text of the atom's symbol; for an
// insertion code or alternate location an atom without one reads as the
// empty text.
bool symbol_valued(Column column) {
  switch (column) {
    case Column::LabelChain:
    case Column::AuthChain:
    case Column::LabelResidueName:
    case Column::AuthResidueName:
    case Column::LabelAtomName:
    case Column::AuthAtomName:
    case Column::Entity:
    case Column::SegmentId:
    case Column::InsertionCode:
    case Column::AlternateLocation:
      return true;
    // The unqualified columns land here too and would be read atom by atom, which is why
    // `membership` resolves the column before it calls `text_membership`.
    default:
      return false;
  }
}

// Every symbol of the structure's dictionary whose text a glob matches,
// ascending.
std::vector<std::uint32_t> matching_symbols(const core::StructureData& structure,
                                            const std::vector<Glob>& globs) {
  std::vector<std::uint32_t> ids;
  // Canonical symbols come first and the structure's own follow. The sum and the loop use 64 bits
  // so that neither can wrap around; the loop also stops short of kAbsentSymbol, which stands for
  // no text.
  const std::uint64_t count =
      std::uint64_t{core::kCanonicalCount} + structure.dictionary.local_count();
  for (std::uint64_t id = 0; id < count && id < core::kAbsentSymbol; ++id) {
    const auto text = structure.resolve(static_cast<core::SymbolId>(id));
    if (!text) continue;
    for (const Glob& g : globs) {
      if (g.matches(*text)) {
        ids.push_back(static_cast<std::uint32_t>(id));
        // One matching glob is enough, and stopping here keeps each id in the list once.
        break;
      }
    }
  }
  return ids;
}

// Patterns are read into a list that is merged each time it doubles, so a
// predicate of a million values that repeat («resid 1 or resid 1 or …»)
// holds only the distinct ones while it is read.
constexpr std::size_t kCompactionStart = 1024;

// The same atoms matched by fewer patterns, merged in place so that the
// list keeps its buffer: distinct finite values and disjoint ranges.
void compact(std::vector<NumericPattern>& patterns) {
  const auto is_value = [](const NumericPattern& p) {
    return std::holds_alternative<NumericPattern::Value>(p.form);
  };
  // Values that are not finite and empty or NaN ranges match nothing.
  std::erase_if(patterns, [&](const NumericPattern& p) {
    // This has to come before the sorting: a NaN has no place in the `<` order that std::sort
    // relies on. A range with an infinite bound stays, as it can still match.
    if (const auto* v = std::get_if<NumericPattern::Value>(&p.form)) return !std::isfinite(v->v);
    const auto& r = std::get<NumericPattern::Range>(p.form);
    return std::isnan(r.lower) || std::isnan(r.upper) || r.upper < r.lower;
  });
  // Values go to the front and ranges behind them, in no particular order. From here on each half
  // holds one alternative, so the std::get calls below cannot throw.
  const auto ranges = std::partition(patterns.begin(), patterns.end(), is_value);
  const auto value_of = [](const NumericPattern& p) {
    return std::get<NumericPattern::Value>(p.form).v;
  };
  std::sort(patterns.begin(), ranges,
            [&](const auto& a, const auto& b) { return value_of(a) < value_of(b); });
  // Equality is judged on the bits, so 0.0 and -0.0 count as different and both may stay.
  auto values_end = std::unique(patterns.begin(), ranges, [&](const auto& a, const auto& b) {
    return std::bit_cast<std::uint64_t>(value_of(a)) == std::bit_cast<std::uint64_t>(value_of(b));
  });
  const auto range_of = [](NumericPattern& p) -> NumericPattern::Range& {
    return std::get<NumericPattern::Range>(p.form);
  };
  std::sort(ranges, patterns.end(),
            [&](auto& a, auto& b) { return range_of(a).lower < range_of(b).lower; });
  // Ranges are written straight after the distinct values, into the gap std::unique left; `out`
  // never overtakes `it`. With lower bounds ascending, comparing with the last range written is
  // enough: 1 to 5, 3 to 8 and 10 to 12 become 1 to 8 and 10 to 12. Ranges 1 to 5 and 6 to 7 stay
  // apart, because 5.5 lies in neither.
  auto out = values_end;
  for (auto it = ranges; it != patterns.end(); ++it) {
    // While no range has been written, the entry before `out` is a value or does not exist, so it
    // must not be read as a range.
    if (out != values_end && range_of(*it).lower <= range_of(*std::prev(out)).upper) {
      auto& last = range_of(*std::prev(out));
      last.upper = std::max(last.upper, range_of(*it).upper);
      continue;
    }
    *out++ = *it;
  }
  patterns.erase(out, patterns.end());
}

// The same merge for residue patterns, where a single is treated as a span whose start and end
// coincide. Sorted by start, then end, the entries 3 to 7, 5 and 6 to 9 become 3 to 9: the single
// 5 is swallowed, and 6 to 9 extends the span.
void compact(std::vector<ResiduePattern>& patterns) {
  std::erase_if(patterns, [](const ResiduePattern& p) {
    return std::holds_alternative<ResiduePattern::Range>(p.form) && p.end() < p.start();
  });
  std::sort(patterns.begin(), patterns.end(), [](const ResiduePattern& a, const ResiduePattern& b) {
    if (a.start() < b.start()) return true;
    if (b.start() < a.start()) return false;
    return a.end() < b.end();
  });
  std::size_t out = 0;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (out > 0) {
      ResiduePattern& last = patterns[out - 1];
      if (!(last.end() < patterns[i].start())) {
        // Overlapping: the union reaches the further end.
        if (last.end() < patterns[i].end()) {
          last = ResiduePattern{ResiduePattern::Range{last.start(), patterns[i].end()}};
        }
        continue;
      }
    }
    // The check avoids moving an element onto itself while nothing has been dropped yet.
    if (out != i) patterns[out] = std::move(patterns[i]);
    ++out;
  }
  // `out` is at most the current size, so this only shrinks the list. The filler is there because
  // resize may need a value to grow with, and it is never inserted.
  patterns.resize(out, ResiduePattern{ResiduePattern::Single{}});
}

}  // namespace

core::AtomSelection text_membership(const core::StructureData& structure,
                                    const core::AtomSelection& domain, Column column,
                                    const std::vector<Glob>& globs, bool match_empty) {
  if (domain.is_empty()) return core::AtomSelection::empty();
  if (symbol_valued(column)) {
    // The texts are those of symbols: each symbol is judged once and the
    // atoms are scanned by symbol. An atom without a symbol has no text, or
    // the empty one for an insertion code or alternate location; only when
    // the empty text is wanted are the atoms read one by one.
    const bool empty_text =
        (column == Column::InsertionCode || column == Column::AlternateLocation) &&
        (match_empty ||
         std::any_of(globs.begin(), globs.end(), [](const Glob& g) { return g.matches(""); }));
    if (!empty_text) {
      const std::vector<std::uint32_t> ids = matching_symbols(structure, globs);
      return symbol_scan(structure, domain, column, ids);
    }
  }
  // One answer per distinct text, so the globs run once for a name that thousands of atoms share.
  std::unordered_map<std::string_view, bool> answers;
  std::vector<std::uint32_t> selected;
  walk(structure, domain, [&](const AtomRow& row) {
    const auto text = text_resolved(structure, row, column);
    if (!text) return;
    // Comes before the lookup because the globs need not match the empty text even though "none"
    // asks for it.
    if (match_empty && text->empty()) {
      selected.push_back(row.atom);
      return;
    }
    auto found = answers.find(*text);
    if (found == answers.end()) {
      bool answer = false;
      for (const Glob& g : globs) {
        if (g.matches(*text)) {
          answer = true;
          break;
        }
      }
      found = answers.emplace(*text, answer).first;
    }
    if (found->second) selected.push_back(row.atom);
  });
  if (selected.empty()) return core::AtomSelection::empty();
  // The atoms are handed over in the order `walk` visited them, so that order must be ascending.
  return core::AtomSelection::from_sorted(std::move(selected));
}

core::Result<core::AtomSelection, core::Diagnostic> membership(
    const core::StructureData& structure, const core::AtomSelection& domain, Column column,
    const ValueList& values, const AnalysisPolicy& policy) {
  if (policy.namespace_mode == 2 && is_unqualified(column)) {
    return core::err(findings::explicit_namespace());
  }
  if (auto check = require_available(structure, column); !check) {
    return core::err(std::move(check).error());
  }
  // Nothing is parsed past this point for an empty domain, so a malformed value then gives an
  // empty selection and not a finding.
  if (values.empty() || domain.is_empty()) return core::AtomSelection::empty();

  if (column.is_numeric()) {
    std::vector<NumericPattern> patterns;
    std::size_t limit = kCompactionStart;
    std::optional<std::string_view> previous;
    for (const std::string_view v : values) {
      // A value repeated next to itself adds nothing.
      if (previous == v) continue;
      previous = v;
      auto p = parse_numeric_pattern(v);
      if (!p) return core::err(std::move(p).error());
      patterns.push_back(*p);
      if (patterns.size() >= limit) {
        compact(patterns);
        // Doubling from what survived keeps the merging cheap: if 1024 patterns shrink to 600, the
        // next merge waits for 1200; if they shrink to 10, it waits for 1024 again.
        limit = std::max(kCompactionStart, 2 * patterns.size());
      }
    }
    if (column == Column::ModelIndex || column == Column::Model) {
      return model_membership(structure, domain, column, patterns);
    }
    // Patterns read since the last merge, or all of them in a short list, may still repeat,
    // overlap and be out of order, so the matcher has to accept that.
    const NumericMatcher matcher = NumericMatcher::from_patterns(patterns);
    return scan(structure, domain, [&](const AtomRow& row) {
      const auto x = values::numeric(structure, row, column, policy.radius_model);
      return x && matcher.matches(*x);
    });
  }

  if (is_residue_number(column)) {
    std::vector<ResiduePattern> patterns;
    std::size_t limit = kCompactionStart;
    std::optional<std::string_view> previous;
    for (const std::string_view v : values) {
      if (previous == v) continue;
      previous = v;
      auto p = parse_residue_pattern(v);
      if (!p) return core::err(std::move(p).error());
      patterns.push_back(std::move(*p));
      if (patterns.size() >= limit) {
        compact(patterns);
        limit = std::max(kCompactionStart, 2 * patterns.size());
      }
    }
    const ResidueMatcher matcher = ResidueMatcher::from_patterns(std::move(patterns));
    return scan(structure, domain, [&](const AtomRow& row) {
      const auto key = residue_number(structure, row.residue, column, policy.namespace_mode);
      return key && matcher.matches(key->number, key->insertion_code);
    });
  }

  const Column resolved = resolved_column(column, policy.namespace_mode);
  std::vector<Glob> globs;
  globs.reserve(values.size());
  bool match_empty = false;
  for (const std::string_view v : values) {
    globs.emplace_back(v);
    // The word is kept as a glob as well, so an alternate location whose text is "none" can match
    // too.
    if (column == Column::AlternateLocation && ascii::is_keyword(v, "none")) match_empty = true;
  }
  return text_membership(structure, domain, resolved, globs, match_empty);
}

// Counts the terms none of whose values match a selected atom. `selected` should be what all the
// values selected together: an atom matched by any term is then in it, and the rest of the domain
// need not be read.
std::size_t empty_terms(const core::StructureData& structure, const core::AtomSelection& selected,
                        Column column, const ValueList& values,
                        const std::vector<std::uint32_t>& term_ends, const AnalysisPolicy& policy) {
  const std::size_t terms = term_ends.size() + 1;
  if (selected.is_empty()) return terms;
  // Whether value i matches one of the selected atoms' values.
  std::function<bool(std::string_view)> hits;

  // These live outside the branches because `hits` refers to them after the branch that filled
  // them has ended.
  std::vector<double> numbers;
  std::vector<std::pair<std::int32_t, std::string_view>> keys;
  std::unordered_map<std::string_view, bool> texts;
  const Column resolved = resolved_column(column, policy.namespace_mode);
  if (column.is_numeric()) {
    if (column == Column::ModelIndex || column == Column::Model) {
      // A model predicate selects the whole domain or nothing: a term
      // selects it when it matches any model of the structure.
      if (column == Column::ModelIndex) {
        std::size_t n = 1;
        if (const auto* dense = structure.coords.as_dense()) n = dense->frames.size();
        if (const auto* ragged = structure.coords.as_ragged()) n = ragged->models.size();
        for (std::size_t i = 0; i < n; ++i) numbers.push_back(static_cast<double>(i));
      } else {
        for (const std::int32_t number : structure.topology.models.model_num) {
          numbers.push_back(static_cast<double>(number));
        }
      }
    } else {
      walk(structure, selected, [&](const AtomRow& row) {
        const auto x = values::numeric(structure, row, column, policy.radius_model);
        if (x && !std::isnan(*x)) numbers.push_back(*x);
      });
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    hits = [&](std::string_view v) {
      // A value that does not parse counts as matching nothing; no finding is raised here.
      const auto p = parse_numeric_pattern(v);
      return p && matches_any(*p, numbers);
    };
  } else if (is_residue_number(column)) {
    walk(structure, selected, [&](const AtomRow& row) {
      if (const auto key = residue_number(structure, row.residue, column, policy.namespace_mode)) {
        keys.emplace_back(key->number, key->insertion_code);
      }
    });
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    // Atoms of one residue give the same key, so they shrink to one entry.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    hits = [&](std::string_view v) {
      const auto p = parse_residue_pattern(v);
      return p && matches_any(*p, keys);
    };
  } else {
    walk(structure, selected, [&](const AtomRow& row) {
      if (const auto text = text_resolved(structure, row, resolved)) texts.emplace(*text, true);
    });
    std::unordered_map<std::string_view, bool> answers;
    // `answers` is captured by copy because it ends with this block while `hits` is called later;
    // the lambda is mutable so that its copy can grow.
    hits = [&, answers](std::string_view v) mutable {
      if (column == Column::AlternateLocation && ascii::is_keyword(v, "none") &&
          texts.contains(std::string_view())) {
        return true;
      }
      auto found = answers.find(v);
      if (found == answers.end()) {
        const Glob glob(v);
        bool any = false;
        for (const auto& [text, unused] : texts) {
          if (glob.matches(text)) {
            any = true;
            break;
          }
        }
        found = answers.emplace(v, any).first;
      }
      return found->second;
    };
  }

  std::size_t empty = 0;
  for (std::size_t k = 0; k < terms; ++k) {
    // `term_ends` holds the end of each term but the last, which runs to the end of the values.
    // With ends 2 and 3 and five values, the terms are values 0 to 1, value 2, and values 3 to 4.
    const std::size_t first = k == 0 ? 0 : term_ends[k - 1];
    const std::size_t end = k < term_ends.size() ? term_ends[k] : values.size();
    bool any = false;
    for (std::size_t i = first; i < end && !any; ++i) any = hits(values[i]);
    if (!any) ++empty;
  }
  return empty;
}

}  // namespace trevanix::query
