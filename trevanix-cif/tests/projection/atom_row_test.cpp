// Counts heap allocations on this thread, to show that projecting an atom
// allocates nothing.
#include "trevanix/cif/projection/atom_row.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/growth.hpp"
#include "trevanix/core/chunk/chunk_builder.hpp"
#include "trevanix/core/symbol/canonical.hpp"

namespace trevanix::cif::projection {
namespace {

using core::AtomInput;
using core::Point3;
using core::StructureData;
namespace ids = core::canonical::ids;

// Atoms: 0 CA/ALA id 10; 1 id 0; 2 with an empty name; 3 CB with the
// alternate component GLY; 4 in a residue whose component is empty.
struct Fixture {
  Fixture() : structure(build()) {}

  // Builds five atoms in two residues, each atom set up to reach a different outcome in atom_row.
  static core::Structure build() {
    StructureData data = StructureData::empty();
    const core::SymbolId empty = data.dictionary.intern("").value();
    const core::SymbolId cb = data.dictionary.intern("CB").value();
    std::vector<AtomInput> atoms(5);
    for (std::uint32_t i = 0; i < atoms.size(); ++i) {
      atoms[i].position = Point3{static_cast<float>(i), 1.0f, 2.0f};
      atoms[i].atom_name = ids::CA;
      // Ids run from 10 to 14 before the change to atom 1, so an id is never equal to the atom's
      // index.
      atoms[i].atom_site_id = 10 + i;
      atoms[i].residue = i < 4 ? 0 : 1;
    }
    atoms[1].atom_site_id = 0;
    atoms[1].atom_name = empty;  // the id is checked before the name
    atoms[2].atom_name = empty;
    atoms[3].atom_name = cb;
    atoms[3].alternate_component_id = ids::GLY;
    core::ChunkBuilder builder;
    // The order of pushing sets the atom index, so atoms[3] becomes atom 3. The builder is used up
    // by finish, which gives back the chunks and the matching coordinate block.
    for (const AtomInput& a : atoms) builder.push(a);
    auto [chunks, block] = std::move(builder).finish();
    data.set_chunks(std::move(chunks));
    data.coords = core::CoordinateStore::Single{std::move(block)};
    core::ResidueTable& residues = data.topology.residues;
    (void)residues.push(core::ResidueRow{ids::ALA, {}, {}, {}, {}, false}, 0, 4);
    (void)residues.push(core::ResidueRow{empty, {}, {}, {}, {}, false}, 4, 5);
    (void)data.topology.chains.push(core::ChainRow{ids::A, {}, 0, core::PolymerKind::Protein}, 0,
                                    2);
    return core::Structure(std::move(data));
  }

  // Picks the residue that fits the atom: 0 for atoms 0 to 3, otherwise 1. Indexes past the last
  // atom also get residue 1, which does not matter because they fail on the missing atom first.
  core::Result<AtomSiteRowView, AtomProjectionError> row(
      std::uint32_t atom, std::optional<core::Positions> coordinates) const {
    const StructureData& data = structure.data();
    return atom_row(structure, data, atom, data.topology.residues, atom < 4 ? 0 : 1,
                    data.topology.chains, 0, "A", coordinates, 1);
  }

  core::Structure structure;
};

TEST(AtomRowProjection, CanonicalAtom) {
  const Fixture f;
  const auto result = f.row(0, f.structure.positions());
  ASSERT_TRUE(result.ok());
  const AtomSiteRowView& view = result.value();
  EXPECT_EQ(view.atom_name, "CA");
  EXPECT_EQ(view.component_id, "ALA");
  EXPECT_EQ(view.label_asym_id, "A");
  EXPECT_EQ(view.atom_site_id, 10u);
  EXPECT_EQ(view.model_num, 1);
  // These two checks compare addresses: the view points into the structure instead of copying it,
  // so the fixture must outlive the view.
  EXPECT_EQ(view.data, &f.structure.data());
  EXPECT_EQ(view.residues, &f.structure->topology.residues);
  EXPECT_EQ(view.position, (Point3{0.0f, 1.0f, 2.0f}));
  // The chunk the values were read from, for the writer to read the rest.
  ASSERT_NE(view.chunk, nullptr);
  EXPECT_TRUE(view.chunk->atoms.contains(0));
  EXPECT_EQ(view.chunk_row, 0u);

  // Atom 3 sits in the ALA residue, yet its alternate component GLY takes precedence. Passing no
  // coordinates is not an error and only leaves the position empty.
  const auto alternate = f.row(3, std::nullopt);
  ASSERT_TRUE(alternate.ok());
  EXPECT_EQ(alternate.value().atom_name, "CB");
  EXPECT_EQ(alternate.value().component_id, "GLY");
  ASSERT_NE(alternate.value().chunk, nullptr);
  // The chunk's start plus the row inside it leads back to the atom index, however the atoms are
  // split into chunks.
  EXPECT_EQ(alternate.value().chunk->atoms.start + alternate.value().chunk_row, 3u);
  EXPECT_FALSE(alternate.value().position.has_value());
}

TEST(AtomRowProjection, FailuresInCheckOrder) {
  const Fixture f;
  // Atom 1 lacks both id and name and must report the id. Index 5 is one past the last atom and
  // the huge one lies far beyond, and both count as a missing id. Atom 4 has a name, so its check
  // gets as far as the empty component.
  const struct {
    std::uint32_t atom;
    AtomProjectionError expected;
  } cases[] = {
      {1, MissingAtomId{1}},
      {5, MissingAtomId{5}},
      {4'000'000'000u, MissingAtomId{4'000'000'000u}},
      {2, MissingItem{2, "label_atom_id"}},
      {4, MissingItem{4, "label_comp_id"}},
  };
  for (const auto& c : cases) {
    const auto result = f.row(c.atom, f.structure.positions());
    ASSERT_FALSE(result.ok()) << c.atom;
    EXPECT_EQ(result.error(), c.expected) << c.atom;
  }
}

TEST(AtomRowProjection, ShortCoordinatesGiveNoPosition) {
  const Fixture f;
  const auto flat = f.structure.positions().flat();
  // Each atom takes three floats, so six floats cover atoms 0 and 1. Atom 3 would need floats 9 to
  // 11 and gets no position, though the row itself succeeds.
  const core::Positions two(flat.first(6));
  const auto inside = f.row(0, two);
  ASSERT_TRUE(inside.ok());
  EXPECT_TRUE(inside.value().position.has_value());
  const auto beyond = f.row(3, two);
  ASSERT_TRUE(beyond.ok());
  EXPECT_FALSE(beyond.value().position.has_value());
}

TEST(AtomRowProjection, AllocatesNothing) {
  const Fixture f;
  const core::Positions positions = f.structure.positions();
  std::uint64_t ids_seen = 0;
  std::size_t failures = 0;
  const long before = test_support::allocations_on_this_thread();
  for (std::uint32_t i = 0; i < 10'000; ++i) {
    const auto result = f.row(i % 6, positions);
    // The remainder runs from 0 to 5, covering the five atoms and one index past the end, so
    // failing projections are held to the same rule as successful ones.
    if (result.ok()) {
      ids_seen += result.value().atom_site_id;
    } else {
      ++failures;
    }
  }
  // Taken before the expectations, so that nothing they allocate is counted.
  const long allocated = test_support::allocations_on_this_thread() - before;
  EXPECT_EQ(allocated, 0);
  // Atoms 0 and 3 succeed; 1, 2, 4 and 5 fail.
  EXPECT_EQ(failures, 6'666u);
  EXPECT_GT(ids_seen, 0u);
  // The counter does see an allocation.
  const long probe_before = test_support::allocations_on_this_thread();
  std::vector<int> probe(3);
  // Kept observable: an allocation nothing reads may be left out (clang does).
  [[maybe_unused]] static const void* volatile seen;
  // Writing the address to a volatile static makes the allocation observable, so the compiler has
  // to keep it.
  seen = probe.data();
  EXPECT_GT(test_support::allocations_on_this_thread() - probe_before, 0);
}

}  // namespace
}  // namespace trevanix::cif::projection
