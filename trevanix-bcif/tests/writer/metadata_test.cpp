/*
 * Builds small structures, writes them as whole files, reads them back and checks the metadata
 * categories placed around the atoms. What is pinned is which categories appear and in what order,
 * their columns, and how missing values show in the masks. A category with nothing to say is left
 * out instead of being written empty. Rounding to four decimals and the handling of a foreign
 * extension value are tested by calling the metadata code directly.
 */
#include "trevanix/bcif/writer/metadata.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "trevanix/core/structure/sequence_references.hpp"
#include "writer/structure_fixture.hpp"

namespace {

using namespace writer_test;
using trevanix::bcif::DirectCategory;
using I = std::vector<std::int64_t>;
using S = std::vector<std::string>;
using D = std::vector<double>;

TEST(MetadataEmitter, EntryAloneOpensTheBlock) {
  const ReadBack file(write_file(build(StructureSpec{})));
  EXPECT_EQ(file.category_names(), (S{"_entry", "_atom_site"}));
  EXPECT_EQ(texts(file.category("_entry"), "id"), S{"1abc"});
  const std::string key = "categories";
  auto at = std::search(file.bytes.begin(), file.bytes.end(), key.begin(), key.end());
  // Guards the dereference below, which needs the key to have been found.
  ASSERT_NE(at, file.bytes.end());
  // The byte after the key is the header of an array of two, which must agree with the two
  // categories read back. A wrong count here would spoil everything after it.
  EXPECT_EQ(*(at + static_cast<std::ptrdiff_t>(key.size())), 0x92);
}

TEST(MetadataEmitter, EntryTextsResolutionAndCell) {
  core::StructureData data = build_data(StructureSpec{});
  // Empty but set, which is different from missing: the category is still written and the row is
  // not masked.
  data.entry.title = "";
  data.entry.method = "X-RAY DIFFRACTION";
  // As a double this float is about 1.850000024, so the 1.85 expected below shows that the value
  // is rounded after widening.
  data.entry.resolution = 1.85f;
  // Chosen around the fourth decimal: 12.34567 goes up to 12.3457, -0.00005 goes away from zero to
  // -0.0001, 89.99995 reaches 90 and 120.00004 falls back to 120.
  data.cell = core::UnitCell{{12.34567, -0.00005, 100.0}, {90.0, 89.99995, 120.00004}};
  const ReadBack file(write_file(core::Structure(std::move(data))));
  EXPECT_EQ(file.category_names(), (S{"_entry", "_struct", "_exptl", "_refine", "_cell", "_atom_site"}));
  EXPECT_EQ(texts(file.category("_struct"), "title"), S{""});
  EXPECT_EQ(mask(file.category("_struct"), "title"), I{}) << "an empty title is present";
  EXPECT_EQ(texts(file.category("_exptl"), "method"), S{"X-RAY DIFFRACTION"});
  EXPECT_EQ(floats(file.category("_refine"), "ls_d_res_high"), D{1.85});
  const DirectCategory& cell = file.category("_cell");
  EXPECT_EQ(column_names(cell), (S{"length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma"}));
  EXPECT_EQ(floats(cell, "length_a"), D{12.3457});
  EXPECT_EQ(floats(cell, "length_b"), D{-0.0001});
  EXPECT_EQ(floats(cell, "length_c"), D{100.0});
  EXPECT_EQ(floats(cell, "angle_beta"), D{90.0});
  EXPECT_EQ(floats(cell, "angle_gamma"), D{120.0});
}

TEST(MetadataEmitter, RoundingToFourDecimals) {
  using trevanix::bcif::writer::metadata::round_4;
  // Halves go away from zero on both sides, and 0.00004999, just under a half, gives 0. Results
  // are compared exactly, so each must be the double nearest to its decimal form.
  const std::pair<double, double> cases[] = {
      {12.34567, 12.3457}, {-0.00005, -0.0001}, {0.00005, 0.0001}, {0.00004999, 0.0},
      {-12.34565, -12.3456}  /* stored just below the half */, {static_cast<double>(1.85f), 1.85}, {0.0, 0.0}, {1e6, 1e6},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(round_4(value), expected) << value;
}

TEST(MetadataEmitter, EntitiesAndTheirSequences) {
  StructureSpec spec;
  // The third entity has no id, no known kind and an empty description, so that each kind of gap
  // appears in one row between complete ones.
  spec.entities = {
      {"1", core::EntityKind::Polymer, "lysozyme", {"LYS", "VAL", "PHE"}},
      {"2", core::EntityKind::Branched, std::nullopt, {"NAG", "NAG"}},
      {std::nullopt, core::EntityKind::Unknown, "", {}},
      {"4", core::EntityKind::Water, "water", {}},
      {"5", core::EntityKind::NonPolymer, "heme", {}},
  };
  const ReadBack file(write_file(build(spec)));
  const DirectCategory& entity = file.category("_entity");
  EXPECT_EQ(entity.row_count, 5u);
  EXPECT_EQ(texts(entity, "id"), (S{"1", "2", "", "4", "5"}));
  EXPECT_EQ(mask(entity, "id"), (I{0, 0, 1, 0, 0}));
  EXPECT_EQ(texts(entity, "type"), (S{"polymer", "branched", "", "water", "non-polymer"}));
  // An unknown kind is marked 2, the question mark, while a missing id is marked 1, the dot.
  EXPECT_EQ(mask(entity, "type"), (I{0, 0, 2, 0, 0}));
  // The missing description of entity 2 and the empty one of the third entity are both masked,
  // unlike an empty title, which counts as present.
  EXPECT_EQ(mask(entity, "pdbx_description"), (I{0, 1, 1, 0, 0}));
  const DirectCategory& seq = file.category("_entity_poly_seq");
  EXPECT_EQ(seq.row_count, 5u);
  EXPECT_EQ(texts(seq, "entity_id"), (S{"1", "1", "1", "2", "2"}));
  // Numbering starts at 1 again for each entity, and the branched entity gets sequence rows just
  // like the polymer.
  EXPECT_EQ(integers(seq, "num"), (I{1, 2, 3, 1, 2}));
  EXPECT_EQ(texts(seq, "mon_id"), (S{"LYS", "VAL", "PHE", "NAG", "NAG"}));
}

TEST(MetadataEmitter, EntitiesWithoutSequencesWriteNoSequenceCategory) {
  StructureSpec spec;
  spec.entities = {{"1", core::EntityKind::NonPolymer, "heme", {}}};
  const ReadBack file(write_file(build(spec)));
  EXPECT_EQ(file.category_names(), (S{"_entry", "_entity", "_atom_site"}));
}

TEST(MetadataEmitter, SequenceReferences) {
  struct Case {
    const char* name;
    std::vector<core::ReferenceSequence> sequences;
    std::vector<core::ReferenceAlignment> alignments;
    S categories;
  };
  // The accession is left unset, which comes back as a mask of 2.
  const core::ReferenceSequence ref{"1", "1", "UNP", "LYSC_CHICK", std::nullopt, "KVFGR"};
  // Two strands are joined by a comma into one text, A,B. The record after it has none and gives
  // an empty text with a mask of 2.
  const core::ReferenceAlignment two_strands{"1", "1", 1, 129, 19, 147, {"A", "B"}};
  const core::ReferenceAlignment no_strands{"2", "1", 1, 5, 1, 5, {}};
  const std::vector<Case> cases = {
      {"both", {ref}, {two_strands, no_strands}, {"_entry", "_struct_ref", "_struct_ref_seq", "_atom_site"}},
      {"alignments alone", {}, {two_strands}, {"_entry", "_struct_ref_seq", "_atom_site"}},
      {"sequences alone", {ref}, {}, {"_entry", "_struct_ref", "_atom_site"}},
      {"nothing", {}, {}, {"_entry", "_atom_site"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::StructureData data = build_data(StructureSpec{});
    auto refs = std::make_shared<core::SequenceReferences>();
    refs->sequences = c.sequences;
    refs->alignments = c.alignments;
    // The extension is present even in the last case, where both lists are empty, so empty lists
    // must lead to no category just as a missing extension would.
    data.extensions.insert(core::SequenceReferences::kKey, refs);
    const ReadBack file(write_file(core::Structure(std::move(data))));
    // Stops the test on a mismatch, because the lookups below need these categories to exist.
    ASSERT_EQ(file.category_names(), c.categories);
    if (!c.sequences.empty()) {
      const DirectCategory& r = file.category("_struct_ref");
      EXPECT_EQ(column_names(r), (S{"id", "entity_id", "db_name", "db_code", "pdbx_db_accession",
                                    "pdbx_seq_one_letter_code"}));
      EXPECT_EQ(texts(r, "db_code"), S{"LYSC_CHICK"});
      EXPECT_EQ(mask(r, "pdbx_db_accession"), I{2});
      EXPECT_EQ(texts(r, "pdbx_seq_one_letter_code"), S{"KVFGR"});
    }
    // Only the first case has two alignments, so the strand texts and range columns are checked
    // there alone.
    if (c.alignments.size() == 2) {
      const DirectCategory& a = file.category("_struct_ref_seq");
      EXPECT_EQ(texts(a, "pdbx_strand_id"), (S{"A,B", ""}));
      EXPECT_EQ(mask(a, "pdbx_strand_id"), (I{0, 2}));
      EXPECT_EQ(integers(a, "seq_align_end"), (I{129, 5}));
      EXPECT_EQ(integers(a, "db_align_beg"), (I{19, 1}));
    }
  }
}

TEST(MetadataEmitter, AnotherValueUnderTheReferencesKeyIsIgnored) {
  // An extension type of its own, stored under the references key. The key alone therefore does
  // not prove the type, and the lookup has to check it before using the value.
  struct Other : core::ExtensionValueOf<Other> {};
  core::StructureData data = build_data(StructureSpec{});
  data.extensions.insert(core::SequenceReferences::kKey, std::make_shared<Other>());
  // Called without the file writer, so the result holds the metadata categories alone and
  // _atom_site is not among them.
  auto categories = trevanix::bcif::writer::metadata::encode(core::Structure(std::move(data)));
  ASSERT_TRUE(categories.ok());
  ASSERT_EQ(categories->size(), 1u);
  EXPECT_EQ((*categories)[0].name, "_entry");
}

}  // namespace
