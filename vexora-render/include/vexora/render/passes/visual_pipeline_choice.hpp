// Which pipeline of a visual-program family an item draws with, from its
// shading bits and, for slots, its specialisation key. A specialised
// pipeline renders the same pixels as the fragment member it replaces, so
// a key that is still uncompiled (or was refused) falls back to that member.
#pragma once

#include <array>
#include <cstdint>
#include <variant>

#include "vexora/render/engine/pipeline_cache.hpp"

namespace vexora::render {

// The bits of a slot's shading byte.
namespace slot_shading {
inline constexpr std::uint8_t kWireBonds = 1;
inline constexpr std::uint8_t kClipped = 2;
inline constexpr std::uint8_t kGridSurface = 4;
inline constexpr std::uint8_t kDrawnAsSpheres = 8;
inline constexpr std::uint8_t kVisualProgram = 16;
inline constexpr std::uint8_t kFragmentProgram = 32;
}  // namespace slot_shading

// `members` are the base, entity-visual and fragment-visual pipelines. A
// fragment-stage program takes the compiled pipeline of `key` when the key
// names a specialisation, else the fragment member; a key without one is
// never looked up. Otherwise an entity program takes the entity member and
// anything else the base.
template <class Pipeline>
const Pipeline& choose_visual_pipeline(const std::array<Pipeline, 3>& members,
                                       std::uint8_t shading, const SpecializationKey& key,
                                       const SpecializedPipelines<Pipeline>& cache) {
  if ((shading & slot_shading::kFragmentProgram) != 0) {
    if (key.form != kNoSpecialization) {
      const auto resolved = cache.resolve(key);
      if (const auto* compiled =
              std::get_if<typename SpecializedPipelines<Pipeline>::Compiled>(&resolved)) {
        return compiled->entry->pipeline;
      }
    }
    return members[2];
  }
  return (shading & slot_shading::kVisualProgram) != 0 ? members[1] : members[0];
}

// The same choice without the specialised step, for batches that have no
// key: bit 5 the fragment member, bit 4 the entity member, else the base.
template <class Pipeline>
const Pipeline& choose_visual_member(const std::array<Pipeline, 3>& members,
                                     std::uint8_t shading) {
  if ((shading & slot_shading::kFragmentProgram) != 0) return members[2];
  return (shading & slot_shading::kVisualProgram) != 0 ? members[1] : members[0];
}

}  // namespace vexora::render
