/*
 * Feeds mmCIF texts to the reader and checks what comes back: either a list of diagnostics or a
 * result holding a structure, its findings and a document of metadata categories. Small texts are
 * mostly put together from lists of atoms, one atom_site row per atom, so a test changes one atom
 * or appends one loop and looks for the effect. Checks go from `ok()` to the diagnostics picked by
 * code, then to the form of the coordinates: single, dense or ragged. The last tests read real
 * entries from the test data and pass over files that are absent.
 */
#include "trevanix/cif/reader/read.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reader_fixture.hpp"
#include "trevanix/core/structure/handles.hpp"

namespace trevanix::cif::testing {
namespace {

using core::Code;

// --- Reads that fail before or instead of lowering -------------------------

TEST(ReadWithMetadata, CommentsOnlyMissBlockHeader) {
  // Comments and blank lines leave nothing that could stand for a block, so the missing header is
  // the single finding. It has no offending text to point at, hence no span, unlike a stray value
  // before any header, whose E1106 carries one.
  const auto result = read("# nothing but a comment\n\n   \n# and another\n");
  ASSERT_FALSE(result.ok());
  ASSERT_EQ(result.error().size(), 1u) << listing(result.error());
  EXPECT_EQ(result.error()[0].text(), "error[TREVANIX-E1106]: missing data_ block header");
  EXPECT_FALSE(result.error()[0].span.has_value());
}

TEST(ReadWithMetadata, BlockWithoutAtomSiteHasNoCoordinatesAndNothingElse) {
  // The stray value would be an E1105 of its own; E2001 is the only finding.
  const auto result = read("data_x\n_entry.id X\n_cell.length_a 10.0\nstray\n");
  ASSERT_FALSE(result.ok());
  // The exact count matters more than the code here: a read that went on to judge the rest of the
  // block would list the stray value as well.
  ASSERT_EQ(result.error().size(), 1u) << listing(result.error());
  EXPECT_EQ(result.error()[0].text(), "error[TREVANIX-E2001]: the block contains no coordinates");
  EXPECT_EQ(result.error()[0].category, "atom_site");
}

TEST(ReadWithMetadata, ShortFinalRowIsE1103WithoutE1104) {
  std::string text = "data_x\nloop_\n";
  for (int i = 0; i < 21; ++i) text += "_atom_site.item" + std::to_string(i) + "\n";
  // With 21 items, 41 values make one full row and a second of 20, one short. The line break after
  // each seventh value shows that rows are counted in values and not in text lines: the first row
  // spans three lines. The last break follows value 34, so the text ends with a space and no
  // newline.
  for (int i = 0; i < 41; ++i) text += std::to_string(i) + (i % 7 == 6 ? "\n" : " ");
  const auto result = read(text);
  ASSERT_FALSE(result.ok());
  const auto short_rows = with_code(result.error(), Code::E(1103));
  ASSERT_EQ(short_rows.size(), 1u) << listing(result.error());
  EXPECT_EQ(short_rows[0]->context_value("items"), "21");
  EXPECT_EQ(short_rows[0]->context_value("values in the final row"), "20");
  EXPECT_EQ(short_rows[0]->category, "atom_site");
  ASSERT_TRUE(short_rows[0]->span.has_value());
  EXPECT_EQ(short_rows[0]->span->start.line, 2u);  // the loop_ keyword
  // A short final row is a fault of its own. The loop is still one loop, so it must not also be
  // reported as a split or incomplete atom_site.
  EXPECT_TRUE(with_code(result.error(), Code::E(1104)).empty());
}

TEST(ReadWithMetadata, AtomSiteNotOneLoopOfCompleteRows) {
  // Tag and value pairs outside any loop. Alone they give atom_site without rows, which has its
  // own message; followed by a loop they make the category split.
  const std::string scalars = "_atom_site.id 1\n_atom_site.Cartn_x 1.0\n_atom_site.Cartn_y 2.0\n";
  struct Case {
    std::string text;
    std::string expected;
  };
  // After the scalars alone come three ways to split the category: scalars beside a loop, two
  // loops, and one loop that names the same item twice. The last also lacks Cartn_y and Cartn_z,
  // yet the repeated item decides the message.
  const std::vector<Case> cases = {
      {"data_x\n" + scalars,
       "error[TREVANIX-E1104]: atom_site does not contain complete coordinate rows"},
      {"data_x\n" + scalars + atom_site_loop({{}}),
       "error[TREVANIX-E1104]: atom_site is split across scalar, repeated, or duplicate loop "
       "items"},
      {"data_x\n" + atom_site_loop({{}}) + atom_site_loop({{"1", "CA"}}),
       "error[TREVANIX-E1104]: atom_site is split across scalar, repeated, or duplicate loop "
       "items"},
      {"data_x\nloop_\n_atom_site.id\n_atom_site.Cartn_x\n_atom_site.id\n1 2.0 3\n",
       "error[TREVANIX-E1104]: atom_site is split across scalar, repeated, or duplicate loop "
       "items"},
  };
  for (const Case& c : cases) {
    const auto result = read(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    const auto found = with_code(result.error(), Code::E(1104));
    // One E1104 per text, however many reasons it has. Other codes may stand beside it, since the
    // list is filtered by code first.
    ASSERT_EQ(found.size(), 1u) << c.text << listing(result.error());
    EXPECT_EQ(found[0]->text(), c.expected) << c.text;
    EXPECT_EQ(found[0]->category, "atom_site");
  }
}

TEST(ReadWithMetadata, LexicalErrorStopsTheRead) {
  const auto result = read("data_x\n_entry.id 'open\n" + atom_site_loop({{}}));
  ASSERT_FALSE(result.ok());
  ASSERT_EQ(result.error().size(), 1u) << listing(result.error());
  EXPECT_EQ(result.error()[0].code, Code::E(1101));
  ASSERT_TRUE(result.error()[0].span.has_value());
  // The position is that of the opening quote: 7 bytes for the first line with its newline, then
  // 10 for the tag and the space, which gives 17. The quote has no partner on its line, and the
  // complete loop after it adds no finding.
  EXPECT_EQ(result.error()[0].span->start.byte_offset, 17u);

  // The byte 0xFF occurs in no valid UTF-8 text, so this fails as bad text with a code of its own
  // and not as an open quote.
  const auto bad_text = read(std::string("data_x\n_entry.id \xff\n"));
  ASSERT_FALSE(bad_text.ok());
  EXPECT_EQ(bad_text.error()[0].code, Code::E(1201));
}

TEST(ReadWithMetadata, ValueBeforeAnyHeaderFailsButReportsTheRest) {
  const auto result = read("stray\n_entry.id X\n" + atom_site_loop({{}}));
  ASSERT_FALSE(result.ok());
  const auto missing = with_code(result.error(), Code::E(1106));
  // The tag and the loop after the stray value have no header before them either, but the missing
  // header is reported once, at the first thing that needed it: byte 0.
  ASSERT_EQ(missing.size(), 1u) << listing(result.error());
  ASSERT_TRUE(missing[0]->span.has_value());
  EXPECT_EQ(missing[0]->span->start.byte_offset, 0u);
  // The lowering ran: its element findings would be here had the rows lacked
  // type_symbol; the point is the read did not stop at the value.
  EXPECT_TRUE(with_code(result.error(), Code::E(2001)).empty());
}

// --- Models and ensembles -------------------------------------------------

TEST(ReadWithMetadata, ModelRunsFollowConsecutiveNumbers) {
  // Runs 1, 2, 1: the last run lacks an atom, so the ensemble turns ragged.
  std::vector<Atom> atoms = models_of_three({"1", "2"});
  // This atom has the number of the first model but does not follow it directly, so it opens a
  // third run. Gathering atoms by number would instead give two models, the first with four atoms.
  atoms.push_back({"1", "N", 1, "A", 1.0f});
  const auto result = read(entry(atoms));
  ASSERT_TRUE(result.ok()) << listing(result.error());
  const core::Structure& s = result->structure;
  EXPECT_EQ(model_numbers(s), (std::vector<std::int32_t>{1, 2, 1}));
  const auto* ragged = s->coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  ASSERT_EQ(ragged->models.size(), 3u);
  EXPECT_EQ(ragged->models[0].atom_count(), 3u);
  EXPECT_EQ(ragged->models[1].atom_count(), 3u);
  EXPECT_EQ(ragged->models[2].atom_count(), 1u);
}

TEST(ReadWithMetadata, QuotedModelNumberIsModelOne) {
  // The inner quotes are part of the file's text. A quoted value does not count as a number here,
  // so the model is numbered 1 and not 2, and the read still succeeds.
  std::vector<Atom> atoms = models_of_three({"'2'"});
  const auto result = read(entry(atoms));
  ASSERT_TRUE(result.ok()) << listing(result.error());
  EXPECT_EQ(model_numbers(result->structure), (std::vector<std::int32_t>{1}));
  EXPECT_NE(result->structure->coords.as_single(), nullptr);
}

TEST(ReadWithMetadata, DenseEnsembleHasOneFramePerModel) {
  const auto result = read(entry(models_of_three({"1", "2", "3"})));
  ASSERT_TRUE(result.ok()) << listing(result.error());
  const core::Structure& s = result->structure;
  EXPECT_EQ(model_numbers(s), (std::vector<std::int32_t>{1, 2, 3}));
  // The nine rows give three atoms: the atoms are held once, and each frame adds only positions
  // for them.
  EXPECT_EQ(s.atom_count(), 3u);
  const auto* dense = s->coords.as_dense();
  ASSERT_NE(dense, nullptr);
  ASSERT_EQ(dense->frames.size(), 3u);
  for (const auto& frame : dense->frames) EXPECT_EQ(frame.atom_count(), 3u);
  // The chains are shared too, yet each model has its own row in the model table; the third must
  // count the one chain like the first.
  EXPECT_EQ(s->topology.models.chain_count[2], 1u);
}

TEST(ReadWithMetadata, FirstModelOnlyKeepsOneModel) {
  core::ReadOptions options;
  options.first_model_only = true;
  const auto result = read(entry(models_of_three({"1", "2", "3"})), options);
  ASSERT_TRUE(result.ok()) << listing(result.error());
  EXPECT_EQ(model_numbers(result->structure), (std::vector<std::int32_t>{1}));
  EXPECT_NE(result->structure->coords.as_single(), nullptr);
  EXPECT_EQ(result->structure.atom_count(), 3u);
  // Leaving out the rows of models 2 and 3 is the caller's choice and must not make atom_site look
  // incomplete.
  EXPECT_TRUE(with_code(result->findings, Code::E(1104)).empty());
}

// One covalent bond from atom C of residue A 1 to `partner` (asym, seq, atom).
std::string struct_conn(const std::string& partner) {
  // `partner` fills the last four columns, so it must hold four values parted by spaces, residue
  // name included, as in "B ALA 5 O". With fewer the row would be short and the loop itself at
  // fault. The text has no block header and is meant to be appended to an entry, whose block it
  // then joins.
  return "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n_struct_conn.ptnr1_label_asym_id\n"
         "_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n_struct_conn.ptnr1_"
         "label_atom_id\n"
         "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n_struct_conn.ptnr2_"
         "label_seq_id\n"
         "_struct_conn.ptnr2_label_atom_id\n"
         "covale1 covale A ALA 1 C " +
         partner + "\n";
}

TEST(ReadWithMetadata, FirstModelOnlyBondsToLeftOutAtomsAreNoUnknownPartners) {
  // The bond names an atom of model 2 only (the residue of chain B); with
  // first_model_only that atom was left out on purpose.
  std::vector<Atom> atoms = models_of_three({"1"});
  for (Atom a : models_of_three({"2"})) atoms.push_back(a);
  atoms.push_back({"2", "O", 5, "B", 4.0f});
  const std::string conn = struct_conn("B ALA 5 O");
  core::ReadOptions options;
  options.first_model_only = true;
  const auto kept = read(entry(atoms) + conn, options);
  ASSERT_TRUE(kept.ok()) << listing(kept.error());
  EXPECT_TRUE(with_code(kept->findings, Code::E(3006)).empty()) << listing(kept->findings);
  // The row is passed over as a whole: no finding, but no bond with a single end either.
  EXPECT_EQ(kept->structure->bonds.size(), 0u);
}

// struct_conn has no model column: in a ragged ensemble every row reaches
// every model. A partner that one model lacks and another holds is passed
// over there; a partner that no model holds is reported by each model.
TEST(ReadWithMetadata, RaggedModelsJudgeStructConnPartnersTogether) {
  // Model 2 lacks C; models 1 and 3 have N, CA and C.
  std::vector<Atom> atoms = models_of_three({"1", "2", "3"});
  // Each model has three atoms in the order N, CA, C, so indices 3 to 5 are model 2 and index 5 is
  // its C.
  atoms.erase(atoms.begin() + 5);
  const std::string header =
      "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n"
      "_struct_conn.ptnr1_label_asym_id\n_struct_conn.ptnr1_label_comp_id\n"
      "_struct_conn.ptnr1_label_seq_id\n_struct_conn.ptnr1_label_atom_id\n"
      "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n"
      "_struct_conn.ptnr2_label_seq_id\n_struct_conn.ptnr2_label_atom_id\n";
  // `rows` holds one struct_conn row per string, the two atom names parted by one space. `bonds`
  // needs one count for each of the three models, while `e3006` is the total over all of them.
  struct Case {
    std::string name;
    std::vector<std::string> rows;   // partner atom names of residue A 1
    std::vector<std::size_t> bonds;  // per model
    std::size_t e3006;
  };
  // In the second case CA to C exists in models 1 and 3 only, so the bond counts are 2, 1 and 2
  // and nothing is reported. In the third no model has an O, so that one row gives three findings,
  // one per model, while N to CA still bonds everywhere. In the last the C that some models hold
  // does not excuse the O that none holds.
  const std::vector<Case> cases = {
      {"partners in every model", {"N CA"}, {1, 1, 1}, 0},
      {"model 2 lacks a partner", {"N CA", "CA C"}, {2, 1, 2}, 0},
      {"a partner in no model", {"N CA", "CA O"}, {1, 1, 1}, 3},
      {"one partner in some models, the other in none", {"C O"}, {0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string conn = header;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const std::string& pair = c.rows[i];
      // The space must be there: without it `find` gives npos, `space + 1` wraps to 0, and both
      // partners would get the whole string as their name.
      const std::size_t space = pair.find(' ');
      conn += "covale" + std::to_string(i + 1) + " covale A ALA 1 " + pair.substr(0, space) +
              " A ALA 1 " + pair.substr(space + 1) + "\n";
    }
    core::ReadOptions options;
    // An unknown partner fails the read at the default strictness. Recover still gives a
    // structure, so that findings and bonds can be counted side by side.
    options.strictness = core::Strictness::Recover;
    const auto result = read(entry(atoms) + conn, options);
    ASSERT_TRUE(result.ok()) << listing(result.error());
    EXPECT_EQ(with_code(result->findings, Code::E(3006)).size(), c.e3006)
        << listing(result->findings);
    const auto* ragged = result->structure->coords.as_ragged();
    ASSERT_NE(ragged, nullptr);
    // This has to stop the test on a mismatch, because the loop below indexes the models by the
    // length of `bonds`.
    ASSERT_EQ(ragged->models.size(), c.bonds.size());
    for (std::size_t m = 0; m < c.bonds.size(); ++m) {
      EXPECT_EQ(ragged->models[m]->bonds.size(), c.bonds[m]) << "model " << m + 1;
    }
    // At the default strictness only a partner that no model holds fails.
    EXPECT_EQ(read(entry(atoms) + conn).ok(), c.e3006 == 0);
  }
}

TEST(ReadWithMetadata, ExtraItemMakesEqualModelsRagged) {
  // Both models hold the same atoms and would be dense without the extra item, so the ragged form
  // here comes from the added column alone.
  const auto result = read(entry(models_of_three({"1", "2"}), /*extra=*/true));
  ASSERT_TRUE(result.ok()) << listing(result.error());
  const auto* ragged = result->structure->coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  ASSERT_EQ(ragged->models.size(), 2u);
  EXPECT_EQ(model_numbers(result->structure), (std::vector<std::int32_t>{1, 2}));
}

TEST(ReadWithMetadata, MissingAtomTurnsTheEnsembleRaggedFromThatModel) {
  std::vector<Atom> atoms = models_of_three({"1", "2", "3"});
  atoms.erase(atoms.begin() + 7);  // model 3 loses its CA
  const auto result = read(entry(atoms));
  ASSERT_TRUE(result.ok()) << listing(result.error());
  const core::Structure& s = result->structure;
  // The first two models agree and the mismatch shows only at the third. By then model 2 has been
  // met as a match for model 1, and it must come out with its own number, atoms and chain all the
  // same.
  EXPECT_EQ(model_numbers(s), (std::vector<std::int32_t>{1, 2, 3}));
  const auto* ragged = s->coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  ASSERT_EQ(ragged->models.size(), 3u);
  // The earlier frame became a full model with its own number and positions.
  const core::Structure& second = ragged->models[1];
  EXPECT_EQ(model_numbers(second), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(second.atom_count(), 3u);
  EXPECT_EQ(second->topology.chains.len(), 1u);
  ASSERT_EQ(second.positions().size(), 3u);
  EXPECT_FLOAT_EQ(second.positions()[1][0], 2.0f);
  EXPECT_EQ(ragged->models[2].atom_count(), 2u);
  EXPECT_EQ(model_numbers(ragged->models[2]), (std::vector<std::int32_t>{3}));
}

TEST(ReadWithMetadata, DifferentAtomNameTurnsTheEnsembleRagged) {
  std::vector<Atom> atoms = models_of_three({"1", "2"});
  // Index 4 is the CA of model 2. Both models still have three atoms, so comparing counts would
  // not be enough: the names must match too for a dense ensemble.
  atoms[4].name = "CB";
  const auto result = read(entry(atoms));
  ASSERT_TRUE(result.ok()) << listing(result.error());
  EXPECT_NE(result->structure->coords.as_ragged(), nullptr);
}

TEST(ReadWithMetadata, DenseModelNumberBeyond32Bits) {
  core::ReadOptions options;
  options.strictness = core::Strictness::Recover;
  const auto result = read(entry(models_of_three({"1", "3000000000"})), options);
  ASSERT_TRUE(result.ok()) << listing(result.error());
  EXPECT_NE(result->structure->coords.as_dense(), nullptr);
  // 3000000000 does not fit a signed 32-bit number, so the model gets the largest one, 2147483647,
  // and the finding tells of it. The ensemble stays dense, since the number has no part in whether
  // the atoms match.
  EXPECT_EQ(model_numbers(result->structure), (std::vector<std::int32_t>{1, 2147483647}));
  const auto range = with_code(result->findings, Code::E(1202));
  // At least one finding is required, but their number is left open; each one must carry the same
  // text and category.
  ASSERT_FALSE(range.empty());
  for (const auto* d : range) {
    EXPECT_EQ(d->text(),
              "error[TREVANIX-E1202]: model number is outside the supported integer range");
    EXPECT_EQ(d->category, "atom_site");
  }
  // The standard gate fails the same file.
  EXPECT_FALSE(read(entry(models_of_three({"1", "3000000000"}))).ok());
}

TEST(ReadWithMetadata, SecondBlockIsIgnored) {
  const std::string text =
      entry(models_of_three({"1"})) + "data_second\n_entry.id OTHER\n_struct.title T\n" +
      atom_site_loop({{"1", "N"}, {"1", "CA"}, {"1", "C"}, {"1", "O"}, {"1", "CB"}});
  const auto result = read(text);
  ASSERT_TRUE(result.ok()) << listing(result.error());
  // The second block has five atoms, so 3 shows that its rows neither replace those of the first
  // block nor add to them.
  EXPECT_EQ(result->structure.atom_count(), 3u);
  ASSERT_EQ(result->document.blocks.size(), 1u);
  EXPECT_EQ(result->document.blocks[0].name, "test");
  // Only the second block has a struct item. Finding the category here would mean that its
  // metadata had leaked into the first.
  EXPECT_EQ(result->document.blocks[0].category("struct"), nullptr);
  EXPECT_EQ(result->document.blocks[0].category("entry")->value("id", 0)->as_text(), "TEST");
  EXPECT_EQ(result->structure->entry.id, "TEST");
}

TEST(ReadWithMetadata, DocumentKeepsMetadataCategoriesOnly) {
  const std::string text =
      entry(models_of_three({"1"})) + struct_conn("A ALA 1 N") +
      "loop_\n_pdbx_struct_oper_list.id\n_pdbx_struct_oper_list.type\n1 'identity operation'\n";
  const auto result = read(text);
  ASSERT_TRUE(result.ok()) << listing(result.error());
  const DataBlock& block = result->document.blocks.front();
  ASSERT_NE(block.category("struct_conn"), nullptr);
  EXPECT_EQ(block.category("struct_conn")->value("conn_type_id", 0)->as_text(), "covale");
  // The bond runs from C to N of residue A 1. The struct_conn rows thus serve twice: they become
  // bonds and also stay readable in the document.
  EXPECT_EQ(result->structure->bonds.size(), 1u);
  // Without a predicate the document leaves out this category, though it is well formed, and the
  // atom rows, which are already in the structure.
  EXPECT_EQ(block.category("pdbx_struct_oper_list"), nullptr);
  EXPECT_EQ(block.category("atom_site"), nullptr);
  ASSERT_NE(block.category("entry"), nullptr);

  // A caller's predicate stores what it names, never atom_site.
  const auto kept =
      read_with_metadata(text, {}, [](std::string_view c) { return c != "struct_conn"; });
  ASSERT_TRUE(kept.ok());
  // The caller's predicate takes the place of the default choice: it accepts this category, which
  // the first read left out of the document.
  EXPECT_NE(kept->document.blocks.front().category("pdbx_struct_oper_list"), nullptr);
  EXPECT_NE(kept->document.blocks.front().category("atom_site"), nullptr);
}

// --- Decisions on malformed text -----------------------------------------

TEST(ReadWithMetadata, TagWithoutValueBeforeAtomSiteLoopShiftsNothing) {
  const std::string text = "data_x\n_entry.id\n" + atom_site_loop(models_of_three({"1"}));
  const auto result = read(text);
  ASSERT_FALSE(result.ok());  // E1105 is Breaking
  // `loop_` is a keyword and cannot serve as the missing value, so the tag is dropped alone. Had
  // it been taken as the value, the atom_site tags would have lost their loop; the checks for
  // E1103 and E1104 below show that the loop stayed whole.
  const auto dropped = with_code(result.error(), Code::E(1105));
  ASSERT_EQ(dropped.size(), 1u) << listing(result.error());
  EXPECT_EQ(dropped[0]->text(), "error[TREVANIX-E1105]: an item name was not followed by a value");
  ASSERT_TRUE(dropped[0]->span.has_value());
  // The span starts at the tag itself, right after the 7 bytes of the header line.
  EXPECT_EQ(dropped[0]->span->start.byte_offset, 7u);
  EXPECT_TRUE(with_code(result.error(), Code::E(1103)).empty()) << listing(result.error());
  EXPECT_TRUE(with_code(result.error(), Code::E(1104)).empty()) << listing(result.error());
}

TEST(ReadWithMetadata, ByteOrderMarkReadsAsWithout) {
  const std::string text = entry(models_of_three({"1", "2"}));
  const auto plain = read(text);
  const auto marked = read("\xEF\xBB\xBF" + text);
  ASSERT_TRUE(plain.ok()) << listing(plain.error());
  ASSERT_TRUE(marked.ok()) << listing(marked.error());
  // The mark must leave no trace in the findings, the atoms, the model numbers or the block name;
  // a mark read as part of the first word would hide the `data_` header.
  EXPECT_EQ(texts(marked->findings), texts(plain->findings));
  EXPECT_EQ(marked->structure.atom_count(), plain->structure.atom_count());
  EXPECT_EQ(model_numbers(marked->structure), model_numbers(plain->structure));
  EXPECT_EQ(marked->document.blocks.front().name, "test");

  // Positions count the mark's bytes; lines and columns start after it.
  const auto stray = read(
      "\xEF\xBB\xBF"
      "stray\n" +
      atom_site_loop(models_of_three({"1"})));
  ASSERT_FALSE(stray.ok());
  const auto missing = with_code(stray.error(), Code::E(1106));
  ASSERT_FALSE(missing.empty());
  ASSERT_TRUE(missing[0]->span.has_value());
  EXPECT_EQ(missing[0]->span->start, (core::Position{3, 1, 1}));
  EXPECT_EQ(missing[0]->span->end, 8u);
}

TEST(ReadWithMetadata, ChainIdentifiersKeepTheirSpelling) {
  // Both atoms are the N of residue 1 and differ in the chain name alone. Read as numbers, "01"
  // and "1" would be equal and the two chains would fall into one.
  std::vector<Atom> atoms = {{"1", "N", 1, "01"}, {"1", "N", 1, "1"}};
  const auto result = read(entry(atoms));
  ASSERT_TRUE(result.ok()) << listing(result.error());
  const core::Structure& s = result->structure;
  ASSERT_EQ(s->topology.chains.len(), 2u);
  EXPECT_EQ(core::ChainRef(s, 0).label(), "01");
  EXPECT_EQ(core::ChainRef(s, 1).label(), "1");
}

// --- Real files -----------------------------------------------------------

TEST(ReadWithMetadataFiles, NmrEntryIsADenseEnsemble) {
  const std::string text = read_file(testdata("1l2y.cif"));
  if (text.empty()) GTEST_SKIP() << "no 1l2y.cif";
  const auto result = read(text);
  ASSERT_TRUE(result.ok()) << listing(result.error());
  const core::Structure& s = result->structure;
  const auto* dense = s->coords.as_dense();
  ASSERT_NE(dense, nullptr);
  EXPECT_EQ(dense->frames.size(), 38u);
  // The count is that of one model and not the sum over the 38 frames.
  EXPECT_EQ(s.atom_count(), 304u);
  for (const auto& frame : dense->frames) EXPECT_EQ(frame.atom_count(), 304u);
  EXPECT_EQ(s->topology.models.len(), 38u);
  // Index 37 is the last model, since the table counts from 0 and the file's numbers from 1.
  EXPECT_EQ(s->topology.models.model_num[37], 38);
  // Frames differ in their positions.
  EXPECT_NE(dense->frames[0].position(0), dense->frames[1].position(0));
}

TEST(ReadWithMetadataFiles, EnsembleOfDifferentModelsIsRagged) {
  const std::string text = read_file(testdata("2axd.cif"));
  if (text.empty()) GTEST_SKIP() << "no 2axd.cif";
  const auto result = read(text);
  ASSERT_TRUE(result.ok()) << listing(result.error());
  const auto* ragged = result->structure->coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  EXPECT_EQ(ragged->models.size(), 12u);
  EXPECT_EQ(result->structure->topology.models.len(), 12u);
  std::vector<std::uint32_t> counts;
  for (const auto& m : ragged->models) counts.push_back(m.atom_count());
  // Looks for the first two neighbours with different counts; `end()` would mean that all models
  // have the same number of atoms. Comparing neighbours is enough, because if each equals the
  // next, all are equal.
  EXPECT_NE(std::adjacent_find(counts.begin(), counts.end(), std::not_equal_to<>()), counts.end());
}

TEST(ReadWithMetadataFiles, EveryMmcifFileOfTheTestDataReads) {
  for (const char* name : {"1aki.cif", "1GBT.cif", "3o5r.cif", "5ugo.cif", "2d0f.cif",
                           "edge_altloc.cif", "edge_res_ids.cif"}) {
    const std::string text = read_file(testdata(name));
    // A missing file is passed over so that the others are still read; GTEST_SKIP would leave the
    // whole test at the first one.
    if (text.empty()) continue;
    const auto result = read(text);
    ASSERT_TRUE(result.ok()) << name << "\n" << listing(result.error());
    EXPECT_GT(result->structure.atom_count(), 0u) << name;
  }
}

TEST(ReadWithMetadataFiles, OneEntryReadsWithBondsAndMetadata) {
  const std::string text = read_file(testdata("1GBT.cif"));
  if (text.empty()) GTEST_SKIP() << "no 1GBT.cif";
  const auto result = read(text);
  ASSERT_TRUE(result.ok()) << listing(result.error());
  // The exact counts belong to this very file, so a lost atom row or a bond gained or dropped
  // shows at once. They must be counted anew if the file is replaced.
  EXPECT_EQ(result->structure.atom_count(), 1761u);
  EXPECT_EQ(result->structure->bonds.size(), 13u);
  EXPECT_EQ(result->structure->entry.id, "1GBT");
  EXPECT_NE(result->document.blocks.front().category("struct_conn"), nullptr);
}

}  // namespace
}  // namespace trevanix::cif::testing
