/*
 * Refines the polymer kind of chains from the entity_poly category. The rows are first gathered
 * into a map from entity symbol to kind; each chain then finds its kind through the id of its
 * entity. Chains and entities must therefore be in place before read runs.
 */
#include "trevanix/cif/lower/polymer_kinds.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

namespace trevanix::cif::polymer_kinds {

namespace {

// Folds only the letters A to Z, so the result does not depend on the locale and other bytes must
// match exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

// The whole text must match apart from case. An unlisted type gives nullopt, and read then skips
// the row, leaving the kinds of its chains as they were.
std::optional<core::PolymerKind> from_type(std::string_view type) {
  struct Name {
    std::string_view type;
    core::PolymerKind kind;
  };
  static constexpr std::array<Name, 5> kNames = {{
      {"polypeptide(L)", core::PolymerKind::Protein},
      {"polypeptide(D)", core::PolymerKind::Protein},
      {"polydeoxyribonucleotide", core::PolymerKind::Dna},
      {"polyribonucleotide", core::PolymerKind::Rna},
      {"polydeoxyribonucleotide/polyribonucleotide hybrid", core::PolymerKind::NucleicHybrid},
  }};
  for (const Name& name : kNames) {
    if (equals_ignore_ascii_case(type, name.type)) return name.kind;
  }
  return std::nullopt;
}

void read(const DataBlock& block, core::StructureData& data) {
  const Category* entity_poly = block.category("entity_poly");
  if (entity_poly == nullptr) return;
  // Entity ids the structure knows, by symbol; a text the dictionary does
  // not hold names no entity of this structure.
  std::unordered_map<core::SymbolId, core::PolymerKind> kind_of_entity;
  const std::size_t rows = entity_poly->row_count();
  for (std::size_t r = 0; r < rows; ++r) {
    const CifValue* id = entity_poly->value("entity_id", r);
    const CifValue* type = entity_poly->value("type", r);
    if (id == nullptr || type == nullptr) continue;
    const Identifier id_text = id->as_identifier();
    const Identifier type_text = type->as_identifier();
    if (!id_text || !type_text) continue;
    const auto kind = from_type(type_text.view());
    const auto symbol = data.dictionary.get(id_text.view());
    if (!kind || !symbol) continue;
    // The first row with a listed type wins for a repeated entity id; an earlier row with an
    // unlisted type has been skipped and does not block it.
    kind_of_entity.try_emplace(*symbol, *kind);
  }
  if (kind_of_entity.empty()) return;

  core::ChainTable& chains = data.topology.chains;
  const core::EntityTable& entities = data.topology.entities;
  // The loop indexes polymer_kind directly, so the shorter of the two lengths bounds it.
  const std::size_t count = std::min(chains.len(), chains.polymer_kind.size());
  // Copied once when shared with another model, on the first change.
  std::vector<core::PolymerKind>* kinds = nullptr;
  for (std::size_t c = 0; c < count; ++c) {
    const auto entity = chains.entity.get(c);
    if (!entity) continue;
    const auto id = entities.id.get(*entity);
    if (!id || !id->has_value()) continue;
    const auto found = kind_of_entity.find(id->raw());
    // A chain that already has the right kind is passed over, so an unchanged column is not made
    // unique for nothing.
    if (found == kind_of_entity.end() || chains.polymer_kind[c] == found->second) continue;
    if (kinds == nullptr) kinds = &chains.polymer_kind.make_unique();
    (*kinds)[c] = found->second;
  }
}

}  // namespace trevanix::cif::polymer_kinds
