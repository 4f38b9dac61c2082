// The persistent molecular surface fields of the GPU scene: one scalar
// field on a regular grid (with its normals) per distinct SurfaceFieldKey,
// shared by every slot that holds the key. A field is computed once, when
// its key first appears, and never updated in place: a changed input is a
// new key and a new field, and the old field goes when no slot holds its
// key. Generic over the device type D.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vexora/core/representation/representation.hpp"
#include "vexora/render/scene_gpu/record_key.hpp"
#include "vexora/render/scene_gpu/representation_uniforms.hpp"
#include "vexora/render/scene_gpu/surface_components.hpp"
#include "vexora/render/scene_gpu/surface_field_key.hpp"

namespace vexora::render {

inline constexpr std::size_t kErosionProbeCount = 32;
inline constexpr std::uint64_t kErosionOffsetBytes = kErosionProbeCount * 16;
inline constexpr std::uint64_t kSurfaceFieldParameterBytes = 368;
inline constexpr std::uint32_t kSurfaceFieldWorkgroup = 4;
inline constexpr std::uint32_t kSurfaceKindGaussian = 3;
inline constexpr std::uint32_t kSurfaceKindExcluded = 2;

using ErosionOffsets = std::array<std::array<float, 4>, kErosionProbeCount>;

// Points of a Fibonacci spiral on the probe sphere, scaled by the probe
// radius: the second component runs from just below +1 to just above -1.
// Computed in f32 throughout, as the erosion reads them.
inline ErosionOffsets erosion_probe_offsets(float probe) {
  constexpr float kGoldenAngle = 2.3999631f;
  ErosionOffsets out{};
  for (std::size_t i = 0; i < kErosionProbeCount; ++i) {
    const float z = 1.0f - static_cast<float>(2 * i + 1) / static_cast<float>(kErosionProbeCount);
    const float rho = std::sqrt(std::max(1.0f - z * z, 0.0f));
    const float theta = static_cast<float>(i) * kGoldenAngle;
    out[i] = {probe * rho * std::cos(theta), probe * z, probe * rho * std::sin(theta), 0.0f};
  }
  return out;
}

inline std::uint32_t float_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// The field key of a slot, or none when the slot needs no field: only a
// Surface of a field kind (1 to 3), or of any kind with a component
// threshold, over at least one selected atom. A solvent-accessible surface
// without a threshold is drawn by the union strategy but still gets its
// field. The surface and grid words are those of the slot's uniforms of this
// frame, so the selection's bounds and the quality flag reach the key;
// `coordinates` names the trajectory frames the atoms are played from.
inline std::optional<SurfaceFieldKey> surface_field_key(
    const RecordKey& records, const core::Representation& r, const RepresentationUniforms& u,
    std::uint32_t compact_atoms, const std::array<std::uint64_t, 2>& coordinates = {0, 0}) {
  const std::uint64_t threshold = r.form.component_threshold ? r.form.component_threshold->code : 0;
  if (r.kind != core::RepresentationKind::Surface || compact_atoms == 0) return std::nullopt;
  if (r.surface.kind == 0 && threshold == 0) return std::nullopt;
  SurfaceFieldKey key;
  key.structure = records.structure;
  key.selection = records.selection;
  key.record_revision = records.structure_stamp;
  key.asset = records.asset;
  key.coordinates = coordinates;
  key.colour_property_state = records.colour_property_revision;
  key.appearance_property_state = records.appearance_property_revision;
  key.record_code = records.state.record_code;
  key.atom_radius_scale = float_bits(r.radius_scale);
  key.surface_kind = u.options[0];
  key.probe = float_bits(u.surface[0]);
  key.sigma = float_bits(u.surface[2]);
  key.radius_scale = float_bits(u.visual[3]);
  key.isolevel = float_bits(u.surface[1]);
  key.grid_min = {float_bits(u.grid_min[0]), float_bits(u.grid_min[1]), float_bits(u.grid_min[2])};
  key.cell = float_bits(u.grid_cell[0]);
  key.grid_size = u.grid_size;
  if (threshold != 0) {
    const core::SurfaceComponentThreshold& t = *r.form.component_threshold;
    key.threshold_kind = threshold;
    key.threshold_payload = t.code == 3 ? t.count : std::bit_cast<std::uint64_t>(t.value);
  }
  key.component_maximum = r.form.component_maximum.value_or(0);
  return key;
}

// Workgroups along one axis of n voxels.
inline std::uint32_t surface_field_groups(std::uint32_t n) {
  return n / kSurfaceFieldWorkgroup + (n % kSurfaceFieldWorkgroup != 0 ? 1 : 0);
}

template <class D>
struct SharedField {
  using Texture = typename D::Texture;
  using View = typename D::TextureView;
  // "probe-inflated surface field" (the density of a Gaussian surface).
  std::optional<Texture> inflated;
  std::optional<View> inflated_view;
  // "solvent-excluded surface field", only for the eroded kind.
  std::optional<Texture> eroded;
  std::optional<View> eroded_view;
  // "surface erosion probe offsets", only for the eroded kind.
  std::optional<typename D::Buffer> offsets;
  // "continuous surface normals"
  std::optional<Texture> normals;
  std::optional<View> normals_view;
  // "surface field parameters": the slot's representation uniforms at
  // creation.
  std::optional<typename D::Buffer> parameters;
  std::optional<typename D::BindGroup> output_group;   // "surface field output"
  std::optional<typename D::BindGroup> input_group;    // "surface field input"
  std::optional<typename D::BindGroup> erosion_group;  // "surface field erosion"
  std::optional<typename D::BindGroup> normals_group;  // "surface field normals"

  // Component filtering, only with a threshold: "component-filtered surface
  // field", the union-find's "surface component parents" (one u32 per
  // voxel) and "surface component statistics" (voxels and exposed faces of
  // each root), "surface component policy" and the working set.
  std::optional<Texture> filtered;
  std::optional<View> filtered_view;
  std::optional<typename D::Buffer> parents;
  std::optional<typename D::Buffer> statistics;
  std::optional<typename D::Buffer> policy;
  std::optional<typename D::BindGroup> working_set;
  std::uint64_t scratch_capacity = 0;  // voxels the scratch buffers hold
  std::uint32_t component_voxels = 0;

  // The field the draws read: the component-filtered field when there is
  // one, else the eroded field, else the inflated one.
  const View* final_view() const {
    if (filtered_view) return &*filtered_view;
    if (eroded_view) return &*eroded_view;
    return inflated_view ? &*inflated_view : nullptr;
  }
};

template <class D>
struct SurfaceFieldEntry {
  SurfaceFieldKey key;
  SharedField<D> field;
  std::array<std::uint32_t, 3> grid{};
  bool gaussian = false;
  bool eroded = false;
  bool components = false;
  // Set at creation and cleared once recorded; nothing sets it again, so a
  // field is computed exactly once.
  bool pending = true;
};

// Bytes the ledger books for the kept entries: per voxel four bytes for the
// field and the normals, one more field when eroded and one more with
// component state, plus the offsets and the parameters. Saturating.
inline std::uint64_t surface_field_entry_bytes(const std::array<std::uint32_t, 3>& grid,
                                               bool eroded, bool components) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const auto mul = [&](std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > kMax / a ? kMax : a * b;
  };
  const std::uint64_t textures = 2 + (eroded ? 1 : 0) + (components ? 1 : 0);
  std::uint64_t bytes = mul(mul(mul(mul(grid[0], grid[1]), grid[2]), 4), textures);
  const std::uint64_t extra = (eroded ? kErosionOffsetBytes : 0) + kSurfaceFieldParameterBytes;
  return bytes > kMax - extra ? kMax : bytes + extra;
}

// The fields, strictly ascending by key. Lookups are binary searches and a
// new entry goes in at its search position; there are few entries and they
// change rarely, so shifting beats a tree.
template <class D>
class SurfaceFieldCache {
 public:
  using Entry = SurfaceFieldEntry<D>;

  const Entry* find(const SurfaceFieldKey& key) const {
    const auto it = lower(key);
    return it == entries_.end() || key < it->key ? nullptr : &*it;
  }
  Entry* find(const SurfaceFieldKey& key) {
    const auto it = lower(key);
    return it == entries_.end() || key < it->key ? nullptr : &*it;
  }

  // At its search position; the key must not be present.
  Entry& insert(Entry entry) {
    const auto it = lower(entry.key);
    return *entries_.insert(it, std::move(entry));
  }

  // Keeps the entries whose key some slot holds (a plain scan of the slot
  // keys), in their order, and releases the others.
  void retain(std::span<const SurfaceFieldKey> held) {
    std::erase_if(entries_, [&](const Entry& e) {
      return std::find(held.begin(), held.end(), e.key) == held.end();
    });
  }

  // The bytes the kept entries book in the ledger, saturating.
  std::uint64_t bytes() const {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0;
    for (const Entry& e : entries_) {
      const std::uint64_t b = surface_field_entry_bytes(e.grid, e.eroded, e.components);
      total = b > kMax - total ? kMax : total + b;
    }
    return total;
  }

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

 private:
  auto lower(const SurfaceFieldKey& key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const Entry& e, const SurfaceFieldKey& k) { return e.key < k; });
  }
  auto lower(const SurfaceFieldKey& key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const Entry& e, const SurfaceFieldKey& k) { return e.key < k; });
  }

  std::vector<Entry> entries_;
};

}  // namespace vexora::render
