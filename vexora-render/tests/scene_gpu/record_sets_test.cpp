/*
 * Syncs scenes to a WebGPU device and checks what ends up in the buffers, the record and
 * acceleration caches and the byte ledger. A test loads 1aki, adds selections and representations
 * and calls Harness::sync; an edit followed by another sync shows which changes lead to new sets.
 * Expected contents come from host_records, which runs the host builders on the same inputs. The
 * Harness keeps the GPU scene, the ledger and the frame number from one sync to the next, so
 * caching across calls can be observed.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gpu_test_support.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/scene_gpu/record_build.hpp"
#include "vexora/render/scene_gpu/sync/sync.hpp"

namespace vexora::render::record_sets_test {
namespace {

using core::RepresentationKind;
using webgpu::WebGpuBuffer;
using webgpu::WebGpuDevice;
using webgpu::WebGpuQueue;
using webgpu::testing::device;
using webgpu::testing::read_storage_buffer;
using Gpu = GpuScene<WebGpuDevice>;

// Gives the sync step its device through inner, errors and poll. It holds only a reference, so the
// device must outlive it; Harness::sync makes a new one for each call.
struct PlainDevice {
  const WebGpuDevice& device;
  const WebGpuDevice& inner() const { return device; }
  const std::shared_ptr<webgpu::DeviceErrors>& errors() const { return device.errors(); }
  bool poll() const { return device.poll(); }
};

// The ledger books the bytes that the caches in gpu hold, so the two belong together. A test makes
// its own pair and does not see the bookings of another.
struct Harness {
  Gpu gpu;
  DerivedCache ledger;
  std::uint64_t frame = 0;

  static Harness make(std::uint64_t budget = DerivedCache::kDefaultByteBudget) {
    auto built = testing::build_scene(device().device, EngineConfig{});
    EXPECT_TRUE(built.scene.has_value());
    return Harness{std::move(*built.scene), DerivedCache{budget}};
  }

  RenderResult<bool> sync(const core::Scene& scene) {
    // Raised before the call, so the first sync runs as frame 1 and no number is used twice.
    ++frame;
    const PlainDevice plain{device().device};
    return gpu.sync(SceneSyncInputs<WebGpuDevice, WebGpuQueue, PlainDevice>{
        plain, device().queue, scene, ledger, 64, 64, nullptr, frame, false});
  }

  // The single cached set; fails the test when there is not exactly one.
  const std::pair<RecordKey, RecordSet<WebGpuDevice>>& only_set() const {
    if (gpu.record_cache.size() != 1) {
      ADD_FAILURE() << gpu.record_cache.size() << " sets cached";
      // ADD_FAILURE does not leave the function, and the return type is a reference, so an empty
      // pair that outlives the call is returned.
      static const std::pair<RecordKey, RecordSet<WebGpuDevice>> none{};
      return none;
    }
    return gpu.record_cache.entries().front();
  }
};

const core::MolecularSource& aki_source() {
  static const core::MolecularSource provider = core::testing::provider_for("1aki.cif");
  return provider;
}

core::Scene aki_scene() {
  core::Scene scene;
  auto asset = core::StructureAsset::from_source(aki_source(), 1);
  EXPECT_TRUE(asset.ok());
  scene.add_asset(std::move(asset).value());
  return scene;
}

// A default handle names the first structure of a scene, and the scenes here have just one.
const core::StructureHandle kFirst{};

// Each call stores a new selection, even for the same atoms, so two calls give two different
// handles.
core::SelectionHandle stored_selection(core::Scene& scene,
                                       core::AtomSelection selection = core::AtomSelection::all()) {
  auto handle = scene.add_structure_selection(kFirst, std::move(selection));
  EXPECT_TRUE(handle.ok());
  return handle.value();
}

// The kind and the radius are set before edit runs, so edit can override them. The target and the
// order are written afterwards and hold whatever edit did.
core::RepresentationHandle add(core::Scene& scene, core::SelectionHandle selection,
                               RepresentationKind kind,
                               const std::function<void(core::Representation&)>& edit = {}) {
  core::StoredRepresentation stored;
  stored.representation.kind = kind;
  stored.representation.uniform_radius = 0.2f;
  // Calling an empty std::function throws, so the default argument has to be skipped.
  if (edit) edit(stored.representation);
  stored.representation.target =
      core::RepresentationTarget{0, selection.raw.index, selection.raw.generation};
  // Taken before the insert, so representations added one after another are numbered 0, 1, 2.
  stored.order = static_cast<std::uint16_t>(scene.representations.len());
  const core::RepresentationHandle handle = scene.representations.insert(stored);
  // The table is written to directly, so the revisions that announce the change are raised here by
  // hand.
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  return handle;
}

// Changes the stored representation in place and raises its revision, but not the plan revision
// that add raises too. The handle must be live, as the lookup is dereferenced unchecked.
void edit(core::Scene& scene, core::RepresentationHandle handle,
          const std::function<void(core::Representation&)>& change) {
  change(scene.representations.get(handle)->representation);
  scene.raise_revision(core::kRepresentationsRevision);
}

// T must be trivially copyable, because the bytes are copied straight over its elements. The read
// asks for exactly count elements, which is also the room that out has.
template <class T>
std::vector<T> read_back(const WebGpuBuffer& buffer, std::size_t count) {
  const std::vector<std::byte> bytes = read_storage_buffer(device(), buffer, count * sizeof(T));
  std::vector<T> out(count);
  std::memcpy(static_cast<void*>(out.data()), bytes.data(), bytes.size());
  return out;
}

// The records the host builds for one representation of 1aki.
struct HostRecords {
  std::vector<core::AtomGpu> atoms;
  std::vector<std::uint32_t> table;
  std::vector<BondGpu> bonds;
};

// The order of the builds matters: the table is made from the atom records, and the bonds are
// resolved through the table.
HostRecords host_records(const core::Scene& scene, core::RepresentationHandle handle) {
  const core::StoredRepresentation& stored = *scene.representations.get(handle);
  const core::PlacedStructure& placed = *scene.structure(kFirst);
  const core::AtomSelection& selection = *scene.selection_for(*stored.selection(), kFirst);
  const RecordSources sources{placed, stored.representation, selection};
  HostRecords out;
  EXPECT_TRUE(build_atom_records(sources, out.atoms).ok());
  EXPECT_TRUE(build_index_table(out.atoms, placed.atom_count(), out.table).ok());
  EXPECT_TRUE(build_bond_records(sources, out.table, out.bonds).ok());
  return out;
}

TEST(RecordSets, UploadHoldsTheHostRecordsByteForByte) {
  core::Scene scene = aki_scene();
  const std::uint32_t atoms = scene.structure(kFirst)->atom_count();
  // Every atom but the first ten.
  const auto rep = add(scene, stored_selection(scene, core::AtomSelection::range(10, atoms)),
                       RepresentationKind::Licorice);
  Harness h = Harness::make();
  ASSERT_TRUE(h.sync(scene).ok());
  const RecordSet<WebGpuDevice>& set = h.only_set().second;
  const HostRecords host = host_records(scene, rep);
  // The set counts the selected atoms only, not those of the whole structure.
  ASSERT_EQ(set.atoms, atoms - 10);
  ASSERT_GT(set.bonds, 0u);
  EXPECT_EQ(set.bonds, host.bonds.size());
  // An atom record takes 20 bytes and the capacity is rounded up to a power of two. For 1,000
  // atoms, 20,000 bytes become 32,768.
  EXPECT_EQ(set.atom_capacity, std::bit_ceil(std::uint64_t{set.atoms} * 20));
  EXPECT_TRUE(read_back<core::AtomGpu>(*set.atom_buffer, set.atoms) == host.atoms);
  EXPECT_TRUE(read_back<BondGpu>(*set.bond_buffer, set.bonds) == host.bonds);
  // The table has a word for each atom of the structure, selected or not, hence atoms and not
  // set.atoms.
  const auto table = read_back<std::uint32_t>(*set.index_buffer, atoms);
  EXPECT_EQ(table, host.table);
  // Atom 9 is the last one left out and atom 10 the first selected, so row numbering starts there.
  EXPECT_EQ(table[9], kNoAtomRecord);
  EXPECT_EQ(table[10], 0u);
}

// No slot is planned for an empty selection, so the set is built directly
// from a slot naming it.
TEST(RecordSets, EmptySelectionGivesMinimalBuffersAndZeroCounts) {
  core::Scene scene = aki_scene();
  const auto rep = add(scene, stored_selection(scene, core::AtomSelection::empty()),
                       RepresentationKind::BallAndStick);
  Harness h = Harness::make();
  GpuSlot<WebGpuDevice> slot;
  // Only the key is filled in; build_record_set finds the structure and the representation in the
  // scene through it.
  slot.key = slot_types::SlotKey{kFirst, rep};
  auto built = build_record_set(h.gpu, device().device, device().queue, scene, slot);
  ASSERT_TRUE(built.ok());
  ASSERT_TRUE(built.value().has_value());
  const RecordSet<WebGpuDevice>& set = *built.value();
  EXPECT_EQ(set.atoms, 0u);
  EXPECT_EQ(set.bonds, 0u);
  // Even with nothing to store the buffers are 256 bytes, not zero.
  EXPECT_EQ(set.atom_capacity, 256u);
  EXPECT_EQ(set.bond_capacity, 256u);
  const auto table =
      read_back<std::uint32_t>(*set.index_buffer, scene.structure(kFirst)->atom_count());
  // The table keeps its full length, one word per atom, with each word saying that the atom has no
  // record.
  EXPECT_EQ(table, std::vector<std::uint32_t>(table.size(), kNoAtomRecord));

  // A representation whose lookups fail gets no set and no error.
  slot.key.structure = core::StructureHandle{core::RawHandle{7, 0}};
  auto missing = build_record_set(h.gpu, device().device, device().queue, scene, slot);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value().has_value());
}

TEST(RecordSets, AtomBufferOverTheStorageLimitFails) {
  core::Scene scene = aki_scene();
  add(scene, stored_selection(scene), RepresentationKind::Spacefill);
  Harness h = Harness::make();
  // The guard takes both limits, so the device's own count is read here and handed back, and only
  // the byte limit changes.
  const std::uint32_t per_stage = device().device.max_storage_buffers_per_shader_stage();
  // Room for the visual property table, which holds a word per atom (the
  // interaction states) after two head words, but not for 20 bytes per atom.
  const std::uint32_t atoms = scene.structure(core::StructureHandle{})->atom_count();
  // For 1,000 atoms this is 4 x 1,002 = 4,008 bytes, rounded up to 4,096, against 20,000 for the
  // atom records. Rounding up less than doubles the size, so the gap stays wide for larger counts
  // too.
  const std::uint64_t limit = std::bit_ceil(4 * (std::uint64_t{atoms} + 2));
  ASSERT_LT(limit, 20u * atoms);
  testing::StorageLimitGuard guard(device().device, limit, per_stage);
  auto synced = h.sync(scene);
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error().text(),
            "resource \"atom instances\" exceeds device limit " + std::to_string(limit));
  // A failed build leaves no partial set behind in the cache.
  EXPECT_TRUE(h.gpu.record_cache.empty());
}

TEST(RecordCaches, SlotsShareSetsByKey) {
  struct Case {
    const char* name;
    std::function<std::pair<core::SelectionHandle, core::SelectionHandle>(core::Scene&)> selections;
    std::size_t sets;
  };
  // Equal query texts share a set. Stored selections are told apart by handle and not by content,
  // so two of them over the same atoms need two sets.
  const Case cases[] = {
      {"one stored selection",
       [](core::Scene& s) {
         const auto one = stored_selection(s);
         return std::pair{one, one};
       },
       1},
      {"same query text",
       [](core::Scene& s) {
         return std::pair{s.select_str("resname ALA").value(), s.select_str("resname ALA").value()};
       },
       1},
      {"two stored selections of the same atoms",
       [](core::Scene& s) { return std::pair{stored_selection(s), stored_selection(s)}; }, 2},
  };
  for (const Case& c : cases) {
    core::Scene scene = aki_scene();
    const auto [first, second] = c.selections(scene);
    // The two representations differ in colour scheme, so a shared set also shows that the scheme
    // does not separate them.
    add(scene, first, RepresentationKind::Spacefill);
    add(scene, second, RepresentationKind::Spacefill,
        [](core::Representation& r) { r.color_scheme = core::ColorScheme::Chain{}; });
    Harness h = Harness::make();
    ASSERT_TRUE(h.sync(scene).ok()) << c.name;
    EXPECT_EQ(h.gpu.record_cache.size(), c.sets) << c.name;
    // Two policies are expected in every case: they go by representation, even where the record
    // set is shared.
    EXPECT_EQ(h.gpu.cull_policies.size(), 2u) << c.name;
    EXPECT_GT(h.gpu.record_cache.entries().front().second.atoms, 0u) << c.name;
  }
}

TEST(RecordCaches, KeyInputsBuildNewSetsAndTheSchemeDoesNot) {
  core::Scene scene = aki_scene();
  const std::uint32_t atoms = scene.structure(kFirst)->atom_count();
  auto property =
      scene.add_atom_property(core::AtomProperty{kFirst, std::vector<float>(atoms, 1.0f), {}});
  ASSERT_TRUE(property.ok());
  const auto rep = add(scene, stored_selection(scene), RepresentationKind::Spacefill);
  Harness h = Harness::make();
  ASSERT_TRUE(h.sync(scene).ok());
  // Copied, because the next sync may replace the entry. Calling only_set after each sync also
  // checks that no outdated set stays beside the new one.
  const RecordKey first = h.only_set().first;

  edit(scene, rep, [](core::Representation& r) { r.color_scheme = core::ColorScheme::Chain{}; });
  ASSERT_TRUE(h.sync(scene).ok());
  EXPECT_TRUE(h.only_set().first == first) << "the scheme is not in the key";

  // Coloured by the property: its revision enters the key.
  edit(scene, rep, [&](core::Representation& r) {
    r.color_scheme = core::ColorScheme::Property{property.value(), core::ScalarRamp{}, {}};
  });
  ASSERT_TRUE(h.sync(scene).ok());
  const RecordKey coloured = h.only_set().first;
  // Nonzero here, while the revision stays out of the key when no property is used for colouring.
  EXPECT_NE(coloured.colour_property_revision, 0u);

  edit(scene, rep, [](core::Representation& r) { r.radius_scale = 2.0f; });
  ASSERT_TRUE(h.sync(scene).ok());
  const RecordKey scaled = h.only_set().first;
  EXPECT_FALSE(scaled == first);
  // The key stores the scale as its bit pattern, not as a number.
  EXPECT_EQ(scaled.state.radius, std::bit_cast<std::uint32_t>(2.0f));

  // No scene revision is raised, so the sync has to notice the change from the property's own
  // revision.
  scene.atom_properties.get(property.value())->revision += 1;
  ASSERT_TRUE(h.sync(scene).ok());
  EXPECT_EQ(h.only_set().first.colour_property_revision, scaled.colour_property_revision + 1);
  EXPECT_FALSE(h.only_set().first == scaled);
}

TEST(RecordCaches, AccelerationFollowsTheFlag) {
  core::Scene scene = aki_scene();
  const auto selection = stored_selection(scene);
  add(scene, selection, RepresentationKind::Licorice);
  const auto surface = add(scene, selection, RepresentationKind::Surface);
  Harness h = Harness::make();
  ASSERT_TRUE(h.sync(scene).ok());
  ASSERT_EQ(h.gpu.record_cache.size(), 2u);
  ASSERT_EQ(h.gpu.acceleration_cache.size(), 2u);
  // Copied out of the loop, because the checks below need the key after its entry is gone.
  RecordKey licorice;
  for (const auto& [key, data] : h.gpu.acceleration_cache.entries()) {
    EXPECT_EQ(data.status, (AccelerationStatus{0, 0}));
    EXPECT_FALSE(data.ray_boxes.has_value());
    // While a surface is shown the licorice set gets acceleration data too, and its bonds fill the
    // hierarchy.
    if (key.state.record_code == record_code(RepresentationKind::Licorice)) {
      licorice = key;
      EXPECT_GT(data.nodes, 0u);
      EXPECT_GT(data.indices, data.nodes);
      EXPECT_TRUE(data.hierarchy.has_value());
    } else {
      // A surface draws no bonds: an empty hierarchy and no buffer.
      EXPECT_EQ(data.nodes, 0u);
      EXPECT_EQ(data.indices, 0u);
      EXPECT_FALSE(data.hierarchy.has_value());
    }
  }

  // No surface left: every acceleration entry goes.
  edit(scene, surface, [](core::Representation& r) { r.kind = RepresentationKind::Spacefill; });
  ASSERT_TRUE(h.sync(scene).ok());
  EXPECT_EQ(h.gpu.record_cache.size(), 2u);
  EXPECT_TRUE(h.gpu.acceleration_cache.empty());
  // The booking has to go with the data; otherwise the ledger would go on counting bytes that
  // nothing holds.
  EXPECT_FALSE(h.ledger.contains(DerivedCacheKey{RecordAccelerationKey{licorice}}));

  // On again: only the set built now gets acceleration data.
  edit(scene, surface, [](core::Representation& r) { r.kind = RepresentationKind::Surface; });
  // The licorice set is still cached from before and is not rebuilt, so no acceleration data is
  // made for it.
  ASSERT_TRUE(h.sync(scene).ok());
  ASSERT_EQ(h.gpu.acceleration_cache.size(), 1u);
  EXPECT_EQ(h.gpu.acceleration_cache.entries().front().first.state.record_code,
            record_code(RepresentationKind::Surface));
  EXPECT_EQ(h.gpu.acceleration_cache.get(licorice), nullptr);
}

// Whatever the caches hold is booked at its size, and the bookings stay
// within the budget.
TEST(RecordCaches, HeldBytesNeverExceedTheirBookings) {
  core::Scene scene = aki_scene();
  const auto selection = stored_selection(scene);
  add(scene, selection, RepresentationKind::Licorice);
  add(scene, selection, RepresentationKind::Spacefill);
  add(scene, selection, RepresentationKind::Surface);
  std::uint64_t one_set = 0;
  {
    // Measures the largest set under the default budget. The block ends the probe, with its
    // caches, before the real harness is made.
    Harness probe = Harness::make();
    ASSERT_TRUE(probe.sync(scene).ok());
    for (const auto& entry : probe.gpu.record_cache.entries()) {
      one_set = std::max(one_set, entry.second.bytes());
    }
  }
  // Room for two sets of the largest size and 4,096 bytes more, so three sets with their
  // acceleration data put pressure on the budget.
  Harness h = Harness::make(2 * one_set + 4096);
  // Gives nullopt for a key without a booking, which equals no size, so an unbooked entry fails
  // the comparison below.
  const auto booked = [&](const DerivedCacheKey& key) -> std::optional<std::uint64_t> {
    for (const DerivedCacheEntry& e : h.ledger.entries()) {
      if (e.key == key) return e.bytes;
    }
    return std::nullopt;
  };
  std::size_t most_sets = 0;
  // The same scene is synced repeatedly, since the accounts must also balance after entries have
  // been dropped or built again.
  for (int call = 0; call < 4; ++call) {
    ASSERT_TRUE(h.sync(scene).ok());
    std::uint64_t held = 0;
    for (const auto& [key, set] : h.gpu.record_cache.entries()) {
      EXPECT_EQ(booked(DerivedCacheKey{key}), set.bytes()) << "call " << call;
      held += set.bytes();
    }
    for (const auto& [key, data] : h.gpu.acceleration_cache.entries()) {
      EXPECT_EQ(booked(DerivedCacheKey{RecordAccelerationKey{key}}), data.bytes());
      held += data.bytes();
    }
    // The ledger can hold bookings of other caches as well, so the sum over these two is a lower
    // bound and not an exact match.
    EXPECT_LE(held, h.ledger.bytes_in_use());
    EXPECT_LE(h.ledger.bytes_in_use(), h.ledger.byte_budget());
    most_sets = std::max(most_sets, h.gpu.record_cache.size());
  }
  EXPECT_GE(most_sets, 1u);
  // Three representations want three sets, but the budget never lets all of them stay at once.
  EXPECT_LT(most_sets, 3u);
}

TEST(RecordCaches, BeadsKeepTheirSchemeInTheKey) {
  core::Scene scene = aki_scene();
  const auto selection = stored_selection(scene);
  // Both representations use the same selection and kind, so the scheme is the only thing that can
  // tell their sets apart.
  const auto beads = [&](core::ColorScheme scheme) {
    return add(scene, selection, RepresentationKind::Beads,
               [&](core::Representation& r) { r.color_scheme = scheme; });
  };
  const auto chain = beads(core::ColorScheme::Chain{});
  const auto residue = beads(core::ColorScheme::Residue{});
  Harness h = Harness::make();
  ASSERT_TRUE(h.sync(scene).ok());
  ASSERT_EQ(h.gpu.record_cache.size(), 2u);
  for (const auto handle : {chain, residue}) {
    const core::StoredRepresentation& stored = *scene.representations.get(handle);
    const HostRecords host = host_records(scene, handle);
    bool found = false;
    for (const auto& [key, set] : h.gpu.record_cache.entries()) {
      // The key holds the scheme's kind as a small number, which is how the set of each handle is
      // found.
      const auto tag = static_cast<std::uint8_t>(stored.representation.color_scheme.kind());
      if (key.bead_scheme.tag != tag) continue;
      found = true;
      // Bead records contain the finished colours, so sharing one set between schemes would draw
      // one of them wrongly.
      EXPECT_TRUE(read_back<core::AtomGpu>(*set.atom_buffer, set.atoms) == host.atoms);
    }
    EXPECT_TRUE(found);
  }

  edit(scene, residue, [](core::Representation& r) {
    r.color_scheme = core::ColorScheme::Uniform{core::Rgba8{1, 2, 3, 255}};
  });
  ASSERT_TRUE(h.sync(scene).ok());
  // Keeps the key of the uniform set, whose tag is 5, to look it up after the next change. The
  // packed colour checked below confirms that the right set was found.
  RecordKey before;
  for (const auto& [key, set] : h.gpu.record_cache.entries()) {
    if (key.bead_scheme.tag == 5) before = key;
  }
  EXPECT_EQ(before.bead_scheme.uniform, 0xff030201u);
  edit(scene, residue, [](core::Representation& r) {
    r.color_scheme = core::ColorScheme::Uniform{core::Rgba8{9, 2, 3, 255}};
  });
  ASSERT_TRUE(h.sync(scene).ok());
  // Still two sets: the chain beads keep theirs, and the new colour takes the place of the old
  // one.
  EXPECT_EQ(h.gpu.record_cache.size(), 2u);
  EXPECT_EQ(h.gpu.record_cache.get(before), nullptr);
}

TEST(RecordCaches, SetOverTheWholeBudgetIsBuiltOnce) {
  core::Scene scene = aki_scene();
  const auto rep = add(scene, stored_selection(scene), RepresentationKind::Spacefill);
  // The budget of 1,024 bytes is smaller than this set alone, so dropping other entries could not
  // make room for it.
  Harness h = Harness::make(1024);
  ASSERT_TRUE(h.sync(scene).ok());
  EXPECT_TRUE(h.gpu.record_cache.empty());
  // The set was built once and found too large. Its key is remembered, which keeps later calls
  // from building it again.
  EXPECT_EQ(h.gpu.oversized_record_count, 1u);
  // Later calls build nothing: the record step writes no buffer.
  testing::CountingQueue counting{device().queue};
  for (int call = 0; call < 3; ++call) {
    ASSERT_TRUE(sync_records(h.gpu, device().device, counting, scene, false, h.ledger, 10 + call)
                    .ok());
  }
  EXPECT_EQ(counting.writes, 0);
  EXPECT_EQ(h.gpu.oversized_record_count, 1u);

  // Once no slot wants it, the key is forgotten; a new key is tried again.
  edit(scene, rep, [](core::Representation& r) { r.radius_scale = 3.0f; });
  ASSERT_TRUE(sync_records(h.gpu, device().device, counting, scene, false, h.ledger, 20).ok());
  // The new scale gives a new key, which is built and found too large as well. That makes two
  // attempts in total but only one remembered key, since the old one is no longer wanted.
  EXPECT_GT(counting.writes, 0);
  EXPECT_EQ(h.gpu.oversized_record_count, 2u);
  EXPECT_EQ(h.gpu.oversized_records.size(), 1u);
}

}  // namespace
}  // namespace vexora::render::record_sets_test
