// EntityLinks: the entity of each struct_asym id and the first entity row of
// each entity id, as one prepared record gives them. They are built once and
// shared, immutable, by the atom lowering of every model that starts from
// that record, so a model pays only for its own atoms.
#pragma once

#include <optional>
#include <span>
#include <unordered_map>

#include "trevanix/cif/lower/asym_entity.hpp"
#include "trevanix/core/symbol/symbol_id.hpp"
#include "trevanix/core/topology/entity_table.hpp"
#include "trevanix/core/topology/row_index.hpp"

namespace trevanix::cif {

class EntityLinks {
 public:
  // The first link per struct_asym id, and the first row per entity id of
  // `entities`.
  EntityLinks(std::span<const AsymEntity> links, const core::EntityTable& entities);

  std::optional<core::EntityIndex> of_asym(core::SymbolId asym) const {
    return find(of_asym_, asym);
  }
  std::optional<core::EntityIndex> by_id(core::SymbolId id) const { return find(by_id_, id); }

 private:
  using Map = std::unordered_map<core::SymbolId, core::EntityIndex>;
  static std::optional<core::EntityIndex> find(const Map& map, core::SymbolId key) {
    const auto found = map.find(key);
    return found == map.end() ? std::nullopt : std::optional<core::EntityIndex>(found->second);
  }

  Map of_asym_;
  Map by_id_;
};

}  // namespace trevanix::cif
