// GpuScene::sync_records, the record step of the scene synchronisation:
// plans the record key of every usable slot, builds the sets the record
// cache lacks (with their acceleration data while the acceleration flag is
// set), and books everything it keeps in the derived-data ledger.
//
// Every product used in a call is booked in that call, cached ones too, and
// a record set and its acceleration data are booked under keys of their own
// (class 1 and class 2), so that what is held never exceeds what is booked.
// A product the ledger refuses is released; its slots draw nothing and it is
// built again in the next call, unless it alone exceeds the whole budget, in
// which case it is not built again while it stays wanted.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/engine/derived_cache/ledger.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/record_build.hpp"
#include "vexora/render/scene_gpu/record_state.hpp"
#include "vexora/render/scene_gpu/sync/properties.hpp"

namespace vexora::render {

namespace record_sync_detail {

inline BeadScheme bead_scheme_of(const core::Representation& representation) {
  BeadScheme out;
  if (representation.kind != core::RepresentationKind::Beads) return out;
  const core::ColorScheme& scheme = representation.color_scheme;
  out.tag = static_cast<std::uint8_t>(scheme.kind());
  if (const auto* uniform = scheme.uniform()) out.uniform = pack_rgba(uniform->color);
  if (const auto* property = scheme.property()) {
    for (std::size_t i = 0; i < 3; ++i) {
      out.ramp_values[i] = std::bit_cast<std::uint32_t>(property->ramp.values[i]);
      out.ramp_colours[i] = pack_rgba(property->ramp.colors[i]);
    }
  }
  return out;
}

inline RecordState record_state_of(const core::StoredRepresentation& stored) {
  const core::Representation& r = stored.representation;
  RecordState state;
  state.target = stored.representation.target;
  state.radius = std::bit_cast<std::uint32_t>(r.radius_scale);
  state.bond_radius = std::bit_cast<std::uint32_t>(r.uniform_radius);
  state.probe_radius = std::bit_cast<std::uint32_t>(r.probe_radius);
  state.isolevel = 0;
  state.surface_kind = r.surface.kind;
  // 0 is the solid style; a sub-value is a style of its own.
  state.surface_style = r.surface.sub ? 1u + *r.surface.sub : 0u;
  state.record_code = record_code(r.kind);
  return state;
}

inline bool is_sorted_member(const std::vector<RecordKey>& keys, const RecordKey& key) {
  return std::binary_search(keys.begin(), keys.end(), key);
}

inline DerivedCacheKey acceleration_booking(const RecordKey& key) {
  return DerivedCacheKey{RecordAccelerationKey{key}};
}

}  // namespace record_sync_detail

// The record key of a slot and its structure's asset, as planning builds it.
inline RecordKey record_key_of(const core::Scene& scene, const core::StoredRepresentation& stored,
                               core::StructureHandle structure,
                               const core::PlacedStructure& placed, const GpuAsset* asset,
                               const properties::ResolvedProperties& resolved) {
  RecordKey key;
  key.structure = structure;
  const core::SelectionHandle selection{
      core::RawHandle{stored.representation.target.index, stored.representation.target.generation}};
  if (const auto fingerprint = scene.selection_fingerprint(selection)) {
    key.selection = SelectionIdentity{std::in_place_index<0>, *fingerprint};
  } else {
    key.selection = SelectionIdentity{std::in_place_index<1>, selection};
  }
  key.structure_stamp = placed.record_stamp;
  if (asset != nullptr) {
    key.asset = AssetIdentity{asset->dataset, asset->coordinate_revision, asset->content_hash};
  }
  key.state = record_sync_detail::record_state_of(stored);
  // Selections made from one query text pick the same atoms whatever their
  // handles; the fingerprint names them, and the handle left in the target
  // would keep two such slots from sharing a set.
  if (key.selection.index() == 0) key.state.target = core::RepresentationTarget{0, 0, 0};
  key.colour_property_revision = resolved.colour_revision;
  key.appearance_property_revision = resolved.secondary_revision;
  key.bead_scheme = record_sync_detail::bead_scheme_of(stored.representation);
  return key;
}

// Builds the record set of `key` from the slot that first wanted it, leaving
// its records in the scratch; none when a lookup fails (the key's slots draw
// nothing this call).
template <class D, class Q>
RenderResult<std::optional<RecordSet<D>>> build_record_set(GpuScene<D>& gpu, const D& device,
                                                           Q& queue, const core::Scene& scene,
                                                           const GpuSlot<D>& slot) {
  using trevanix::core::err;
  const core::StoredRepresentation* stored = scene.representations.get(slot.key.representation);
  const core::PlacedStructure* placed = scene.structure(slot.key.structure);
  if (stored == nullptr || placed == nullptr || !stored->selection()) {
    return std::optional<RecordSet<D>>{};
  }
  const core::AtomSelection* selection =
      scene.selection_for(*stored->selection(), slot.key.structure);
  if (selection == nullptr) return std::optional<RecordSet<D>>{};
  const properties::ResolvedProperties resolved =
      properties::resolve(scene, *stored, slot.key.structure);
  const RecordSources sources{*placed, stored->representation, *selection, resolved.colour};
  UploadScratch& scratch = gpu.upload_scratch;
  auto atoms = build_atom_records(sources, scratch.atom_records);
  if (!atoms.ok()) return err(std::move(atoms).error());
  auto table = build_index_table(scratch.atom_records, placed->atom_count(), scratch.indices);
  if (!table.ok()) return err(std::move(table).error());
  auto bonds = build_bond_records(sources, scratch.indices, scratch.bond_records);
  if (!bonds.ok()) return err(std::move(bonds).error());
  auto set = upload_record_set(device, queue, scratch);
  if (!set.ok()) return err(std::move(set).error());
  return std::optional<RecordSet<D>>{std::move(set).value()};
}

// The coordinates bond boxes cover: both resident trajectory frames when the
// structure has a segment, else the provider's current coordinates.
inline std::size_t acceleration_frames(const core::PlacedStructure& placed,
                                       std::span<const math::Vec3> (&frames)[2]) {
  if (placed.trajectory_segment) {
    const auto& segment = *placed.trajectory_segment;
    const auto view = [](const core::TrajectoryFrame& f) {
      return f.positions ? std::span<const math::Vec3>(*f.positions)
                         : std::span<const math::Vec3>();
    };
    frames[0] = view(segment.start());
    frames[1] = view(segment.end());
    return 2;
  }
  frames[0] = placed.provider->coordinates();
  return 1;
}

// Steps 1 to 4 of the record step: planning, pruning, building and booking.
template <class D, class Q>
RenderResult<void> sync_records(GpuScene<D>& gpu, const D& device, Q& queue,
                                const core::Scene& scene, bool acceleration, DerivedCache& ledger,
                                std::uint64_t frame) {
  using record_sync_detail::acceleration_booking;
  using trevanix::core::err;

  // 1. Planning.
  std::map<RecordKey, std::size_t> wanted;
  gpu.cull_policies.clear();
  for (std::size_t s = 0; s < gpu.slots.size(); ++s) {
    const GpuSlot<D>& slot = gpu.slots[s];
    const core::StoredRepresentation* stored = scene.representations.get(slot.key.representation);
    if (stored == nullptr || stored->representation.target.kind != 0) continue;
    const core::PlacedStructure* placed = scene.structure(slot.key.structure);
    if (placed == nullptr || slot.structure_position >= gpu.structures.size()) continue;
    const properties::ResolvedProperties resolved =
        properties::resolve(scene, *stored, slot.key.structure);
    const GpuAsset* asset = gpu.structures[slot.structure_position].asset.get();
    RecordKey key = record_key_of(scene, *stored, slot.key.structure, *placed, asset, resolved);
    wanted.emplace(key, s);
    gpu.cull_policies.push_back(CullPolicy{std::move(key),
                                           std::bit_cast<std::uint32_t>(placed->bond_break_length),
                                           stored->visual_program != nullptr,
                                           stored->representation.kind});
  }
  const auto is_wanted = [&](const RecordKey& key) { return wanted.contains(key); };

  // 2. Pruning; the ledger forgets what is released.
  gpu.record_cache.erase_if([&](const RecordKey& key, const RecordSet<D>&) {
    if (is_wanted(key)) return false;
    ledger.release(DerivedCacheKey{key});
    return true;
  });
  std::erase_if(gpu.oversized_records, [&](const RecordKey& key) { return !is_wanted(key); });

  // 3. Building, in key order.
  std::vector<std::pair<RecordKey, RecordSet<D>>> fresh;
  for (const auto& [key, slot_index] : wanted) {
    if (gpu.record_cache.get(key) != nullptr) continue;
    if (record_sync_detail::is_sorted_member(gpu.oversized_records, key)) continue;
    auto built = build_record_set(gpu, device, queue, scene, gpu.slots[slot_index]);
    if (!built.ok()) return err(std::move(built).error());
    if (!built.value()) continue;
    if (acceleration) {
      const core::PlacedStructure& placed = *scene.structure(gpu.slots[slot_index].key.structure);
      std::span<const math::Vec3> frames[2];
      const std::size_t count = acceleration_frames(placed, frames);
      auto shared = build_shared_acceleration(
          device, queue, gpu.upload_scratch,
          std::span<const std::span<const math::Vec3>>(frames, count), gpu.acceleration_scratch);
      if (!shared.ok()) return err(std::move(shared).error());
      gpu.acceleration_cache.insert(key, std::move(shared).value());
    }
    fresh.emplace_back(key, std::move(*built.value()));
  }

  // 4. Booking. Cached sets first: they are drawn already, and booking them
  // before the new ones keeps a steady scene from trading sets each call.
  const auto refuse = [&](const RecordKey& key, std::uint64_t bytes) {
    if (bytes > ledger.byte_budget()) {
      const auto at =
          std::lower_bound(gpu.oversized_records.begin(), gpu.oversized_records.end(), key);
      if (at == gpu.oversized_records.end() || key < *at) {
        gpu.oversized_records.insert(at, key);
        ++gpu.oversized_record_count;
      }
    }
  };
  gpu.record_cache.erase_if([&](const RecordKey& key, const RecordSet<D>& set) {
    if (ledger.retain(key, eviction_class::kRecords, set.bytes(), frame)) return false;
    refuse(key, set.bytes());
    return true;
  });
  for (auto& [key, set] : fresh) {
    if (ledger.retain(key, eviction_class::kRecords, set.bytes(), frame)) {
      gpu.record_cache.insert(key, std::move(set));
    } else {
      refuse(key, set.bytes());
    }
  }
  // Acceleration data live only beside a cached record set.
  gpu.acceleration_cache.erase_if([&](const RecordKey& key, const SharedAcceleration<D>& data) {
    const DerivedCacheKey booking = acceleration_booking(key);
    if (!acceleration || !is_wanted(key) || gpu.record_cache.get(key) == nullptr) {
      ledger.release(booking);
      return true;
    }
    return !ledger.retain(booking, eviction_class::kAcceleration, data.bytes(), frame);
  });
  return {};
}

}  // namespace vexora::render
