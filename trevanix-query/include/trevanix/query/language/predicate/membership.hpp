// Column membership: the atoms of a domain whose value in a column matches
// any of a predicate's values. Numeric columns read numbers and ranges,
// residue-number columns residue numbers with insertion codes, text columns
// wildcard patterns; the model columns select the whole domain or nothing.
#pragma once

#include <string>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/execution/analysis_policy.hpp"
#include "trevanix/query/language/column.hpp"
#include "trevanix/query/language/glob.hpp"
#include "trevanix/query/language/predicate_pattern.hpp"
#include "trevanix/query/language/value_list.hpp"

namespace trevanix::query {

// E6001 under the explicit namespace for an unqualified column (before
// anything else), then the annotation check, then values are read only when
// both they and the domain are non-empty.
core::Result<core::AtomSelection, core::Diagnostic> membership(
    const core::StructureData& structure, const core::AtomSelection& domain, Column column,
    const ValueList& values, const AnalysisPolicy& policy);

// For a run of or-ed predicates on one column (values split into terms at
// `term_ends`, the last term ending with the values) whose union `membership`
// gave as `selected` within a non-empty domain: how many terms select
// nothing there. Each term is judged against the distinct values of the
// selected atoms, never by a scan of its own, so the count costs in
// proportion to the values and the selected atoms.
std::size_t empty_terms(const core::StructureData& structure, const core::AtomSelection& selected,
                        Column column, const ValueList& values,
                        const std::vector<std::uint32_t>& term_ends, const AnalysisPolicy& policy);

// The whole domain when some model index or model number matches, else empty.
core::AtomSelection model_membership(const core::StructureData& structure,
                                     const core::AtomSelection& domain, Column column,
                                     const std::vector<NumericPattern>& patterns);

// Text columns, already resolved by namespace. Each distinct text is matched
// against the patterns once per call; `match_empty` selects atoms whose text
// is empty (the altloc word "none").
core::AtomSelection text_membership(const core::StructureData& structure,
                                    const core::AtomSelection& domain, Column column,
                                    const std::vector<Glob>& globs, bool match_empty);

// The residue number and insertion code residue-number membership reads for
// a residue: the label number for LabelResidueId and for ResidueId under
// namespace 0, the author number otherwise; the empty code when none. None
// when the number is absent.
struct ResidueNumber {
  std::int32_t number;
  std::string_view insertion_code;
};
std::optional<ResidueNumber> residue_number(const core::StructureData& structure,
                                            std::uint32_t residue, Column column,
                                            std::uint8_t namespace_mode);

// Whether the column is one of the four refused under the explicit namespace.
bool is_unqualified(Column column);
// Whether the column is ResidueId, LabelResidueId or AuthResidueId.
bool is_residue_number(Column column);

}  // namespace trevanix::query
