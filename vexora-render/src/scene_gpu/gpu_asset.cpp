/*
 * Computes a 64-bit FNV-1a hash over a structure's coordinates, atom columns, bonds and hierarchy
 * arrays. One running state passes through all of them, so the order of the steps is part of the
 * result.
 */
#include "vexora/render/scene_gpu/gpu_asset.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace vexora::render {

namespace {

// Hashes the elements' raw bytes, so T must have no padding. The length is not mixed in.
template <class T>
std::uint64_t hash_values(std::uint64_t state, const std::vector<T>& values) {
  return fnv1a64(state, std::as_bytes(std::span(values)));
}

// A null array leaves the state as it was, just as an empty one does, so the hash cannot tell them
// apart.
template <class T>
std::uint64_t hash_shared(std::uint64_t state, const core::SharedArray<T>& values) {
  return values ? hash_values(state, *values) : state;
}

}  // namespace

std::uint64_t fnv1a64(std::uint64_t state, std::span<const std::byte> bytes) {
  for (const std::byte b : bytes) {
    state ^= static_cast<std::uint64_t>(b);
    // The product wraps modulo 2^64, as FNV-1a expects.
    state *= kFnvPrime;
  }
  return state;
}

std::uint64_t asset_content_hash(std::span<const math::Vec3> coordinates,
                                 const core::StructureAsset& asset) {
  // Twelve bytes means three packed floats, with no padding to disturb the hash.
  static_assert(sizeof(math::Vec3) == 12);
  std::uint64_t state = fnv1a64(kFnvOffsetBasis, std::as_bytes(coordinates));
  const core::AtomTable& atoms = *asset.atoms();
  state = hash_values(state, atoms.element.values);
  state = hash_values(state, atoms.residue.values);
  // The bond record has padding after its flag; only its nine value bytes
  // take part, so equal bonds always hash equal.
  const core::SharedArray<core::SourceBond> bonds = asset.provider()->topology().bonds;
  if (bonds) {
    for (const core::SourceBond& bond : *bonds) {
      std::array<std::byte, 9> packed{};
      std::memcpy(packed.data(), bond.atoms.data(), 8);
      packed[8] = static_cast<std::byte>(bond.aromatic ? 1 : 0);
      state = fnv1a64(state, packed);
    }
  }
  const core::Hierarchy& hierarchy = *asset.hierarchy();
  state = hash_shared(state, hierarchy.residue_atom_start);
  state = hash_shared(state, hierarchy.chain_residue_start);
  state = hash_shared(state, hierarchy.model_chain_start);
  return state;
}

}  // namespace vexora::render
