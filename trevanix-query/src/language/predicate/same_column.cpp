/*
 * Selects the atoms of a domain whose value in one column equals that of at least one atom in an
 * inner selection. The request is checked first, then the column decides the key type: the bits of
 * a double, a residue number with its insertion code, or text. Each path ends in the same two-pass
 * grouping, which collects the inner keys and scans the domain against them.
 */
#include "trevanix/query/language/predicate/same_column.hpp"

#include <bit>
#include <string>
#include <unordered_set>
#include <utility>

#include "execution/findings.hpp"
#include "trevanix/query/execution/annotation.hpp"
#include "trevanix/query/language/predicate/membership.hpp"
#include "trevanix/query/language/predicate/scan.hpp"
#include "trevanix/query/language/predicate/values.hpp"

namespace trevanix::query {
namespace {

// Two passes: keys of the inner atoms, then the domain atoms whose key is
// among them. `key_of` gives an optional key per row.
template <class Key, class Hash, class KeyOf>
core::AtomSelection group(const core::StructureData& structure, const core::AtomSelection& domain,
                          const core::AtomSelection& inner, KeyOf key_of) {
  std::unordered_set<Key, Hash> keys;
  walk(structure, inner, [&](const AtomRow& row) {
    // A row without a key adds nothing here and fails the test below, so two missing values do not
    // count as equal.
    if (auto k = key_of(row)) keys.insert(std::move(*k));
  });
  if (keys.empty()) return core::AtomSelection::empty();
  return scan(structure, domain, [&](const AtomRow& row) {
    const auto k = key_of(row);
    return k && keys.contains(*k);
  });
}

// The standard library has no hash for pairs, so the two parts are mixed here. A collision only
// costs time, since the set still compares whole keys.
struct ResidueKeyHash {
  std::size_t operator()(const std::pair<std::int32_t, std::string_view>& k) const {
    return std::hash<std::string_view>()(k.second) * 31u + std::hash<std::int32_t>()(k.first);
  }
};

}  // namespace

// The key must already be a resolved column: text_resolved gives nothing for plain Chain,
// ResidueName or AtomName, and the result would be empty.
core::AtomSelection same_by_key(const core::StructureData& structure,
                                const core::AtomSelection& domain, const core::AtomSelection& inner,
                                Column key) {
  if (domain.is_empty() || inner.is_empty()) return core::AtomSelection::empty();
  return group<std::string_view, std::hash<std::string_view>>(
      structure, domain, inner,
      [&](const AtomRow& row) { return text_resolved(structure, row, key); });
}

core::Result<core::AtomSelection, core::Diagnostic> same_column(
    const core::StructureData& structure, const core::AtomSelection& domain,
    const core::AtomSelection& inner, Column column, std::uint8_t namespace_mode,
    std::uint8_t radius_model) {
  // Both checks come before the shortcut for empty selections, so an unusable column is reported
  // even when there is nothing to select.
  if (namespace_mode == 2 && is_unqualified(column)) {
    return core::err(findings::explicit_namespace());
  }
  if (auto check = require_available(structure, column); !check) {
    return core::err(std::move(check).error());
  }
  if (domain.is_empty() || inner.is_empty()) return core::AtomSelection::empty();
  if (column.is_numeric()) {
    return group<std::uint64_t, std::hash<std::uint64_t>>(
        structure, domain, inner, [&](const AtomRow& row) -> std::optional<std::uint64_t> {
          const auto x = values::numeric(structure, row, column, radius_model);
          if (!x) return std::nullopt;
          // Equality is by bits, not by value: -0.0 and 0.0 are different keys, while two NaNs
          // with the same bits match.
          return std::bit_cast<std::uint64_t>(*x);
        });
  }
  if (is_residue_number(column)) {
    // Keyed as residue-number membership reads residues: number and
    // insertion code, none for an absent number.
    using Key = std::pair<std::int32_t, std::string_view>;
    return group<Key, ResidueKeyHash>(
        structure, domain, inner, [&](const AtomRow& row) -> std::optional<Key> {
          const auto n = residue_number(structure, row.residue, column, namespace_mode);
          if (!n) return std::nullopt;
          return Key{n->number, n->insertion_code};
        });
  }
  return same_by_key(structure, domain, inner, resolved_column(column, namespace_mode));
}

}  // namespace trevanix::query
