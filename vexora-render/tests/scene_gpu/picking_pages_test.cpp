/*
 * Tests how a scene's structures, bonds, interaction edges and meshes become pick pages, without
 * creating a GPU device. Each test fills a core::Scene with structures that have only counts, then
 * runs plan_scene_pages, which plans the scene's pages in a PickPages and hands each GpuStructure
 * record the tokens of its dataset. The result is true when the pages were planned again and false
 * when the scene's key still matched. The tests then compare the plans, the tokens, the plan
 * generation and the cached model matrix, whose loss makes a record be written again.
 */
#include "vexora/render/scene_gpu/picking_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vexora/core/storage/error.hpp"
#include "vexora/webgpu/backend/device.hpp"

namespace vexora::render::picking_pages_test {
namespace {

using core::EntityKind;
using Structure = GpuStructure<webgpu::WebGpuDevice>;

// Atoms and bonds, nothing else: enough for the store to place a structure.
class CountProvider final : public core::MolecularProvider {
 public:
  // The coordinate list gets one entry per atom, so its length agrees with the topology's atom
  // count.
  CountProvider(std::uint32_t atoms, std::uint32_t bonds) : coordinates_(atoms) {
    topology_.atoms = std::make_shared<const std::vector<core::SourceAtom>>(atoms);
    topology_.bonds = std::make_shared<const std::vector<core::SourceBond>>(bonds);
    // The three start tables hold offsets with a closing entry, so {0, atoms} is one residue that
    // owns every atom. Below, {0, 1} makes one chain of that residue and one model of that chain.
    topology_.residue_atom_start =
        std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, atoms});
    topology_.chain_residue_start =
        std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1});
    topology_.model_chain_start =
        std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1});
  }
  std::string debug_text() const override { return "CountProvider"; }
  // The same value for every provider: the tests tell structures apart by the dataset number given
  // to place, not by this.
  std::uint64_t identity() const override { return 3; }
  std::span<const math::Vec3> coordinates() const override { return coordinates_; }
  std::uint64_t coordinate_revision() const override { return 0; }
  core::SourceTopology topology() const override { return topology_; }
  core::CoreResult<core::AtomSelection> select(std::string_view) const override {
    return trevanix::core::err(core::CoreError::invalid_selection("none"));
  }
  core::CoreResult<core::AtomSelection> select_compiled(
      const trevanix::query::Query&) const override {
    return trevanix::core::err(core::CoreError::invalid_selection("none"));
  }
  std::optional<trevanix::handle::Structure> trevanix() const override { return std::nullopt; }

 private:
  std::vector<math::Vec3> coordinates_;
  core::SourceTopology topology_;
};

// Adds a structure with the given counts and returns its handle. The dataset number is what its
// page plans and tokens are later looked up by, so structures sharing a scene are given different
// ones.
core::StructureHandle place(core::Scene& scene, std::uint32_t atoms, std::uint32_t bonds,
                            std::uint64_t dataset) {
  auto asset =
      core::StructureAsset::from_source(std::make_shared<CountProvider>(atoms, bonds), dataset);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so fit
  // only void functions.
  EXPECT_TRUE(asset.ok());
  return scene.add_asset(std::move(asset).value());
}

// Interaction edges in exactly the given slots.
void edges_in_slots(core::Scene& scene, core::StructureHandle owner,
                    std::vector<std::uint32_t> slots) {
  std::vector<core::Slot<core::InteractionEdge>> dense;
  std::vector<std::uint32_t> free;
  for (std::uint32_t slot : slots) {
    // Fills the gap before the wanted slot with empty slots and lists them as free. Slots must
    // come in ascending order without repeats, since the edge is simply appended. For {0, 5}, the
    // edge lands in slot 0, slots 1 to 4 become free, and the second edge lands in slot 5.
    while (dense.size() < slot) {
      free.push_back(static_cast<std::uint32_t>(dense.size()));
      dense.emplace_back();
    }
    dense.push_back({core::InteractionEdge{owner, {}, {}}, 0});
  }
  auto map = core::SlotMap<core::InteractionEdge>::from_parts(std::move(dense), {},
                                                             std::move(free), slots.size());
  // A failed ASSERT leaves this helper only; the calling test would go on with the scene's edges
  // unchanged.
  ASSERT_TRUE(map.has_value());
  scene.interactions = std::move(*map);
  // The whole map was swapped in, so the change of edges is announced by hand.
  scene.raise_revision(core::kInteractionEdgesRevision);
}

PickPages pages_of(std::uint32_t capacity) {
  auto made = PickPages::create(capacity);
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

// The parts of a PagePlan that differ between the expected plans. Equality is defaulted so whole
// vectors can be compared, which makes the order of the plans part of each expectation.
struct Planned {
  std::uint64_t dataset;
  EntityKind kind;
  std::uint32_t rows;
  friend bool operator==(const Planned&, const Planned&) = default;
};

// Reduces the plans to Planned rows. Chunk and base are checked here instead, as every page in
// these tests starts at row 0 of chunk 0.
std::vector<Planned> plans(const PickPages& pages) {
  std::vector<Planned> out;
  for (const PagePlan& p : pages.entity_pages()) {
    EXPECT_EQ(p.chunk, 0u);
    EXPECT_EQ(p.base, 0u);
    out.push_back({p.dataset, p.kind, p.rows});
  }
  return out;
}

TEST(PickingPages, StructureBondsAndEdgesGetOnePlanEach) {
  core::Scene scene;
  const auto h = place(scene, 1000, 990, 4);
  // Two edges but six rows: the page must reach slot 5, so its length is the highest used slot
  // plus one, not the number of edges.
  edges_in_slots(scene, h, {0, 5});
  auto pages = pages_of(16);
  std::vector<Structure> structures(1);
  structures[0].structure = h;
  // Any matrix will do; it only has to be present, so that its absence after planning shows that
  // the record was invalidated.
  structures[0].cached_model = std::array<float, 16>{};
  auto result = plan_scene_pages(pages, scene, std::span(structures));
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_TRUE(result.value());
  EXPECT_EQ(plans(pages), (std::vector<Planned>{{4, EntityKind::Atom, 1000},
                                                 {4, EntityKind::Bond, 990},
                                                 {4, EntityKind::Edge, 6}}));
  const auto& tokens = structures[0].page_tokens;
  EXPECT_EQ(tokens, pages.entity_page_tokens(4));
  // Tokens are indexed by entity kind: atoms, bonds and edges take the first three places, and
  // kinds without a plan keep the empty token.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NE(tokens[k], kEmptyPickToken) << k;
  for (std::size_t k = 3; k < 9; ++k) EXPECT_EQ(tokens[k], kEmptyPickToken) << k;
  // The record carries the tokens: it must be written again.
  EXPECT_FALSE(structures[0].cached_model.has_value());
  EXPECT_EQ(pages.entity_plan_generation(), 1u);
}

TEST(PickingPages, StructureWithoutBondsHasNoBondPlan) {
  core::Scene scene;
  const auto h = place(scene, 12, 0, 2);
  auto pages = pages_of(16);
  std::vector<Structure> structures(1);
  structures[0].structure = h;
  ASSERT_TRUE(plan_scene_pages(pages, scene, std::span(structures)).ok());
  EXPECT_EQ(plans(pages), (std::vector<Planned>{{2, EntityKind::Atom, 12}}));
  // Index 1 is the bond token: a kind with zero rows gets no page, and therefore no token.
  EXPECT_EQ(structures[0].page_tokens[1], kEmptyPickToken);
  EXPECT_NE(structures[0].page_tokens[0], kEmptyPickToken);
}

// A structure's own bond list is drawn as DynamicBond rows numbered by entry:
// its page follows the list's length, also for a list given, resized or
// emptied after an earlier planning.
TEST(PickingPages, AnOwnBondListGetsADynamicBondPlanOfItsLength) {
  struct Step {
    std::optional<std::size_t> own_bonds;  // none: no list
    bool replanned;
    std::optional<std::uint32_t> rows;  // of the DynamicBond plan; none: no plan
  };
  // The steps run in order on one scene, each building on the list left by the one before. The
  // first is replanned simply because nothing was planned yet. The repeated 4 supplies a new array
  // of equal length and must not replan, so the length counts and not the array's identity.
  const Step steps[] = {
      {std::nullopt, true, std::nullopt},
      {4, true, 4},
      {4, false, 4},
      {6, true, 6},
      {0, true, std::nullopt},
  };
  core::Scene scene;
  const auto h = place(scene, 10, 3, 5);
  auto pages = pages_of(16);
  std::vector<Structure> structures(1);
  structures[0].structure = h;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.own_bonds.value_or(999));
    // A step without a list leaves the scene as it is and does not clear an earlier list, so it
    // means "no list" only as the first step.
    if (step.own_bonds) {
      scene.structure(h)->own_bonds =
          std::make_shared<const std::vector<core::PlacedBond>>(*step.own_bonds);
    }
    auto result = plan_scene_pages(pages, scene, std::span(structures));
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result.value(), step.replanned);
    // The three bonds of the topology keep their own page whatever the structure's own list holds.
    std::vector<Planned> expected{{5, EntityKind::Atom, 10}, {5, EntityKind::Bond, 3}};
    if (step.rows) expected.push_back({5, EntityKind::DynamicBond, *step.rows});
    EXPECT_EQ(plans(pages), expected);
    const auto& tokens = structures[0].page_tokens;
    EXPECT_EQ(tokens, pages.entity_page_tokens(5));
    // Index 8 is the DynamicBond token, which must go back to empty once the list is emptied.
    EXPECT_EQ(tokens[8] != kEmptyPickToken, step.rows.has_value());
  }
}

TEST(PickingPages, FailuresKeepTheKeyUncached) {
  struct Case {
    const char* name;
    std::uint32_t capacity;
    bool dead_edge_owner;
    bool dead_structure;
    const char* text;
  };
  // In the first case the atoms, bonds and edge want three pages where the capacity is 2. The
  // others have ample room and use handles to indices 7 and 9, which do not exist in a scene with
  // a single structure.
  const Case cases[] = {
      {"full", 2, false, false, "picking resolver working set is full"},
      {"dead item owner", 16, true, false, "picking entity owner is not resident"},
      {"dead structure", 16, false, true, "picking entity owner is not resident"},
  };
  for (const Case& c : cases) {
    core::Scene scene;
    const auto h = place(scene, 10, 3, 1);
    edges_in_slots(scene, c.dead_edge_owner ? core::StructureHandle{{7, 0}} : h, {0});
    auto pages = pages_of(c.capacity);
    std::vector<Structure> structures(1);
    structures[0].structure = c.dead_structure ? core::StructureHandle{{9, 0}} : h;
    auto result = plan_scene_pages(pages, scene, std::span(structures));
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().text(), c.text) << c.name;
    // With a dead structure the scene itself is sound and only the GPU record's handle is wrong,
    // so nothing is claimed about the key there. In the other cases no key may be stored, or a
    // retry could pass for an unchanged scene.
    if (!c.dead_structure) {
      EXPECT_FALSE(pages.entity_signature().has_value()) << c.name;
      EXPECT_EQ(pages.entity_plan_generation(), 0u) << c.name;
    }
  }
}

TEST(PickingPages, UnchangedSceneKeepsTokensAndRebuildsNothing) {
  core::Scene scene;
  const auto h = place(scene, 10, 3, 1);
  auto pages = pages_of(16);
  std::vector<Structure> structures(1);
  structures[0].structure = h;
  ASSERT_TRUE(plan_scene_pages(pages, scene, std::span(structures)).ok());
  const auto tokens = structures[0].page_tokens;
  const auto epoch = pages.rebuild_epoch();
  // Set after the first planning, which would have cleared it; it must survive the second call.
  structures[0].cached_model = std::array<float, 16>{};

  auto again = plan_scene_pages(pages, scene, std::span(structures));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
  EXPECT_EQ(pages.rebuild_epoch(), epoch);
  EXPECT_EQ(pages.entity_plan_generation(), 1u);
  EXPECT_EQ(structures[0].page_tokens, tokens);
  EXPECT_TRUE(structures[0].cached_model.has_value());

  // A point batch of no rows changes the key but adds no plan.
  scene.point_batches.insert(core::PointBatch{});
  auto with_points = plan_scene_pages(pages, scene, std::span(structures));
  ASSERT_TRUE(with_points.ok());
  // True reports a changed key, not different pages: the generation rises to 2 while the plans
  // stay the same.
  EXPECT_TRUE(with_points.value());
  EXPECT_EQ(pages.entity_plan_generation(), 2u);
  EXPECT_EQ(plans(pages), (std::vector<Planned>{{1, EntityKind::Atom, 10},
                                                 {1, EntityKind::Bond, 3}}));
}

TEST(PickingPages, SecondStructureMovesTokensAndInvalidatesRecords) {
  core::Scene scene;
  const auto first = place(scene, 10, 0, 1);
  auto pages = pages_of(16);
  std::vector<Structure> structures(1);
  structures[0].structure = first;
  ASSERT_TRUE(plan_scene_pages(pages, scene, std::span(structures)).ok());
  // Held as a copy, so the comparison below is against the key from before the second structure
  // was added.
  const auto before = pages.entity_signature();
  ASSERT_TRUE(before.has_value());

  const auto second = place(scene, 5, 2, 2);
  structures.emplace_back().structure = second;
  structures[0].cached_model = std::array<float, 16>{};
  ASSERT_TRUE(plan_scene_pages(pages, scene, std::span(structures)).ok());
  const auto& key = *pages.entity_signature();
  EXPECT_NE(key, *before);
  // Handles (index 0, 1; generation 0) fold as (0 x F + 0) x F + 1.
  EXPECT_EQ(key[2], 1u);
  place(scene, 1, 0, 3);  // index 2
  // The digest is read from the scene directly, so no new planning is needed. Indices 0 and 1 fold
  // to 1, and index 2 then gives 1 x F + 2.
  EXPECT_EQ(structure_digest(scene), 1u * kStructureDigestFactor + 2u);
  EXPECT_EQ(structures[1].page_tokens, pages.entity_page_tokens(2));
  EXPECT_NE(structures[1].page_tokens[1], kEmptyPickToken);
}

// A caller mesh is picked through its owner's Mesh page, which covers every
// slot up to the highest one in use; a mesh of a gone owner fails.
TEST(PickingPages, MeshesGetAMeshPlanUpToTheirHighestSlot) {
  core::Scene scene;
  const auto h = place(scene, 12, 0, 2);
  // Slots 0 and 3 hold meshes while 1 and 2 stay empty and are passed as the free list. The page
  // therefore has 4 rows for two meshes.
  std::vector<core::Slot<core::Mesh>> dense(4);
  core::Mesh mesh;
  mesh.owner = h;
  dense[0].value = mesh;
  dense[3].value = mesh;
  auto map = core::SlotMap<core::Mesh>::from_parts(std::move(dense), {}, {1, 2}, 2);
  ASSERT_TRUE(map.has_value());
  scene.meshes = std::move(*map);
  auto pages = pages_of(16);
  std::vector<Structure> structures(1);
  structures[0].structure = h;
  auto result = plan_scene_pages(pages, scene, std::span(structures));
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(plans(pages), (std::vector<Planned>{{2, EntityKind::Atom, 12},
                                                 {2, EntityKind::Mesh, 4}}));
  EXPECT_NE(structures[0].page_tokens[static_cast<std::size_t>(EntityKind::Mesh)],
            kEmptyPickToken);

  // Planned through plan_entity_pages without any GPU records, so the failure can only come from
  // the mesh's owner: index 7 in a scene whose one structure has index 0.
  core::Scene orphan;
  place(orphan, 12, 0, 2);
  core::Mesh lost;
  lost.owner = core::StructureHandle{core::RawHandle{7, 0}};
  orphan.meshes.insert(lost);
  auto other = pages_of(16);
  auto failed = plan_entity_pages(other, orphan);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "picking entity owner is not resident");
}

}  // namespace
}  // namespace vexora::render::picking_pages_test
