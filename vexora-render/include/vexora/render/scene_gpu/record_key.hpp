// RecordKey: the value identity of an atom/bond record set. Slots whose keys
// are equal draw the same records and share one set.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <variant>

#include "vexora/core/storage/handle.hpp"
#include "vexora/render/scene_gpu/record_state.hpp"

namespace vexora::render {

// The selection a representation targets: the query fingerprint of a
// selection made from query text (variant 0, so two selections from the same
// text share records), else its handle (variant 1). Variant 0 orders first.
using SelectionIdentity = std::variant<std::uint64_t, core::SelectionHandle>;

// The identity of a structure's GPU asset.
struct AssetIdentity {
  std::uint64_t dataset = 0;
  std::uint64_t coordinate_revision = 0;
  std::uint64_t content_hash = 0;

  friend auto operator<=>(const AssetIdentity&, const AssetIdentity&) = default;
};

// The colour scheme of a Beads representation, whose records carry their
// colour; zero for every other kind, which share records across schemes.
// Ramp floats are kept as bit patterns so that the key orders totally.
struct BeadScheme {
  std::uint8_t tag = 0;       // ColorScheme::Kind
  std::uint32_t uniform = 0;  // RGBA8 of the uniform scheme, red lowest
  std::array<std::uint32_t, 3> ramp_values{};
  std::array<std::uint32_t, 3> ramp_colours{};

  friend auto operator<=>(const BeadScheme&, const BeadScheme&) = default;
};

struct RecordKey {
  core::StructureHandle structure;
  SelectionIdentity selection;
  std::uint64_t structure_stamp = 0;  // copied from the core store as it is
  AssetIdentity asset;
  RecordState state;
  std::uint64_t colour_property_revision = 0;
  std::uint64_t appearance_property_revision = 0;
  BeadScheme bead_scheme;

  // Lexicographic in member order; the record state by its own order.
  friend auto operator<=>(const RecordKey&, const RecordKey&) = default;
  // Field by field, the target by target equality and the shape words bit
  // for bit.
  friend bool operator==(const RecordKey&, const RecordKey&) = default;
};

}  // namespace vexora::render
