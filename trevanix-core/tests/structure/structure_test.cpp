/*
 * Exercises the read side of a structure: the coordinate stores, the atom, residue and chain
 * handles, cloning and the extension store. Records are built by hand as StructureData through the
 * fixture, then mostly moved into a Structure and read through it. The store tests fix what a
 * model index means for empty, dense and ragged coordinates. Handles answer an index past the end,
 * or a value that was not recorded, with an empty optional. Clones share bulk storage and the
 * lazily built bond adjacency, and extensions keep their concrete type behind a key.
 */
#include "trevanix/core/structure/structure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "structure_fixture.hpp"
#include "trevanix/core/bond/bond_table.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/sequence_references.hpp"

namespace trevanix::core {
namespace {

using testing::consistent;
using testing::plain_atoms;
using testing::with_atoms;

// Atom i sits at x = offset + i, so a position tells both its frame and its atom.
CoordinateBlock block_of(std::uint32_t n, float offset) {
  CoordinateBlock block;
  for (std::uint32_t i = 0; i < n; ++i) block.push(Point3{offset + static_cast<float>(i), 0, 0});
  return block;
}

// Frames and model rows are set independently, so a test can make them disagree. Frame f is
// shifted by 10 * f, which keeps the frames of three atoms apart, and each model row points at the
// same chain 0.
StructureData dense(std::uint32_t frames, std::uint32_t model_rows) {
  StructureData data = consistent(3);
  CoordinateStore::Dense store;
  for (std::uint32_t f = 0; f < frames; ++f) store.frames.push_back(block_of(3, 10.0f * f));
  data.coords = std::move(store);
  std::vector<testing::Run> rows(model_rows, testing::Run{0, 1});
  testing::set_models(data, rows);
  return data;
}

TEST(StructureStores, EmptyRecord) {
  const Structure s(StructureData::empty());
  EXPECT_EQ(s.atom_count(), 0u);
  EXPECT_TRUE(s.positions().empty());
  // Model 0 exists even in an empty record and gives an empty position list, not an absent one;
  // index 1 is already out of range.
  const auto zero = s.model_snapshot(0);
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->structure.same_record(s));
  EXPECT_EQ(zero->model, 0u);
  EXPECT_FALSE(s.model_snapshot(1).has_value());
  const auto positions = s.model_positions(0);
  ASSERT_TRUE(positions.has_value());
  EXPECT_TRUE(positions->empty());
  EXPECT_FALSE(s.model_positions(1).has_value());
  EXPECT_FALSE(s->bonds.available());
  EXPECT_FALSE(s->cell.has_value());
  EXPECT_EQ(s->generation, 0u);
  EXPECT_EQ(s->reservation, nullptr);
  EXPECT_EQ(s->entry, EntryMetadata{});
}

TEST(StructureStores, DenseOfThreeFrames) {
  const Structure s(dense(3, 3));
  const auto snapshot = s.model_snapshot(2);
  ASSERT_TRUE(snapshot.has_value());
  // The models of a dense store share one record, so the snapshot is this structure plus the model
  // index and copies no frame.
  EXPECT_TRUE(snapshot->structure.same_record(s));
  EXPECT_EQ(snapshot->model, 2u);
  EXPECT_FALSE(s.model_snapshot(3).has_value());
  EXPECT_FALSE(s.model_positions(3).has_value());
  const auto third = s.model_positions(2);
  ASSERT_TRUE(third.has_value());
  ASSERT_EQ(third->size(), 3u);
  // Frame 2 has offset 20, and atom 1 adds 1.
  EXPECT_EQ((*third)[1], (Point3{21.0f, 0, 0}));
  // positions() is the first frame.
  ASSERT_EQ(s.positions().size(), 3u);
  EXPECT_EQ(s.positions()[2], (Point3{2.0f, 0, 0}));
}

TEST(StructureStores, DenseWithoutModelRows) {
  struct Case {
    std::uint32_t frames;
    bool snapshot;
  };
  // With no model rows, a single frame still counts as model 0. Two frames are ambiguous and zero
  // frames offer nothing, so neither gives a snapshot.
  for (const Case c : {Case{1, true}, Case{2, false}, Case{0, false}}) {
    const Structure s(dense(c.frames, 0));
    const auto snapshot = s.model_snapshot(0);
    ASSERT_EQ(snapshot.has_value(), c.snapshot) << c.frames << " frames";
    if (snapshot) {
      EXPECT_EQ(snapshot->model, 0u);
    }
  }
  EXPECT_TRUE(Structure(dense(0, 0)).positions().empty());
}

TEST(StructureStores, RaggedOfTwo) {
  const Structure first(consistent(2));
  const Structure second(consistent(5));
  StructureData outer = StructureData::empty();
  // The outer model rows have no chains, because the atoms and tables of each model live in the
  // inner structures.
  testing::set_models(outer, {{0, 0}, {0, 0}});
  outer.coords = CoordinateStore::Ragged{{first, second}};
  const Structure s(std::move(outer));

  const auto snapshot = s.model_snapshot(1);
  ASSERT_TRUE(snapshot.has_value());
  // A ragged snapshot is the inner structure itself. Its model index starts again at 0, so outer
  // model 1 becomes model 0 of second.
  EXPECT_TRUE(snapshot->structure.same_record(second));
  EXPECT_EQ(snapshot->model, 0u);
  EXPECT_FALSE(s.model_snapshot(2).has_value());
  // The outer record has no atoms of its own, so positions must be read through a snapshot.
  EXPECT_TRUE(s.positions().empty());
  EXPECT_FALSE(s.model_positions(0).has_value());
}

TEST(StructureHandles, PositionOnlyWhenRecorded) {
  auto atoms = plain_atoms(3);
  atoms[1].position.reset();
  const Structure s(with_atoms(atoms));
  // A NaN is stored for the missing position; the handle does not show it.
  ASSERT_TRUE(std::isnan(s.positions()[1][0]));
  EXPECT_FALSE(s.atom(1).position().has_value());
  EXPECT_EQ(s.atom(2).position(), (Point3{2.0f, 0, 0}));
  // Index 3 is one past the last atom and is answered like a missing position.
  EXPECT_FALSE(s.atom(3).position().has_value());
}

TEST(StructureHandles, AltLabelIsTheSymbolBeforeTheStoredValue) {
  StructureData data = StructureData::empty();
  const SymbolId b = data.dictionary.intern("B").value();
  auto atoms = plain_atoms(2);
  // alt_id holds the symbol id plus one, which leaves 0 free to mean no label: "B" is canonical id
  // 4, so 5 is stored. Reading it without the subtraction would give id 5, "C".
  atoms[1].alt_id = b + 1;
  StructureData filled = with_atoms(atoms);
  // Symbol ids are resolved through the structure's own dictionary, so the one that interned the
  // label has to travel with the atoms.
  filled.dictionary = data.dictionary;
  const Structure s(std::move(filled));
  EXPECT_FALSE(s.atom(0).alt_label().has_value());
  EXPECT_EQ(s.atom(1).alt_label(), "B");
  EXPECT_FALSE(s.atom(7).alt_label().has_value());
}

TEST(StructureHandles, ComponentPrefersTheAtomsAlternate) {
  auto atoms = plain_atoms(2);
  atoms[1].alternate_component_id = canonical::ids::GLY;
  StructureData data = with_atoms(atoms);
  testing::set_residues(data, {{0, 2}});  // ALA
  const Structure s(std::move(data));
  // Atom 0 has no component of its own and falls back to its residue's ALA; atom 1 overrides that
  // residue with GLY.
  EXPECT_EQ(s.atom(0).component_id(), canonical::ids::ALA);
  EXPECT_EQ(s.atom(1).component_id(), canonical::ids::GLY);
  EXPECT_EQ(s.atom(1).component_name(), "GLY");
  ASSERT_TRUE(s.atom(1).residue().has_value());
  EXPECT_EQ(s.atom(1).residue()->index(), 0u);
  EXPECT_FALSE(s.atom(2).component_id().has_value());
}

TEST(StructureHandles, ResidueAtomFindsTheFirstOfTheName) {
  StructureData data = StructureData::empty();
  const SymbolId cb = data.dictionary.intern("CB").value();
  auto atoms = plain_atoms(5);
  atoms[0].atom_name = canonical::ids::N;
  atoms[1].atom_name = cb;  // residue 0 ends here
  atoms[2].atom_name = canonical::ids::N;
  atoms[3].atom_name = canonical::ids::CA;
  atoms[4].atom_name = canonical::ids::CA;
  StructureData filled = with_atoms(atoms);
  filled.dictionary = data.dictionary;
  // Residue 0 covers atoms 0 and 1, residue 1 covers atoms 2 to 4.
  testing::set_residues(filled, {{0, 2}, {2, 3}});
  const Structure s(std::move(filled));

  const auto ca = s.residue(1).atom("CA");
  ASSERT_TRUE(ca.has_value());
  // The index counts from the start of the structure, not of the residue. Atoms 3 and 4 are both
  // CA, and the lower one wins.
  EXPECT_EQ(ca->index(), 3u);
  EXPECT_EQ(s.residue(0).atom("CB")->index(), 1u);
  // The search must stop at the residue's last atom, or it would run on to the CA at atom 3.
  EXPECT_FALSE(s.residue(0).atom("CA").has_value());
  EXPECT_FALSE(s.residue(2).atom("CA").has_value());

  // Looking up an unknown name must not intern it: reading through a handle may not grow the
  // dictionary.
  const std::uint32_t before = s->dictionary.local_count();
  EXPECT_FALSE(s.residue(1).atom("XQZ").has_value());
  EXPECT_EQ(s->dictionary.local_count(), before);
  EXPECT_FALSE(s->dictionary.get("XQZ").has_value());
}

TEST(StructureHandles, ChainAndResidueTexts) {
  StructureData data = consistent(2);
  const SymbolId ins = data.dictionary.intern("Q").value();
  // Replaces the whole column, so it needs exactly one entry for the single residue that
  // consistent() makes.
  data.topology.residues.ins_code = SharedColumn<OptionalSymbol>({OptionalSymbol(ins)});
  data.topology.chains.auth_asym_id = SharedColumn<OptionalSymbol>({OptionalSymbol()});
  const Structure s(std::move(data));
  EXPECT_EQ(s.chain(0).label(), "A");
  EXPECT_FALSE(s.chain(0).auth_label().has_value());
  EXPECT_FALSE(s.chain(1).label().has_value());
  EXPECT_EQ(s.residue(0).ins_code(), "Q");
  // The largest 32-bit id has no symbol, and resolving it gives an empty optional.
  EXPECT_FALSE(s.resolve(4294967295u).has_value());
  EXPECT_EQ(s.resolve(canonical::ids::HOH), "HOH");
}

TEST(StructureHandles, BFactorAndOccupancyOnlyWhenPresent) {
  auto atoms = plain_atoms(2);
  atoms[0].b_factor = 12.5f;
  atoms[1].occupancy = 0.25f;
  // Atom 1 still stores 0.25, but the presence flag decides: both Unknown and Absent hide the
  // value from the handle.
  atoms[1].occupancy_presence = Presence::Unknown;
  atoms[1].b_factor_presence = Presence::Absent;
  const Structure s(with_atoms(atoms));
  EXPECT_EQ(s.atom(0).b_factor(), 12.5f);
  EXPECT_EQ(s.atom(0).occupancy(), 1.0f);
  EXPECT_FALSE(s.atom(1).b_factor().has_value());
  EXPECT_FALSE(s.atom(1).occupancy().has_value());
}

// The adjacency is built on first request and cached where clones share it, so whichever copy asks
// first builds it for both.
TEST(StructureClone, AdjacencyBuiltThroughACloneIsSeenByTheOriginal) {
  StructureData original = consistent(3);
  BondTableBuilder bonds;
  bonds.push(0, 1, BondOrder::Single, BondProvenance::File);
  bonds.push(1, 2, BondOrder::Single, BondProvenance::File);
  original.bonds = std::move(bonds).finish();

  const StructureData copy = original.clone();
  const BondAdjacency& built = copy.bonds.adjacency(3);
  // Asked with another atom count, the original still gets the one built.
  const BondAdjacency& seen = original.bonds.adjacency(10);
  EXPECT_EQ(&built, &seen);
  // Three atoms need 3 + 1 offsets. A rebuild for the 10 atoms asked for by the original would
  // have given 11.
  EXPECT_EQ(seen.offsets().size(), 4u);
}

TEST(StructureClone, SharesBulkData) {
  StructureData original = consistent(3);
  original.entry.title = "a title";
  original.cell = UnitCell{{10, 20, 30}, {90, 90, 120}};
  const StructureData copy = original.clone();
  EXPECT_TRUE(copy.chunks.shares_storage_with(original.chunks));
  EXPECT_TRUE(
      copy.topology.residues.first_atom.shares_storage_with(original.topology.residues.first_atom));
  EXPECT_TRUE(copy.dictionary.shares_storage_with(original.dictionary));
  EXPECT_EQ(copy.coords.as_single()->block.lanes().data(),
            original.coords.as_single()->block.lanes().data());
  EXPECT_EQ(copy.entry, original.entry);
  EXPECT_EQ(copy.cell, original.cell);
}

// A value whose type only this test knows.
struct Opaque : ExtensionValueOf<Opaque> {
  explicit Opaque(int v) : value(v) {}
  int value;
};

TEST(StructureExtensions, UnknownTypeSurvivesClone) {
  StructureData data = StructureData::empty();
  auto value = std::make_shared<const Opaque>(7);
  // insert() returns the value it displaced, null here because the key was free.
  EXPECT_EQ(data.extensions.insert(kPdbHeadersKey, value), nullptr);
  const StructureData copy = data.clone();

  const auto back = copy.extensions.get(kPdbHeadersKey);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back.get(), value.get());
  const Opaque* opaque = back->as_any().downcast<Opaque>();
  ASSERT_NE(opaque, nullptr);
  EXPECT_EQ(opaque->value, 7);
  // Read as another type, the value is absent.
  EXPECT_EQ(back->as_any().downcast<SequenceReferences>(), nullptr);
  // A known key with the wrong type reads as null, just like a key that was not inserted.
  EXPECT_EQ(copy.extensions.get_as<SequenceReferences>(kPdbHeadersKey), nullptr);
  EXPECT_EQ(copy.extensions.get_as<Opaque>(kPdbHeadersKey).get(), value.get());
  EXPECT_EQ(copy.extensions.get(kMmtfMetadataKey), nullptr);
}

TEST(StructureExtensions, InsertReplacesAndOrdersByKeyBytes) {
  ExtensionStore store;
  auto first = std::make_shared<const SequenceReferences>();
  auto second = std::make_shared<SequenceReferences>();
  // One sequence tells second from first, which is empty; the size check near the end relies on
  // it.
  second->sequences.push_back(ReferenceSequence{"1", "1", "UNP", "X", std::nullopt, std::nullopt});
  EXPECT_EQ(store.insert(SequenceReferences::kKey, first), nullptr);
  EXPECT_EQ(store.insert(SequenceReferences::kKey, second), first);
  (void)store.insert(kPdbHeadersKey, std::make_shared<const Opaque>(1));
  (void)store.insert(kMmtfMetadataKey, std::make_shared<const Opaque>(2));
  std::vector<std::string_view> keys;
  for (const auto& [key, value] : store.entries()) keys.push_back(key);
  // Sorted by key and not by insertion, which was the reverse of this order.
  EXPECT_EQ(keys, (std::vector<std::string_view>{kMmtfMetadataKey, kPdbHeadersKey,
                                                 SequenceReferences::kKey}));
  const auto refs = store.get_as<SequenceReferences>(SequenceReferences::kKey);
  ASSERT_NE(refs, nullptr);
  EXPECT_EQ(refs->sequences.size(), 1u);
  // Downcasting by ownership keeps the value alive.
  const AnyShared any = ExtensionValue::into_any(store.get(SequenceReferences::kKey));
  // The same address shows that converting to AnyShared and back hands on the stored object
  // without copying it.
  EXPECT_EQ(any.downcast<SequenceReferences>().get(), refs.get());
  EXPECT_EQ(any.downcast<Opaque>(), nullptr);
}

}  // namespace
}  // namespace trevanix::core
