// GPU atom packing: the atoms of one selection of a placed structure as the
// 20-byte records the shaders read as AtomRecord.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/dataset/asset.hpp"
#include "vexora/core/representation/representation.hpp"
#include "vexora/core/selection/atom_selection.hpp"

namespace vexora::core {

inline constexpr std::uint32_t kMaxEntityRow = 0x0ffffffe;  // 268,435,454
inline constexpr std::uint32_t kAtomVisibleFlag = 0x00010000;
inline constexpr std::uint32_t kColorChainShift = 10;
inline constexpr std::uint32_t kColorResidueShift = 13;
inline constexpr std::uint32_t kColorSecondaryShift = 16;
// From this many selected atoms packing runs on the pool, at least this
// many atoms per task.
inline constexpr std::uint64_t kPackParallelAtoms = 8192;

// Little-endian GPU record, no padding.
struct AtomGpu {
  float radius = 0.0f;
  std::uint32_t color = 0;          // red in bits 0..7 ... alpha in 24..31
  std::uint32_t element_flags = 0;  // element | flags << 16
  std::uint32_t entity_id = 0;      // the atom's row
  std::uint32_t semantic = 0;       // semantic & 0x7FFFF | chain, residue, secondary fields

  friend bool operator==(const AtomGpu&, const AtomGpu&) = default;
};
static_assert(sizeof(AtomGpu) == 20);

// An atom row above the GPU picking limit.
struct AtomRowError {
  std::uint64_t index = 0;

  friend bool operator==(const AtomRowError&, const AtomRowError&) = default;
};

// Everything one packing run reads, borrowed.
struct AtomPackInputs {
  std::span<const math::Vec3> coordinates;  // only its length bounds usable rows
  std::span<const float> radius;
  std::span<const Rgba8> colour;
  std::span<const std::uint16_t> element;
  std::span<const std::uint16_t> flags;
  std::span<const std::uint32_t> semantic;
  std::span<const std::uint32_t> residue;
  const Hierarchy* hierarchy = nullptr;
  std::span<const std::uint8_t> residue_codes;  // secondary structure per residue
  const Representation* representation = nullptr;

  // The inputs of a placed asset: its provider's coordinates, its columns,
  // hierarchy and the given per-residue codes.
  static AtomPackInputs of(const StructureAsset& asset, std::span<const std::uint8_t> residue_codes,
                           const Representation& representation);
};

// Packs the selection's atoms in selection order; rows beyond any input
// list are left out. On an index error the output is left empty.
trevanix::core::Result<void, AtomRowError> pack_selection(const AtomSelection& selection,
                                                          std::uint32_t atom_count,
                                                          const AtomPackInputs& inputs,
                                                          std::vector<AtomGpu>& output);

}  // namespace vexora::core
