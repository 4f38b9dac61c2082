/*
 * Builds two lookups up front: asym to entity, and raw entity id to table index.
 */
#include "trevanix/cif/lower/entity_links.hpp"

namespace trevanix::cif {

EntityLinks::EntityLinks(std::span<const AsymEntity> links, const core::EntityTable& entities) {
  of_asym_.reserve(links.size());
  // A repeated key keeps its first entry, here and in by_id_.
  for (const AsymEntity& link : links) of_asym_.try_emplace(link.asym, link.entity);
  const auto ids = entities.id.values();
  by_id_.reserve(ids.size());
  for (std::size_t e = 0; e < ids.size(); ++e) {
    if (ids[e].has_value()) by_id_.try_emplace(ids[e].raw(), static_cast<core::EntityIndex>(e));
  }
}

}  // namespace trevanix::cif
