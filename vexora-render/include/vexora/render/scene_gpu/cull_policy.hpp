// CullPolicy: what the visibility step needs of one usable slot, made when
// the record step plans the slot's record key.
#pragma once

#include <cstdint>

#include "vexora/core/representation/kind.hpp"
#include "vexora/render/scene_gpu/record_key.hpp"

namespace vexora::render {

struct CullPolicy {
  RecordKey record;
  std::uint32_t bond_break_length = 0;  // f32 bit pattern
  bool visual = false;                  // the representation has a visual program
  core::RepresentationKind kind = core::RepresentationKind::Spacefill;
};

}  // namespace vexora::render
