/*
 * Checks, against a live WebGPU device, how visibility sets are created, shared, rewritten and
 * dropped, and how the indirect draw arguments beside them are laid out. Most tests fill a
 * core::Scene through scene_of, everything and add, run it through VisibilityHarness::sync, then
 * inspect cache entries, counters and buffers read back from the GPU. One test leaves the scene
 * out and calls the visibility cache directly with zero counts. The harness keeps its caches,
 * ledger and frame number between calls, which is what lets a test compare one sync with the next.
 * A selection must exist before a representation is added, because the representation stores the
 * selection's index and generation.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "counting_provider.hpp"
#include "gpu_test_support.hpp"
#include "support/library_provider.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/render/scene_gpu/sync/sync.hpp"

namespace vexora::render::visibility_sets_test {
namespace {

using core::RepresentationKind;
using webgpu::WebGpuDevice;
using webgpu::WebGpuQueue;
using webgpu::testing::device;
using webgpu::testing::read_storage_buffer;
using webgpu::testing::read_uniform_buffer;
using Gpu = GpuScene<WebGpuDevice>;

// Gives the sync call the inner, errors and poll members it takes from its device argument,
// forwarding to a borrowed device. It holds a reference, so the wrapped device must outlive it;
// the harness builds one per call on the stack.
struct PlainDevice {
  const WebGpuDevice& device;
  const WebGpuDevice& inner() const { return device; }
  const std::shared_ptr<webgpu::DeviceErrors>& errors() const { return device.errors(); }
  bool poll() const { return device.poll(); }
};

struct VisibilityHarness {
  Gpu gpu;
  // Receives the bookings of derived data. It lives as long as the GPU scene so that a later sync
  // can remove what an earlier one booked.
  DerivedCache ledger;
  std::uint64_t frame = 0;

  // Uses EXPECT because gtest's fatal assertions need a function that returns void.
  static VisibilityHarness make() {
    auto built = testing::build_scene(device().device, EngineConfig{});
    EXPECT_TRUE(built.scene.has_value());
    return VisibilityHarness{std::move(*built.scene), DerivedCache{}};
  }

  // Runs one frame. The number is raised before use, so the first call passes 1 and no two calls
  // on one harness share a frame.
  void sync(const core::Scene& scene) {
    ++frame;
    const PlainDevice plain{device().device};
    auto synced = gpu.sync(SceneSyncInputs<WebGpuDevice, WebGpuQueue, PlainDevice>{
        plain, device().queue, scene, ledger, 64, 64, nullptr, frame, false});
    // A failed assertion leaves only this helper. The calling test goes on, and its later checks
    // then see whatever the failed call left behind.
    ASSERT_TRUE(synced.ok()) << synced.error().text();
  }

  // Linear search by key, null when nothing is booked. The result points into the ledger's
  // entries, so use it before the next sync changes them.
  const DerivedCacheEntry* booking(const DerivedCacheKey& key) const {
    for (const DerivedCacheEntry& entry : ledger.entries()) {
      if (entry.key == key) return &entry;
    }
    return nullptr;
  }
};

// The value-initialised handle stands for the first structure added, which is the one scene_of
// puts in.
const core::StructureHandle kFirst{};

// Builds a scene with exactly one structure. Adding a second would leave kFirst, and so
// everything(), still selecting from the first.
core::Scene scene_of(const core::MolecularSource& provider) {
  core::Scene scene;
  auto asset = core::StructureAsset::from_source(provider, 1);
  EXPECT_TRUE(asset.ok());
  scene.add_asset(std::move(asset).value());
  return scene;
}

const core::MolecularSource& aki_entry() {
  // Loaded on first use and then shared by the tests, which read it only through a const
  // reference.
  static const core::MolecularSource provider = core::testing::provider_for("1aki.cif");
  return provider;
}

core::SelectionHandle everything(core::Scene& scene,
                                 core::AtomSelection selection = core::AtomSelection::all()) {
  auto handle = scene.add_structure_selection(kFirst, std::move(selection));
  EXPECT_TRUE(handle.ok());
  return handle.value();
}

core::RepresentationHandle add(core::Scene& scene, core::SelectionHandle selection,
                               RepresentationKind kind, float radius_scale = 1.0f) {
  core::StoredRepresentation stored;
  stored.representation.kind = kind;
  stored.representation.uniform_radius = 0.2f;
  stored.representation.radius_scale = radius_scale;
  // Copies the handle's index and generation rather than keeping the handle, so the selection has
  // to be in the scene already.
  stored.representation.target =
      core::RepresentationTarget{0, selection.raw.index, selection.raw.generation};
  // Taken before the insert, so the first representation gets order 0, the second 1 and so on.
  stored.order = static_cast<std::uint16_t>(scene.representations.len());
  const core::RepresentationHandle handle = scene.representations.insert(stored);
  // Both revisions go up after the insert, marking the stored list and the plan made from it as
  // changed for the next sync.
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  return handle;
}

std::vector<std::uint32_t> cull_words(const VisibilitySet<WebGpuDevice>& set) {
  // The reader takes whole 16-byte rows: the first 32 bytes hold words 0-7.
  return testing::words(read_uniform_buffer(device(), set.cull_counts, 32));
}

TEST(VisibilitySets, LargePointSetWithoutBondsSamplesPoints) {
  std::vector<math::Vec3> positions(131072);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // Lays the points on a 64 x 64 x 32 grid with unit spacing, so no two coincide. Index 4097
    // gives x = 1, y = 0, z = 1.
    positions[i] = math::Vec3{static_cast<float>(i % 64), static_cast<float>(i / 64 % 64),
                              static_cast<float>(i / 4096)};
  }
  const core::MolecularSource provider =
      std::make_shared<testing::CountingProvider>(std::move(positions));
  core::Scene scene = scene_of(provider);
  add(scene, everything(scene), RepresentationKind::Points);
  VisibilityHarness h = VisibilityHarness::make();
  h.sync(scene);
  ASSERT_EQ(h.gpu.visibility_cache.size(), 1u);
  const auto& [key, set] = h.gpu.visibility_cache.entries().front();
  // The level of detail in the key and the sampling stride in word 3 are both 2 here, so a change
  // to one should be checked against the other.
  EXPECT_EQ(key.lod, 2u);
  // Room for eight bytes per atom: 8 x 131,072 = 1,048,576, far above the 256-byte floor that the
  // empty set below gets.
  EXPECT_EQ(set.visible_atom_capacity, 8u * 131072);
  const auto words = cull_words(set);
  EXPECT_EQ(words[0], 131072u);  // atoms
  EXPECT_EQ(words[1], 0u);       // bonds
  EXPECT_EQ(words[2], 2u);       // culling mode
  EXPECT_EQ(words[3], 2u);       // point sampling stride
  EXPECT_GT(words[6], 0u);       // atom hierarchy nodes
  EXPECT_GT(words[7], words[6]);  // primitives plus one escape per node
}

TEST(VisibilitySets, VisualFlagSplitsSetsOverOneRecordSet) {
  core::Scene scene = scene_of(aki_entry());
  const auto selection = everything(scene);
  add(scene, selection, RepresentationKind::Spacefill);
  const auto programmed = add(scene, selection, RepresentationKind::Spacefill);
  core::visual::VisualProgramBuilder b;
  auto radius = b.scalar(1.5f);
  ASSERT_TRUE(radius.ok());
  ASSERT_TRUE(b.set_output(core::visual::VisualOutput::RadiusScale, radius.value()).ok());
  auto program = std::move(b).finish();
  ASSERT_TRUE(program.ok());
  // Set after add() raised the revisions. That is enough here because no sync has run yet; a
  // change between two syncs needs a revision raised again.
  scene.representations.get(programmed)->visual_program =
      std::make_shared<const core::visual::VisualProgram>(std::move(program).value());

  VisibilityHarness h = VisibilityHarness::make();
  h.sync(scene);
  ASSERT_EQ(h.gpu.record_cache.size(), 1u);
  ASSERT_EQ(h.gpu.visibility_cache.size(), 2u);
  const auto& entries = h.gpu.visibility_cache.entries();
  // Same selection, kind and radius give one record key, so the program's flag alone separates the
  // two visibility keys.
  EXPECT_EQ(entries[0].first.record, entries[1].first.record);
  EXPECT_FALSE(entries[0].first.visual);
  EXPECT_TRUE(entries[1].first.visual);
  EXPECT_EQ(cull_words(entries[0].second)[5], 0u);
  EXPECT_EQ(cull_words(entries[1].second)[5], 1u);
  // Both are found by their keys, as the slot step looks them up.
  EXPECT_EQ(h.gpu.visibility_cache.find(entries[1].first), &entries[1].second);
  // Changing only the level of detail must miss, which shows that it takes part in key equality.
  VisibilityKey other = entries[1].first;
  other.lod = 2;
  EXPECT_EQ(h.gpu.visibility_cache.find(other), nullptr);
  // One record key, one triple of argument slots.
  EXPECT_EQ(h.gpu.indirect_offsets.size(), 1u);
  EXPECT_EQ(h.gpu.indirect_args.slots().size(), 3u);
}

TEST(VisibilitySets, EmptyRecordSetStillGetsThreeBuffers) {
  // A record set without records, as the cache sees it: zero counts.
  VisibilityCache<WebGpuDevice> cache;
  DerivedCache ledger;
  VisibilityKey key;
  // The key carries the break length as raw bits while the input carries the float. Here both
  // describe 1.5.
  key.bond_break_length = std::bit_cast<std::uint32_t>(1.5f);
  CullCountInput input;
  input.bond_break_length = 1.5f;
  input.atom_bvh_nodes = 1;
  input.atom_bvh_indices = 2;
  ASSERT_TRUE(
      cache.sync(device().device, device().queue, WantedVisibilityKeys{{key, {0, 0, input}}},
                 ledger, 1)
          .ok());
  ASSERT_EQ(cache.size(), 1u);
  const VisibilitySet<WebGpuDevice>& set = *cache.find(key);
  // Zero records still ask for 256 bytes per list, so the buffers exist and can be bound even when
  // there is nothing to draw.
  EXPECT_EQ(set.visible_atom_capacity, 256u);
  EXPECT_EQ(set.visible_bond_capacity, 256u);
  EXPECT_EQ(set.visible_atoms.size(), 256u);
  EXPECT_EQ(set.visible_bonds.size(), 256u);
  EXPECT_EQ(set.cull_counts.size(), 40u);
  EXPECT_EQ(cache.buffers_created(), 3u);
  const auto words = cull_words(set);
  EXPECT_EQ(words[0], 0u);
  // A stride of 1 takes every point; this word does not fall to 0 with the counts.
  EXPECT_EQ(words[3], 1u);
  EXPECT_EQ(words[4], std::bit_cast<std::uint32_t>(1.5f));
  EXPECT_EQ(words[6], 1u);
  EXPECT_EQ(words[7], 2u);
  ASSERT_EQ(ledger.entries().size(), 1u);
  // Two lists of 256 bytes and 40 bytes of counts: 256 + 256 + 40 = 552.
  EXPECT_EQ(ledger.entries()[0].bytes, 552u);
  EXPECT_EQ(ledger.entries()[0].eviction_class, eviction_class::kVisibility);

  // A NaN break length never equals what was written: rewritten each call.
  input.bond_break_length = std::numeric_limits<float>::quiet_NaN();
  // The key keeps the bits of 1.5, so both calls find the existing set and only its counts differ.
  const WantedVisibilityKeys nan{{key, {0, 0, input}}};
  ASSERT_TRUE(cache.sync(device().device, device().queue, nan, ledger, 2).ok());
  ASSERT_TRUE(cache.sync(device().device, device().queue, nan, ledger, 3).ok());
  // One write at creation and one for each NaN call make 3, while the buffer count stays at the
  // first three.
  EXPECT_EQ(cache.writes(), 3u);
  EXPECT_EQ(cache.buffers_created(), 3u);

  // A set larger than the whole budget is kept, unbooked.
  DerivedCache small{100};
  // The set needs 552 bytes against a budget of 100. The call still succeeds, because being
  // refused a booking does not remove the set.
  ASSERT_TRUE(cache.sync(device().device, device().queue, nan, small, 4).ok());
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(small.entries().empty());
}

TEST(VisibilitySets, OnlyASurfacesThirdDrawStartsWithAnInstance) {
  core::Scene scene = scene_of(aki_entry());
  const auto selection = everything(scene);
  add(scene, selection, RepresentationKind::Spacefill);
  add(scene, selection, RepresentationKind::Surface);
  VisibilityHarness h = VisibilityHarness::make();
  h.sync(scene);
  ASSERT_EQ(h.gpu.visibility_cache.size(), 2u);
  ASSERT_EQ(h.gpu.indirect_offsets.size(), 2u);
  const std::uint64_t capacity = h.gpu.indirect_args.capacity();
  const auto arena =
      testing::words(read_storage_buffer(device(), *h.gpu.indirect_args.buffer(), capacity));
  // Counts the surface entries, so the test cannot pass by never meeting one in the loop.
  int surfaces = 0;
  for (const auto& [record, offsets] : h.gpu.indirect_offsets) {
    const bool surface = record.state.record_code == record_code(RepresentationKind::Surface);
    surfaces += surface ? 1 : 0;
    for (std::size_t draw = 0; draw < 3; ++draw) {
      // Offsets are in bytes and the arena is read as 32-bit words: offset 256 is word 64. Word 0
      // of a draw is its vertex count and word 1 its instance count.
      const std::size_t at = offsets[draw] / 4;
      const std::uint32_t instances = draw == 2 && surface ? 1u : 0u;
      EXPECT_EQ(arena[at], 6u) << "draw " << draw;
      EXPECT_EQ(arena[at + 1], instances) << "draw " << draw << (surface ? " of the surface" : "");
    }
  }
  EXPECT_EQ(surfaces, 1);
}

TEST(VisibilitySets, SteadyStateWritesNothingAndDropsUnwantedKeys) {
  core::Scene scene = scene_of(aki_entry());
  const auto selection = everything(scene);
  const auto licorice = add(scene, selection, RepresentationKind::Licorice);
  add(scene, selection, RepresentationKind::Surface);  // keeps acceleration data on
  VisibilityHarness h = VisibilityHarness::make();
  h.sync(scene);
  ASSERT_EQ(h.gpu.visibility_cache.size(), 2u);

  // Unchanged: nothing is created or written.
  const auto created = h.gpu.visibility_cache.buffers_created();
  // Baselines taken after the first sync, since the counters run on over the cache's life and only
  // differences mean something.
  const auto writes = h.gpu.visibility_cache.writes();
  const auto arena_writes = h.gpu.indirect_args.writes();
  h.sync(scene);
  EXPECT_EQ(h.gpu.visibility_cache.buffers_created(), created);
  EXPECT_EQ(h.gpu.visibility_cache.writes(), writes);
  EXPECT_EQ(h.gpu.indirect_args.writes(), arena_writes);

  // The licorice set's acceleration data go and come back: each call
  // rewrites its counts once and creates nothing.
  auto& cache = h.gpu.acceleration_cache;
  std::optional<std::pair<RecordKey, SharedAcceleration<WebGpuDevice>>> saved;
  // The predicate moves the data out before the entry is erased, so the buffers survive in saved
  // and can be put back. Entries without nodes stay in the cache.
  cache.erase_if([&](const RecordKey& key, SharedAcceleration<WebGpuDevice>& data) {
    if (data.nodes == 0) return false;
    saved.emplace(key, std::move(data));
    return true;
  });
  ASSERT_TRUE(saved.has_value());
  h.sync(scene);
  // Without the data the licorice counts change, which costs one write; the surface set's counts
  // are unchanged and cost none.
  EXPECT_EQ(h.gpu.visibility_cache.writes(), writes + 1);
  cache.insert(saved->first, std::move(saved->second));
  h.sync(scene);
  EXPECT_EQ(h.gpu.visibility_cache.writes(), writes + 2);
  EXPECT_EQ(h.gpu.visibility_cache.buffers_created(), created);
  const SharedAcceleration<WebGpuDevice>* data = cache.get(saved->first);
  ASSERT_NE(data, nullptr);
  const VisibilitySet<WebGpuDevice>* set = nullptr;
  for (const auto& [key, entry] : h.gpu.visibility_cache.entries()) {
    if (key.record == saved->first) set = &entry;
  }
  ASSERT_NE(set, nullptr);
  ASSERT_TRUE(set->written.has_value());
  // The counts last written must match the data put back, so the second rewrite restored them and
  // did not merely happen.
  EXPECT_EQ(set->written->bond_bvh_nodes, data->nodes);
  EXPECT_EQ(set->written->bond_bvh_indices, data->indices);

  // A key no longer wanted goes in the same call, with its booking and its
  // argument slots.
  const VisibilityKey gone = [&] {
    for (const auto& [key, entry] : h.gpu.visibility_cache.entries()) {
      // Returned by value, because the next sync drops the entry that holds this key.
      if (key.record == saved->first) return key;
    }
    return VisibilityKey{};
  }();
  ASSERT_TRUE(h.ledger.contains(DerivedCacheKey{gone}));
  // A new radius scale makes a new record key. The old set goes and another takes its place, so
  // the sizes below stay at 2 and only lookups by the old key show the change.
  scene.representations.get(licorice)->representation.radius_scale = 2.0f;
  scene.raise_revision(core::kRepresentationsRevision);
  h.sync(scene);
  EXPECT_EQ(h.gpu.visibility_cache.size(), 2u);
  EXPECT_EQ(h.gpu.visibility_cache.find(gone), nullptr);
  EXPECT_FALSE(h.ledger.contains(DerivedCacheKey{gone}));
  EXPECT_EQ(h.gpu.indirect_offsets.size(), 2u);
  EXPECT_FALSE(h.gpu.indirect_offsets.contains(gone.record));
  EXPECT_EQ(h.gpu.indirect_args.slots().size(), 6u);
  EXPECT_EQ(h.gpu.indirect_args.written().size(), 6u);
  for (const auto& slot : h.gpu.indirect_args.slots()) {
    // Slots hold different key types, and get_if gives null for the others, which are passed over.
    if (const auto* atom = std::get_if<AtomDrawKey>(&slot.key)) {
      EXPECT_FALSE(atom->visibility == gone);
    }
  }
}

TEST(VisibilitySets, ArenaGrowsWithinOneCallAndKeepsEveryDraw) {
  core::Scene scene = scene_of(aki_entry());
  const auto selection = everything(scene);
  // Scales 1 to 6 give six distinct record keys from one selection. Equal scales would share a
  // record set and leave too few slots to force growth.
  for (int i = 0; i < 6; ++i) add(scene, selection, RepresentationKind::Spacefill, 1.0f + i);
  VisibilityHarness h = VisibilityHarness::make();
  h.sync(scene);
  ASSERT_EQ(h.gpu.record_cache.size(), 6u);
  ASSERT_EQ(h.gpu.indirect_offsets.size(), 6u);
  ASSERT_EQ(h.gpu.indirect_args.slots().size(), 18u);
  // 18 slots of 256 bytes pass the 4,096-byte first size.
  EXPECT_EQ(h.gpu.indirect_args.capacity(), 8192u);
  // Read after the growth, so arguments placed while the arena was still small must also be
  // present in the larger buffer.
  const auto arena =
      testing::words(read_storage_buffer(device(), *h.gpu.indirect_args.buffer(), 8192));
  for (const auto& [record, offsets] : h.gpu.indirect_offsets) {
    for (const std::uint64_t offset : offsets) {
      const std::size_t at = offset / 4;
      EXPECT_EQ(arena[at], 6u) << "offset " << offset;
      EXPECT_EQ(arena[at + 1], 0u) << "offset " << offset;
      // Words 2 and 3 are the first vertex and first instance of a WebGPU indirect draw; both
      // start at zero.
      EXPECT_EQ(arena[at + 2], 0u) << "offset " << offset;
      EXPECT_EQ(arena[at + 3], 0u) << "offset " << offset;
    }
  }

  // The arena is booked under its own key at its capacity; every record set
  // keeps a booking of its own size.
  const DerivedCacheEntry* arena_booking = h.booking(DerivedCacheKey{IndirectArenaKey{}});
  ASSERT_NE(arena_booking, nullptr);
  EXPECT_EQ(arena_booking->bytes, 8192u);
  // The arena is booked in the same eviction class as record sets, not in the visibility class
  // checked below.
  EXPECT_EQ(arena_booking->eviction_class, eviction_class::kRecords);
  for (const auto& [key, set] : h.gpu.record_cache.entries()) {
    const DerivedCacheEntry* own = h.booking(DerivedCacheKey{key});
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->bytes, set.bytes());
  }
  for (const auto& [key, set] : h.gpu.visibility_cache.entries()) {
    const DerivedCacheEntry* own = h.booking(DerivedCacheKey{key});
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->bytes, set.bytes());
    EXPECT_EQ(own->eviction_class, eviction_class::kVisibility);
  }
}

}  // namespace
}  // namespace vexora::render::visibility_sets_test
