/*
 * Opens an editor on an existing structure, renames chains in it and finishes it into a new
 * structure. Opening shares the storage of columns, chunks, dictionary and coordinates, so the
 * tests compare storage identity as well as values to catch a needless copy. A rename either gives
 * the chain's label and author label the same symbol, or returns a diagnostic and leaves the data
 * as it was. finish() consumes the editor and validates: coordinates in both cases, the rest of
 * the structure once a rename has marked the topology as changed.
 */
#include "trevanix/core/structure/structure_editor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "structure_fixture.hpp"
#include "trevanix/core/structure/sequence_references.hpp"
#include "trevanix/core/symbol/canonical.hpp"

namespace trevanix::core {
namespace {

using testing::consistent;

// Three atoms, three residues, three chains labelled A with an author id.
StructureData three_chains() {
  // consistent(3) supplies the atoms and the one entity that the chains' default entity 0 refers
  // to; the calls below replace its residue, chain and model tables. The single model row {0, 3}
  // covers chains 0 to 2.
  StructureData data = consistent(3);
  testing::set_residues(data, {{0, 1}, {1, 1}, {2, 1}});
  testing::set_chains(data, {{0, 1}, {1, 1}, {2, 1}});
  testing::set_models(data, {{0, 3}});
  // Has to follow set_chains, which rebuilds the table with empty author ids. Starting from a set
  // author id lets a test see that a rename overwrites it.
  auto& auth = data.topology.chains.auth_asym_id.make_unique();
  for (auto& id : auth) id = OptionalSymbol(canonical::ids::A);
  // Generation and cell differ from those of an empty record (0 and absent), so losing them on the
  // way through the editor shows.
  data.generation = 5;
  data.cell = UnitCell{{10.0, 20.0, 30.0}, {90.0, 90.0, 90.0}};
  return data;
}

// Falls back to "?" when the symbol does not resolve, so a missing dictionary entry appears as a
// label mismatch and not as access to an empty optional. chain must be an existing row.
std::string label_of(const Structure& s, std::uint32_t chain) {
  return std::string(s.resolve(s->topology.chains.label_asym_id[chain]).value_or("?"));
}

// Carries no data: a rename is refused because an extension is present, whatever it holds.
struct Marker : ExtensionValueOf<Marker> {};

TEST(StructureEditor, OpeningSharesBulkDataAndCarriesValuesOver) {
  const Structure origin(three_chains());
  const StructureEditor editor(origin);
  const StructureData& copy = editor.data();
  EXPECT_TRUE(editor.origin().same_record(origin));
  EXPECT_FALSE(editor.coordinates_changed());
  EXPECT_FALSE(editor.topology_changed());
  EXPECT_TRUE(copy.topology.chains.label_asym_id.shares_storage_with(
      origin->topology.chains.label_asym_id));
  EXPECT_TRUE(copy.chunks.shares_storage_with(origin->chunks));
  EXPECT_TRUE(copy.dictionary.shares_storage_with(origin->dictionary));
  // Equal addresses show that the coordinate block is shared; comparing positions would pass for a
  // copy too.
  EXPECT_EQ(copy.coords.as_single()->block.lanes().data(),
            origin->coords.as_single()->block.lanes().data());
  EXPECT_EQ(copy.generation, 5u);
  EXPECT_EQ(copy.cell, origin->cell);
}

TEST(StructureEditor, RenameCopiesOnlyTheTwoLabelColumns) {
  const Structure origin(three_chains());
  StructureEditor editor(origin);
  // "Zeta" is not in the canonical table and needs a dictionary entry, while "B" is canonical id
  // 4. Both renames go through one editor, so the second must keep the first.
  ASSERT_TRUE(editor.rename_chain(1, "Zeta").ok());
  ASSERT_TRUE(editor.rename_chain(2, "B").ok());
  EXPECT_TRUE(editor.topology_changed());
  EXPECT_FALSE(editor.coordinates_changed());
  const ChainTable& chains = editor.data().topology.chains;
  EXPECT_FALSE(chains.label_asym_id.shares_storage_with(origin->topology.chains.label_asym_id));
  EXPECT_TRUE(chains.first_residue.shares_storage_with(origin->topology.chains.first_residue));
  EXPECT_TRUE(chains.entity.shares_storage_with(origin->topology.chains.entity));
  EXPECT_TRUE(editor.data().chunks.shares_storage_with(origin->chunks));

  // finish() takes the editor as an rvalue, so the chains reference above must not be used from
  // here on.
  auto finished = std::move(editor).finish();
  ASSERT_TRUE(finished.ok()) << debug_text(finished.error());
  const Structure& renamed = *finished;
  EXPECT_EQ(label_of(renamed, 0), "A");
  EXPECT_EQ(label_of(renamed, 1), "Zeta");
  EXPECT_EQ(label_of(renamed, 2), "B");
  const OptionalSymbol auth = renamed->topology.chains.auth_asym_id[1];
  // The author id started as A, so equality with the new label shows that the rename wrote both
  // columns.
  EXPECT_EQ(auth, OptionalSymbol(renamed->topology.chains.label_asym_id[1]));
  EXPECT_EQ(renamed->generation, 5u);
  // The opened structure keeps its labels.
  for (std::uint32_t chain = 0; chain < 3; ++chain) EXPECT_EQ(label_of(origin, chain), "A");
  // The new text went into the editor's own dictionary; the origin's must not learn it.
  EXPECT_FALSE(origin->dictionary.get("Zeta").has_value());
}

// One refused call and the diagnostic it must give.
struct RefusedRename {
  const char* what;
  bool with_extensions;
  std::uint32_t chain;
  const char* label;
  Code code;
  // Null when the finding must carry no context at all; otherwise the label of its single context
  // entry.
  const char* context_label;
  const char* context_value;
};

TEST(StructureEditor, RefusedRenamesChangeNothing) {
  // The combined cases pin the order of the checks: chain range, then empty label, then
  // extensions. The extension names are expected in key order, mmtf before pdb, although pdb is
  // inserted first.
  const RefusedRename cases[] = {
      {"past the last chain", false, 3, "Z", Code::E(6006), "chain", "3"},
      {"far past the last chain", false, std::numeric_limits<std::uint32_t>::max(), "Z",
       Code::E(6006), "chain", "4294967295"},
      {"missing chain before empty label", false, 3, "", Code::E(6006), "chain", "3"},
      {"empty label", false, 0, "", Code::E(6007), nullptr, nullptr},
      {"extensions", true, 0, "Z", Code::E(3014), "extensions",
       "trevanix.mmtf.metadata.v1,trevanix.pdb.headers.v1"},
      {"empty label before extensions", true, 0, "", Code::E(6007), nullptr, nullptr},
  };
  for (const RefusedRename& c : cases) {
    SCOPED_TRACE(c.what);
    StructureData data = three_chains();
    if (c.with_extensions) {
      (void)data.extensions.insert(kPdbHeadersKey, std::make_shared<const Marker>());
      (void)data.extensions.insert(kMmtfMetadataKey, std::make_shared<const Marker>());
    }
    const Structure origin(std::move(data));
    StructureEditor editor(origin);
    auto outcome = editor.rename_chain(c.chain, c.label);
    ASSERT_FALSE(outcome.ok());
    const Diagnostic& finding = outcome.error();
    EXPECT_EQ(finding.code, c.code);
    if (c.context_label != nullptr) {
      ASSERT_EQ(finding.context.size(), 1u);
      EXPECT_EQ(finding.context_value(c.context_label), c.context_value);
    } else {
      EXPECT_TRUE(finding.context.empty());
    }
    EXPECT_FALSE(editor.topology_changed());
    const ChainTable& chains = editor.data().topology.chains;
    // A refusal must come before any column is made unique: a detached copy with equal values
    // would fail here.
    EXPECT_TRUE(chains.label_asym_id.shares_storage_with(origin->topology.chains.label_asym_id));
    EXPECT_TRUE(chains.auth_asym_id.shares_storage_with(origin->topology.chains.auth_asym_id));
    EXPECT_TRUE(editor.data().dictionary.shares_storage_with(origin->dictionary));
  }
}

// The label column has three rows but the author column only two, so chain 2 is valid for one and
// out of range for the other. The rename must check both lengths before it touches the dictionary,
// or a refused call would leave its text behind.
TEST(StructureEditor, ShortAuthorColumnRefusesBeforeInterning) {
  StructureData data = three_chains();
  data.topology.chains.auth_asym_id = SharedColumn<OptionalSymbol>(
      std::vector<OptionalSymbol>{OptionalSymbol(canonical::ids::A), OptionalSymbol()});
  const Structure origin(std::move(data));
  StructureEditor editor(origin);
  const std::uint32_t locals = editor.data().dictionary.local_count();

  auto outcome = editor.rename_chain(2, "NeverSeenBefore");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code, Code::E(6006));
  EXPECT_EQ(outcome.error().context_value("chain"), "2");
  EXPECT_EQ(editor.data().dictionary.local_count(), locals);
  EXPECT_FALSE(editor.data().dictionary.get("NeverSeenBefore").has_value());
  EXPECT_TRUE(editor.data().dictionary.shares_storage_with(origin->dictionary));
  const ChainTable& chains = editor.data().topology.chains;
  EXPECT_EQ(chains.label_asym_id, origin->topology.chains.label_asym_id);
  EXPECT_EQ(chains.auth_asym_id, origin->topology.chains.auth_asym_id);
  EXPECT_FALSE(editor.topology_changed());

  // The chains both columns cover still rename.
  EXPECT_TRUE(editor.rename_chain(1, "Q").ok());
}

TEST(StructureEditor, FullDictionaryRefusesNewTextOnly) {
  StructureData data = three_chains();
  // An interner with room for no entries of its own, so a label outside the canonical table cannot
  // be added.
  data.dictionary = Interner(0);
  const Structure origin(std::move(data));
  StructureEditor editor(origin);

  auto outcome = editor.rename_chain(0, "Unlisted");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code, Code::E(1901));
  EXPECT_EQ(outcome.error().context_value("limit"), "dictionary entries");
  EXPECT_EQ(outcome.error().context_value("identifier"), "Unlisted");
  EXPECT_FALSE(editor.topology_changed());
  EXPECT_TRUE(editor.data().topology.chains.label_asym_id.shares_storage_with(
      origin->topology.chains.label_asym_id));
  // A canonical label needs no entry of the structure's own.
  EXPECT_TRUE(editor.rename_chain(0, "B").ok());
}

TEST(StructureEditor, FinishChecksCoordinatesAlwaysAndTopologyAfterARename) {
  // Occupancy out of range is a structural finding: only the full
  // validation after a rename sees it.
  auto bad_occupancy = [] {
    auto atoms = testing::plain_atoms(3);
    // Just one value is wrong, above the upper bound of 1. The tables filled in below are
    // consistent, so full validation has a single finding to report.
    atoms[1].occupancy = 1.5f;
    StructureData data = testing::with_atoms(atoms);
    testing::set_residues(data, {{0, 3}});
    testing::set_chains(data, {{0, 1}});
    testing::set_entities(data, 1);
    testing::set_models(data, {{0, 1}});
    return Structure(std::move(data));
  };
  {
    // No rename, so the bad occupancy passes through unreported.
    auto finished = StructureEditor(bad_occupancy()).finish();
    ASSERT_TRUE(finished.ok()) << debug_text(finished.error());
  }
  {
    StructureEditor editor(bad_occupancy());
    // The new label itself is harmless; what matters is that the rename marks the topology as
    // changed.
    ASSERT_TRUE(editor.rename_chain(0, "Z").ok());
    auto finished = std::move(editor).finish();
    ASSERT_FALSE(finished.ok());
    ASSERT_EQ(finished.error().size(), 1u);
    EXPECT_EQ(finished.error()[0].code, Code::E(3009));
  }
  {
    // A non-finite position fails even without a rename.
    auto atoms = testing::plain_atoms(2);
    // The atoms have no residue, chain or model tables here, as the coordinate check does not
    // depend on them.
    atoms[0].position = Point3{std::nanf(""), 0.0f, 0.0f};
    StructureData data = testing::with_atoms(atoms);
    auto finished = StructureEditor(Structure(std::move(data))).finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error()[0].code, Code::E(3008));
  }
}

TEST(StructureEditor, FinishWithoutChangesReadsTheSame) {
  const Structure origin(three_chains());
  auto finished = StructureEditor(origin).finish();
  ASSERT_TRUE(finished.ok()) << debug_text(finished.error());
  const Structure& same = *finished;
  // finish() makes a new record even when nothing was edited, so callers cannot use same_record to
  // detect an unchanged structure; the contents still compare equal.
  EXPECT_FALSE(same.same_record(origin));
  EXPECT_EQ(same->topology.chains.label_asym_id, origin->topology.chains.label_asym_id);
  EXPECT_EQ(same.atom_count(), origin.atom_count());
  EXPECT_EQ(same->generation, origin->generation);
  EXPECT_EQ(same->cell, origin->cell);
}

}  // namespace
}  // namespace trevanix::core
