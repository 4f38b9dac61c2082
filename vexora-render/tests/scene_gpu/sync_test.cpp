/*
 * Drives the scene sync on a WebGPU test device and checks what it leaves in the GPU scene: shared
 * assets and the arena they live in, slots, visual programs and the screen tile buffer. A syncing
 * test changes a host-side core::Scene, calls sync on one Harness and reads the GPU scene's
 * fields; using the same Harness again is what shows which state is kept, rebuilt or released. The
 * sync goes by the scene's identity and revisions, so stores edited directly need their revision
 * raised before the change is planned. A sync returns whether something changed, or an error, and
 * a failed step stays open for the next call.
 */
#include "vexora/render/scene_gpu/sync/sync.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu_test_support.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/scene_gpu/sync/properties.hpp"

namespace vexora::render::sync_test {
namespace {

using webgpu::WebGpuDevice;
using webgpu::WebGpuQueue;
using webgpu::testing::device;
using Gpu = GpuScene<WebGpuDevice>;

// The device as the sync sees it, counting the polls of the brick step.
struct PollCountingDevice {
  // Held by reference, so the wrapped device has to outlive this wrapper.
  const WebGpuDevice& device;
  // Mutable because poll is const, as the sync calls it on a device it does not change.
  mutable int polls = 0;
  const WebGpuDevice& inner() const { return device; }
  const std::shared_ptr<webgpu::DeviceErrors>& errors() const { return device.errors(); }
  bool poll() const {
    ++polls;
    return device.poll();
  }
};

// Keeps the GPU scene, the ledger and the poll counter together over several syncs, so a later
// call meets what an earlier one left.
struct Harness {
  Gpu gpu;
  DerivedCache ledger;
  // make lists only the first two members, so this initialiser supplies the counting device, with
  // its polls at 0.
  PollCountingDevice counting{device().device};

  static Harness make() {
    auto built = testing::build_scene(device().device, EngineConfig{});
    // An ASSERT would not compile here: it returns without a value, and this function returns a
    // Harness.
    EXPECT_TRUE(built.scene.has_value());
    return Harness{std::move(*built.scene), DerivedCache{}};
  }

  // Passes the counting wrapper where the plain device would go, so polls made through it show up
  // in counting.polls. The small default size is for tests that do not look at the tiles.
  RenderResult<bool> sync(const core::Scene& scene, std::uint32_t width = 64,
                          std::uint32_t height = 64) {
    WebGpuQueue& queue = device().queue;
    return gpu.sync(SceneSyncInputs<WebGpuDevice, WebGpuQueue, PollCountingDevice>{
        counting, queue, scene, ledger, width, height, nullptr, 1, false});
  }
};

const core::MolecularSource& aki() {
  // Loaded on first use and shared by the tests; the returned reference stays valid because the
  // provider is static.
  static const core::MolecularSource provider = core::testing::provider_for("1aki.cif");
  return provider;
}

// The caller picks the dataset number, so one provider can stand for several assets: the same
// number shares an asset, another number gets its own even with equal coordinates.
core::StructureAsset asset_of(const core::MolecularSource& provider, std::uint64_t dataset) {
  auto asset = core::StructureAsset::from_source(provider, dataset);
  EXPECT_TRUE(asset.ok());
  return std::move(asset).value();
}

// 1aki under dataset 1, once per placement.
core::Scene aki_scene(int placements = 1) {
  core::Scene scene;
  const core::StructureAsset asset = asset_of(aki(), 1);
  for (int i = 0; i < placements; ++i) scene.add_asset(asset);
  return scene;
}

core::RepresentationHandle add_representation(core::Scene& scene, core::SelectionHandle selection,
                                              std::uint16_t order = 0, bool visible = true) {
  core::StoredRepresentation stored;
  stored.representation.kind = core::RepresentationKind::Spacefill;
  // The leading 0 makes this a structure target, followed by the selection's index and generation.
  // A volume target, used further down, starts with 1.
  stored.representation.target =
      core::RepresentationTarget{0, selection.raw.index, selection.raw.generation};
  stored.order = order;
  stored.visible = visible;
  const core::RepresentationHandle handle = scene.representations.insert(stored);
  // The insert above goes straight into the store, so both revisions are raised by hand for the
  // sync to take up the new representation.
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  return handle;
}

// A stored selection picking every atom of the first structure.
core::SelectionHandle all_of_first(core::Scene& scene) {
  auto selection =
      scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  EXPECT_TRUE(selection.ok());
  return selection.value();
}

// Coordinates of another provider moved by one Å along x, under the same
// identity and coordinate revision.
class MovedProvider final : public core::testing::ForwardingProvider {
 public:
  // The argument is moved into the base class, so the loop has to read base_; base itself is moved
  // from by then. One point is pushed per original, which keeps the atom count in step with the
  // unchanged topology.
  explicit MovedProvider(core::MolecularSource base) : ForwardingProvider(std::move(base)) {
    for (const math::Vec3& p : base_->coordinates()) moved_.push_back({p.x + 1.0f, p.y, p.z});
  }
  std::string debug_text() const override { return "MovedProvider"; }
  // The span points into moved_, so it is valid only while this provider lives.
  std::span<const math::Vec3> coordinates() const override { return moved_; }

 private:
  std::vector<math::Vec3> moved_;
};

TEST(SceneSync, ScreenTileCountsAndBytes) {
  struct Case {
    std::uint32_t width, height, tiles;
    std::uint64_t bytes;
  };
  // Tiles are 8 x 8 pixels and a part tile counts as a whole one: 1920 x 1080 is 240 x 135 =
  // 32,400 tiles. Each takes 4 bytes, with at least 256 bytes in all, so zero or one tile still
  // gets a buffer of 256.
  const Case cases[] = {
      {1920, 1080, 32400, 129600},
      {1, 1, 1, 256},
      {0, 5, 0, 256},
      {5, 0, 0, 256},
      {8, 8, 1, 256},
      {9, 8, 2, 256},
      {512, 512, 4096, 16384},
      // 65,535 x 65,537 tiles is the largest product that fits 32 bits;
      // 65,536 squared is one past it and saturates.
      {8 * 65535, 8 * 65537, 4294967295u, 17179869180ull},
      {8 * 65536, 8 * 65536, 4294967295u, 17179869180ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    EXPECT_EQ(screen_tile_count(c.width, c.height), c.tiles);
    // The byte size is worked out from the saturated count and needs 64 bits: 4,294,967,295 x 4 =
    // 17,179,869,180.
    EXPECT_EQ(screen_tile_bytes(screen_tile_count(c.width, c.height)), c.bytes);
  }
}

TEST(SceneSync, TileBufferGrowsButNeverShrinks) {
  Harness h = Harness::make();
  core::Scene scene;
  ASSERT_TRUE(h.sync(scene, 1920, 1080).ok());
  // The count is in tiles and the capacity in bytes, four per tile. The generation rises when a
  // new buffer is made.
  EXPECT_EQ(h.gpu.screen_tile_count, 32400u);
  EXPECT_EQ(h.gpu.screen_tile_capacity, 129600u);
  EXPECT_EQ(h.gpu.screen_tile_generation, 1u);

  // One tile fits the buffer already there, so only the count drops; capacity and generation stay.
  ASSERT_TRUE(h.sync(scene, 1, 1).ok());
  EXPECT_EQ(h.gpu.screen_tile_count, 1u);
  EXPECT_EQ(h.gpu.screen_tile_capacity, 129600u);
  EXPECT_EQ(h.gpu.screen_tile_generation, 1u);

  // One more pixel of width opens a 241st column: 32,535 tiles need 130,140 bytes against the
  // 129,600 held. The new buffer is exactly that size, without slack.
  ASSERT_TRUE(h.sync(scene, 1921, 1080).ok());
  EXPECT_EQ(h.gpu.screen_tile_count, 241u * 135u);
  EXPECT_EQ(h.gpu.screen_tile_capacity, 241u * 135u * 4u);
  EXPECT_EQ(h.gpu.screen_tile_generation, 2u);
}

TEST(SceneSync, ContentHashCoversCoordinatesAndTheSixTopologyArrays) {
  const std::vector<math::Vec3> coordinates{{1.0f, 2.0f, 3.0f}, {-4.5f, 0.0f, 8.25f}};
  auto atoms = std::make_shared<std::vector<core::SourceAtom>>(
      std::vector<core::SourceAtom>{{6, 0}, {8, 1}});
  auto bonds = std::make_shared<std::vector<core::SourceBond>>(
      std::vector<core::SourceBond>{{{0, 1}, true}});
  // These are offsets with a closing end: two residues of one atom each, one chain over both
  // residues and one model over the chain.
  auto residues = std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1, 2});
  auto chains = std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 2});
  auto models = std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1});
  auto provider = std::make_shared<core::testing::PlainProvider>(
      coordinates, core::SourceTopology{atoms, bonds, residues, chains, models});
  const core::StructureAsset asset = asset_of(provider, 3);

  // The bytes written out by hand, in the documented order.
  std::vector<unsigned char> bytes;
  // Appends raw bytes in host order, so both the order of the calls and the width of each element
  // type are part of the expected hash.
  const auto put = [&](const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + size);
  };
  // Two points of three 4-byte floats, 24 bytes, which relies on Vec3 having no padding.
  put(coordinates.data(), 24);
  // The fields of the atom records are hashed as separate arrays, all elements as 16-bit values
  // and then all residue indices as 32-bit ones. Hashing the records whole would give other bytes.
  const std::uint16_t elements[] = {6, 8};
  put(elements, 4);
  const std::uint32_t residue_of_atom[] = {0, 1};
  put(residue_of_atom, 8);
  const std::uint32_t bond_atoms[] = {0, 1};
  put(bond_atoms, 8);
  // The aromatic flag takes one byte per bond, after the atom pairs. With the three offset arrays
  // that follow, the stream is 24 + 4 + 8 + 8 + 1 + 12 + 8 + 8 = 73 bytes.
  bytes.push_back(1);
  put(residues->data(), 12);
  put(chains->data(), 8);
  put(models->data(), 8);
  std::uint64_t expected = 0xcbf29ce484222325ull;
  // This is 64-bit FNV-1a: the byte is xored in before the multiplication, and the product wraps
  // modulo 2^64, which unsigned arithmetic guarantees.
  for (unsigned char b : bytes) {
    expected ^= b;
    expected *= 0x100000001b3ull;
  }
  EXPECT_EQ(asset_content_hash(coordinates, asset), expected);

  // Each part counts: a moved atom, another element, a non-aromatic bond.
  std::vector<math::Vec3> moved = coordinates;
  moved[1].z = 8.5f;
  EXPECT_NE(asset_content_hash(moved, asset), expected);
  auto other_atoms = std::make_shared<std::vector<core::SourceAtom>>(
      std::vector<core::SourceAtom>{{6, 0}, {7, 1}});
  auto plain_bond = std::make_shared<std::vector<core::SourceBond>>(
      std::vector<core::SourceBond>{{{0, 1}, false}});
  // Each topology swaps a single array and shares the other four, so a differing hash can come
  // only from the swapped one.
  for (const core::SourceTopology& topology :
       {core::SourceTopology{other_atoms, bonds, residues, chains, models},
        core::SourceTopology{atoms, plain_bond, residues, chains, models}}) {
    auto changed = std::make_shared<core::testing::PlainProvider>(coordinates, topology);
    EXPECT_NE(asset_content_hash(coordinates, asset_of(changed, 3)), expected);
  }
}

TEST(SceneSync, EqualPlacementsShareOneAsset) {
  Harness h = Harness::make();
  core::Scene scene = aki_scene(2);
  auto synced = h.sync(scene);
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  ASSERT_EQ(h.gpu.structures.size(), 2u);
  ASSERT_EQ(h.gpu.assets.size(), 1u);
  // Comparing the shared pointers checks for one and the same object, not just two assets with
  // equal contents.
  EXPECT_EQ(h.gpu.structures[0].asset, h.gpu.assets[0]);
  EXPECT_EQ(h.gpu.structures[1].asset, h.gpu.assets[0]);
  const GpuAsset& asset = *h.gpu.assets[0];
  EXPECT_EQ(asset.dataset, 1u);
  EXPECT_EQ(asset.coordinates.bytes, aki()->coordinates().size() * 12);
  const math::Bvh& bvh = *scene.structure(core::StructureHandle{})->asset.spatial_bvh().bvh;
  EXPECT_EQ(asset.bvh_nodes.bytes, bvh.nodes.size() * 32);
  // The leaf indices and the escapes share one allocation of 4-byte values, so an asset has three
  // allocations, not four.
  EXPECT_EQ(asset.bvh_indices.bytes, (bvh.indices.size() + bvh.escapes.size()) * 4);
  // Coordinates, nodes and index arrays make three uploads; the second placement adds none.
  EXPECT_EQ(h.gpu.asset_arena.stats().uploads, 3u);
  EXPECT_EQ(h.gpu.asset_arena.stats().bytes_in_use, asset.bytes);
}

TEST(SceneSync, AFailedUploadReleasesTheAllocationsMadeBeforeIt) {
  core::Scene scene = aki_scene(1);
  const math::Bvh& bvh = *scene.structure(core::StructureHandle{})->asset.spatial_bvh().bvh;
  // The arena hands out whole 256-byte pages, so sizes round up: 256 bytes take one page and 257
  // take two.
  const auto pages = [](std::uint64_t bytes) { return (bytes + 255) / 256; };
  const std::uint64_t coordinates = pages(aki()->coordinates().size() * 12);
  const std::uint64_t nodes = pages(bvh.nodes.size() * 32);
  // An arena that holds the coordinates but not the nodes, then one that
  // holds both but not the index arrays.
  for (const std::uint64_t arena_pages : {coordinates, coordinates + nodes}) {
    SCOPED_TRACE(arena_pages);
    // The guard has to come before the Harness, because the arena takes its size from the storage
    // limit in force when the scene is built. The page count checked below confirms that it did.
    testing::StorageLimitGuard guard(device().device, arena_pages * 256,
                                     device().device.max_storage_buffers_per_shader_stage());
    Harness h = Harness::make();
    ASSERT_EQ(h.gpu.asset_arena.pages().page_count(), arena_pages);
    auto synced = h.sync(scene);
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().kind(), RenderError::Kind::AssetArena);
    EXPECT_EQ(h.gpu.asset_arena.pages().bytes_in_use(), 0u);
    EXPECT_EQ(h.gpu.asset_arena.stats().bytes_in_use, 0u);
    // The peak proves that the earlier allocations really were made before they were given back:
    // the coordinates alone in the first round, coordinates and nodes in the second. Without it, a
    // sync that refused at once would pass too.
    EXPECT_EQ(h.gpu.asset_arena.stats().peak_bytes_in_use,
              arena_pages == coordinates ? coordinates * 256 : (coordinates + nodes) * 256);
    EXPECT_TRUE(h.gpu.assets.empty());
    // The revision is recorded only after success; were it set here, the next sync would take the
    // assets as up to date.
    EXPECT_FALSE(h.gpu.revisions.structure_assets.has_value());
  }
}

TEST(SceneSync, AccelerationForHighQualityOrAnySurface) {
  core::Scene scene = aki_scene(1);
  EXPECT_FALSE(acceleration_wanted(scene, false));
  // High quality wants acceleration even though the scene has no representation yet.
  EXPECT_TRUE(acceleration_wanted(scene, true));
  const core::RepresentationHandle rep = add_representation(scene, all_of_first(scene));
  EXPECT_FALSE(acceleration_wanted(scene, false));
  // The kind is edited in place and no revision is raised; the answer changes all the same, since
  // it is read from the representations at each call.
  scene.representations.get(rep)->representation.kind = core::RepresentationKind::Surface;
  EXPECT_TRUE(acceleration_wanted(scene, false));
}

TEST(SceneSync, MovedCoordinatesUnderOneRevisionConflict) {
  Harness h = Harness::make();
  core::Scene scene = aki_scene(1);
  const auto moved = std::make_shared<MovedProvider>(aki());
  // Dataset 1 again, the number the first structure already uses, so only the content hash can
  // tell the two apart.
  const core::StructureAsset moved_asset = asset_of(moved, 1);
  scene.add_asset(moved_asset);
  auto synced = h.sync(scene);
  ASSERT_FALSE(synced.ok());
  // The hashes are computed here, not written out, so the expected message follows the contents of
  // the structure file.
  const std::uint64_t first =
      asset_content_hash(aki()->coordinates(), scene.structure(core::StructureHandle{})->asset);
  const std::uint64_t second = asset_content_hash(moved->coordinates(), moved_asset);
  ASSERT_NE(first, second);
  char expected[160];
  // Each hash is padded to 16 digits. The text comes to 92 characters, well within the buffer.
  std::snprintf(expected, sizeof(expected),
                "dataset 1 identifies conflicting immutable assets (0x%016llx != 0x%016llx)",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(second));
  EXPECT_EQ(synced.error().text(), expected);
  // The failed step is repeated, and fails again, by the next call.
  EXPECT_FALSE(h.gpu.revisions.structure_assets.has_value());
  EXPECT_FALSE(h.sync(scene).ok());
}

TEST(SceneSync, RemovingTheLastUserReleasesTheAsset) {
  Harness h = Harness::make();
  // Three datasets, so three assets; the first and last lose their users.
  core::Scene scene = aki_scene(1);
  const core::MolecularSource other = core::testing::provider_for("1l2y.cif", 2);
  scene.add_asset(asset_of(other, 2));
  // The same coordinates as the first structure, but dataset 3 keeps them a separate asset.
  scene.add_asset(asset_of(aki(), 3));
  ASSERT_TRUE(h.sync(scene).ok());
  ASSERT_EQ(h.gpu.assets.size(), 3u);
  // Holding a reference keeps the asset alive, so the pointer comparison after the second sync
  // cannot be met by a new asset at a reused address.
  const std::shared_ptr<const GpuAsset> kept = h.gpu.structures[1].asset;
  const std::uint64_t counter = h.gpu.structures[1].binding_counter;

  // The store keeps only the middle structure.
  const core::StructureHandle middle{core::RawHandle{1, 0}};
  // Three slots with only the middle one filled, so the structure keeps index 1 and its old handle
  // still finds it. A store of one slot would have moved it to index 0.
  std::vector<core::Slot<core::PlacedStructure>> dense(3);
  dense[1].value.emplace(*scene.structure(middle));
  scene.structures =
      *core::SlotMap<core::PlacedStructure, core::StructureHandle>::from_parts(dense, {}, {}, 3);
  scene.raise_revision(core::kStructuresRevision);

  ASSERT_TRUE(h.sync(scene).ok());
  ASSERT_EQ(h.gpu.assets.size(), 1u);
  EXPECT_EQ(h.gpu.assets[0], kept);
  // The structure moves from position 1 to 0 in the GPU list but keeps its handle and its binding
  // counter: it is carried over, not made again.
  ASSERT_EQ(h.gpu.structures.size(), 1u);
  EXPECT_EQ(h.gpu.structures[0].structure, middle);
  EXPECT_EQ(h.gpu.structures[0].binding_counter, counter);
  // Exactly the kept asset's pages stay in use.
  EXPECT_EQ(h.gpu.asset_arena.pages().bytes_in_use(), kept->bytes);
  EXPECT_EQ(h.gpu.asset_arena.stats().bytes_in_use, kept->bytes);
  // The peak still remembers the first sync, when three assets were held at once.
  EXPECT_GT(h.gpu.asset_arena.stats().peak_bytes_in_use, kept->bytes);
}

TEST(SceneSync, AReplacedArenaBufferRaisesEveryBindingCounter) {
  Harness h = Harness::make();
  core::Scene scene = aki_scene(1);
  ASSERT_TRUE(h.sync(scene).ok());
  const std::uint64_t per_asset = h.gpu.assets[0]->bytes;
  // The arena size sets how many datasets are added. If it held five assets, the loop would add
  // datasets 2 to 5 and stop with dataset at 6, the first one that no longer fits; five structures
  // would then be in the scene.
  const std::uint64_t arena = h.gpu.asset_arena.pages().page_count() * 256ull;
  // As many assets as the arena holds fit in one step; the next one makes
  // it grow.
  std::uint64_t dataset = 2;
  while (dataset * per_asset <= arena) scene.add_asset(asset_of(aki(), dataset++));
  ASSERT_TRUE(h.sync(scene).ok());
  ASSERT_EQ(h.gpu.asset_arena.buffer_generation(), 0u);
  // A value the sync would not produce by itself here, so that exactly one raise reads as 11.
  for (auto& structure : h.gpu.structures) structure.binding_counter = 10;

  scene.add_asset(asset_of(aki(), dataset));
  ASSERT_TRUE(h.sync(scene).ok());
  EXPECT_EQ(h.gpu.asset_arena.buffer_generation(), 1u);
  ASSERT_EQ(h.gpu.structures.size(), dataset);
  // The last structure is left out: it was added in this very step and never had its counter set
  // to 10.
  for (std::size_t i = 0; i + 1 < h.gpu.structures.size(); ++i) {
    EXPECT_EQ(h.gpu.structures[i].binding_counter, 11u) << i;
  }
  // Without growth no counter moves.
  scene.add_asset(asset_of(aki(), dataset));
  // This placement reuses the dataset just added, so it shares that asset and needs no room in the
  // arena.
  ASSERT_TRUE(h.sync(scene).ok());
  EXPECT_EQ(h.gpu.asset_arena.buffer_generation(), 1u);
  EXPECT_EQ(h.gpu.structures.front().binding_counter, 11u);
}

TEST(SceneSync, StoresAlternatingRebuildAndOneStoreKeeps) {
  Harness h = Harness::make();
  core::Scene a = aki_scene(1);
  add_representation(a, all_of_first(a));
  core::Scene b = aki_scene(1);
  add_representation(b, all_of_first(b));

  ASSERT_TRUE(h.sync(a).ok());
  ASSERT_EQ(h.gpu.slots.size(), 1u);
  // Marks that only survive while the objects are kept, in fields no step
  // reads for a structure without a trajectory.
  h.gpu.slots[0].colour_property_column[0] = 7;
  // Together with the mark above, this tells a kept object from a rebuilt one: a rebuilt slot has
  // 0 in the column and a rebuilt structure has another capacity.
  h.gpu.structures[0].frame_capacity = 100;
  const std::uint64_t uploads = h.gpu.asset_arena.stats().uploads;

  auto again = h.sync(a);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
  EXPECT_EQ(h.gpu.slots[0].colour_property_column[0], 7u);
  EXPECT_EQ(h.gpu.structures[0].frame_capacity, 100u);
  EXPECT_EQ(h.gpu.asset_arena.stats().uploads, uploads);

  for (int round = 1; round <= 3; ++round) {
    // The rounds go b, a, b. Both scenes hold equal contents, so only their identities tell them
    // apart.
    const core::Scene& next = round % 2 == 1 ? b : a;
    auto switched = h.sync(next);
    ASSERT_TRUE(switched.ok());
    EXPECT_TRUE(switched.value());
    EXPECT_EQ(h.gpu.revisions.identity, next.identity());
    ASSERT_EQ(h.gpu.slots.size(), 1u);
    EXPECT_EQ(h.gpu.slots[0].colour_property_column[0], 0u);
    EXPECT_NE(h.gpu.structures[0].frame_capacity, 100u);
    // Each switch uploads all three allocations again, even though dataset 1 is the same in both
    // scenes: assets are not carried from one store to another.
    EXPECT_EQ(h.gpu.asset_arena.stats().uploads, uploads + 3u * round);
    EXPECT_EQ(h.gpu.assets.size(), 1u);
    // The rebuild wiped the marks, so they are set again for the next round to detect its own
    // rebuild.
    h.gpu.slots[0].colour_property_column[0] = 7;
    h.gpu.structures[0].frame_capacity = 100;
  }
  // No brick atlas exists in this test, so none of the syncs had a reason to poll.
  EXPECT_EQ(h.counting.polls, 0);
}

TEST(SceneSync, SparseAtlasesArePolledOncePerSync) {
  Harness h = Harness::make();
  core::Scene scene;
  ASSERT_TRUE(h.sync(scene).ok());
  EXPECT_EQ(h.counting.polls, 0);
  auto ring = gpu::UploadRing::create({4096, 8, 4096, 4096, 4});
  ASSERT_TRUE(ring.ok());
  auto page_buffer = device().device.create_buffer(
      {"sparse brick page table", 64,
       WebGpuDevice::Values::usage_storage | WebGpuDevice::Values::usage_copy_dst});
  ASSERT_TRUE(page_buffer.ok());
  // The atlas is put into the GPU scene by hand. From here on the brick step has work, so two
  // syncs give two polls, where the sync before it gave none.
  h.gpu.brick_atlases.emplace_back(1, 1, 2, std::move(ring).value(),
                                   std::move(page_buffer).value());
  ASSERT_TRUE(h.sync(scene).ok());
  ASSERT_TRUE(h.sync(scene).ok());
  EXPECT_EQ(h.counting.polls, 2);
}

TEST(SceneSync, SlotsFollowSelectionsVisibilityAndOrder) {
  Harness h = Harness::make();
  core::Scene scene = aki_scene(2);
  // Every atom of the first structure, none of the second.
  core::StoredSelection partial;
  partial.per_structure.emplace_back(core::StructureHandle{core::RawHandle{0, 0}},
                                     core::AtomSelection::all());
  partial.per_structure.emplace_back(core::StructureHandle{core::RawHandle{1, 0}},
                                     core::AtomSelection::empty());
  const core::SelectionHandle first_only = scene.selections.insert(partial);
  core::StoredSelection shared;
  // A shared selection applies to each structure in the scene, so this one yields two slots, while
  // the partial one yields only one.
  shared.shared = core::AtomSelection::range(0, 10);
  const core::SelectionHandle both = scene.selections.insert(shared);
  const core::RepresentationHandle a = add_representation(scene, first_only, 5);
  const core::RepresentationHandle b = add_representation(scene, both, 2);
  // A representation of a volume plans no slot.
  core::StoredRepresentation volume;
  volume.representation.target = core::RepresentationTarget{1, 0, 0};
  scene.representations.insert(volume);
  scene.raise_revision(core::kRepresentationPlanRevision);

  ASSERT_TRUE(h.sync(scene).ok());
  struct Expected {
    core::RepresentationHandle representation;
    std::uint32_t structure;
    std::uint64_t sequence;
  };
  // An ASSERT in here leaves only the lambda; the test itself goes on after a wrong slot count.
  const auto check = [&](std::initializer_list<Expected> expected) {
    ASSERT_EQ(h.gpu.slots.size(), expected.size());
    std::size_t i = 0;
    for (const Expected& e : expected) {
      const GpuSlot<WebGpuDevice>& slot = h.gpu.slots[i++];
      EXPECT_EQ(slot.key.representation, e.representation);
      EXPECT_EQ(slot.key.structure.raw.index, e.structure);
      // Position and handle index agree because no structure has been removed from the scene.
      EXPECT_EQ(slot.structure_position, e.structure);
      EXPECT_EQ(slot.sequence, e.sequence);
    }
  };
  // b (order 2) first, on both structures; a only where it selects atoms.
  check({{b, 0, 0}, {b, 1, 1}, {a, 0, 2}});
  // The marks 10, 11 and 12 travel with the slot objects, so later checks can tell a moved slot
  // from a new one.
  for (std::size_t i = 0; i < h.gpu.slots.size(); ++i) {
    h.gpu.slots[i].colour_property_column[0] = static_cast<std::uint32_t>(10 + i);
  }

  // Hidden: the slot stays, with everything it built.
  scene.hide(a);
  ASSERT_TRUE(h.sync(scene).ok());
  check({{b, 0, 0}, {b, 1, 1}, {a, 0, 2}});
  EXPECT_TRUE(h.gpu.slots[0].visible);
  EXPECT_FALSE(h.gpu.slots[2].visible);
  EXPECT_EQ(h.gpu.slots[2].colour_property_column[0], 12u);

  // Reordered: only the sequence changes.
  scene.representations.get(a)->order = 1;
  scene.raise_revision(core::kRepresentationPlanRevision);
  ASSERT_TRUE(h.sync(scene).ok());
  check({{a, 0, 0}, {b, 0, 1}, {b, 1, 2}});
  EXPECT_EQ(h.gpu.slots[0].colour_property_column[0], 12u);
  EXPECT_EQ(h.gpu.slots[1].colour_property_column[0], 10u);
  EXPECT_EQ(h.gpu.slots[2].colour_property_column[0], 11u);
  EXPECT_FALSE(h.gpu.slots[0].visible);
}

TEST(SceneSync, ASelectionThatGainsAtomsGetsItsSlotAtTheNextPlanning) {
  Harness h = Harness::make();
  core::Scene scene = aki_scene(2);
  core::StoredSelection selection;
  selection.per_structure.emplace_back(core::StructureHandle{core::RawHandle{0, 0}},
                                       core::AtomSelection::empty());
  selection.per_structure.emplace_back(core::StructureHandle{core::RawHandle{1, 0}},
                                       core::AtomSelection::range(0, 1));
  const core::SelectionHandle handle = scene.selections.insert(selection);
  add_representation(scene, handle);
  ASSERT_TRUE(h.sync(scene).ok());
  ASSERT_EQ(h.gpu.slots.size(), 1u);
  EXPECT_EQ(h.gpu.slots[0].key.structure.raw.index, 1u);
  // A buffer made here serves as the mark: if the slot is kept, its raw handle is the same later
  // on; a rebuilt slot could not hold it.
  auto marker = device().device.create_buffer(
      webgpu::BufferDesc{"marker", 368, webgpu::WebGpuValues::usage_uniform});
  ASSERT_TRUE(marker.ok());
  const WGPUBuffer kept = marker.value().raw();
  h.gpu.slots[0].representation_uniforms.emplace(std::move(marker).value());

  // The first structure's share gains one atom: planned at the next
  // planning, before the slot that was there, which keeps what it built.
  scene.selections.get(handle)->per_structure[0].second = core::AtomSelection::range(3, 4);
  ASSERT_TRUE(h.sync(scene).ok());
  EXPECT_EQ(h.gpu.slots.size(), 1u);  // not planned again yet
  scene.raise_revision(core::kRepresentationPlanRevision);
  ASSERT_TRUE(h.sync(scene).ok());
  ASSERT_EQ(h.gpu.slots.size(), 2u);
  // Slots follow the structure order, so the new one for structure 0 comes first and the old one
  // shifts to position 1 with its buffer.
  EXPECT_EQ(h.gpu.slots[0].key.structure.raw.index, 0u);
  EXPECT_EQ(h.gpu.slots[1].key.structure.raw.index, 1u);
  ASSERT_TRUE(h.gpu.slots[1].representation_uniforms.has_value());
  EXPECT_EQ(h.gpu.slots[1].representation_uniforms->raw(), kept);
}

TEST(SceneSync, AdoptionKeepsPlannedKeysAndDropsTheRest) {
  using Slot = GpuSlot<WebGpuDevice>;
  // The structure index s doubles as the structure's position in the plan, and both handles use
  // generation 0.
  const auto plan = [](std::uint32_t s, std::uint32_t r, std::uint64_t sequence) {
    return SlotPlan{core::StructureHandle{core::RawHandle{s, 0}},
                    core::RepresentationHandle{core::RawHandle{r, 0}}, s, sequence, true};
  };
  std::vector<Slot> slots;
  for (const SlotPlan& p : {plan(0, 0, 0), plan(1, 0, 1), plan(2, 1, 2), plan(3, 3, 3)}) {
    slots.push_back(Slot::planned(p));
    // Index + 1 gives the marks 1 to 4, which leaves 0 to mean a slot that was newly made.
    slots.back().draw_state = static_cast<std::uint8_t>(p.key().structure.raw.index + 1);
  }
  // Keys (0,0) and (2,1) stay, (1,0) and (3,3) go, (0,2) and (4,0) are new.
  std::vector<SlotPlan> plans{plan(4, 0, 0), plan(2, 1, 1), plan(0, 2, 2), plan(0, 0, 3)};
  std::vector<Slot> spare;
  // The result follows the plans, not the old slots: (4,0) is new, (2,1) brings its mark 3, (0,2)
  // is new although structure 0 had a slot for another representation, and (0,0) brings its mark
  // 1. The spare list is handed in by the caller and comes back empty.
  adopt_planned_slots(slots, plans, spare);
  ASSERT_EQ(slots.size(), 4u);
  const std::uint32_t structures[] = {4, 2, 0, 0};
  const std::uint8_t marks[] = {0, 3, 0, 1};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(slots[i].sequence, i);
    EXPECT_EQ(slots[i].key.structure.raw.index, structures[i]);
    EXPECT_EQ(slots[i].draw_state, marks[i]);
  }
  EXPECT_TRUE(spare.empty());
}

TEST(SceneSync, PropertiesResolveForTheirOwnStructureOnly) {
  core::Scene scene = aki_scene(2);
  const std::uint32_t atoms = scene.structure(core::StructureHandle{})->atom_count();
  const core::StructureHandle first{core::RawHandle{0, 0}};
  const core::StructureHandle second{core::RawHandle{1, 0}};
  // The colour values belong to the second structure and the appearance values to the first, so
  // each structure should resolve exactly one of the two. They are added in this order, which
  // gives them revisions 1 and 2.
  auto colour =
      scene.add_atom_property(core::AtomProperty{second, std::vector<float>(atoms, 1.0f), {}});
  auto appearance =
      scene.add_atom_property(core::AtomProperty{first, std::vector<float>(atoms, 2.0f), {}});
  ASSERT_TRUE(colour.ok());
  ASSERT_TRUE(appearance.ok());
  core::StoredRepresentation stored;
  stored.representation.color_scheme =
      core::ColorScheme::Property{colour.value(), core::ScalarRamp{}, core::Rgba8{}};
  stored.representation.appearance = core::PropertyAppearance{appearance.value()};
  struct Case {
    core::StructureHandle structure;
    bool colour, secondary;
  };
  for (const Case& c : {Case{first, false, true}, Case{second, true, false}}) {
    const properties::ResolvedProperties resolved = properties::resolve(scene, stored, c.structure);
    EXPECT_EQ(resolved.colour != nullptr, c.colour);
    EXPECT_EQ(resolved.secondary != nullptr, c.secondary);
    // The revisions count whoever owns the property.
    EXPECT_EQ(resolved.colour_revision, 1u);
    EXPECT_EQ(resolved.secondary_revision, 2u);
  }
  // A stale handle, and no property at all: nothing, revision 0.
  stored.representation.color_scheme = core::ColorScheme::Property{
      core::AtomPropertyHandle{core::RawHandle{0, 3}}, core::ScalarRamp{}, core::Rgba8{}};
  stored.representation.appearance.reset();
  // The colour property sits in slot 0, but generation 3 does not match it, so the handle must not
  // reach that property.
  const properties::ResolvedProperties none = properties::resolve(scene, stored, second);
  EXPECT_EQ(none.colour, nullptr);
  EXPECT_EQ(none.secondary, nullptr);
  EXPECT_EQ(none.colour_revision, 0u);
  EXPECT_EQ(none.secondary_revision, 0u);
}

TEST(SceneSync, ProgramsParametersAndPropertiesAreSynchronised) {
  core::Scene scene = aki_scene(1);
  const std::uint32_t atoms = scene.structure(core::StructureHandle{})->atom_count();
  auto property = scene.add_atom_property(
      core::AtomProperty{core::StructureHandle{}, std::vector<float>(atoms, 0.5f), {}});
  ASSERT_TRUE(property.ok());
  core::visual::VisualProgramBuilder b;
  // The program is a single property lookup fed to the radius scale, enough to fill the
  // instruction, parameter and property tables at once.
  auto sampled = b.property(property.value());
  ASSERT_TRUE(sampled.ok());
  ASSERT_TRUE(b.set_output(core::visual::VisualOutput::RadiusScale, sampled.value()).ok());
  auto program = std::move(b).finish();
  ASSERT_TRUE(program.ok());
  const core::RepresentationHandle representation = add_representation(scene, all_of_first(scene));
  // The program is attached after the revisions were raised. That is enough here, because the
  // Harness has not synced yet and its first sync takes in the whole scene.
  scene.representations.get(representation)->visual_program =
      std::make_shared<const core::visual::VisualProgram>(std::move(program).value());

  Harness h = Harness::make();
  auto synced = h.sync(scene);
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  ASSERT_EQ(h.gpu.visual_programs.programs.size(), 1u);
  // Reads the instruction back from the device buffer, so the comparison covers the upload and not
  // just the host copy.
  const auto instructions = testing::words(webgpu::testing::read_storage_buffer(
      device(), *h.gpu.visual_programs.buffer, kVisualInstructionBytes));
  EXPECT_EQ(std::vector<std::uint32_t>(h.gpu.visual_programs.instructions[0].begin(),
                                       h.gpu.visual_programs.instructions[0].end()),
            instructions);
  // One block for the one slot; the property's column after the two head
  // words.
  EXPECT_EQ(h.gpu.visual_parameters.capacity, 256u);
  // The value offset counts 32-bit words, so the column starts 8 bytes into the buffer.
  ASSERT_EQ(h.gpu.visual_properties.columns.size(), 1u);
  EXPECT_EQ(h.gpu.visual_properties.columns[0].value_offset, 2u);
  EXPECT_EQ(h.gpu.visual_properties.columns[0].entity_count, atoms);
  // A second sync of the same store changes nothing in the tables.
  const std::uint64_t generation = h.gpu.visual_properties.generation;
  ASSERT_TRUE(h.sync(scene).ok());
  EXPECT_EQ(h.gpu.visual_properties.generation, generation);
  EXPECT_EQ(h.gpu.visual_programs.programs.size(), 1u);
}

TEST(SceneSync, UploadScratchKeepsOrFreesAtItsLimits) {
  struct Case {
    std::size_t atoms, bonds, indices;
    bool atoms_kept, bonds_kept, indices_kept;
  };
  // 419,430 atom records are 8,388,600 bytes; one more passes 8,388,608.
  const Case cases[] = {
      {419430, 500000, 2097152, true, true, true},
      {419431, 600000, 2097153, false, false, false},
      {1, 524288, 1, true, true, true},
      {2, 524289, 3, true, false, true},
  };
  // A kept vector may hold more than was filled, so its capacity is checked only from below; a
  // freed one must have none at all.
  const auto check = [](std::size_t capacity, std::size_t filled, bool kept) {
    if (kept) {
      EXPECT_GE(capacity, filled);
    } else {
      EXPECT_EQ(capacity, 0u);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bonds) + " bonds");
    UploadScratch scratch;
    scratch.atom_records.resize(c.atoms);
    scratch.bond_records.resize(c.bonds);
    scratch.indices.resize(c.indices);
    // Release empties all three vectors either way, so only the capacity shows which of them gave
    // their memory back. Each is judged by itself: in the last case one bond past 524,288 frees
    // the bonds alone.
    scratch.release();
    EXPECT_TRUE(scratch.atom_records.empty());
    EXPECT_TRUE(scratch.bond_records.empty());
    EXPECT_TRUE(scratch.indices.empty());
    check(scratch.atom_records.capacity(), c.atoms, c.atoms_kept);
    check(scratch.bond_records.capacity(), c.bonds, c.bonds_kept);
    check(scratch.indices.capacity(), c.indices, c.indices_kept);
  }
}

TEST(SceneSync, StaleReleaseLeavesTheResetForTheNextCall) {
  Harness h = Harness::make();
  core::Scene a = aki_scene(1);
  add_representation(a, all_of_first(a));
  ASSERT_TRUE(h.sync(a).ok());
  ASSERT_EQ(h.gpu.assets.size(), 1u);
  // Something else gave the coordinates back to the arena.
  ASSERT_TRUE(h.gpu.asset_arena.release(h.gpu.assets[0]->coordinates).ok());

  core::Scene b = aki_scene(1);
  const core::SelectionHandle selection = all_of_first(b);
  // Scene b has two representations where a had one, so the slot count tells a real rebuild from
  // leftovers of a.
  add_representation(b, selection, 0);
  add_representation(b, selection, 1);
  // The new identity makes the sync drop everything of a, and returning the coordinates for a
  // second time fails as stale.
  auto failed = h.sync(b);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().text().find("arena allocation is stale"), std::string::npos)
      << failed.error().text();
  // The GPU lists are cleared even though the call fails, so nothing still points at allocations
  // already given back.
  EXPECT_TRUE(h.gpu.structures.empty());
  EXPECT_TRUE(h.gpu.slots.empty());
  EXPECT_TRUE(h.gpu.assets.empty());
  // The identity stays that of a, so the next call sees a mismatch once more and resets before it
  // builds b.
  EXPECT_EQ(h.gpu.revisions.identity, a.identity());
  // The other two allocations of the asset went back all the same.
  EXPECT_EQ(h.gpu.asset_arena.pages().bytes_in_use(), 0u);

  // No allocation is left to return this time, so the reset passes and b is built in full.
  auto done = h.sync(b);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(h.gpu.revisions.identity, b.identity());
  ASSERT_EQ(h.gpu.slots.size(), 2u);
  for (const auto& slot : h.gpu.slots) {
    EXPECT_NE(b.representations.get(slot.key.representation), nullptr);
  }
  EXPECT_EQ(h.gpu.assets.size(), 1u);
}

TEST(SceneSync, UnchangedScenesReportNoChange) {
  Harness h = Harness::make();
  core::Scene scene = aki_scene(1);
  const core::RepresentationHandle rep = add_representation(scene, all_of_first(scene));
  const std::vector<std::pair<const char*, bool>> steps{
      {"first", true}, {"second", false}, {"third", false}};
  // Only the first sync builds something; the two after it find the revisions unchanged and return
  // false.
  for (const auto& [name, expected] : steps) {
    auto synced = h.sync(scene);
    ASSERT_TRUE(synced.ok()) << name;
    EXPECT_EQ(synced.value(), expected) << name;
  }
  // Hiding raises what the sync needs by itself, without a revision set by hand. It is reported
  // once, then the scene counts as unchanged again.
  scene.hide(rep);
  auto hidden = h.sync(scene);
  ASSERT_TRUE(hidden.ok());
  EXPECT_TRUE(hidden.value());
  auto after = h.sync(scene);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after.value());
}

TEST(SceneSync, EmptyInstructionBufferTakesTheDeviceLimitUpTo256Bytes) {
  struct Case {
    std::uint64_t limit;
    std::optional<std::uint64_t> bytes;  // none: refused
  };
  // The buffer gets the smaller of the limit and 256 bytes, and 32 is the least that is accepted:
  // a limit of 100 gives 100 bytes, 1 << 20 still gives 256, and 31 is refused.
  const Case cases[] = {{31, std::nullopt}, {32, 32}, {100, 100}, {256, 256}, {1 << 20, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Harness h = Harness::make();
    core::Scene scene;
    // Placed after the Harness, so the scene is built under the device's own limit and only the
    // syncs meet the lowered one.
    testing::StorageLimitGuard guard(device().device, c.limit,
                                     device().device.max_storage_buffers_per_shader_stage());
    auto synced = h.sync(scene);
    if (!c.bytes) {
      ASSERT_FALSE(synced.ok());
      EXPECT_EQ(synced.error().text(),
                "resource \"visual program instructions\" exceeds device limit 31");
      EXPECT_FALSE(h.gpu.visual_programs.buffer.has_value());
      // The refused case has to end here, since the checks below read c.bytes.
      continue;
    }
    // The parameter arena, the step after, needs one 256-byte block: under
    // that limit the sync fails there, after the instruction buffer is made.
    const auto expect_outcome = [&](const RenderResult<bool>& result) {
      if (c.limit >= 256) {
        // A failure here returns from the lambda only, so the checks on the instruction buffer
        // still run.
        ASSERT_TRUE(result.ok()) << result.error().text();
        return;
      }
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().text(), "resource \"visual parameter arena\" exceeds device limit " +
                                           std::to_string(c.limit));
    };
    expect_outcome(synced);
    EXPECT_TRUE(h.gpu.visual_programs.buffer.has_value());
    EXPECT_EQ(h.gpu.visual_programs.capacity, *c.bytes);
    EXPECT_EQ(h.gpu.visual_programs.generation, 1u);
    // The second sync ends the same way, in success or in the parameter arena's error, and the
    // generation stays at 1: the instruction buffer is kept and not made again, even when the step
    // after it failed.
    expect_outcome(h.sync(scene));
    EXPECT_EQ(h.gpu.visual_programs.generation, 1u);
  }
}

}  // namespace
}  // namespace vexora::render::sync_test
