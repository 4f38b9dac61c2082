/*
 * Turns a molecular provider into an immutable-style asset of per-atom columns, hierarchy arrays,
 * residue codes and a bounding box. from_source checks the table sizes first, so later code can
 * use 32-bit rows, then fills the columns from the provider's topology and coordinates. The radius
 * table feeds both the bounds and the sphere tree, which is built only when first asked for. The
 * asset keeps the provider, because the tree reads its coordinates again.
 */
#include "vexora/core/dataset/asset.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "vexora/core/dataset/secondary_structure_assignment.hpp"

namespace vexora::core {

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Indexed by Z - 1 for Z from 1 to 53.
constexpr std::array<float, 53> kRadii = [] {
  // Elements without an entry of their own below keep 1.7, the same value van_der_waals_radius
  // returns outside the table, so carbon (6) needs no line.
  std::array<float, 53> r{};
  for (float& v : r) v = 1.7f;
  r[1 - 1] = 1.2f;
  r[2 - 1] = 1.4f;
  r[3 - 1] = 1.82f;
  r[7 - 1] = 1.55f;
  r[8 - 1] = 1.52f;
  r[9 - 1] = 1.47f;
  r[11 - 1] = 2.27f;
  r[12 - 1] = 1.73f;
  r[14 - 1] = 2.1f;
  r[15 - 1] = 1.8f;
  r[16 - 1] = 1.8f;
  r[17 - 1] = 1.75f;
  r[19 - 1] = 2.75f;
  r[20 - 1] = 2.31f;
  r[25 - 1] = 2.05f;
  r[26 - 1] = 2.04f;
  r[27 - 1] = 2.0f;
  r[28 - 1] = 1.97f;
  r[29 - 1] = 1.96f;
  r[30 - 1] = 2.01f;
  r[34 - 1] = 1.9f;
  r[35 - 1] = 1.85f;
  r[53 - 1] = 1.98f;
  return r;
}();

}  // namespace

// Zero, the mark of an unknown element, must miss the table: z - 1 would wrap around for an
// unsigned z.
float van_der_waals_radius(std::uint32_t z) {
  if (z >= 1 && z <= 53) return kRadii[z - 1];
  return 1.7f;
}

Rgba8 element_colour(std::uint32_t z) {
  switch (z) {
    case 1:
      return {232, 232, 232, 255};
    case 6:
      return {85, 85, 85, 255};
    case 7:
      return {50, 100, 200, 255};
    case 8:
      return {216, 40, 40, 255};
    case 9:
      return {127, 200, 63, 255};
    case 11:
    case 19:
      return {171, 92, 242, 255};
    case 12:
    case 20:
      return {60, 180, 60, 255};
    case 15:
      return {255, 140, 26, 255};
    case 16:
      return {230, 200, 40, 255};
    case 17:
      return {31, 192, 31, 255};
    case 26:
      return {200, 120, 40, 255};
    case 30:
      return {125, 128, 176, 255};
    case 34:
      return {255, 161, 0, 255};
    case 35:
      return {166, 42, 42, 255};
    case 53:
      return {148, 15, 148, 255};
    default:
      return {224, 138, 200, 255};
  }
}

// Finds the last chain start at or below the residue. With starts {0, 3, 3, 5}, residue 3 gives
// upper_bound index 3 and so chain 2, passing over the empty chain 1; residue 5 equals the closing
// entry and gives nullopt. The starts must be ascending for the binary search to hold.
std::optional<std::uint32_t> Hierarchy::chain_of_residue(std::uint32_t residue) const {
  const std::span<const std::uint32_t> starts = view(chain_residue_start);
  if (starts.size() < 2 || residue >= starts.back()) return std::nullopt;
  const auto above = std::upper_bound(starts.begin(), starts.end(), residue);
  if (above == starts.begin()) return std::nullopt;
  return static_cast<std::uint32_t>(above - starts.begin() - 1);
}

trevanix::core::Result<StructureAsset, DatasetError> StructureAsset::from_source(
    MolecularSource provider, std::uint64_t dataset_id) {
  using trevanix::core::err;
  const std::span<const math::Vec3> coords = provider->coordinates();
  // Must come before the cast to n, which would otherwise drop the high bits of the count.
  if (coords.size() > kU32Max) return err(DatasetError::too_many_atoms());
  SourceTopology topology = provider->topology();
  if (view(topology.model_chain_start).size() > kU32Max) {
    return err(DatasetError::too_many_rows("model"));
  }
  if (view(topology.chain_residue_start).size() > kU32Max) {
    return err(DatasetError::too_many_rows("chain"));
  }
  if (view(topology.residue_atom_start).size() > kU32Max) {
    return err(DatasetError::too_many_rows("residue"));
  }

  const auto n = static_cast<std::uint32_t>(coords.size());
  const std::span<const SourceAtom> source_atoms = view(topology.atoms);
  auto atoms = std::make_shared<AtomTable>();
  atoms->element.values.reserve(n);
  atoms->residue.values.reserve(n);
  atoms->radius.values.reserve(n);
  atoms->colour.values.reserve(n);
  atoms->flags.values.assign(n, 1);
  atoms->semantic.values.assign(n, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Coordinates decide the row count. A shorter atom table is padded with element 0 and residue
    // 0, and surplus source atoms are ignored.
    const SourceAtom atom = i < source_atoms.size() ? source_atoms[i] : SourceAtom{};
    atoms->element.values.push_back(atom.element);
    atoms->residue.values.push_back(atom.residue);
    atoms->radius.values.push_back(van_der_waals_radius(atom.element));
    atoms->colour.values.push_back(element_colour(atom.element));
  }
  atoms->provider = provider;
  atoms->atom_count = n;

  math::Aabb bounds;
  const std::size_t covered = std::min<std::size_t>(n, atoms->radius.values.size());
  for (std::size_t i = 0; i < covered; ++i) {
    const math::Vec3 p = coords[i];
    const float r = atoms->radius.values[i];
    // One NaN or infinite position must not spoil the box; the atom still keeps its row, so
    // indices match the provider's.
    if (!math::is_finite(p) || !std::isfinite(r)) continue;
    bounds.widen(math::Vec3{p.x - r, p.y - r, p.z - r});
    bounds.widen(math::Vec3{p.x + r, p.y + r, p.z + r});
  }

  auto hierarchy = std::make_shared<Hierarchy>(Hierarchy{
      topology.residue_atom_start, topology.chain_residue_start, topology.model_chain_start});
  const std::size_t residue_entries = view(topology.residue_atom_start).size();
  // The start array holds one closing entry more than there are residues, and an empty array must
  // not wrap to a huge count.
  const std::size_t residues = residue_entries == 0 ? 0 : residue_entries - 1;

  auto data = std::make_shared<Data>();
  // Residues without a full backbone are not written by the assignment and keep this 0, as do all
  // residues when no full structure is available.
  data->residue_codes.values.assign(residues, 0);
  if (std::optional<trevanix::handle::Structure> full = provider->trevanix()) {
    assign_secondary_structure(full->core(), coords, data->residue_codes.values);
  }
  data->provider = std::move(provider);
  data->atoms = std::move(atoms);
  data->hierarchy = std::move(hierarchy);
  data->dataset_id = dataset_id;
  data->bounds = bounds;
  return StructureAsset(std::move(data));
}

// The first caller builds the tree while concurrent callers wait; later calls return the same
// stored result. An exception during the build leaves the flag unset, so the next call tries
// again.
const math::BvhResult& StructureAsset::spatial_bvh() const {
  std::call_once(data_->spatial_once, [&] {
    math::BvhBuildScratch scratch;
    data_->spatial = math::build_bvh(
        math::SphereBounds{data_->provider->coordinates(), data_->atoms->radius.values}, scratch);
  });
  return data_->spatial;
}

}  // namespace vexora::core
