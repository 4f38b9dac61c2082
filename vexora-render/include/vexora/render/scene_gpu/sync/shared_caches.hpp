// GpuScene::sync_records, the record step of the scene synchronisation:
// plans the record key of every usable slot, builds the sets the record
// cache lacks (with their acceleration data while the acceleration flag is
// set), books everything it keeps in the derived-data ledger, and then
// settles the visibility sets of those record sets and their indirect draw
// arguments.
//
// Every product used in a call is booked in that call, cached ones too, and
// a record set and its acceleration data are booked under keys of their own
// (class 1 and class 2), so that what is held never exceeds what is booked.
// A product the ledger refuses is released; its slots draw nothing and it is
// built again in the next call, unless it alone exceeds the whole budget, in
// which case it is not built again while it stays wanted. Visibility sets
// are booked with class 0 but kept when refused: they are small beside their
// record set, and dropping one would blank its slots for no real saving.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/render/engine/derived_cache/ledger.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/scene_gpu/record_build.hpp"
#include "vexora/render/scene_gpu/record_state.hpp"
#include "vexora/render/scene_gpu/visibility_cache.hpp"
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

// The atom hierarchy the culling pass walks for a placed structure: its own
// trajectory hierarchy when it has one, else its asset's, built on first
// use; none when that build failed.
inline const math::Bvh* culling_hierarchy(const core::PlacedStructure& placed) {
  if (placed.trajectory_bvh) return &*placed.trajectory_bvh;
  const math::BvhResult& built = placed.asset.spatial_bvh();
  return built.ok() ? &*built.bvh : nullptr;
}

// Step 5: the visibility key of every slot whose record set is cached, with
// the block its set must hold; the first slot of a key decides its values.
// A slot whose structure is gone, or whose atom hierarchy failed or does not
// fit the block's 32-bit counts, gets no key and draws nothing.
template <class D>
WantedVisibilityKeys wanted_visibility_keys(const GpuScene<D>& gpu, const core::Scene& scene) {
  constexpr std::uint64_t kWordLimit = std::numeric_limits<std::uint32_t>::max();
  WantedVisibilityKeys wanted;
  for (const CullPolicy& policy : gpu.cull_policies) {
    const RecordSet<D>* set = gpu.record_cache.get(policy.record);
    if (set == nullptr) continue;
    std::uint32_t bond_nodes = 0;
    std::uint32_t bond_indices = 0;
    if (const SharedAcceleration<D>* data = gpu.acceleration_cache.get(policy.record)) {
      bond_nodes = data->nodes;
      bond_indices = data->indices;
    }
    const std::uint32_t mode = culling_mode(set->atoms, set->bonds, policy.kind);
    const core::PlacedStructure* placed = scene.structure(policy.record.structure);
    if (placed == nullptr) continue;
    const math::Bvh* hierarchy = culling_hierarchy(*placed);
    if (hierarchy == nullptr) continue;
    const std::uint64_t nodes = hierarchy->nodes.size();
    const std::uint64_t index_words =
        std::uint64_t{hierarchy->indices.size()} + hierarchy->escapes.size();
    if (nodes > kWordLimit || index_words > kWordLimit) continue;
    CullCountInput input;
    input.atoms = set->atoms;
    input.bonds = set->bonds;
    input.lod = mode;
    input.bond_break_length = std::bit_cast<float>(policy.bond_break_length);
    input.atom_bvh_nodes = static_cast<std::uint32_t>(nodes);
    input.atom_bvh_indices = static_cast<std::uint32_t>(index_words);
    input.bond_bvh_nodes = bond_nodes;
    input.bond_bvh_indices = bond_indices;
    input.visual = policy.visual ? 1 : 0;
    wanted.try_emplace(VisibilityKey{policy.record, mode, policy.visual, policy.bond_break_length},
                       WantedVisibility{set->atoms, set->bonds, input});
  }
  return wanted;
}

// Step 7: each record key with a visibility set gets three argument slots
// (the atom and bond draws of its first set in cache order, and its third
// draw), the arena forgets every key not written now, and the arena is
// booked under a key of its own, so that record sets keep their own sizes.
template <class D, class Q>
RenderResult<void> sync_indirect_arguments(GpuScene<D>& gpu, const D& device, Q& queue,
                                           DerivedCache& ledger, std::uint64_t frame) {
  using trevanix::core::err;
  gpu.indirect_offsets.clear();
  // The visibility key whose draws each record key wrote.
  std::map<RecordKey, VisibilityKey> drawn;
  const auto& sets = gpu.visibility_cache.entries();
  for (const CullPolicy& policy : gpu.cull_policies) {
    if (gpu.indirect_offsets.contains(policy.record)) continue;
    // Keys order by record first, so the record's sets are one run.
    auto it = std::lower_bound(
        sets.begin(), sets.end(), policy.record,
        [](const auto& entry, const RecordKey& record) { return entry.first.record < record; });
    while (it != sets.end() && !(policy.record < it->first.record) &&
           !(it->first.record == policy.record)) {
      ++it;
    }
    if (it == sets.end() || !(it->first.record == policy.record)) continue;
    const VisibilityKey& visibility = it->first;
    const std::uint32_t third = policy.kind == core::RepresentationKind::Surface ? 1u : 0u;
    auto atom = gpu.indirect_args.write(device, queue, IndirectSlotKey{AtomDrawKey{visibility}}, 0);
    if (!atom.ok()) return err(std::move(atom).error());
    auto bond = gpu.indirect_args.write(device, queue, IndirectSlotKey{BondDrawKey{visibility}}, 0);
    if (!bond.ok()) return err(std::move(bond).error());
    auto record =
        gpu.indirect_args.write(device, queue, IndirectSlotKey{ThirdDrawKey{policy.record}}, third);
    if (!record.ok()) return err(std::move(record).error());
    gpu.indirect_offsets.emplace(
        policy.record, std::array<std::uint64_t, 3>{atom.value(), bond.value(), record.value()});
    drawn.emplace(policy.record, visibility);
  }
  gpu.indirect_args.remove_if([&](const IndirectSlotKey& key) {
    return std::visit(
        [&](const auto& draw) {
          using Draw = std::decay_t<decltype(draw)>;
          if constexpr (std::is_same_v<Draw, ThirdDrawKey>) {
            const auto found = drawn.find(draw.record);
            return found == drawn.end() || !(found->first == draw.record);
          } else {
            const auto found = drawn.find(draw.visibility.record);
            return found == drawn.end() || !(found->second == draw.visibility);
          }
        },
        key);
  });
  if (gpu.indirect_args.buffer()) {
    (void)ledger.retain(DerivedCacheKey{IndirectArenaKey{}}, eviction_class::kRecords,
                        gpu.indirect_args.capacity(), frame);
  }
  return {};
}

// The record step: planning, pruning, building and booking the record sets
// (steps 1 to 4), then the visibility sets and the draw arguments.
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

  // 5, 6. The visibility sets of the settled record sets.
  auto visibility =
      gpu.visibility_cache.sync(device, queue, wanted_visibility_keys(gpu, scene), ledger, frame);
  if (!visibility.ok()) return err(std::move(visibility).error());

  // 7. Draw arguments per record key.
  return sync_indirect_arguments(gpu, device, queue, ledger, frame);
}

}  // namespace vexora::render
