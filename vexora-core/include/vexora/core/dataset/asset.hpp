// StructureAsset: a structure turned once into the per-atom columns,
// offset tables and bounds that the store, the atom packing and the cartoon
// builders read. Shared by reference count and immutable once built, apart
// from the spatial hierarchy, which is built at most once on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "trevanix/core/result.hpp"
#include "vexora/core/dataset/error.hpp"
#include "vexora/core/representation/rgba8.hpp"
#include "vexora/core/storage/column.hpp"
#include "vexora/core/structure/source.hpp"
#include "vexora/math/bounds/aabb.hpp"
#include "vexora/math/bounds/bvh.hpp"

namespace vexora::core {

// Van der Waals radius in Å: the table for 1 <= Z <= 53, 1.7 otherwise.
float van_der_waals_radius(std::uint32_t atomic_number);
// Element colour, alpha 255; (224, 138, 200, 255) for elements without one.
Rgba8 element_colour(std::uint32_t atomic_number);

// Per-atom columns of equal length, each at revision 0 when built.
struct AtomTable {
  Column<std::uint16_t> element;
  Column<std::uint32_t> residue;
  Column<float> radius;
  Column<Rgba8> colour;
  Column<std::uint16_t> flags;  // bit 0: visible; 1 for every atom at creation
  Column<std::uint32_t> semantic;
  MolecularSource provider;
  std::uint32_t word = 0;
  std::uint32_t atom_count = 0;
};

// The provider's offset tables, shared and not checked.
struct Hierarchy {
  SharedArray<std::uint32_t> residue_atom_start;
  SharedArray<std::uint32_t> chain_residue_start;
  SharedArray<std::uint32_t> model_chain_start;

  // The chain k with entry k <= residue < entry k + 1, or nothing.
  std::optional<std::uint32_t> chain_of_residue(std::uint32_t residue) const;
};

class StructureAsset {
 public:
  // Fails only for the two size limits (more than u32::MAX atoms or table
  // rows). Assigns per-residue secondary-structure codes when the provider
  // yields the full structure with a complete backbone; otherwise all stay
  // None.
  static trevanix::core::Result<StructureAsset, DatasetError> from_source(MolecularSource provider,
                                                                          std::uint64_t dataset_id);

  // One byte per residue: its SecondaryStructure code.
  const Column<std::uint8_t>& residue_codes() const { return data_->residue_codes; }
  const MolecularSource& provider() const { return data_->provider; }
  const std::shared_ptr<const AtomTable>& atoms() const { return data_->atoms; }
  const std::shared_ptr<const Hierarchy>& hierarchy() const { return data_->hierarchy; }
  std::uint64_t dataset_id() const { return data_->dataset_id; }
  // Local box of all finite atom spheres; empty when there is none.
  const math::Aabb& bounds() const { return data_->bounds; }
  std::uint32_t atom_count() const { return data_->atoms->atom_count; }

  // The hierarchy over the atom spheres (provider coordinates, van der
  // Waals radii), built on first call; a failure is kept and reported again.
  // Concurrent first callers wait for the one build.
  const math::BvhResult& spatial_bvh() const;

  // Same shared data.
  friend bool operator==(const StructureAsset& a, const StructureAsset& b) {
    return a.data_ == b.data_;
  }

 private:
  struct Data {
    Column<std::uint8_t> residue_codes;
    MolecularSource provider;
    std::shared_ptr<const AtomTable> atoms;
    std::shared_ptr<const Hierarchy> hierarchy;
    std::uint64_t dataset_id = 0;
    mutable std::once_flag spatial_once;
    mutable math::BvhResult spatial;
    math::Aabb bounds;
  };

  explicit StructureAsset(std::shared_ptr<Data> data) : data_(std::move(data)) {}

  std::shared_ptr<Data> data_;
};

}  // namespace vexora::core
