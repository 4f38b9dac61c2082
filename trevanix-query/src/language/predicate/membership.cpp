#include "trevanix/query/language/predicate/membership.hpp"

#include <algorithm>
#include <unordered_map>

#include "execution/findings.hpp"
#include "execution/symbol_scan.hpp"
#include "language/ascii.hpp"
#include "trevanix/query/execution/annotation.hpp"
#include "trevanix/query/language/predicate/scan.hpp"
#include "trevanix/query/language/predicate/values.hpp"

namespace trevanix::query {

bool is_unqualified(Column column) {
  return column == Column::Chain || column == Column::ResidueId || column == Column::ResidueName ||
         column == Column::AtomName;
}

bool is_residue_number(Column column) {
  return column == Column::ResidueId || column == Column::LabelResidueId ||
         column == Column::AuthResidueId;
}

std::optional<ResidueNumber> residue_number(const core::StructureData& structure,
                                            std::uint32_t residue, Column column,
                                            std::uint8_t namespace_mode) {
  const auto& residues = structure.topology.residues;
  const bool label =
      column == Column::LabelResidueId || (column == Column::ResidueId && namespace_mode == 0);
  const auto& numbers = label ? residues.label_seq_id : residues.auth_seq_id;
  const auto number = numbers.get(residue);
  if (!number || !number->has_value()) return std::nullopt;
  std::string_view code;
  if (const auto id = residues.ins_code.get(residue); id && id->has_value()) {
    code = structure.resolve(id->raw()).value_or(std::string_view());
  }
  return ResidueNumber{number->raw(), code};
}

core::AtomSelection model_membership(const core::StructureData& structure,
                                     const core::AtomSelection& domain, Column column,
                                     const std::vector<NumericPattern>& patterns) {
  const NumericMatcher matcher = NumericMatcher::from_patterns(patterns);
  bool any = false;
  if (column == Column::ModelIndex) {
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
    default:
      return false;
  }
}

// Every symbol of the structure's dictionary whose text a glob matches,
// ascending.
std::vector<std::uint32_t> matching_symbols(const core::StructureData& structure,
                                            const std::vector<Glob>& globs) {
  std::vector<std::uint32_t> ids;
  const std::uint64_t count =
      std::uint64_t{core::kCanonicalCount} + structure.dictionary.local_count();
  for (std::uint64_t id = 0; id < count && id < core::kAbsentSymbol; ++id) {
    const auto text = structure.resolve(static_cast<core::SymbolId>(id));
    if (!text) continue;
    for (const Glob& g : globs) {
      if (g.matches(*text)) {
        ids.push_back(static_cast<std::uint32_t>(id));
        break;
      }
    }
  }
  return ids;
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
  std::unordered_map<std::string_view, bool> answers;
  std::vector<std::uint32_t> selected;
  walk(structure, domain, [&](const AtomRow& row) {
    const auto text = text_resolved(structure, row, column);
    if (!text) return;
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
  return core::AtomSelection::from_sorted(std::move(selected));
}

core::Result<core::AtomSelection, core::Diagnostic> membership(
    const core::StructureData& structure, const core::AtomSelection& domain, Column column,
    const std::vector<std::string>& values, const AnalysisPolicy& policy) {
  if (policy.namespace_mode == 2 && is_unqualified(column)) {
    return core::err(findings::explicit_namespace());
  }
  if (auto check = require_available(structure, column); !check) {
    return core::err(std::move(check).error());
  }
  if (values.empty() || domain.is_empty()) return core::AtomSelection::empty();

  if (column.is_numeric()) {
    std::vector<NumericPattern> patterns;
    patterns.reserve(values.size());
    for (const auto& v : values) {
      auto p = parse_numeric_pattern(v);
      if (!p) return core::err(std::move(p).error());
      patterns.push_back(*p);
    }
    if (column == Column::ModelIndex || column == Column::Model) {
      return model_membership(structure, domain, column, patterns);
    }
    const NumericMatcher matcher = NumericMatcher::from_patterns(patterns);
    return scan(structure, domain, [&](const AtomRow& row) {
      const auto x = values::numeric(structure, row, column, policy.radius_model);
      return x && matcher.matches(*x);
    });
  }

  if (is_residue_number(column)) {
    std::vector<ResiduePattern> patterns;
    patterns.reserve(values.size());
    for (const auto& v : values) {
      auto p = parse_residue_pattern(v);
      if (!p) return core::err(std::move(p).error());
      patterns.push_back(std::move(*p));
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
  for (const auto& v : values) {
    globs.emplace_back(v);
    if (column == Column::AlternateLocation && ascii::is_keyword(v, "none")) match_empty = true;
  }
  return text_membership(structure, domain, resolved, globs, match_empty);
}

}  // namespace trevanix::query
