// Picks of a rendered pixel: the packed readback's layout and decoding, the
// page-binding table a pick resolves against, and, on lavapipe with one
// engine for the suite, picks through the frame driver: a crafted structure
// of well-separated atoms as spacefill and as ball-and-stick (also hidden,
// shown again and re-targeted, to see what a frame still draws), 1aki.cif as
// cartoon, and 1o1z.cif's connections drawn as the structure's own bonds.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "gpu_helpers.hpp"
#include "passes/pass_harness.hpp"
#include "support/library_provider.hpp"
#include "test_device.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/engine/graph_setup.hpp"
#include "vexora/render/engine/pick_readback.hpp"

namespace vexora::render::pick_test {
namespace {

using core::EntityKind;

// ---------------------------------------------------------------------------
// The readback's layout and the page-binding table.

TEST(PickReadback, EachAttachmentIsTheNamedTransientTexture) {
  // An attachment refers to its texture by index into this list, so a reordered list would
  // silently make a pick read another texture; the names guard against that.
  const std::vector<TransientResourceDesc> resources = realtime_resources();
  constexpr std::array<const char*, 4> kNames{"gbuffer entity id", "gbuffer structure id",
                                              "categorical segment source id",
                                              "categorical segment label"};
  for (std::size_t i = 0; i < kPickAttachments.size(); ++i) {
    // Checked before the index is used, since an attachment beyond the list would read past its
    // end.
    ASSERT_LT(kPickAttachments[i].resource, resources.size());
    const TransientResourceDesc& r = resources[kPickAttachments[i].resource];
    EXPECT_EQ(r.name, kNames[i]);
    EXPECT_EQ(r.format, transient_format::R32Uint) << kNames[i];
    // WebGPU copies from a texture only if it was created with the copy source usage.
    EXPECT_NE(r.usage & transient_usage::COPY_SRC, 0u) << kNames[i];
    // WebGPU wants the rows of a texture to buffer copy aligned to 256 bytes, so the four single
    // texels lie at 0, 256, 512 and 768.
    EXPECT_EQ(kPickAttachments[i].offset, 256u * i);
  }
}

// Builds a readback by hand, four bytes at the start of each 256-byte stretch, and decodes it
// without a device.
TEST(PickReadback, WordsAreLittleEndianAtTheStartOfEachStretch) {
  std::array<std::byte, kPackedPickReadbackBytes> bytes{};
  // Noise everywhere a word must not be read from.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte{0xA5};
  const std::array<std::uint32_t, 4> words{0x0000002Au, 0x00000003u, 0xFFFFFFFFu, 0x12345678u};
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::size_t b = 0; b < 4; ++b) {
      // The lowest byte goes first: 0x12345678 is stored as 78 56 34 12.
      bytes[256 * w + b] = static_cast<std::byte>((words[w] >> (8 * b)) & 0xFFu);
    }
  }
  EXPECT_EQ(decode_pick_texels(bytes), (PickTexels{0x2Au, 3u, 0xFFFFFFFFu, 0x12345678u}));
}

// Builds a table of the given capacity with pages for datasets 10, 11, 12 and so on, four rows
// each. It plans once, so the resident slots are at generation 1 when it returns.
PickPages pages_with_entities(std::uint32_t capacity, std::uint32_t pages) {
  auto made = PickPages::create(capacity);
  EXPECT_TRUE(made.ok());
  PickPages table = std::move(made).value();
  for (std::uint32_t i = 0; i < pages; ++i) {
    // A new plan for each page, because appending takes it by move.
    PagePlan plan;
    plan.dataset = 10 + i;
    plan.rows = 4;
    EXPECT_TRUE(table.append_entity_page(std::move(plan)).ok());
  }
  EXPECT_TRUE(table.rebuild_pages().ok());
  return table;
}

// The snapshot is indexed by page token. It covers the whole capacity, so a token without a page
// finds an entry that is marked absent and not the end of the vector.
TEST(PickSnapshot, HoldsOneEntryPerSlotAndOnlyTheResidentOnesArePresent) {
  PickPages pages = pages_with_entities(8, 3);
  ASSERT_TRUE(pages.rebuild_pages().ok());  // generations 2
  std::vector<PickSnapshotEntry> table;
  table.reserve(8);
  // Left over from an earlier pick: must not survive.
  table.assign(8, PickSnapshotEntry{true, 99, 7});
  ASSERT_TRUE(fill_pick_snapshot(table, pages).ok());
  ASSERT_EQ(table.size(), 8u);
  // Three pages occupy slots 0 to 2; slots 3 to 7 must have lost the entries assigned above.
  for (std::uint32_t t = 0; t < 8; ++t) {
    EXPECT_EQ(table[t].present, t < 3) << t;
    if (t < 3) {
      EXPECT_EQ(table[t].generation, 2u) << t;
      EXPECT_EQ(table[t].page, t);
    }
  }
  // Token 1 is the second page, dataset 11, and row 3 is the last of its four rows.
  auto hit = pages.resolve(1, 3, table);
  ASSERT_TRUE(hit.ok()) << hit.error().text();
  EXPECT_EQ(hit.value(), (PickHit{11, 0, 3, EntityKind::Atom}));
}

// Filling may use the room the caller reserved but must not allocate, so the caller has to reserve
// the table's full capacity beforehand.
TEST(PickSnapshot, GrowsIntoItsReservedRoomButNoFurther) {
  PickPages pages = pages_with_entities(8, 1);
  std::vector<PickSnapshotEntry> roomy;
  roomy.reserve(8);
  // Taken while the vector is still empty; the same address afterwards shows that the storage was
  // not replaced.
  const PickSnapshotEntry* storage = roomy.data();
  ASSERT_TRUE(fill_pick_snapshot(roomy, pages).ok());
  EXPECT_EQ(roomy.size(), 8u);
  EXPECT_EQ(roomy.data(), storage);  // no allocation

  std::vector<PickSnapshotEntry> narrow;
  // Room for four entries against a capacity of eight is refused, although only one page is
  // resident.
  narrow.reserve(4);
  auto refused = fill_pick_snapshot(narrow, pages);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "picking resolver capacity exceeds the GPU page token space");
}

// ---------------------------------------------------------------------------
// Picks through the frame driver.

constexpr std::uint64_t kDataset = 7;
// Images are square, which matches the aspect of 1 given to the framing cameras.
constexpr std::uint32_t kSize = 96;

// Where the grid's atom i lies.
math::Vec3 grid_atom(std::uint32_t i) {
  // Atoms 0 to 3 form the upper row and 4 to 7 the lower one, with x running from -7.5 to 7.5.
  // Atom 3 lies at (7.5, 2.5, 0) and atom 7 right below it at (7.5, -2.5, 0).
  return {5.0f * static_cast<float>(i % 4) - 7.5f, i < 4 ? 2.5f : -2.5f, 0.0f};
}

// Eight carbon atoms 5 apart on a 4 x 2 grid in the plane z = 0, and bonds
// (0, 1), (2, 3), (4, 5), (6, 7).
std::shared_ptr<const core::testing::PlainProvider> grid_provider() {
  std::vector<math::Vec3> coordinates;
  for (std::uint32_t i = 0; i < 8; ++i) coordinates.push_back(grid_atom(i));
  std::vector<core::SourceBond> bonds;
  // Bond n joins atoms 2n and 2n + 1, a rule the bond test relies on to find the middle of a bond.
  for (std::uint32_t i = 0; i < 8; i += 2) bonds.push_back({{i, i + 1}, false});
  core::SourceTopology topology;
  topology.atoms = std::make_shared<const std::vector<core::SourceAtom>>(8, core::SourceAtom{6, 0});
  topology.bonds = std::make_shared<const std::vector<core::SourceBond>>(std::move(bonds));
  // The start arrays hold one more entry than there are groups, the last being the end: {0, 8} is
  // one residue with atoms 0 to 7, and {0, 1} below is one chain and then one model.
  topology.residue_atom_start =
      std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 8});
  topology.chain_residue_start =
      std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1});
  topology.model_chain_start =
      std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1});
  return std::make_shared<core::testing::PlainProvider>(std::move(coordinates),
                                                        std::move(topology));
}

// The grid placed under `dataset`, drawn whole as `kind` with its atoms'
// radii scaled by `radius_scale` and bonds of radius `bond_radius`.
core::StructureHandle place_grid(core::Scene& scene, std::uint64_t dataset,
                                 core::RepresentationKind kind, float radius_scale = 1.0f,
                                 float bond_radius = 0.0f) {
  // Each call builds a new asset from a new provider, so grids placed under different datasets
  // share nothing.
  auto asset = core::StructureAsset::from_source(grid_provider(), dataset);
  EXPECT_TRUE(asset.ok());
  const core::StructureHandle handle = scene.add_asset(std::move(asset).value());
  auto all = scene.add_structure_selection(handle, core::AtomSelection::all());
  EXPECT_TRUE(all.ok());
  core::StoredRepresentation stored;
  stored.representation.kind = kind;
  stored.representation.radius_scale = radius_scale;
  stored.representation.uniform_radius = bond_radius;
  // The target names the selection by index and generation, so the selection has to be added to
  // the scene first.
  stored.representation.target =
      core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
  scene.representations.insert(stored);
  // A new representation changes both the stored representations and the plan of what is drawn,
  // hence both revisions.
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  return handle;
}

// The engine is shared by the tests of the suite and keeps the last image between them. Each test
// therefore renders its own scene before it picks, and later picks refer to the most recent
// render.
class FramePick : public testing::PassSuite {
 protected:
  // The camera that frames the grid.
  static math::Camera camera() {
    // The atom centres reach 7.5 in x and 2.5 in y; the box adds 2 on each side to leave room for
    // the balls.
    return testing::framing_camera({-9.5f, -4.5f, -2.0f, 9.5f, 4.5f, 2.0f}, 1.0f);
  }

  // The pixel under a world point, counted from the image's top-left corner.
  static std::array<std::uint32_t, 2> pixel_of(math::Vec3 p) { return pixel_of(p, camera()); }
  static std::array<std::uint32_t, 2> pixel_of(math::Vec3 p, const math::Camera& c) {
    // The lens is dereferenced without a check, so the camera must have a perspective projection.
    const math::Projection::Perspective& lens = *c.projection.perspective();
    // The projection is applied after the view. It has to match the renderer's own camera, or the
    // pixels computed here would miss their atoms.
    const math::Mat4 view_proj =
        multiply(reversed_perspective(lens.fov_y, lens.aspect, lens.near, lens.far),
                 look_at(c.eye, c.target, c.up));
    const Vec4 clip = transform(view_proj, Vec4{p.x, p.y, p.z, 1.0f});
    // After the perspective divide, x and y run from -1 to 1: 0 maps to pixel 48 of 96. The y axis
    // is flipped below, since it points up in clip space and down in the image.
    const float x = (clip[0] / clip[3] * 0.5f + 0.5f) * static_cast<float>(kSize);
    const float y = (0.5f - clip[1] / clip[3] * 0.5f) * static_cast<float>(kSize);
    return {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  }

  // Draws the scene with the grid's camera. The image itself is not kept, as the picks read what
  // the frame left in the engine.
  static void render(const core::Scene& scene) {
    auto image = testing::render_image(engine(), scene, camera(), kSize, kSize);
    ASSERT_TRUE(image.ok()) << image.error().text();
  }
};

// Follows an empty pixel through three stages: the raw texels, the resolver, which reports an
// error, and the pick, which turns the same situation into an empty answer.
TEST_F(FramePick, WhereNothingWasDrawnBothTargetsHoldTheEmptyToken) {
  Engine& e = engine();
  core::Scene scene;
  place_grid(scene, kDataset, core::RepresentationKind::Spacefill);
  render(scene);

  // The corner lies well outside the framed grid.
  auto read = testing::read_pick_texels(e, 0, 0);
  ASSERT_TRUE(read.ok()) << read.error().text();
  // The pixel lies inside the image, so there are texels to read; that nothing was drawn shows in
  // their values.
  ASSERT_TRUE(read.value().has_value());
  const PickTexels texels = *read.value();
  // 4294967295 is 0xFFFFFFFF, all bits set. Zero could not mark an empty pixel, because 0 is a
  // valid row and a valid page token.
  EXPECT_EQ(texels.local_row, 4294967295u);
  EXPECT_EQ(texels.page_token, 4294967295u);
  EXPECT_EQ(texels.segment_source, 4294967295u);
  EXPECT_EQ(texels.segment_label, 4294967295u);

  ASSERT_TRUE(fill_pick_snapshot(e.picker.snapshot, e.scene.pick_pages).ok());
  auto resolved = e.scene.pick_pages.resolve(texels.page_token, texels.local_row,
                                             e.picker.snapshot);
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error().text(), "empty GPU picking token has no identity");

  // The pick itself answers nothing there.
  auto picked = testing::pick(e, 0, 0);
  ASSERT_TRUE(picked.ok()) << picked.error().text();
  EXPECT_FALSE(picked.value().has_value());
  // Asks the device for errors raised along the way, which the calls above need not have returned
  // themselves.
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

TEST_F(FramePick, OutsideTheLastImageThereIsNothingToPick) {
  Engine& e = engine();
  core::Scene scene;
  place_grid(scene, kDataset, core::RepresentationKind::Spacefill);
  render(scene);
  struct Pixel {
    std::uint32_t x;
    std::uint32_t y;
  };
  // One past the right edge, one past the bottom edge, and the largest coordinates a u32 holds.
  // Each is an empty answer and not an error.
  for (const Pixel p : {Pixel{kSize, 0}, Pixel{0, kSize}, Pixel{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    auto read = testing::read_pick_texels(e, p.x, p.y);
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_FALSE(read.value().has_value()) << p.x << ", " << p.y;
    auto picked = testing::pick(e, p.x, p.y);
    ASSERT_TRUE(picked.ok()) << picked.error().text();
    EXPECT_FALSE(picked.value().has_value()) << p.x << ", " << p.y;
  }
  // The last pixel inside is read.
  auto inside = testing::read_pick_texels(e, kSize - 1, kSize - 1);
  // Coordinates count from zero, so 95 is the last one in a 96 pixel image.
  ASSERT_TRUE(inside.ok()) << inside.error().text();
  EXPECT_TRUE(inside.value().has_value());
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

// A page token stays the same across plannings, so the token alone cannot show that a snapshot is
// out of date. The generation stored with each entry does.
TEST_F(FramePick, ASnapshotTakenBeforeAReplanningIsStale) {
  Engine& e = engine();
  core::Scene scene;
  place_grid(scene, kDataset, core::RepresentationKind::Spacefill);
  render(scene);
  const auto [x, y] = pixel_of(grid_atom(3));
  auto read = testing::read_pick_texels(e, x, y);
  ASSERT_TRUE(read.ok()) << read.error().text();
  ASSERT_TRUE(read.value().has_value());
  const PickTexels texels = *read.value();
  // The first token of a dataset is its atom page.
  EXPECT_EQ(texels.page_token, e.scene.pick_pages.entity_page_tokens(kDataset)[0]);
  EXPECT_EQ(texels.local_row, 3u);
  std::vector<PickSnapshotEntry> before;
  // The fill does not grow a vector past its reserved room, so a caller's own snapshot needs the
  // full capacity.
  before.reserve(e.scene.pick_pages.capacity());
  ASSERT_TRUE(fill_pick_snapshot(before, e.scene.pick_pages).ok());
  auto hit = e.scene.pick_pages.resolve(texels.page_token, texels.local_row, before);
  ASSERT_TRUE(hit.ok()) << hit.error().text();
  EXPECT_EQ(hit.value(), (PickHit{kDataset, 0, 3, EntityKind::Atom}));

  // A second structure, placed but not drawn, changes the scene's pickable
  // entities: the pages are planned again and every resident slot moves to
  // a new generation, while the first structure keeps its token.
  auto second = core::StructureAsset::from_source(grid_provider(), kDataset + 1);
  ASSERT_TRUE(second.ok());
  // The second structure gets no representation, so the picture stays the same while the set of
  // pickable entities grows.
  scene.add_asset(std::move(second).value());
  render(scene);
  auto again = testing::read_pick_texels(e, x, y);
  ASSERT_TRUE(again.ok()) << again.error().text();
  ASSERT_TRUE(again.value().has_value());
  // The texels must be equal, or the refusal below could have another cause than the generation.
  ASSERT_EQ(*again.value(), texels);
  // The same token and row as in the successful lookup above, with the same old snapshot; only the
  // pages have moved on.
  auto stale = e.scene.pick_pages.resolve(texels.page_token, texels.local_row, before);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().text(), "resident picking page generation is stale");

  // The pick rebuilds its table and answers the same pixel again.
  auto fresh = testing::pick(e, x, y);
  // A pick takes its own snapshot of the current pages, so the caller has none to refresh.
  ASSERT_TRUE(fresh.ok()) << fresh.error().text();
  ASSERT_TRUE(fresh.value().has_value());
  EXPECT_EQ(*fresh.value(), (PickHit{kDataset, 0, 3, EntityKind::Atom}));
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

TEST_F(FramePick, SpacefillAtomsAnswerWithTheirRows) {
  Engine& e = engine();
  core::Scene scene;
  place_grid(scene, kDataset, core::RepresentationKind::Spacefill);
  render(scene);
  // The first atom, the end of the upper row and the last atom: a swapped axis or a row off by one
  // would make at least one of them fail.
  for (const std::uint32_t atom : {0u, 3u, 7u}) {
    const auto [x, y] = pixel_of(grid_atom(atom));
    auto picked = testing::pick(e, x, y);
    ASSERT_TRUE(picked.ok()) << picked.error().text();
    ASSERT_TRUE(picked.value().has_value()) << "atom " << atom;
    EXPECT_EQ(*picked.value(), (PickHit{kDataset, 0, atom, EntityKind::Atom})) << "atom " << atom;
  }
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

TEST_F(FramePick, ABondsMiddleAnswersWithTheKindAndRowOfItsRecord) {
  Engine& e = engine();
  core::Scene scene;
  // Small balls, so the middle of each 5-long bond shows the bond alone.
  place_grid(scene, kDataset, core::RepresentationKind::BallAndStick, 0.25f, 0.4f);
  render(scene);
  for (const std::uint32_t bond : {0u, 2u, 3u}) {
    // Bond 2 joins atoms 4 and 5 at x = -7.5 and -2.5, so its middle is (-5, -2.5, 0).
    const math::Vec3 a = grid_atom(2 * bond);
    const math::Vec3 b = grid_atom(2 * bond + 1);
    const auto [x, y] = pixel_of({0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z)});
    // The grid's bonds are the provider's: topology bonds, kind Bond.
    auto read = testing::read_pick_texels(e, x, y);
    ASSERT_TRUE(read.ok()) << read.error().text();
    ASSERT_TRUE(read.value().has_value());
    // The local row is the position in the provider's bond list, not the number of an atom.
    EXPECT_EQ(read.value()->local_row, bond);
    // The second token of a dataset is its bond page, and the page is what makes the answer a bond
    // and not an atom.
    EXPECT_EQ(read.value()->page_token,
              e.scene.pick_pages.entity_page_tokens(kDataset)[1]);
    auto picked = testing::pick(e, x, y);
    ASSERT_TRUE(picked.ok()) << picked.error().text();
    ASSERT_TRUE(picked.value().has_value()) << "bond " << bond;
    EXPECT_EQ(*picked.value(), (PickHit{kDataset, 0, bond, EntityKind::Bond})) << "bond " << bond;
  }
  // An atom of the same frame still answers as an atom.
  const auto [x, y] = pixel_of(grid_atom(5));
  // Atoms and bonds of one representation answer through different pages of the same dataset, so
  // row 5 is not ambiguous.
  auto atom = testing::pick(e, x, y);
  ASSERT_TRUE(atom.ok()) << atom.error().text();
  ASSERT_TRUE(atom.value().has_value());
  EXPECT_EQ(*atom.value(), (PickHit{kDataset, 0, 5, EntityKind::Atom}));
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

// The scene's one stored representation.
core::RepresentationHandle only_representation(const core::Scene& scene) {
  EXPECT_EQ(scene.representations.len(), 1u);
  return (*scene.representations.begin()).handle;
}

// Separates changes that only touch what is visible from those that change the plan, by counting
// how often the slots were planned.
TEST_F(FramePick, VisibilityTakesEffectWithoutPlanningSlotsAgain) {
  Engine& e = engine();
  core::Scene scene;
  const core::StructureHandle grid =
      place_grid(scene, kDataset, core::RepresentationKind::Spacefill);
  const core::RepresentationHandle representation = only_representation(scene);
  // What a pick finds over atoms 3 and 7 of the last image.
  const auto picked_atoms = [&]() {
    std::array<std::optional<PickHit>, 2> out;
    for (std::size_t i = 0; i < 2; ++i) {
      const auto [x, y] = pixel_of(grid_atom(i == 0 ? 3u : 7u));
      auto picked = testing::pick(e, x, y);
      EXPECT_TRUE(picked.ok()) << picked.error().text();
      // A failed pick is reported above and leaves its entry empty, which keeps the lambda from
      // reading a value that is not there.
      if (picked.ok()) out[i] = picked.value();
    }
    return out;
  };
  const std::optional<PickHit> atom3 = PickHit{kDataset, 0, 3, EntityKind::Atom};
  const std::optional<PickHit> atom7 = PickHit{kDataset, 0, 7, EntityKind::Atom};
  const std::optional<PickHit> nothing;
  render(scene);
  // Taken after the first render, so the planning that render needed is already included.
  const std::uint64_t plannings = e.scene.slot_plannings;
  EXPECT_EQ(picked_atoms(), (std::array{atom3, atom7}));

  // The test raises no revision itself here, in contrast to the direct edits of the stored
  // representation below.
  scene.hide(representation);
  render(scene);
  EXPECT_EQ(e.scene.slot_plannings, plannings);
  // The hidden representation keeps its slot and only the flag changes, which is why showing it
  // again needs no planning either.
  ASSERT_EQ(e.scene.slots.size(), 1u);
  EXPECT_FALSE(e.scene.slots[0].visible);
  EXPECT_EQ(picked_atoms(), (std::array{nothing, nothing}));

  // Shown again the way a caller changes a stored representation: its own
  // counter and the store's representation revision, not the plan revision.
  core::StoredRepresentation* stored = scene.representations.get(representation);
  stored->visible = true;
  // Editing through the pointer announces nothing by itself; both this counter and the scene's
  // revision have to be raised by hand.
  ++stored->revision;
  scene.raise_revision(core::kRepresentationsRevision);
  render(scene);
  EXPECT_EQ(e.scene.slot_plannings, plannings);
  EXPECT_EQ(picked_atoms(), (std::array{atom3, atom7}));

  // A new selection (the first four atoms) is a change of the plan.
  auto first_four = scene.add_structure_selection(grid, core::AtomSelection::range(0, 4));
  ASSERT_TRUE(first_four.ok());
  stored->representation.target = core::RepresentationTarget{0, first_four.value().raw.index,
                                                             first_four.value().raw.generation};
  ++stored->revision;
  scene.raise_revision(core::kRepresentationsRevision);
  // The one revision the visibility change did not raise, and the one that leads to exactly one
  // more planning.
  scene.raise_revision(core::kRepresentationPlanRevision);
  render(scene);
  EXPECT_EQ(e.scene.slot_plannings, plannings + 1);
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

// A change of a slot's record key (another selection, other radii) gives it
// another record set, whose buffers its bind groups must then be built over.
TEST_F(FramePick, ASlotDrawsItsNewRecordsAfterTheirKeyChanged) {
  Engine& e = engine();
  using Hits = std::array<std::optional<PickHit>, 3>;
  const std::optional<PickHit> atom3 = PickHit{kDataset, 0, 3, EntityKind::Atom};
  const std::optional<PickHit> atom7 = PickHit{kDataset, 0, 7, EntityKind::Atom};
  const std::optional<PickHit> nothing;
  // Atoms 3 and 7, and a point 2.2 from atom 3 towards atom 2 (5 away):
  // inside atom 3's ball only once its radius is scaled by 1.5.
  const math::Vec3 beside = {grid_atom(3).x - 2.2f, grid_atom(3).y, 0.0f};
  // Atom 3 is at x = 7.5, so the third probe lies at 5.3. The expectations need a radius below 2.2
  // that exceeds 2.2 when scaled by 1.5, so one between about 1.47 and 2.2.
  const std::array<math::Vec3, 3> probes{grid_atom(3), grid_atom(7), beside};
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; all they need is
    // passed in.
    void (*change)(core::Scene&, core::StructureHandle, core::StoredRepresentation&);
    Hits after;
  };
  const Case cases[] = {
      {"a selection of the first four atoms",
       [](core::Scene& scene, core::StructureHandle grid, core::StoredRepresentation& stored) {
         auto first_four = scene.add_structure_selection(grid, core::AtomSelection::range(0, 4));
         ASSERT_TRUE(first_four.ok());
         stored.representation.target = core::RepresentationTarget{
             0, first_four.value().raw.index, first_four.value().raw.generation};
         // Another selection changes the plan, so this case raises the plan revision as well. The
         // radius case does not, and must still get new records.
         scene.raise_revision(core::kRepresentationPlanRevision);
       },
       {atom3, nothing, nothing}},
      {"half as large again",
       [](core::Scene&, core::StructureHandle, core::StoredRepresentation& stored) {
         // Only the third probe tells this case from the unchanged grid: atoms 3 and 7 are hit
         // with either radius.
         stored.representation.radius_scale = 1.5f;
       },
       {atom3, atom7, atom3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scene is new for each case while the engine is the same, so the first render here also
    // replaces what the previous case left.
    core::Scene scene;
    const core::StructureHandle grid =
        place_grid(scene, kDataset, core::RepresentationKind::Spacefill);
    const auto picked = [&]() {
      Hits out;
      for (std::size_t i = 0; i < probes.size(); ++i) {
        const auto [x, y] = pixel_of(probes[i]);
        auto hit = testing::pick(e, x, y);
        EXPECT_TRUE(hit.ok()) << hit.error().text();
        if (hit.ok()) out[i] = hit.value();
      }
      return out;
    };
    render(scene);
    // Drawing once before the change matters: the slot must already hold bind groups over the old
    // records for the second render to replace them.
    EXPECT_EQ(picked(), (Hits{atom3, atom7, nothing}));
    core::StoredRepresentation& stored = *scene.representations.get(only_representation(scene));
    c.change(scene, grid, stored);
    // Common to both cases: the representation's own counter and the store's revision announce the
    // edit.
    ++stored.revision;
    scene.raise_revision(core::kRepresentationsRevision);
    render(scene);
    EXPECT_EQ(picked(), c.after);
  }
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

TEST_F(FramePick, ARibbonAnswersWithAnAtomOfThePickedResidue) {
  Engine& e = engine();
  const auto provider = core::testing::provider_for("1aki.cif");
  auto made = core::Scene::from_source(provider);
  ASSERT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  // A scene made from a source already holds its structure, and the default handle addresses it.
  auto all = scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  ASSERT_TRUE(all.ok());
  core::StoredRepresentation cartoon;
  cartoon.representation.kind = core::RepresentationKind::Cartoon;
  cartoon.representation.target =
      core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
  scene.representations.insert(cartoon);
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);

  const math::Aabb box = scene.world_aabb();
  // The camera is fitted to this structure's bounds, so pixel_of has to be given the same camera
  // later on.
  const math::Camera camera = testing::framing_camera(
      {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}, 1.0f);
  auto image = testing::render_image(e, scene, camera, kSize, kSize);
  ASSERT_TRUE(image.ok()) << image.error().text();

  // The first pixel of a coarse scan, row by row, that shows the ribbon.
  std::optional<std::array<std::uint32_t, 2>> on_ribbon;
  // Steps of 8 from 4 give 12 positions on each axis, at most 144 reads. Both loops test the
  // result, so the first hit ends the scan.
  for (std::uint32_t y = 4; y < kSize && !on_ribbon; y += 8) {
    for (std::uint32_t x = 4; x < kSize && !on_ribbon; x += 8) {
      auto read = testing::read_pick_texels(e, x, y);
      ASSERT_TRUE(read.ok()) << read.error().text();
      ASSERT_TRUE(read.value().has_value());
      if (read.value()->page_token != kEmptyPickToken) on_ribbon = std::array{x, y};
    }
  }
  ASSERT_TRUE(on_ribbon.has_value()) << "the ribbon covers no pixel of the scan";
  const auto [x, y] = *on_ribbon;
  auto picked = testing::pick(e, x, y);
  ASSERT_TRUE(picked.ok()) << picked.error().text();
  ASSERT_TRUE(picked.value().has_value());
  const PickHit hit = *picked.value();
  // A ribbon has no entity kind of its own in a pick: the answer is an atom row, which the check
  // below compares with the pixel.
  EXPECT_EQ(hit.kind, EntityKind::Atom);
  EXPECT_EQ(hit.dataset, 1u);
  EXPECT_EQ(hit.chunk, 0u);
  const std::span<const math::Vec3> positions = provider->coordinates();
  // The row is used as an index into the coordinates next, so it is checked first.
  ASSERT_LT(hit.row, positions.size());
  // The answer is an atom of the residue under the pixel: it lies within a
  // residue's reach (about 4 angstroms) of the ribbon there, in pixels of
  // the framed view.
  const float pixels_per_unit = static_cast<float>(kSize) /
                                (2.0f * 0.41421357f * (camera.eye.z - camera.target.z));
  // The scale above divides the image height by the height of the view at the target's distance,
  // so the limit of 4 units can be compared in pixels. Depth is ignored, which makes this a bound
  // on the projected distance only.
  const auto [ax, ay] = pixel_of(positions[hit.row], camera);
  const float dx = static_cast<float>(ax) - static_cast<float>(x);
  const float dy = static_cast<float>(ay) - static_cast<float>(y);
  EXPECT_LE(std::sqrt(dx * dx + dy * dy), 4.0f * pixels_per_unit)
      << "row " << hit.row << " at (" << ax << ", " << ay << ")";
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

// Bonds placed on the structure itself, not read from its topology, must answer with their own
// kind and with their position in that list.
TEST_F(FramePick, AStructuresOwnBondsAnswerAsDynamicBondsOfItsRows) {
  Engine& e = engine();
  const auto provider = core::testing::file_bonds_provider_for("1o1z.cif");
  auto made = core::Scene::from_source(provider);
  ASSERT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  const core::StructureHandle structure{};
  // The file's connections (its struct_conn rows: the sodium's contacts
  // within the stored molecule) become the structure's own bond list.
  const std::span<const core::SourceBond> connections = core::view(provider->topology().bonds);
  // Without connections the loops below would run zero times and the test would pass without
  // checking anything.
  ASSERT_FALSE(connections.empty());
  auto own = std::make_shared<std::vector<core::PlacedBond>>();
  std::vector<std::uint32_t> bonded;
  for (const core::SourceBond& bond : connections) {
    own->push_back(core::PlacedBond{1.0f, bond.atoms[0], bond.atoms[1], 0});
    // Both ends of each connection are collected, so an atom with several connections appears
    // several times.
    bonded.insert(bonded.end(), {bond.atoms[0], bond.atoms[1]});
  }
  // The scene shares the list with this test, which still reads it below to find the ends of each
  // bond.
  scene.structure(structure)->own_bonds = own;

  // Only the bonded atoms, as small balls, so every bond's middle is bare.
  auto selection = scene.add_structure_selection(structure, core::AtomSelection::sorted(bonded));
  ASSERT_TRUE(selection.ok());
  core::StoredRepresentation stored;
  stored.representation.kind = core::RepresentationKind::BallAndStick;
  stored.representation.radius_scale = 0.15f;
  stored.representation.uniform_radius = 0.1f;
  stored.representation.target =
      core::RepresentationTarget{0, selection.value().raw.index, selection.value().raw.generation};
  scene.representations.insert(stored);
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);

  const std::span<const math::Vec3> positions = provider->coordinates();
  math::Aabb box = math::Aabb::empty();
  // Starting from an empty box, only the bonded atoms widen it. The camera then frames these few
  // atoms and not the whole structure, which makes the bonds large enough to hit.
  for (const std::uint32_t atom : bonded) box.widen(positions[atom]);
  const math::Camera camera = testing::framing_camera(
      {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}, 1.0f);
  auto image = testing::render_image(e, scene, camera, kSize, kSize);
  ASSERT_TRUE(image.ok()) << image.error().text();

  // The loop index is also the expected row, as the list was filled in the order of the
  // connections and is not sorted afterwards.
  for (std::uint32_t n = 0; n < own->size(); ++n) {
    const math::Vec3 a = positions[(*own)[n].atom_a];
    const math::Vec3 b = positions[(*own)[n].atom_b];
    const auto [x, y] =
        pixel_of({0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z)}, camera);
    auto picked = testing::pick(e, x, y);
    ASSERT_TRUE(picked.ok()) << picked.error().text();
    ASSERT_TRUE(picked.value().has_value()) << "bond " << n << " at (" << x << ", " << y << ")";
    // The grid's topology bonds answer with the kind Bond; these answer with DynamicBond, which
    // keeps row n of the two lists apart.
    EXPECT_EQ(*picked.value(), (PickHit{1, 0, n, EntityKind::DynamicBond})) << "bond " << n;
  }
  EXPECT_EQ(webgpu::testing::check_text(e.device), "ok");
}

}  // namespace
}  // namespace vexora::render::pick_test
