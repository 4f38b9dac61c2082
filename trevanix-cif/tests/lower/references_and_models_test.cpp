/*
 * Checks the reading of struct_ref and struct_ref_seq into a SequenceReferences extension, and the
 * handling of blocks with more than one model. The reference tests go through references_of, which
 * lowers the block and then calls entry::finish_model. The model tests generate a block with two
 * models of chosen sizes and lower it in one pass, with a filter per model, or row by row through
 * a RaggedBuilder. The last two ways produce one structure per model, and assemble_ragged joins
 * them with their model numbers and collected diagnostics.
 */
#include <gtest/gtest.h>

#include <string>

#include "lower_fixture.hpp"
#include "trevanix/cif/lower/finish_model.hpp"
#include "trevanix/cif/lower/lower_model.hpp"
#include "trevanix/cif/lower/ragged.hpp"
#include "trevanix/cif/lower/sequence_references.hpp"
#include "trevanix/core/structure/sequence_references.hpp"

namespace trevanix::cif {
namespace {

using core::Code;
using core::ReadOptions;
using core::SequenceReferences;
using testing::parse;
using testing::with_code;

std::shared_ptr<const SequenceReferences> references_of(const std::string& text,
                                                        core::Findings* findings = nullptr) {
  const Document doc = parse(text);
  const DataBlock& block = doc.blocks.front();
  // The texts used here have no atom_site loop, so the model is finished without atoms; the
  // references do not depend on them.
  auto [structure, found] = entry::finish_model(block, testing::lower_atoms(doc, {}));
  if (findings) *findings = std::move(found);
  // Gives null when the model stored no references. The shared pointer keeps them alive after the
  // local document and structure are gone.
  return structure->extensions.get_as<SequenceReferences>(SequenceReferences::kKey);
}

TEST(SequenceReferences, RowsStrandsAndOneLetterCodes) {
  core::Findings findings;
  const auto refs = references_of(R"(data_R
loop_
_struct_ref.id
_struct_ref.entity_id
_struct_ref.db_name
_struct_ref.db_code
_struct_ref.pdbx_db_accession
_struct_ref.pdbx_seq_one_letter_code
1 1 UNP ABC_HUMAN P12345
;MKV LLA
GGT
 RW
;
2 ? UNP X Y ?
loop_
_struct_ref_seq.align_id
_struct_ref_seq.ref_id
_struct_ref_seq.seq_align_beg
_struct_ref_seq.seq_align_end
_struct_ref_seq.db_align_beg
_struct_ref_seq.db_align_end
_struct_ref_seq.pdbx_strand_id
1 1 1 10 5 14 'A, B,,C'
2 1 1 10 5.0 14 D
3 1 1 10 ? 14 D
4 1 1 10 5 14 ?
)",
                                    &findings);
  ASSERT_NE(refs, nullptr);
  // The second struct_ref row has a null entity_id and is dropped with an error.
  ASSERT_EQ(refs->sequences.size(), 1u);
  // The text field spans three lines with spaces inside and at a line start; "MKV LLA", "GGT" and
  // " RW" are joined without any of this white space.
  EXPECT_EQ(refs->sequences[0].pdbx_seq_one_letter_code, "MKVLLAGGTRW");
  EXPECT_EQ(refs->sequences[0].pdbx_db_accession, "P12345");
  // Of the four alignment rows, the second is dropped because 5.0 is not an integer, and the third
  // because its db_align_beg is null.
  ASSERT_EQ(refs->alignments.size(), 2u);
  // The strand list 'A, B,,C' is split at commas, the space before B is trimmed and the empty part
  // is left out.
  EXPECT_EQ(refs->alignments[0].pdbx_strand_id, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(refs->alignments[0].db_align_beg, 5);
  // A null strand list is allowed: the row with align_id 4 is kept with no strands.
  EXPECT_TRUE(refs->alignments[1].pdbx_strand_id.empty());
  EXPECT_EQ(refs->alignments[1].align_id, "4");

  const auto errors = with_code(findings, Code::E(2001));
  ASSERT_EQ(errors.size(), 3u);
  std::vector<std::pair<std::string, std::uint64_t>> places;
  for (const auto* e : errors) places.emplace_back(*e->category, e->row);
  // Rows count from 0 within their own category, so row 1 is the second row of the loop.
  EXPECT_EQ(places, (std::vector<std::pair<std::string, std::uint64_t>>{
                        {"struct_ref", 1}, {"struct_ref_seq", 1}, {"struct_ref_seq", 2}}));
}

TEST(SequenceReferences, AbsentCategoriesStoreNothing) {
  // With neither category present there is no extension at all, rather than an empty one.
  EXPECT_EQ(references_of("data_R\n_entry.id R\n"), nullptr);
  // One of the two categories is enough. The alignment is kept even though its ref_id names no
  // struct_ref row.
  const auto only_alignments = references_of(
      "data_R\n_struct_ref_seq.align_id 1\n_struct_ref_seq.ref_id 1\n"
      "_struct_ref_seq.seq_align_beg 1\n_struct_ref_seq.seq_align_end 2\n"
      "_struct_ref_seq.db_align_beg 3\n_struct_ref_seq.db_align_end 4\n");
  ASSERT_NE(only_alignments, nullptr);
  EXPECT_TRUE(only_alignments->sequences.empty());
  EXPECT_EQ(only_alignments->alignments.size(), 1u);
}

TEST(SequenceReferences, UnicodeWhiteSpaceIsRemoved) {
  // The no-break space and the em space take several bytes in UTF-8 and must be removed whole,
  // like the ASCII line breaks and the tab.
  EXPECT_EQ(references::strip_white_space("A\u00a0B\u2003C\r\nD\tE"), "ABCDE");
  // The two bytes of the accented letter must stay together; only the space after them goes.
  EXPECT_EQ(references::strip_white_space("\xC3\xA9 x"), "\xC3\xA9x");
}

// Writes one residue with the given number of atoms for model 1 and again for model 2. Atom names
// C0, C1 and so on are distinct within a model, and each row has a null type symbol, which brings
// one W3203 warning.
std::string two_models_references_and_models(int first, int second) {
  std::string text =
      "data_M\n_entry.id M\nloop_\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
      "_atom_site.label_asym_id\n_atom_site.label_seq_id\n_atom_site.type_symbol\n"
      "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.pdbx_PDB_model_num\n";
  for (int i = 0; i < first; ++i) text += "C" + std::to_string(i) + " LIG A 1 ? 0 0 0 1\n";
  for (int i = 0; i < second; ++i) text += "C" + std::to_string(i) + " LIG A 1 ? 0 0 0 2\n";
  return text;
}

TEST(Models, RaggedEnsembleFromFilteredModels) {
  const Document doc = parse(two_models_references_and_models(2, 3));
  const DataBlock& block = doc.blocks.front();
  const Category& atoms = *block.category("atom_site");
  ReadOptions options;
  std::vector<core::Structure> models;
  core::Diagnostics diagnostics;
  // Each pass lowers the same rows but keeps one model, so the two different sizes never meet in
  // one structure.
  for (const std::int64_t filter : {1, 2}) {
    auto [structure, findings] = lower_model(block, atoms, options, filter);
    diagnostics.extend(std::move(findings));
    models.push_back(std::move(structure));
  }
  EXPECT_EQ(models[0].atom_count(), 2u);
  EXPECT_EQ(models[1].atom_count(), 3u);
  auto [outer, findings] = assemble_ragged(block, false, std::move(models), {1, 2}, std::move(diagnostics));
  const auto* ragged = outer->coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  ASSERT_EQ(ragged->models.size(), 2u);
  EXPECT_EQ(outer->topology.models.model_num.values()[0], 1);
  EXPECT_EQ(outer->topology.models.model_num.values()[1], 2);
  // The outer topology lists the models but holds no chains, so the chain count of a model is 0
  // here.
  EXPECT_EQ(outer->topology.models.chain_count[1], 0u);
  EXPECT_EQ(outer->topology.chains.len(), 0u);
  EXPECT_EQ(outer->entry.id, "M");
  // Each row has one W3203 (no type symbol), each reported once.
  EXPECT_EQ(with_code(findings, Code::W(3203)).size(), 5u);
}

TEST(Models, UnfilteredDifferentModelsAreBreaking) {
  const Document doc = parse(two_models_references_and_models(3, 2));
  const DataBlock& block = doc.blocks.front();
  // Without a filter both models go into one structure, and model 2 has two atoms where model 1
  // has three.
  auto [structure, findings] = lower_model(block, *block.category("atom_site"), {}, std::nullopt);
  EXPECT_EQ(findings.worst(), core::Severity::Breaking);
  bool found = false;
  for (const auto& d : findings) {
    // The full text is compared, so a change to the wording or to the code's format fails this
    // test too.
    found |= d.text() == "error[TREVANIX-E3010]: a later model has a different atom count";
  }
  EXPECT_TRUE(found);
}

TEST(Models, FilterNamingNoModelGivesAnEmptyStructure) {
  const Document doc = parse(two_models_references_and_models(2, 2));
  const DataBlock& block = doc.blocks.front();
  // The block has models 1 and 2, so a filter for 7 drops all rows.
  auto [structure, findings] = lower_model(block, *block.category("atom_site"), {}, 7);
  EXPECT_EQ(structure.atom_count(), 0u);
  EXPECT_EQ(structure->topology.models.len(), 0u);
  // An empty result still has a coordinate store: a single block with no atoms.
  ASSERT_NE(structure->coords.as_single(), nullptr);
  EXPECT_EQ(structure->coords.as_single()->block.atom_count(), 0u);
}

TEST(Models, OutOfRangeModelNumberInRaggedEnsemble) {
  const Document doc = parse("data_M\n_cell.length_a 1\n");
  // The number is 2147483648, one above the largest 32-bit signed value. The shift starts from a
  // 64-bit 1 so that it does not overflow.
  auto [outer, findings] = assemble_ragged(doc.blocks.front(), true, {}, {std::int64_t{1} << 31},
                                           core::Diagnostics());
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].code, Code::E(1202));
  EXPECT_EQ(findings[0].category, "atom_site");
  // The number is clamped to the largest value that fits, and the error above reports it.
  EXPECT_EQ(outer->topology.models.model_num[0], 2147483647);
  // Metadata is skipped by the second argument, so the block name M is not used as the id.
  EXPECT_FALSE(outer->entry.id.has_value());
}

TEST(Models, RaggedBuilderClosesModels) {
  const Document doc = parse(two_models_references_and_models(2, 3));
  const DataBlock& block = doc.blocks.front();
  RaggedBuilder ragged(block);
  // Closing before any model was opened must add nothing, because the loop below also calls it on
  // its first row.
  ragged.close_model();
  EXPECT_TRUE(ragged.models.empty());

  const ReadOptions options;
  const Category& atoms = *block.category("atom_site");
  Rows row(atoms, 0);
  for (std::size_t r = 0; r < atoms.row_count(); ++r) {
    row.set_row(r);
    const std::int64_t m = *row.integer(Field::PdbxPdbModelNum);
    // A change of model number closes the current model and opens the next. The rows of a model
    // have to be consecutive, as they are here with 1, 1, 2, 2, 2; mixed rows would open a model
    // at each change.
    if (ragged.current != m) {
      ragged.close_model();
      // The builder takes the prepared data by move, so each model needs its own preparation.
      PreparedModel prepared = prepare_model(block, false, {});
      ragged.builder.emplace(std::move(prepared.data), std::move(prepared.diagnostics), options,
                             std::move(prepared.asym_entities));
      ragged.current = m;
      ragged.model_numbers.push_back(m);
    }
    ragged.builder->row(row);
  }
  // No later row follows the last model to close it, so it is closed here; without this call only
  // one model would be stored.
  ragged.close_model();
  ASSERT_EQ(ragged.models.size(), 2u);
  EXPECT_EQ(ragged.models[1].atom_count(), 3u);
  // Closing a model passes on its warnings: two from the first and three from the second, one for
  // each atom row.
  EXPECT_EQ(ragged.diagnostics.size(), 5u);
  auto [outer, findings] = assemble_ragged(block, false, std::move(ragged.models),
                                           ragged.model_numbers, std::move(ragged.diagnostics));
  EXPECT_EQ(outer->topology.models.len(), 2u);
  EXPECT_EQ(findings.size(), 5u);
}

}  // namespace
}  // namespace trevanix::cif
