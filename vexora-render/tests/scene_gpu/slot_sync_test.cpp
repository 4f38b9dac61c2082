/*
 * Exercises the GPU side of a representation slot: the snapshot that tells whether it is stale,
 * the cartoon mesh and its upload, the bind groups, and whole frames. Mesh tests build into a
 * CartoonScratch, which each build overwrites, upload it to a RibbonSlot and read the buffers
 * back. BindFixture supplies hand-made buffers for the groups, while SlotHarness syncs a scene and
 * then repeats the slot step, which must find nothing to do. State that lasts between frames lives
 * in the harness, so reuse is told from rebuilding by comparing raw handles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gpu_test_support.hpp"
#include "support/library_provider.hpp"
#include "vexora/geometry/cartoon/paper_chain.hpp"
#include "vexora/render/scene_gpu/cartoon_mesh.hpp"
#include "vexora/render/scene_gpu/slot_bindings.hpp"
#include "vexora/render/scene_gpu/slot_snapshot.hpp"
#include "vexora/render/scene_gpu/slot_uniform_sync.hpp"
#include "vexora/render/scene_gpu/sync/sync.hpp"

namespace vexora::render::slot_sync_test {
namespace {

using core::RepresentationKind;
using webgpu::WebGpuBuffer;
using webgpu::WebGpuDevice;
using webgpu::WebGpuQueue;
using webgpu::testing::device;
using webgpu::testing::read_storage_buffer;

// Equality goes by float value and not by bytes: -0 equals 0 and causes no needless sync, while a
// NaN is unequal to everything and forces one.
TEST(SlotSnapshot, FloatsCompareAsValuesAndNanNeverMatches) {
  SlotSnapshot base;
  base.presentation.opacity = 0.0f;
  base.model = math::Mat4{}.c;
  // The alternative is chosen by position, so the number cannot be converted into a different
  // alternative of the variant. The case below changes only the value, from 7 to 8.
  base.record_key.selection = SelectionIdentity{std::in_place_index<0>, 7};
  struct Case {
    std::string name;
    std::function<void(SlotSnapshot&)> change;
    bool equal;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases{
      {"identical", [](SlotSnapshot&) {}, true},
      {"negative zero opacity", [](SlotSnapshot& s) { s.presentation.opacity = -0.0f; }, true},
      {"NaN opacity", [&](SlotSnapshot& s) { s.presentation.opacity = nan; }, false},
      {"NaN in the model", [&](SlotSnapshot& s) { s.model[5] = nan; }, false},
      {"moved model", [](SlotSnapshot& s) { s.model[12] = 1.0f; }, false},
      {"colour scheme",
       [](SlotSnapshot& s) { s.presentation.color_scheme = core::ColorScheme::Chain{}; }, false},
      {"another selection",
       [](SlotSnapshot& s) {
         s.record_key.selection = SelectionIdentity{std::in_place_index<0>, 8};
       },
       false},
      {"screen tiles replaced", [](SlotSnapshot& s) { s.screen_tile_generation = 1; }, false},
      {"quality flag", [](SlotSnapshot& s) { s.quality = true; }, false},
      {"current coordinates", [](SlotSnapshot& s) { s.current_coordinates.revision = 2; }, false},
  };
  for (const Case& c : cases) {
    SlotSnapshot changed = base;
    c.change(changed);
    EXPECT_EQ(changed == base, c.equal) << c.name;
  }
  // A NaN snapshot does not even match itself: its slot resynchronises.
  SlotSnapshot odd = base;
  odd.presentation.opacity = nan;
  EXPECT_FALSE(odd == odd);
}

// One placement of a shared test file.
struct PlacedEntry {
  core::Scene scene;
  core::StructureHandle handle;

  const core::PlacedStructure& placed() const { return *scene.structure(handle); }
};

// Returned by pointer so that the scene stays at one address while tests hold references obtained
// through placed().
std::unique_ptr<PlacedEntry> place(const std::string& file) {
  auto out = std::make_unique<PlacedEntry>();
  auto asset = core::StructureAsset::from_source(core::testing::provider_for(file), 1);
  EXPECT_TRUE(asset.ok()) << file;
  out->handle = out->scene.add_asset(std::move(asset).value());
  return out;
}

core::Representation representation_of(RepresentationKind kind) {
  core::Representation r;
  r.kind = kind;
  return r;
}

// The full structure of a placement, as the builders see it.
trevanix::core::Structure full_structure(const PlacedEntry& p) {
  // Needs a provider whose trevanix() yields a structure; the result is dereferenced directly, so
  // this helper does not suit the wrapper defined further down.
  return p.placed().provider->trevanix()->core();
}

TEST(CartoonMesh, RibbonKindsBuildFromRealFiles) {
  struct Case {
    std::string file;
    RepresentationKind kind;
  };
  const Case cases[] = {{"1aki.cif", RepresentationKind::Cartoon},
                        {"1aki.cif", RepresentationKind::Tube},
                        {"1aki.cif", RepresentationKind::Rocket},
                        {"5ugo.cif", RepresentationKind::Cartoon}};
  // One scratch serves all the cases, so each build also has to cope with what the previous one
  // left in it.
  CartoonScratch scratch;
  for (const Case& c : cases) {
    const auto p = place(c.file);
    const core::Representation r = representation_of(c.kind);
    const core::AtomSelection all = core::AtomSelection::all();
    ASSERT_TRUE(build_cartoon_mesh(scratch, CartoonSources{p->placed(), r, all}).ok()) << c.file;
    EXPECT_GT(cartoon_index_count(scratch.mesh), 0u) << c.file;
    // Vertices and deformations are parallel arrays, one record for each vertex under the same
    // index. A builder that appends to one has to append to the other.
    EXPECT_EQ(scratch.mesh.deformations.size(), scratch.mesh.vertices.size()) << c.file;
  }
}

// A plane through the middle of 1aki's ribbon, placed 10 along x: the cut
// crosses the closed tube many times and each crossing is capped in model
// space, slate, static and owned by the ribbon's first atom.
TEST(CartoonMesh, CapsCloseTheCutsOfTheRibbonWithStaticSlateVertices) {
  const auto p = place("1aki.cif");
  const core::AtomSelection all = core::AtomSelection::all();
  core::Representation r = representation_of(RepresentationKind::Cartoon);
  CartoonScratch scratch;
  ASSERT_TRUE(build_cartoon_mesh(scratch, CartoonSources{p->placed(), r, all}).ok());
  // The sizes before capping mark where the caps begin, since caps are appended behind the ribbon
  // in both arrays.
  const std::size_t ribbon_vertices = scratch.mesh.vertices.size();
  const std::size_t ribbon_indices = scratch.mesh.indices.size();
  ASSERT_GT(ribbon_vertices, 0u);
  float low = std::numeric_limits<float>::max();
  float high = std::numeric_limits<float>::lowest();
  for (const auto& v : scratch.mesh.vertices) {
    low = std::min(low, v.position[0]);
    high = std::max(high, v.position[0]);
  }
  const float middle = 0.5f * (low + high);
  // Column-major, so the shift of 10 along x sits at index 12.
  std::array<float, 16> model{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  // Keeps world x <= middle + 10.
  r.clipping.count = 1;
  // A point is kept when normal · p + d >= 0. A model point at x = middle lands at world x =
  // middle + 10, where -x + d is exactly 0, so in model space the cut lies at x = middle.
  r.clipping.planes[0] = {-1.0f, 0.0f, 0.0f, middle + 10.0f};

  append_cartoon_caps(scratch.mesh, r, model);
  // A plane alone adds nothing: the count is already 1 here, and only the enabled field is still
  // unset.
  EXPECT_EQ(scratch.mesh.vertices.size(), ribbon_vertices) << "the cap flag is off";

  r.clipping.enabled = 1;
  append_cartoon_caps(scratch.mesh, r, model);
  // Counting from ribbon_vertices is valid only because the first call added nothing.
  const std::size_t added = scratch.mesh.vertices.size() - ribbon_vertices;
  // Dozens of crossings, each a fan of one centre and its loop.
  EXPECT_GT(added, 100u);
  ASSERT_EQ(scratch.mesh.deformations.size(), scratch.mesh.vertices.size());
  const std::uint32_t first_entity = scratch.mesh.vertices.front().entity_id;
  for (std::size_t i = ribbon_vertices; i < scratch.mesh.vertices.size(); ++i) {
    const auto& v = scratch.mesh.vertices[i];
    // A cap is flat and stays where it was cut, so its vertices carry the static record in place
    // of one that moves with the ribbon.
    EXPECT_EQ(scratch.mesh.deformations[i], geometry::RibbonDeformation::static_record()) << i;
    EXPECT_EQ(v.color, (core::Rgba8{112, 128, 144, 255})) << i;
    EXPECT_EQ(v.entity_id, first_entity) << i;
    EXPECT_NEAR(v.position[0], middle, 1e-3f) << i;
    EXPECT_EQ(v.normal[0], 1.0f) << i;  // out of the kept side
  }
  // Every added triangle is a cap triangle over the added vertices.
  const std::size_t cap_indices = scratch.mesh.indices.size() - ribbon_indices;
  EXPECT_EQ(cap_indices % 3, 0u);
  // A closed loop of n points adds n + 1 vertices and n triangles: 8 points give 9 vertices and 8
  // triangles. With at least three points in a loop, the triangles therefore exceed half the
  // vertices added.
  EXPECT_GT(cap_indices / 3, added / 2);
  for (std::size_t i = ribbon_indices; i < scratch.mesh.indices.size(); ++i) {
    // Caps share no vertex with the ribbon, because position, normal and colour sit in one record
    // and the cap needs its own normal and colour.
    EXPECT_GE(scratch.mesh.indices[i], ribbon_vertices);
    EXPECT_LT(scratch.mesh.indices[i], scratch.mesh.vertices.size());
  }
}

TEST(CartoonMesh, CartoonAddsBaseSlabsToTheRibbon) {
  const auto p = place("5ugo.cif");
  const core::Representation r = representation_of(RepresentationKind::Cartoon);
  const core::AtomSelection all = core::AtomSelection::all();
  CartoonScratch scratch;
  ASSERT_TRUE(build_cartoon_mesh(scratch, CartoonSources{p->placed(), r, all}).ok());

  // The ribbon alone, swept with the same style.
  std::vector<geometry::SecondaryStructure> codes;
  // The stored codes are bytes, whereas the sweep takes the enum, so each one is cast.
  for (const std::uint8_t code : p->placed().residue_codes.values) {
    codes.push_back(static_cast<geometry::SecondaryStructure>(code));
  }
  geometry::RibbonMesh ribbon;
  // The style must come from the same form values as in the build above; another width or radius
  // could change the sweep and break the comparison of sizes.
  const auto style = geometry::ribbon_style_for(RepresentationKind::Cartoon, r.form.ribbon_width,
                                                r.form.tube_radius, std::nullopt);
  const trevanix::core::Structure structure = full_structure(*p);
  ASSERT_TRUE(ribbon.generate_structure(structure, all, codes, style).ok());
  // The slabs go into arrays of their own, so their sizes can simply be added to those of the
  // ribbon.
  std::vector<geometry::RibbonVertex> slab_vertices;
  std::vector<std::uint32_t> slab_indices;
  ASSERT_TRUE(geometry::append_base_slabs(structure, all, slab_vertices, slab_indices).ok());
  // Without this the sums below would also hold for a file with no slabs at all, and the test
  // would show nothing.
  ASSERT_GT(slab_indices.size(), 0u);
  EXPECT_EQ(scratch.mesh.indices.size(), ribbon.indices.size() + slab_indices.size());
  EXPECT_EQ(scratch.mesh.vertices.size(), ribbon.vertices.size() + slab_vertices.size());
}

TEST(CartoonMesh, PaperChainHasOnlyRingsEvenInAUsedScratch) {
  const auto p = place("2d0f.cif");
  const core::AtomSelection all = core::AtomSelection::all();
  CartoonScratch scratch;
  // A cartoon first, so that a ribbon left in the scratch would show.
  const core::Representation cartoon = representation_of(RepresentationKind::Cartoon);
  ASSERT_TRUE(build_cartoon_mesh(scratch, CartoonSources{p->placed(), cartoon, all}).ok());
  ASSERT_GT(scratch.mesh.indices.size(), 0u);

  const core::Representation chain = representation_of(RepresentationKind::PaperChain);
  ASSERT_TRUE(build_cartoon_mesh(scratch, CartoonSources{p->placed(), chain, all}).ok());
  std::vector<geometry::RibbonVertex> rings;
  std::vector<std::uint32_t> ring_indices;
  ASSERT_TRUE(geometry::append_paper_chain(full_structure(*p), all, rings, ring_indices).ok());
  ASSERT_GT(ring_indices.size(), 0u);
  // The indices match without any offset, so the rings start at vertex 0 and nothing of the
  // earlier cartoon is left in front of them.
  EXPECT_EQ(scratch.mesh.indices, ring_indices);
  ASSERT_EQ(scratch.mesh.vertices.size(), rings.size());
  // Compares raw bytes, so every field of the vertices has to agree bit for bit and not just their
  // positions.
  EXPECT_EQ(std::memcmp(scratch.mesh.vertices.data(), rings.data(),
                        rings.size() * sizeof(geometry::RibbonVertex)),
            0);
}

TEST(CartoonMesh, UniformSchemeColoursTheRibbon) {
  const auto p = place("1aki.cif");
  core::Representation r = representation_of(RepresentationKind::Tube);
  r.color_scheme = core::ColorScheme::Uniform{core::Rgba8{10, 20, 30, 40}};
  const core::AtomSelection all = core::AtomSelection::all();
  CartoonScratch scratch;
  ASSERT_TRUE(build_cartoon_mesh(scratch, CartoonSources{p->placed(), r, all}).ok());
  ASSERT_FALSE(scratch.mesh.vertices.empty());
  // RGB of the scheme, alpha 255; red in the low byte.
  EXPECT_EQ(scratch.mesh.vertices.front().color, (core::Rgba8{10, 20, 30, 255}));
}

// Wraps a real provider but overrides only its debug text. Through this wrapper a ribbon build
// finds no topology, which is how the tests below provoke the error.
class NoStructureProvider final : public core::testing::ForwardingProvider {
 public:
  using ForwardingProvider::ForwardingProvider;
  std::string debug_text() const override { return "NoStructureProvider"; }
};

TEST(CartoonMesh, SourceWithoutFullStructureFails) {
  const auto p = place("1aki.cif");
  // A copy, so the provider is swapped without touching the scene. The wrapper takes the old
  // provider as its inner one before the assignment replaces it.
  core::PlacedStructure placed = p->placed();
  placed.provider = std::make_shared<NoStructureProvider>(placed.provider);
  CartoonScratch scratch;
  // The paper chain is built from rings and not from a swept ribbon, and it has to report the
  // missing topology with the same text.
  for (const RepresentationKind kind :
       {RepresentationKind::Cartoon, RepresentationKind::Twister, RepresentationKind::PaperChain}) {
    const core::Representation r = representation_of(kind);
    const core::AtomSelection all = core::AtomSelection::all();
    auto built = build_cartoon_mesh(scratch, CartoonSources{placed, r, all});
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().text(), "molecular source does not provide ribbon topology");
  }
}

// Reads back the four words of a non-indexed WebGPU indirect draw: vertex count, instance count,
// first vertex, first instance. The first word holds the number of indices. The upload must have
// happened before, since the buffer is dereferenced here.
std::array<std::uint32_t, 4> draw_arguments(const RibbonSlot<WebGpuDevice>& ribbon) {
  const std::vector<std::byte> bytes = read_storage_buffer(device(), *ribbon.draw_arguments, 16);
  std::array<std::uint32_t, 4> out{};
  std::memcpy(out.data(), bytes.data(), 16);
  return out;
}

TEST(CartoonMesh, UploadsGrowByPowersOfTwoAndWriteTheDrawArguments) {
  const auto p = place("1aki.cif");
  const core::Representation r = representation_of(RepresentationKind::Cartoon);
  CartoonScratch scratch;
  RibbonSlot<WebGpuDevice> ribbon;
  testing::CountingQueue queue{device().queue};

  // An empty residue selection: every buffer still binds, nothing is drawn.
  const core::AtomSelection none = core::AtomSelection::empty();
  // An empty selection is not an error: the build succeeds with an empty mesh and the upload
  // returns 0 indices.
  ASSERT_TRUE(build_cartoon_mesh(scratch, CartoonSources{p->placed(), r, none}).ok());
  auto empty = upload_cartoon_mesh(device().device, queue, ribbon, scratch.mesh);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), 0u);
  for (const std::uint64_t capacity :
       {ribbon.vertex_capacity, ribbon.index_capacity, ribbon.deformation_capacity,
        ribbon.radius_source_capacity}) {
    // 256 bytes is the smallest capacity. A buffer of zero bytes could not be bound, and the
    // slot's groups need an entry for each of these.
    EXPECT_EQ(capacity, 256u);
  }
  // The instance count is 0 as well, whereas a mesh with triangles writes 1.
  EXPECT_EQ(draw_arguments(ribbon), (std::array<std::uint32_t, 4>{0, 0, 0, 0}));

  const core::AtomSelection all = core::AtomSelection::all();
  ASSERT_TRUE(build_cartoon_mesh(scratch, CartoonSources{p->placed(), r, all}).ok());
  auto full = upload_cartoon_mesh(device().device, queue, ribbon, scratch.mesh);
  ASSERT_TRUE(full.ok());
  const std::uint32_t n = full.value();
  EXPECT_EQ(n, scratch.mesh.indices.size());
  EXPECT_GT(n, 0u);
  EXPECT_EQ(draw_arguments(ribbon), (std::array<std::uint32_t, 4>{n, 1, 0, 0}));
  // Capacities are rounded up to a power of two, so a mesh that grows a little can stay in its
  // buffer: 100 indices take 400 bytes and get 512.
  EXPECT_EQ(ribbon.vertex_capacity,
            std::bit_ceil(scratch.mesh.vertices.size() * sizeof(geometry::RibbonVertex)));
  EXPECT_EQ(ribbon.index_capacity, std::bit_ceil(std::uint64_t{n} * 4));
  const std::vector<std::uint32_t> first =
      testing::words(read_storage_buffer(device(), *ribbon.indices, 12));
  EXPECT_EQ(first, (std::vector<std::uint32_t>(scratch.mesh.indices.begin(),
                                               scratch.mesh.indices.begin() + 3)));

  // A smaller mesh is written in place: same buffers, same capacities.
  const WGPUBuffer vertices = ribbon.vertices->raw();
  const std::uint64_t capacity = ribbon.vertex_capacity;
  const core::AtomSelection half = core::AtomSelection::range(0, 500);
  ASSERT_TRUE(build_cartoon_mesh(scratch, CartoonSources{p->placed(), r, half}).ok());
  // The later checks mean something only if the second mesh really is smaller.
  ASSERT_LT(scratch.mesh.indices.size(), n);
  auto smaller = upload_cartoon_mesh(device().device, queue, ribbon, scratch.mesh);
  ASSERT_TRUE(smaller.ok());
  EXPECT_EQ(ribbon.vertices->raw(), vertices);
  EXPECT_EQ(ribbon.vertex_capacity, capacity);
  // The buffers still hold the tail of the larger mesh, so the draw count has to drop or stale
  // triangles would be drawn.
  EXPECT_EQ(draw_arguments(ribbon)[0], smaller.value());
}

// A range is first vertex, vertex count, first index, index count. With 144 bytes a part spans
// four vertices: triangles 0 1 2 and 1 2 3 fit, but 2 3 4 would stretch the span to five, so a new
// part starts there at vertex 2. Vertices 2 and 3 are then stored in both parts. Triangles keep
// their order and are not split.
TEST(CartoonMesh, PartRangesCutTheTrianglesWhereABufferIsFull) {
  using Parts = std::optional<std::vector<RibbonPartRange>>;
  // Six triangles of a strip over eight vertices.
  const std::vector<std::uint32_t> strip = {0, 1, 2, 1, 2, 3, 2, 3, 4,
                                            3, 4, 5, 4, 5, 6, 5, 6, 7};
  // Ten triangles over the same three vertices, then a pair left over.
  std::vector<std::uint32_t> fan;
  // 30 indices over three vertices, so only the index limit can cut. 108 bytes hold 27 indices,
  // which is nine triangles, and the tenth forms a part of its own.
  for (int i = 0; i < 10; ++i) fan.insert(fan.end(), {0, 1, 2});
  // Eleven indices: the first six fill a part of vertices 0 to 3, and the remaining 2 3 4 3 4 go
  // together into a part of vertices 2 to 4.
  const std::vector<std::uint32_t> trailing = {0, 1, 2, 1, 2, 3, 2, 3, 4, 3, 4};
  struct Case {
    const char* name;
    std::size_t vertices;
    std::vector<std::uint32_t> indices;
    std::uint64_t limit;
    // No value means that no division exists: a triangle spans more vertices than a part can hold,
    // an index lies past the vertices, or the limit is below three vertices.
    Parts parts;
  };
  // 36 bytes a posed vertex: 144 bytes hold four vertices and 36 indices.
  const Case cases[] = {
      {"empty mesh", 0, {}, 144, std::vector<RibbonPartRange>{{0, 0, 0, 0}}},
      {"fits: the whole mesh, indices as built", 8, strip, 8 * 32,
       std::vector<RibbonPartRange>{{0, 8, 0, 18}}},
      {"vertices past the limit: parts of four vertices", 8, strip, 144,
       std::vector<RibbonPartRange>{{0, 4, 0, 6}, {2, 4, 6, 6}, {4, 4, 12, 6}}},
      {"one vertex short of two triangles per part", 8, strip, 143,
       std::vector<RibbonPartRange>{{0, 3, 0, 3}, {1, 3, 3, 3}, {2, 3, 6, 3},
                                    {3, 3, 9, 3}, {4, 3, 12, 3}, {5, 3, 15, 3}}},
      {"indices past the limit", 3, fan, 108,
       std::vector<RibbonPartRange>{{0, 3, 0, 27}, {0, 3, 27, 3}}},
      {"a trailing pair counts as a triangle", 5, trailing, 144,
       std::vector<RibbonPartRange>{{0, 4, 0, 6}, {2, 3, 6, 5}}},
      {"one triangle wider than a part", 8, {0, 1, 7, 1, 2, 3}, 144, std::nullopt},
      {"an index past the vertices", 4, {0, 1, 2, 1, 2, 9}, 108, std::nullopt},
      {"a limit below one triangle", 8, strip, 64, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ribbon_part_ranges(c.vertices, c.indices, c.limit), c.parts);
  }
}

TEST(CartoonMesh, AMeshPastOneBufferIsUploadedInPartsOfRebasedIndices) {
  const auto p = place("1aki.cif");
  const core::Representation r = representation_of(RepresentationKind::Cartoon);
  const core::AtomSelection all = core::AtomSelection::all();
  CartoonScratch scratch;
  ASSERT_TRUE(build_cartoon_mesh(scratch, CartoonSources{p->placed(), r, all}).ok());
  const geometry::RibbonMesh& mesh = scratch.mesh;
  RibbonSlot<WebGpuDevice> ribbon;
  // A quarter of the mesh's vertices per buffer: at least four parts.
  const std::uint64_t limit = mesh.vertices.size() * sizeof(geometry::RibbonVertex) / 4;
  const auto ranges = ribbon_part_ranges(mesh.vertices.size(), mesh.indices, limit);
  ASSERT_TRUE(ranges.has_value());
  ASSERT_GE(ranges->size(), 4u);
  {
    // The guard lowers the limit only within these braces, so the last upload of the test runs
    // under the device's own limit again.
    testing::StorageLimitGuard guard(device().device, limit, 8);
    auto uploaded = upload_cartoon_mesh(device().device, device().queue, ribbon, mesh);
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().text();
    EXPECT_EQ(uploaded.value(), mesh.indices.size());
  }
  // The slot itself is the first part; further_parts holds the rest.
  ASSERT_EQ(ribbon.further_parts.size() + 1, ranges->size());
  std::size_t k = 0;
  std::size_t indices = 0;
  // Parts are visited in the order of the ranges, which is what lets k pair them up. A fatal
  // assertion in the lambda leaves only that call, and the remaining parts are still visited.
  ribbon.for_each_part([&](const RibbonSlot<WebGpuDevice>& part) {
    SCOPED_TRACE(k);
    const RibbonPartRange& range = (*ranges)[k++];
    indices += range.index_count;
    ASSERT_TRUE(part.indices && part.vertices && part.draw_arguments && part.poses);
    EXPECT_EQ(draw_arguments(part),
              (std::array<std::uint32_t, 4>{static_cast<std::uint32_t>(range.index_count), 1,
                                            0, 0}));
    // The part's indices name its own copy of the vertices they named.
    const std::vector<std::uint32_t> stored =
        testing::words(read_storage_buffer(device(), *part.indices, range.index_count * 4));
    const std::vector<std::byte> vertices = read_storage_buffer(
        device(), *part.vertices, range.vertex_count * sizeof(geometry::RibbonVertex));
    for (std::size_t i = 0; i < range.index_count; ++i) {
      // Stored indices count from the part's first vertex. A part that starts at vertex 2 stores
      // the triangle 2 3 4 as 0 1 2, and adding first_vertex restores it.
      const std::uint32_t local = stored[i];
      ASSERT_LT(local, range.vertex_count);
      ASSERT_EQ(local + range.first_vertex, mesh.indices[range.first_index + i]);
      geometry::RibbonVertex v;
      std::memcpy(&v, vertices.data() + local * sizeof(v), sizeof(v));
      ASSERT_EQ(std::memcmp(v.position, mesh.vertices[local + range.first_vertex].position,
                            sizeof(v.position)),
                0);
    }
  });
  // Together with the check of each index this shows that no triangle was lost or drawn twice.
  EXPECT_EQ(indices, mesh.indices.size());

  // The same mesh under the device's own limit goes back to one part.
  auto whole = upload_cartoon_mesh(device().device, device().queue, ribbon, mesh);
  ASSERT_TRUE(whole.ok());
  // Going back to one part has to drop the further ones, as leftovers would be drawn on top of the
  // whole mesh.
  EXPECT_TRUE(ribbon.further_parts.empty());
  EXPECT_EQ(draw_arguments(ribbon)[0], mesh.indices.size());
}

TEST(CartoonMesh, UploadAboveTheStorageLimitNamesTheBuffer) {
  const auto p = place("1aki.cif");
  const core::Representation r = representation_of(RepresentationKind::Cartoon);
  const core::AtomSelection all = core::AtomSelection::all();
  CartoonScratch scratch;
  ASSERT_TRUE(build_cartoon_mesh(scratch, CartoonSources{p->placed(), r, all}).ok());
  RibbonSlot<WebGpuDevice> ribbon;
  // Two posed vertices per buffer: no triangle of the mesh fits a part.
  testing::StorageLimitGuard guard(device().device, 72, 8);
  auto uploaded = upload_cartoon_mesh(device().device, device().queue, ribbon, scratch.mesh);
  // With 72 bytes a part holds two vertices of 36 bytes, and a triangle needs three, so the upload
  // has no division to fall back on.
  ASSERT_FALSE(uploaded.ok());
  EXPECT_NE(uploaded.error().text().find("cartoon vertices"), std::string::npos)
      << uploaded.error().text();
}

WebGpuBuffer make_buffer(const char* label, std::uint64_t bytes, std::uint32_t usage) {
  auto made = device().device.create_buffer(webgpu::BufferDesc{label, bytes, usage});
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

// WebGPU fixes the allowed uses when a buffer is created: storage or uniform to be bound that way,
// and copy_dst so that the queue can write to it.
constexpr std::uint32_t kStorage = webgpu::WebGpuValues::usage_storage |
                                   webgpu::WebGpuValues::usage_copy_dst;
constexpr std::uint32_t kUniform = webgpu::WebGpuValues::usage_uniform |
                                   webgpu::WebGpuValues::usage_copy_dst;

// A slot and everything its groups bind, made by hand: a structure drawing
// its asset from an arena, records, culling buffers and visual buffers.
struct BindFixture {
  // Optional because it is filled in the constructor. The contexts take their layouts and views
  // from it, so it must hold a scene before context() is called.
  std::optional<GpuScene<WebGpuDevice>> scene;
  WebGpuBuffer arena = make_buffer("arena", 4096, kStorage);
  WebGpuBuffer atoms = make_buffer("atoms", 256, kStorage);
  WebGpuBuffer bonds = make_buffer("bonds", 256, kStorage);
  WebGpuBuffer table = make_buffer("table", 256, kStorage);
  WebGpuBuffer visible_atoms = make_buffer("visible atoms", 256, kStorage);
  WebGpuBuffer visible_bonds = make_buffer("visible bonds", 256, kStorage);
  WebGpuBuffer cull_counts = make_buffer("cull counts", 48, kUniform);
  WebGpuBuffer properties = make_buffer("properties", 256, kStorage);
  WebGpuBuffer instructions = make_buffer("instructions", 256, kStorage);
  WebGpuBuffer parameters = make_buffer("parameters", 256, kStorage);
  GpuStructure<WebGpuDevice> structure;
  GpuSlot<WebGpuDevice> slot;

  BindFixture() {
    auto built = testing::build_scene(device().device, EngineConfig{});
    EXPECT_TRUE(built.scene.has_value());
    scene.emplace(std::move(*built.scene));
    structure.model_transform = make_buffer("model transform", 256, kUniform);
    GpuAsset asset;
    // The offsets are multiples of 256 and the last number is the length in 256-byte units: 300
    // bytes take two units, so 512 bytes are bound. The 64 and 40 bytes of the hierarchy take one
    // unit each. WebGPU's default alignment for storage offsets is 256.
    asset.coordinates = gpu::ArenaAllocation{1, 512, 300, 2, 2};
    asset.bvh_nodes = gpu::ArenaAllocation{1, 1024, 64, 4, 1};
    asset.bvh_indices = gpu::ArenaAllocation{1, 1536, 40, 6, 1};
    structure.asset = std::make_shared<const GpuAsset>(asset);
    slot.representation_uniforms = make_buffer("representation uniforms", 368, kUniform);
    slot.visual.results = make_buffer("visual entity results", 256, kStorage);
    slot.visual.configuration = make_buffer("visual configuration", 256, kUniform);
    slot.visual.fragment_program = make_buffer("fragment program", 2304, kUniform);
  }

  // Every pointer aims at a member of this fixture, so the fixture must outlive the context. A
  // later change to the structure is visible through a context made earlier.
  SlotBindContext<WebGpuDevice> context() const {
    SlotBindContext<WebGpuDevice> c{device().device};
    c.atom_records = &atoms;
    c.bond_records = &bonds;
    c.source_to_compact = &table;
    c.structure = &structure;
    c.visible_atoms = &visible_atoms;
    c.visible_bonds = &visible_bonds;
    c.cull_counts = &cull_counts;
    c.per_representation = &scene->layout(kPerRepresentationLayout);
    c.quality_tracing = &scene->layout(kQualityTracingLayout);
    c.cartoon = &scene->layout(kCartoonRepresentationLayout);
    c.atom_cull = &scene->layout(kAtomCullSlotLayout);
    c.bond_cull = &scene->layout(kBondCullSlotLayout);
    c.visual_cull = &scene->layout(kVisualEvaluationLayout);
    c.frame_uniforms = &scene->frame_uniforms;
    c.screen_tiles = &scene->screen_tile_visibility;
    c.asset_arena = &arena;
    c.surface_field = &scene->surface.field_view;
    c.surface_normals = &scene->surface.normals_view;
    c.overlay = &scene->surface.field_view;
    c.visual_properties = &properties;
    c.visual_instructions = &instructions;
    c.visual_parameters = &parameters;
    return c;
  }
};

// The buffer and range an entry binds; the whole buffer has offset 0 and
// size 0.
struct Bound {
  WGPUBuffer buffer = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const Bound&, const Bound&) = default;
};

// Three answers: no value if the binding is absent, a null buffer if it holds something other than
// a buffer, and otherwise the buffer with its range.
std::optional<Bound> bound_at(const slot_binding_detail::EntryList<WebGpuDevice>& list,
                              std::uint32_t binding) {
  for (const webgpu::BindGroupEntry& entry : list.entries) {
    if (entry.binding != binding) continue;
    if (const auto* whole = std::get_if<webgpu::BufferBinding>(&entry.resource)) {
      return Bound{whole->buffer.get().raw(), 0, 0};
    }
    if (const auto* range = std::get_if<webgpu::BufferRangeBinding>(&entry.resource)) {
      return Bound{range->buffer.get().raw(), range->offset, range->size};
    }
    return Bound{};
  }
  return std::nullopt;
}

TEST(SlotBindings, StaticStructureBindsAssetArenaRanges) {
  BindFixture f;
  const auto c = f.context();
  const auto entries = per_representation_entries(f.slot, c);
  ASSERT_TRUE(entries.complete);
  EXPECT_EQ(entries.entries.size(), 20u);
  const WGPUBuffer arena = f.arena.raw();
  // Bindings 1 and 13 hold the current and the previous coordinates. A structure that does not
  // move has one set, so both name the same range.
  EXPECT_EQ(bound_at(entries, 1), (Bound{arena, 512, 512}));
  EXPECT_EQ(bound_at(entries, 13), (Bound{arena, 512, 512}));
  EXPECT_EQ(bound_at(entries, 6), (Bound{arena, 1024, 256}));
  EXPECT_EQ(bound_at(entries, 7), (Bound{arena, 1536, 256}));
  // These two are absent from the list altogether. WebGPU rejects a group with an entry that its
  // layout does not have, so a surplus entry matters as much as a lacking one.
  EXPECT_FALSE(bound_at(entries, 15));
  EXPECT_FALSE(bound_at(entries, 21));

  f.slot.bind_representation(c);
  EXPECT_TRUE(f.slot.draw_bind_group.has_value());
  EXPECT_TRUE(f.slot.quality_bind_group.has_value());
  // WebGPU reports invalid groups through the device and not through the call, so a group that
  // exists is no proof; the errors have to be asked for.
  EXPECT_TRUE(device().device.errors()->check().ok());
}

TEST(SlotBindings, OwnCoordinateBuffersReplaceTheArena) {
  BindFixture f;
  // Both the flag and the buffers are set, as they would be for a moving structure; the arena
  // allocations of the asset are still there and have to be passed over.
  f.structure.has_trajectory = true;
  f.structure.interpolated = make_buffer("interpolated", 256, kStorage);
  f.structure.previous_interpolated = make_buffer("previous", 256, kStorage);
  f.structure.placement_bvh = 1;
  f.structure.bvh_nodes = make_buffer("nodes", 256, kStorage);
  testing::CountingQueue queue{device().queue};
  // Eight zero words are enough, since only the binding is examined and nothing is traced.
  const std::vector<std::uint32_t> words(8, 0);
  ASSERT_TRUE(f.structure.bvh_indices.upload(device().device, queue, "indices",
                                             std::span<const std::uint32_t>(words))
                  .ok());
  const auto c = f.context();
  const auto entries = per_representation_entries(f.slot, c);
  ASSERT_TRUE(entries.complete);
  EXPECT_EQ(bound_at(entries, 1), (Bound{f.structure.interpolated->raw(), 0, 0}));
  // Unlike in the static case, the previous coordinates are now a buffer of their own.
  EXPECT_EQ(bound_at(entries, 13), (Bound{f.structure.previous_interpolated->raw(), 0, 0}));
  EXPECT_EQ(bound_at(entries, 6), (Bound{f.structure.bvh_nodes->raw(), 0, 0}));
  EXPECT_EQ(bound_at(entries, 7), (Bound{f.structure.bvh_indices.buffer()->raw(), 0, 0}));
  // Without a bond hierarchy, tracing binding 21 falls back to the nodes.
  EXPECT_EQ(bound_at(quality_tracing_entries(f.slot, c), 21),
            (Bound{f.structure.bvh_nodes->raw(), 0, 0}));
  f.slot.bind_representation(c);
  EXPECT_TRUE(f.slot.draw_bind_group.has_value());
  EXPECT_TRUE(device().device.errors()->check().ok());
}

TEST(SlotBindings, ColourUniformsOrTheRepresentationUniformsAt18) {
  BindFixture f;
  const auto c = f.context();
  EXPECT_EQ(bound_at(per_representation_entries(f.slot, c), 18),
            (Bound{f.slot.representation_uniforms->raw(), 0, 0}));
  EXPECT_EQ(bound_at(quality_tracing_entries(f.slot, c), 18),
            (Bound{f.slot.representation_uniforms->raw(), 0, 0}));
  // The slot is passed separately from the context, so the buffer added here takes effect although
  // the context was made before.
  f.slot.colour_uniforms = make_buffer("colour scheme uniforms", 320, kUniform);
  EXPECT_EQ(bound_at(per_representation_entries(f.slot, c), 18),
            (Bound{f.slot.colour_uniforms->raw(), 0, 0}));
  f.slot.bind_representation(c);
  EXPECT_TRUE(f.slot.draw_bind_group.has_value());
  EXPECT_TRUE(device().device.errors()->check().ok());
}

TEST(SlotBindings, MissingInputsKeepThePreviousGroups) {
  BindFixture f;
  auto c = f.context();
  f.slot.bind_representation(c);
  ASSERT_TRUE(f.slot.draw_bind_group.has_value());
  const WGPUBindGroup before = f.slot.draw_bind_group->raw();
  // Each case removes one input, either from the context or from the slot itself, so both sources
  // of entries are covered.
  struct Case {
    std::string name;
    std::function<void(SlotBindContext<WebGpuDevice>&, GpuSlot<WebGpuDevice>&)> remove;
  };
  const std::vector<Case> cases{
      {"visual arena", [](auto& ctx, auto&) { ctx.visual_parameters = nullptr; }},
      {"visual results", [](auto&, auto& slot) { slot.visual.results.reset(); }},
      {"records", [](auto& ctx, auto&) { ctx.atom_records = nullptr; }},
      {"representation uniforms", [](auto&, auto& slot) { slot.representation_uniforms.reset(); }},
  };
  for (const Case& k : cases) {
    // A fixture for each case, because removing an input would otherwise carry over into the next
    // one.
    BindFixture g;
    auto ctx = g.context();
    g.slot.bind_representation(ctx);
    ASSERT_TRUE(g.slot.draw_bind_group.has_value()) << k.name;
    const WGPUBindGroup kept = g.slot.draw_bind_group->raw();
    k.remove(ctx, g.slot);
    g.slot.bind_representation(ctx);
    ASSERT_TRUE(g.slot.draw_bind_group.has_value()) << k.name;
    // The same handle: a list that is not complete leaves the earlier group in place, so the slot
    // can still be drawn.
    EXPECT_EQ(g.slot.draw_bind_group->raw(), kept) << k.name;
  }
  f.slot.bind_representation(c);
  // Binding again with complete inputs makes a new group even though nothing changed. Sparing that
  // work is up to the caller, which compares snapshots first.
  EXPECT_NE(f.slot.draw_bind_group->raw(), before);
}

TEST(SlotBindings, CullGroupsNeedBothArgumentOffsets) {
  BindFixture f;
  auto c = f.context();
  // The arena is written by the culling shaders and then read as draw arguments, so it needs both
  // the storage and the indirect usage.
  WebGpuBuffer arena = make_buffer("indirect arguments", 1024,
                                   kStorage | webgpu::WebGpuValues::usage_indirect);
  c.indirect_arena = &arena;
  // Offset 0 is a valid place in the arena, so presence has to be tested and not the value. What
  // holds the group back here is the second offset, which is still unset.
  f.slot.indirect_slots[0] = 0;
  f.slot.bind_cull_input(c);
  EXPECT_FALSE(f.slot.atom_cull_group.has_value());
  f.slot.indirect_slots[1] = 256;
  f.slot.bind_cull_input(c);
  EXPECT_TRUE(f.slot.atom_cull_group.has_value());
  EXPECT_TRUE(f.slot.bond_cull_group.has_value());
  EXPECT_TRUE(f.slot.visual_cull_group.has_value());
  EXPECT_TRUE(device().device.errors()->check().ok());
}

// The whole frame of the GPU scene on lavapipe: the record step builds the
// record and visibility sets the slot step looks up.
struct SlotHarness {
  // The GPU scene, the ledger and the frame stamp last from frame to frame, so a second frame sees
  // what the first one cached.
  GpuScene<WebGpuDevice> gpu;
  DerivedCache ledger;
  std::uint64_t frame_stamp = 0;

  static SlotHarness make() {
    auto built = testing::build_scene(device().device, EngineConfig{});
    EXPECT_TRUE(built.scene.has_value());
    return SlotHarness{std::move(*built.scene), DerivedCache{}};
  }

  // One frame: the scene sync, then the slot step once more. Whether the
  // scene sync changed anything, and the writes of the second slot step,
  // which finds nothing left to do.
  struct Frame {
    bool changed = false;
    int writes = 0;
  };
  RenderResult<Frame> frame(const core::Scene& scene) {
    // Every frame gets a higher stamp than the one before, so the sync can tell entries used in
    // this frame from older ones.
    ++frame_stamp;
    auto synced = gpu.sync(SceneSyncInputs<WebGpuDevice, WebGpuQueue>{
        device().device, device().queue, scene, ledger, 64, 64, nullptr, frame_stamp, false});
    if (!synced.ok()) return trevanix::core::err(std::move(synced).error());
    testing::CountingQueue queue{device().queue};
    // Runs the slot step again on the state that the scene sync just left. The counting queue is
    // handed to this pass only, so writes made by the scene sync are not in the count.
    auto slots = sync_representation_slots(gpu, device().device, queue, scene, false, nullptr);
    if (!slots.ok()) return trevanix::core::err(std::move(slots).error());
    // Holds in every test that gets this far, also for a slot that was skipped: repeating the step
    // must not report a change.
    EXPECT_FALSE(slots.value());
    return Frame{synced.value(), queue.writes};
  }
};

struct SceneWith {
  core::Scene scene;
  core::StructureHandle structure;
  core::RepresentationHandle representation;
};

// The representation goes straight into the scene's store, so the revisions are raised by hand:
// one for the contents and one that causes the slots to be planned again. The target carries the
// generation next to the index, so that it names this very selection.
core::RepresentationHandle add_representation(core::Scene& scene, core::SelectionHandle selection,
                                              core::Representation r, std::uint16_t order = 0) {
  core::StoredRepresentation stored;
  r.target = core::RepresentationTarget{0, selection.raw.index, selection.raw.generation};
  stored.representation = r;
  stored.order = order;
  const core::RepresentationHandle handle = scene.representations.insert(stored);
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  return handle;
}

// All placements share one asset, and the representation covers all atoms. Only the handle of the
// first placement is kept.
std::unique_ptr<SceneWith> scene_with(RepresentationKind kind, int placements = 1) {
  auto out = std::make_unique<SceneWith>();
  auto asset = core::StructureAsset::from_source(core::testing::provider_for("1aki.cif"), 1);
  EXPECT_TRUE(asset.ok());
  for (int i = 0; i < placements; ++i) {
    const core::StructureHandle h = out->scene.add_asset(asset.value());
    if (i == 0) out->structure = h;
  }
  core::StoredSelection all;
  all.shared = core::AtomSelection::all();
  const core::SelectionHandle selection = out->scene.selections.insert(all);
  out->representation = add_representation(out->scene, selection, representation_of(kind));
  return out;
}

TEST(RepresentationSlots, ASecondFrameWithNothingChangedMakesNoGpuCall) {
  SlotHarness h = SlotHarness::make();
  auto s = scene_with(RepresentationKind::BallAndStick);
  auto first = h.frame(s->scene);
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_EQ(h.gpu.slots.size(), 1u);
  // Used only up to the next frame; afterwards slots[0] is looked up again, since a sync may
  // replace the elements of the list.
  const GpuSlot<WebGpuDevice>& slot = h.gpu.slots[0];
  ASSERT_TRUE(slot.snapshot.has_value());
  EXPECT_TRUE(slot.draw_bind_group.has_value());
  EXPECT_TRUE(slot.quality_bind_group.has_value());
  EXPECT_TRUE(slot.atom_cull_group.has_value());
  EXPECT_TRUE(slot.bond_cull_group.has_value());
  EXPECT_TRUE(slot.visual_cull_group.has_value());
  EXPECT_EQ(slot.draw_state, 1);
  EXPECT_GT(slot.atom_count, 0u);
  EXPECT_GT(slot.bond_count, 0u);
  EXPECT_NE(slot.atom_records, nullptr);
  EXPECT_TRUE(slot.indirect_slots[0] && slot.indirect_slots[1] && slot.indirect_slots[2]);
  EXPECT_FALSE(h.gpu.draw_list(DrawListKind::Spheres, 0).empty());
  EXPECT_FALSE(h.gpu.draw_list(DrawListKind::Bonds, 0).empty());
  EXPECT_TRUE(device().device.errors()->check().ok());

  // A group or buffer that was made anew would differ in its handle even if its contents were the
  // same.
  const WGPUBindGroup group = slot.draw_bind_group->raw();
  const WGPUBuffer uniforms = slot.representation_uniforms->raw();
  for (int again = 0; again < 2; ++again) {
    auto next = h.frame(s->scene);
    ASSERT_TRUE(next.ok());
    EXPECT_FALSE(next.value().changed);
    EXPECT_EQ(next.value().writes, 0);
  }
  EXPECT_EQ(h.gpu.slots[0].draw_bind_group->raw(), group);
  EXPECT_EQ(h.gpu.slots[0].representation_uniforms->raw(), uniforms);

  // A real change is synchronised again.
  s->scene.representations.get(s->representation)->representation.opacity = 0.5f;
  // The field was changed in place, so the revision has to be raised by hand. The plan revision
  // stays, because the pairs of structure and representation are the same.
  s->scene.raise_revision(core::kRepresentationsRevision);
  auto changed = h.frame(s->scene);
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(changed.value().changed);
  EXPECT_EQ(h.gpu.slots[0].translucent, 1);
  // presentation.x of the representation uniforms: 128 / 255.
  const std::vector<std::byte> uniforms_now =
      webgpu::testing::read_uniform_buffer(device(), *h.gpu.slots[0].representation_uniforms, 368);
  float opacity = 0.0f;
  // The record has 368 bytes, and the value read is the first float of its last 16. Opacity passes
  // through a byte: 0.5 x 255 = 127.5 rounds to 128, so the result is 128 / 255, about 0.502, and
  // not 0.5.
  std::memcpy(&opacity, uniforms_now.data() + 352, 4);
  EXPECT_EQ(opacity, 128.0f / 255.0f);
}

TEST(RepresentationSlots, HidingAndReplanningKeepEveryBufferAndGroup) {
  SlotHarness h = SlotHarness::make();
  auto s = scene_with(RepresentationKind::Spacefill);
  ASSERT_TRUE(h.frame(s->scene).ok());
  ASSERT_EQ(h.gpu.slots.size(), 1u);
  // The handles of two groups and three buffers, each dereferenced, so the slot must have been
  // synchronised before.
  const auto identity = [](const GpuSlot<WebGpuDevice>& slot) {
    return std::vector<const void*>{slot.draw_bind_group->raw(), slot.atom_cull_group->raw(),
                                    slot.representation_uniforms->raw(),
                                    slot.colour_uniforms->raw(), slot.visual.results->raw()};
  };
  ASSERT_TRUE(h.gpu.slots[0].draw_bind_group && h.gpu.slots[0].atom_cull_group);
  const auto before = identity(h.gpu.slots[0]);

  s->scene.hide(s->representation);
  ASSERT_TRUE(h.frame(s->scene).ok());
  // The hidden representation keeps its slot. Only the visible flag, the draw state and the draw
  // list change, so showing it again needs no rebuilding.
  ASSERT_EQ(h.gpu.slots.size(), 1u);
  EXPECT_FALSE(h.gpu.slots[0].visible);
  EXPECT_EQ(h.gpu.slots[0].draw_state, 0);
  EXPECT_TRUE(h.gpu.draw_list(DrawListKind::Spheres, 0).empty());
  EXPECT_EQ(identity(h.gpu.slots[0]), before);

  // Planning again, here for a representation that selects nothing: the
  // pair planned before keeps what it built.
  core::StoredSelection none;
  none.shared = core::AtomSelection::empty();
  // This raises the plan revision, so the list of slots is made again. The new representation gets
  // no slot, since it selects nothing.
  add_representation(s->scene, s->scene.selections.insert(none),
                     representation_of(RepresentationKind::Spacefill), 1);
  ASSERT_TRUE(h.frame(s->scene).ok());
  ASSERT_EQ(h.gpu.slots.size(), 1u);
  // Buffers and groups follow the pair of structure and representation in the key when the list is
  // planned anew.
  EXPECT_EQ(h.gpu.slots[0].key.representation, s->representation);
  EXPECT_EQ(identity(h.gpu.slots[0]), before);
}

TEST(RepresentationSlots, ASlotWithoutItsRecordSetIsSkippedAndSyncedLater) {
  SlotHarness h = SlotHarness::make();
  auto s = scene_with(RepresentationKind::Spacefill);
  // A ledger that books nothing: the record set is not kept this frame.
  h.ledger = DerivedCache{0};
  auto refused = h.frame(s->scene);
  // A refused record set is not an error: the frame succeeds and the slot simply stays
  // unsynchronised.
  ASSERT_TRUE(refused.ok());
  ASSERT_EQ(h.gpu.slots.size(), 1u);
  EXPECT_EQ(h.gpu.record_cache.size(), 0u);
  // Without a snapshot there is nothing that a later frame could match, so the slot is tried
  // again. Storing one here would make the skip permanent.
  EXPECT_FALSE(h.gpu.slots[0].snapshot.has_value());
  EXPECT_FALSE(h.gpu.slots[0].draw_bind_group.has_value());
  EXPECT_EQ(h.gpu.slots[0].atom_records, nullptr);

  // Room again; the set is built and the slot synchronised.
  h.ledger = DerivedCache{};
  // Cleared along with the change of ledger, so that the set refused under the empty one is
  // attempted once more.
  h.gpu.oversized_records.clear();
  auto later = h.frame(s->scene);
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE(later.value().changed);
  EXPECT_TRUE(h.gpu.slots[0].snapshot.has_value());
  EXPECT_TRUE(h.gpu.slots[0].draw_bind_group.has_value());
  EXPECT_NE(h.gpu.slots[0].atom_records, nullptr);
}

std::array<std::uint32_t, 4> slot_draw_arguments(const GpuSlot<WebGpuDevice>& slot) {
  return draw_arguments(slot.ribbon);
}

TEST(RepresentationSlots, CartoonSlotsDrawTheirMesh) {
  SlotHarness h = SlotHarness::make();
  auto s = scene_with(RepresentationKind::Cartoon);
  auto first = h.frame(s->scene);
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_EQ(h.gpu.slots.size(), 1u);
  const GpuSlot<WebGpuDevice>& slot = h.gpu.slots[0];
  const std::uint32_t n = slot.cartoon_index_count;
  EXPECT_GT(n, 0u);
  // The count kept in the slot and the one in the GPU buffer have to agree, with one instance to
  // draw.
  EXPECT_EQ(slot_draw_arguments(slot), (std::array<std::uint32_t, 4>{n, 1, 0, 0}));
  EXPECT_TRUE(slot.ribbon.clipping.has_value());
  EXPECT_TRUE(slot.ribbon.bind_group.has_value());
  EXPECT_FALSE(h.gpu.draw_list(DrawListKind::Cartoon, 0).empty());
  EXPECT_TRUE(device().device.errors()->check().ok());
  auto again = h.frame(s->scene);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value().changed);
  // The mesh is not built or uploaded again: the repeated slot step writes nothing, not even the
  // draw arguments.
  EXPECT_EQ(again.value().writes, 0);
}

// The model-space x of every cap vertex of the slot's cartoon.
std::vector<float> cap_xs(const GpuSlot<WebGpuDevice>& slot, std::size_t vertices) {
  // Reads the uploaded buffer and not the scratch, so a mesh that was rebuilt but not uploaded
  // would show. The count has to cover the ribbon and the caps behind it.
  const std::vector<std::byte> bytes =
      read_storage_buffer(device(), *slot.ribbon.vertices,
                          vertices * sizeof(geometry::RibbonVertex));
  std::vector<geometry::RibbonVertex> list(vertices);
  std::memcpy(static_cast<void*>(list.data()), bytes.data(), bytes.size());
  std::vector<float> xs;
  for (const geometry::RibbonVertex& v : list) {
    // Caps are recognised by their slate colour alone, which works as long as no ribbon vertex has
    // exactly this colour.
    if (v.color == core::Rgba8{112, 128, 144, 255}) xs.push_back(v.position[0]);
  }
  return xs;
}

TEST(RepresentationSlots, MovingACappedCartoonMovesItsCaps) {
  SlotHarness h = SlotHarness::make();
  auto s = scene_with(RepresentationKind::Cartoon);
  core::PlacedStructure& placed = *s->scene.structure(s->structure);
  float centre = 0.0f;
  // The mean x of the atoms lies inside the structure, so a plane through it is sure to have atoms
  // on both sides.
  for (const math::Vec3& p : placed.provider->coordinates()) centre += p.x;
  centre /= static_cast<float>(placed.provider->coordinates().size());
  core::Representation& r = s->scene.representations.get(s->representation)->representation;
  r.clipping.enabled = 1;
  r.clipping.count = 1;
  r.clipping.planes[0] = {1.0f, 0.0f, 0.0f, -centre};  // keeps x >= centre
  ASSERT_TRUE(h.frame(s->scene).ok());
  // The cartoon mesh is what the builders swept plus the caps; the scratch
  // still holds it.
  const std::size_t vertices = h.gpu.cartoon_scratch.mesh.vertices.size();
  const std::vector<float> before = cap_xs(h.gpu.slots[0], vertices);
  // Without this check an empty list would let the loop below pass with nothing examined.
  ASSERT_GE(before.size(), 3u);
  for (const float x : before) EXPECT_NEAR(x, centre, 1e-3f);

  // No revision is raised here, so the sync has to notice the new matrix by itself.
  placed.placement = math::Mat4::translation({2.0f, 0.0f, 0.0f});
  auto moved = h.frame(s->scene);
  ASSERT_TRUE(moved.ok());
  EXPECT_TRUE(moved.value().changed);
  // Taken again because the plane now cuts elsewhere, and the number of crossings and cap vertices
  // can differ.
  const std::size_t moved_vertices = h.gpu.cartoon_scratch.mesh.vertices.size();
  const std::vector<float> after = cap_xs(h.gpu.slots[0], moved_vertices);
  ASSERT_GE(after.size(), 3u);
  // The world plane now cuts the structure 2 Å further down its own x axis.
  for (const float x : after) EXPECT_NEAR(x, centre - 2.0f, 1e-3f);

  // So do new planes, which only rewrite the clipping record otherwise.
  s->scene.representations.get(s->representation)->representation.clipping.planes[0][3] =
      -(centre + 1.0f);
  // The world plane is now at centre + 1 and the structure is still shifted by 2, so in model
  // space the cut lies at centre + 1 - 2 = centre - 1.
  ASSERT_TRUE(h.frame(s->scene).ok());
  const std::vector<float> shifted =
      cap_xs(h.gpu.slots[0], h.gpu.cartoon_scratch.mesh.vertices.size());
  ASSERT_GE(shifted.size(), 3u);
  for (const float x : shifted) EXPECT_NEAR(x, centre - 1.0f, 1e-3f);
}

TEST(RepresentationSlots, TheFirstErrorEndsTheStep) {
  SlotHarness h = SlotHarness::make();
  auto s = scene_with(RepresentationKind::Cartoon, 2);
  core::PlacedStructure& first = *s->scene.structure(s->structure);
  // Only the first placement loses its topology. The second could be built on its own, so an empty
  // second slot shows that the step stopped.
  first.provider = std::make_shared<NoStructureProvider>(first.provider);
  auto failed = h.frame(s->scene);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "molecular source does not provide ribbon topology");
  // Both slots were already planned when the error came. Neither has a snapshot, so neither would
  // be taken for finished in a later frame.
  ASSERT_EQ(h.gpu.slots.size(), 2u);
  EXPECT_FALSE(h.gpu.slots[0].snapshot.has_value());
  EXPECT_FALSE(h.gpu.slots[1].snapshot.has_value());
}

}  // namespace
}  // namespace vexora::render::slot_sync_test
