/*
 * Builds atom_site tables as CIF text, lowers them into chunks, topology, coordinates and
 * diagnostics, and checks what comes out. In most tests atom_site writes the text, parse reads it
 * and lower_atoms runs the lowering; locate then finds an atom's chunk and its row there, and
 * with_code picks the retained findings of one code. Row numbers in findings count from zero in
 * file order. Two tests drive an AtomBuilder by hand, because they must look at it before finish
 * consumes it: prepare_model supplies its data and diagnostics, then rows are fed or texts
 * interned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lower_fixture.hpp"
#include "trevanix/core/element/element.hpp"

namespace trevanix::cif {
namespace {

using core::Code;
using core::Presence;
using core::ReadOptions;
using core::Severity;
using testing::atom_site;
using testing::locate;
using testing::lower_atoms;
using testing::parse;
using testing::with_code;

// There is no type_symbol column here, so an element can only come from the atom name and the
// component.
constexpr std::string_view kInferItems =
    "label_atom_id label_comp_id label_asym_id label_seq_id Cartn_x Cartn_y Cartn_z";

// One input row and its outcome: z is the atomic number read back from the chunk, inferred the
// symbol text carried by the finding.
struct InferCase {
  std::string comp;
  std::string name;
  std::uint8_t z;
  std::string inferred;
};

// Case i becomes file row i with sequence number i + 1, so each case has a residue of its own, and
// case, atom and finding share one index. Case 0 gives "CA ALA A 1 0 0 0".
std::vector<std::string> infer_rows(const std::vector<InferCase>& cases) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    rows.push_back(cases[i].name + " " + cases[i].comp + " A " + std::to_string(i + 1) + " 0 0 0");
  }
  return rows;
}

// The same name must read differently by component: CA is carbon in ALA but calcium in the
// component CA, and HG is hydrogen in CYS but mercury in LIG. 1HB covers a leading digit, C1' a
// trailing prime.
const std::vector<InferCase> kInferCases = {
    {"ALA", "CA", 6, "C"},   {"PRO", "CD", 6, "C"},   {"LYS", "CE", 6, "C"},
    {"ARG", "NE", 7, "N"},   {"ARG", "NH1", 7, "N"},  {"HIS", "ND1", 7, "N"},
    {"CYS", "SG", 16, "S"},  {"SER", "OG", 8, "O"},   {"CYS", "HG", 1, "H"},
    {"CA", "CA", 20, "Ca"},  {"LIG", "CL1", 17, "Cl"}, {"ALA", "1HB", 1, "H"},
    {"LIG", "OXT", 8, "O"},  {"DA", "C1'", 6, "C"},   {"LIG", "HG", 80, "Hg"},
};

TEST(AtomBuilderElements, InfersFromNameAndComponent) {
  const Document doc = parse(atom_site(kInferItems, infer_rows(kInferCases)));
  ReadOptions options;
  options.infer_elements = true;
  LoweredModel model = lower_atoms(doc, options);
  const auto findings = with_code(model.diagnostics.retained(), Code::W(3203));
  // Even a successful inference is reported, once per row. The count is asserted before the loop
  // because findings is indexed by case there; a short list would be read past its end.
  ASSERT_EQ(findings.size(), kInferCases.size());
  for (std::size_t i = 0; i < kInferCases.size(); ++i) {
    const InferCase& c = kInferCases[i];
    auto [chunk, row] = locate(model.data, static_cast<std::uint32_t>(i));
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->element_at(row), c.z) << c.comp << " " << c.name;
    EXPECT_EQ(findings[i]->context_value("inferred"), c.inferred) << c.comp << " " << c.name;
    EXPECT_EQ(findings[i]->category, "atom_site");
    EXPECT_EQ(findings[i]->row, i);
  }
}

// Turning inference off changes the values but not the number of findings: the element stays 0 and
// the context value is empty, even for names that could be inferred.
TEST(AtomBuilderElements, InferenceOffGivesUnknownAndEmptyInferred) {
  const Document doc = parse(atom_site(kInferItems, infer_rows(kInferCases)));
  LoweredModel model = lower_atoms(doc, ReadOptions{});
  const auto findings = with_code(model.diagnostics.retained(), Code::W(3203));
  ASSERT_EQ(findings.size(), kInferCases.size());
  for (std::size_t i = 0; i < kInferCases.size(); ++i) {
    auto [chunk, row] = locate(model.data, static_cast<std::uint32_t>(i));
    EXPECT_EQ(chunk->element_at(row), 0);
    EXPECT_EQ(findings[i]->context_value("inferred"), "");
  }
}

// FE and fe must both give atomic number 26 without a finding, while the third row carries 6 in
// place of a symbol.
TEST(AtomBuilderElements, TypeSymbolInAnyCaseNeedsNoFinding) {
  const Document doc = parse(atom_site(
      "type_symbol label_atom_id label_comp_id label_asym_id label_seq_id Cartn_x Cartn_y Cartn_z",
      {"FE FE HEM A 1 0 0 0", "fe FE2 HEM A 1 0 0 0", "6 CA ALA A 2 0 0 0"}));
  ReadOptions options;
  options.infer_elements = true;
  LoweredModel model = lower_atoms(doc, options);
  for (std::uint32_t i = 0; i < 2; ++i) {
    auto [chunk, row] = locate(model.data, i);
    EXPECT_EQ(chunk->element_at(row), 26);
  }
  // A bare number is no text: inference applies.
  const auto findings = with_code(model.diagnostics.retained(), Code::W(3203));
  // A single finding in total also shows that the two iron rows raised none. The one left is row
  // 2, where CA in ALA infers carbon.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]->row, 2u);
  EXPECT_EQ(findings[0]->context_value("inferred"), "C");
}

// Of the four rows, HA is a hydrogen only by inference and DB is typed D; both must go, leaving CA
// and O.
TEST(AtomBuilderElements, SkipHydrogensDropsInferredAndDeuterium) {
  const Document doc = parse(atom_site(
      "type_symbol label_atom_id label_comp_id label_asym_id label_seq_id Cartn_x Cartn_y Cartn_z",
      {"C CA ALA A 1 0 0 0", "? HA ALA A 1 0 0 0", "D DB ALA A 1 0 0 0", "O O ALA A 1 0 0 0"}));
  ReadOptions options;
  options.infer_elements = true;
  options.skip_hydrogens = true;
  LoweredModel model = lower_atoms(doc, options);
  EXPECT_EQ(model.data.atom_count(), 2u);
  const auto findings = with_code(model.diagnostics.retained(), Code::W(3203));
  ASSERT_EQ(findings.size(), 1u);
  // The inferred hydrogen is reported although its atom is dropped, and the finding names the file
  // row, not an atom index. Row 2 has a readable symbol and so raises nothing.
  EXPECT_EQ(findings[0]->row, 1u);
  EXPECT_EQ(findings[0]->context_value("inferred"), "H");
  EXPECT_EQ(model.skipped.size(), 2u);
}

// Rows below are positional: each must give fourteen values in this order, with "?" or "." where
// it has none.
constexpr std::string_view kRowItems =
    "group_PDB id type_symbol label_atom_id label_alt_id label_comp_id label_asym_id "
    "label_seq_id Cartn_x Cartn_y Cartn_z occupancy pdbx_formal_charge pdbx_PDB_model_num";

// Two components under one sequence number, told apart by alternate ids A and B, form one residue.
// It keeps the first component, ALA, and the SER row is reported against it.
TEST(AtomBuilderRows, AlternateComponentStaysInItsResidue) {
  const Document doc = parse(atom_site(kRowItems, {"ATOM 1 C CA A ALA A 1 0 0 0 0.5 ? 1",
                                                   "ATOM 2 C CA B SER A 1 0 0 0 0.5 ? 1"}));
  LoweredModel model = lower_atoms(doc, ReadOptions{});
  EXPECT_EQ(model.data.topology.residues.len(), 1u);
  const auto findings = with_code(model.diagnostics.retained(), Code::W(3012));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]->context_value("component"), "ALA");
  EXPECT_EQ(findings[0]->context_value("alternate component"), "SER");
  EXPECT_EQ(findings[0]->row, 1u);
}

TEST(AtomBuilderRows, AlternateComponentsOfAnyLengthAgainstTheResidues) {
  // Short components are compared through their cached symbols, long ones
  // through the residue's text.
  struct Case {
    std::vector<std::string> components;
    std::vector<std::uint64_t> warned_rows;
  };
  // A row is warned when its component differs from the first row's, not from the row before: for
  // ALA, SER, ALA, SER those are rows 1 and 3, while row 2 matches again. Prefixes such as AL and
  // ALA, or LONGCOMP and LONGCOMP1, must count as different.
  const std::vector<Case> cases = {
      {{"ALA", "SER", "ALA", "SER"}, {1, 3}},
      {{"ALA", "ALA", "ALA"}, {}},
      {{"AL", "ALA", "AL", "A"}, {1, 3}},
      {{"ABCDEFG", "ABCDEFH", "ABCDEFG"}, {1}},
      {{"LONGCOMP1", "LONGCOMP2", "LONGCOMP1", "LONGCOMP"}, {1, 3}},
      {{"LONGCOMP1", "LONGCOMP1"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < c.components.size(); ++i) {
      // Each row gets its own alternate id, from 'A' upwards. Without it the repeated CA would be
      // a repeated atom and would split the residue.
      rows.push_back("ATOM " + std::to_string(i + 1) + " C CA " + std::string(1, char('A' + i)) +
                     " " + c.components[i] + " A 1 0 0 0 0.5 ? 1");
    }
    LoweredModel model = lower_atoms(parse(atom_site(kRowItems, rows)), ReadOptions{});
    SCOPED_TRACE(rows.front());
    EXPECT_EQ(model.data.topology.residues.len(), 1u);
    std::vector<std::uint64_t> warned;
    for (const auto* w : with_code(model.diagnostics.retained(), Code::W(3012))) {
      EXPECT_EQ(w->context_value("component"), c.components.front());
      // The finding's row can index the components because row i was written from component i.
      EXPECT_EQ(w->context_value("alternate component"), c.components[w->row]);
      warned.push_back(w->row);
    }
    EXPECT_EQ(warned, c.warned_rows);
  }
}

// Checks each ordered pair, a text with itself included, against plain string equality, so a wrong
// match and a missed match both fail.
TEST(ShortTextCache, SameTextAsEquality) {
  // Lengths run from 0 to 8, with pairs that differ in one place only: ABCD and XBCD at the start,
  // ABCDEFG and ABCDXFG inside, ABCDEFG and ABCDEFH at the end. The explicit length 2 keeps the
  // NUL bytes, which a plain literal would cut off.
  const std::vector<std::string> texts = {"",        "A",        "B",       "AB",     "BA",
                                          "ABC",     "ACC",      "ABCD",    "ABCE",   "XBCD",
                                          "ABCDEFG", "ABCDXFG",  "ABCDEFH", "ABCDEF", "ABCDEFGH",
                                          "ABCDXFGH", std::string("A\0", 2), std::string("\0A", 2)};
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      EXPECT_EQ(ShortTextCache::same_text(a, b), a == b) << a << " / " << b;
    }
  }
}

// A second CA without an alternate id cannot belong to the same residue, so each repeat opens a
// new one. Three CA rows make three residues, and CB joins the last.
TEST(AtomBuilderRows, RepeatedAtomSplitsTheResidue) {
  const std::vector<std::string> rows = {
      "ATOM 1 C CA . ALA A 1 0 0 0 1 ? 1", "ATOM 2 C CA . ALA A 1 0 0 0 1 ? 1",
      "ATOM 3 C CA . ALA A 1 0 0 0 1 ? 1", "ATOM 4 C CB . ALA A 1 0 0 0 1 ? 1"};
  const Document doc = parse(atom_site(kRowItems, rows));
  LoweredModel strict = lower_atoms(doc, ReadOptions{});
  EXPECT_EQ(strict.data.topology.residues.len(), 3u);
  const auto errors = with_code(strict.diagnostics.retained(), Code::E(3015));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]->row, 1u);
  EXPECT_EQ(errors[1]->row, 2u);
  // By default each repeat is an error of its own, at rows 1 and 2, and the file-order warning
  // stays silent.
  EXPECT_TRUE(with_code(strict.diagnostics.retained(), Code::W(3011)).empty());

  ReadOptions options;
  options.file_order_boundaries = true;
  // With file-order boundaries the residues come out the same, but one warning replaces the two
  // errors.
  LoweredModel ordered = lower_atoms(doc, options);
  EXPECT_EQ(ordered.data.topology.residues.len(), 3u);
  EXPECT_EQ(with_code(ordered.diagnostics.retained(), Code::W(3011)).size(), 1u);
  EXPECT_TRUE(with_code(ordered.diagnostics.retained(), Code::E(3015)).empty());
  // The last residue holds CA and CB.
  EXPECT_EQ(ordered.data.topology.residues.atom_count[2], 2u);
}

// The names C0 to C99 fill one residue, then row 100 repeats C7. The match lies far back in the
// residue, so comparing with recent names alone would miss it; the repeat opens a second residue
// and the first keeps its 100 atoms.
TEST(AtomBuilderRows, LargeResidueFindsRepeatsThroughItsSet) {
  std::vector<std::string> rows;
  for (int i = 0; i < 100; ++i) rows.push_back("HETATM " + std::to_string(i + 1) + " C C" + std::to_string(i) + " . LIG A 1 0 0 0 1 ? 1");
  rows.push_back("HETATM 101 C C7 . LIG A 1 0 0 0 1 ? 1");
  const Document doc = parse(atom_site(kRowItems, rows));
  LoweredModel model = lower_atoms(doc, ReadOptions{});
  EXPECT_EQ(model.data.topology.residues.len(), 2u);
  EXPECT_EQ(model.data.topology.residues.atom_count[0], 100u);
  EXPECT_TRUE(model.data.topology.residues.is_het(0));
  EXPECT_EQ(with_code(model.diagnostics.retained(), Code::E(3015)).size(), 1u);
}

TEST(AtomBuilderRows, SubstituteValues) {
  // Row 0 has a negative id, no z and a charge of 200; row 1 has an id of 2^32; row 2 has a usable
  // id and no charge. All three share a model number too large for a signed 32-bit integer.
  const Document doc = parse(atom_site(
      "id type_symbol label_atom_id label_comp_id label_asym_id label_seq_id Cartn_x Cartn_y "
      "Cartn_z pdbx_formal_charge pdbx_PDB_model_num",
      {"-1 C CA ALA A 1 1 2 ? 200 3000000000", "4294967296 C CB ALA A 1 1 2 3 -1 3000000000",
       "7 C C ALA A 1 1 2 3 ? 3000000000"}));
  LoweredModel model = lower_atoms(doc, ReadOptions{});
  const auto& retained = model.diagnostics.retained();
  const auto e1202 = with_code(retained, Code::E(1202));
  // The model number is reported once for all three rows and without a row, the missing z once at
  // row 0. The bad ids and the charge of 200 add nothing under this code.
  ASSERT_EQ(e1202.size(), 2u);
  EXPECT_EQ(e1202[0]->text(), "error[TREVANIX-E1202]: model number is outside the supported integer range");
  EXPECT_FALSE(e1202[0]->row_present);
  EXPECT_EQ(e1202[1]->text(), "error[TREVANIX-E1202]: a coordinate could not be read");
  EXPECT_EQ(e1202[1]->row, 0u);
  EXPECT_EQ(e1202[1]->category, "atom_site");
  ASSERT_EQ(model.data.topology.models.len(), 1u);
  // 3000000000 is replaced by the largest signed 32-bit value, 2^31 - 1. The rows get the same
  // substitute and so stay in one model.
  EXPECT_EQ(model.data.topology.models.model_num[0], 2147483647);

  // The three atoms share one chunk, so the checks below address its rows 0 to 2 directly.
  auto [chunk, row] = locate(model.data, 0);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(model.data.atom_count(), 3u);
  const auto* single = model.coordinates.as_single();
  ASSERT_NE(single, nullptr);
  // The flat block holds x, y and z atom by atom, so index 2 is the z of atom 0. The atom is kept
  // with NaN there rather than dropped, which is why the count is still 3.
  EXPECT_TRUE(std::isnan(single->block.flat()[2]));
  // The table has no occupancy or B factor column: the values fall back to 1 and 0, and the
  // presence tells them from real ones.
  EXPECT_EQ(chunk->occupancy_at(0), std::make_pair(1.0f, Presence::Unknown));
  EXPECT_EQ(chunk->b_factor_at(0), std::make_pair(0.0f, Presence::Unknown));
  // A charge of 200 does not fit in eight signed bits and reads as 0 marked Unknown, while "?"
  // reads as 0 marked Absent. Only the presence separates the two.
  EXPECT_EQ(chunk->formal_charge_at(0), std::make_pair(std::int8_t{0}, Presence::Unknown));
  EXPECT_EQ(chunk->formal_charge_at(1), std::make_pair(std::int8_t{-1}, Presence::Present));
  EXPECT_EQ(chunk->formal_charge_at(2), std::make_pair(std::int8_t{0}, Presence::Absent));
  ASSERT_TRUE(chunk->atom_site_id.has_value());
  // Neither -1 nor 4294967296 fits in 32 unsigned bits, so both ids become 0; 7 passes through.
  EXPECT_EQ(chunk->atom_site_id->get(0), 0u);
  EXPECT_EQ(chunk->atom_site_id->get(1), 0u);
  EXPECT_EQ(chunk->atom_site_id->get(2), 7u);
}

// Only the first row names model 2. The "?" rows must inherit it, even across the change of chain,
// instead of opening a model of their own.
TEST(AtomBuilderRows, RowsWithoutModelNumberContinueTheModel) {
  const Document doc = parse(atom_site(
      "label_atom_id label_comp_id label_asym_id label_seq_id type_symbol Cartn_x Cartn_y Cartn_z "
      "pdbx_PDB_model_num",
      {"CA ALA A 1 C 0 0 0 2", "CB ALA A 1 C 0 0 0 ?", "CA ALA B 1 C 0 0 0 ?"}));
  LoweredModel model = lower_atoms(doc, ReadOptions{});
  ASSERT_EQ(model.data.topology.models.len(), 1u);
  EXPECT_EQ(model.data.topology.models.model_num[0], 2);
  EXPECT_EQ(model.data.topology.models.chain_count[0], 2u);
  // A new label_asym_id with the same sequence number: new chain, new residue.
  EXPECT_EQ(model.data.topology.chains.len(), 2u);
  EXPECT_EQ(model.data.topology.residues.len(), 2u);
}

// Writes one residue of atoms C0, C1 and so on, with the model number as x as well as in the last
// column, so that a coordinate read back tells its model. model_rows(2, 1) gives "C0 LIG A 1 C 2 0
// 0 2" and a newline.
std::string model_rows(int model, int atoms) {
  std::string rows;
  for (int i = 0; i < atoms; ++i) {
    rows += "C" + std::to_string(i) + " LIG A 1 C " + std::to_string(model) + " 0 0 " +
            std::to_string(model) + "\n";
  }
  return rows;
}

// Both models name their atoms from C0, so atom i of one matches atom i of the other as far as
// both reach. The rows go in as one string whose newlines part them.
Document models_doc(int first, int second) {
  const std::string items =
      "label_atom_id label_comp_id label_asym_id label_seq_id type_symbol Cartn_x Cartn_y Cartn_z "
      "pdbx_PDB_model_num";
  return parse(atom_site(items, {model_rows(1, first) + model_rows(2, second)}));
}

// Equal models share one set of atoms: the atom count stays 3 and the second model adds only a
// frame and its topology entries.
TEST(AtomBuilderModels, EqualModelsMakeADenseEnsemble) {
  LoweredModel model = lower_atoms(models_doc(3, 3), ReadOptions{});
  const auto* dense = model.coordinates.as_dense();
  ASSERT_NE(dense, nullptr);
  ASSERT_EQ(dense->frames.size(), 2u);
  EXPECT_EQ(dense->frames[1].atom_count(), 3u);
  // The x of the last atom in the second frame is 2 because model_rows writes the model number
  // there; 1 would mean the first model's coordinates.
  EXPECT_EQ((*dense->frames[1].position(2))[0], 2.0f);
  EXPECT_EQ(model.data.atom_count(), 3u);
  ASSERT_EQ(model.data.topology.models.len(), 2u);
  EXPECT_EQ(model.data.topology.models.model_num[1], 2);
  EXPECT_EQ(model.data.topology.models.chain_count[1], 1u);
  EXPECT_TRUE(model.diagnostics.retained().empty());
}

// A model that ends early leaves atoms without coordinates in its frame, so this is a Breaking
// finding, unlike a surplus row, which is dropped.
TEST(AtomBuilderModels, ShorterLaterModelIsBreaking) {
  LoweredModel model = lower_atoms(models_doc(3, 2), ReadOptions{});
  const auto findings = with_code(model.diagnostics.retained(), Code::E(3010));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]->text(), "error[TREVANIX-E3010]: a later model has a different atom count");
  EXPECT_EQ(findings[0]->severity, Severity::Breaking);
  // The first model's residue keeps all of its atoms.
  EXPECT_EQ(model.data.topology.residues.atom_count[0], 3u);
}

TEST(AtomBuilderModels, LongerLaterModelDropsTheExtraRow) {
  LoweredModel model = lower_atoms(models_doc(3, 4), ReadOptions{});
  const auto& retained = model.diagnostics.retained();
  ASSERT_EQ(retained.size(), 1u);
  EXPECT_EQ(retained[0].code, Code::E(3401));
  // The first model takes rows 0 to 2 and the matching atoms of the second rows 3 to 5, so the
  // surplus atom is row 6. It must be the only finding.
  EXPECT_EQ(retained[0].row, 6u);
  EXPECT_EQ(model.coordinates.as_dense()->frames[1].atom_count(), 3u);
}

// The counts agree here, so only comparing the atoms themselves can show that CB became CG, at row
// 3.
TEST(AtomBuilderModels, DifferentAtomInLaterModelIsBreaking) {
  const Document doc = parse(atom_site(
      "label_atom_id label_comp_id label_asym_id label_seq_id type_symbol Cartn_x Cartn_y Cartn_z "
      "pdbx_PDB_model_num",
      {"CA ALA A 1 C 0 0 0 1", "CB ALA A 1 C 0 0 0 1", "CA ALA A 1 C 0 0 0 2",
       "CG ALA A 1 C 0 0 0 2"}));
  LoweredModel model = lower_atoms(doc, ReadOptions{});
  const auto findings = with_code(model.diagnostics.retained(), Code::E(3010));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]->row, 3u);
  EXPECT_EQ(findings[0]->severity, Severity::Breaking);
}

// Model 1 resumes after a row of model 2. Its later row must still be kept, so reading cannot stop
// at the first change of model number.
TEST(AtomBuilderModels, FirstModelOnlyKeepsReturningRows) {
  const Document doc = parse(atom_site(
      "label_atom_id label_comp_id label_asym_id label_seq_id type_symbol Cartn_x Cartn_y Cartn_z "
      "pdbx_PDB_model_num",
      {"CA ALA A 1 C 0 0 0 1", "CA ALA A 1 C 0 0 0 2", "CB ALA A 1 C 0 0 0 1"}));
  ReadOptions options;
  options.first_model_only = true;
  LoweredModel model = lower_atoms(doc, options);
  EXPECT_EQ(model.data.atom_count(), 2u);
  EXPECT_EQ(model.data.topology.models.len(), 1u);
  EXPECT_NE(model.coordinates.as_single(), nullptr);
}

// Without an atom_site category the coordinates are still a single block, with zero atoms, so
// callers need not handle a missing store.
TEST(AtomBuilderModels, NoRowsGiveAnEmptySingleBlock) {
  const Document doc = parse("data_x\n_entry.id x\n");
  LoweredModel model = lower_atoms(doc, ReadOptions{});
  EXPECT_EQ(model.data.topology.models.len(), 0u);
  EXPECT_TRUE(model.data.chunk_list().empty());
  const auto* single = model.coordinates.as_single();
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->block.atom_count(), 0u);
}

// Rows that differ from the expected atoms must clear the matches flag and do nothing else: no
// finding about a differing later model may appear.
TEST(AtomBuilderModels, ExpectedAtomsOnlyClearMatches) {
  const std::string items =
      "label_atom_id label_comp_id label_asym_id label_seq_id type_symbol Cartn_x Cartn_y Cartn_z "
      "occupancy";
  const Document first = parse(atom_site(items, {"CA ALA A 1 C 0 0 0 1", "CB ALA A 1 C 0 0 0 1"}));
  LoweredModel earlier = lower_atoms(first, ReadOptions{});

  struct Case {
    std::vector<std::string> rows;
    bool matches;
  };
  // The coordinates differ from the earlier file in each case, including the one that matches, so
  // they do not count. Occupancy, atom name, chain and an extra atom each do.
  const std::vector<Case> cases = {
      {{"CA ALA A 1 C 5 5 5 1", "CB ALA A 1 C 5 5 5 1"}, true},
      {{"CA ALA A 1 C 5 5 5 1", "CB ALA A 1 C 5 5 5 0.5"}, false},
      {{"CA ALA A 1 C 5 5 5 1", "CG ALA A 1 C 5 5 5 1"}, false},
      {{"CA ALA A 1 C 5 5 5 1", "CB ALA B 1 C 5 5 5 1"}, false},
      {{"CA ALA A 1 C 5 5 5 1", "CB ALA A 1 C 5 5 5 1", "CG ALA A 1 C 5 5 5 1"}, false},
  };
  const ReadOptions options;
  for (const Case& c : cases) {
    const Document doc = parse(atom_site(items, c.rows));
    const DataBlock& block = doc.blocks.front();
    PreparedModel prepared = prepare_model(block, false, {});
    AtomBuilder builder(std::move(prepared.data), std::move(prepared.diagnostics), options, {});
    // The earlier model serves each case in turn, so its topology is cloned and nothing is moved
    // out of it.
    builder.set_expected(ExpectedAtoms{earlier.data.topology.clone(), earlier.data.chunks,
                                       earlier.data.dictionary, 0, true});
    Rows row(*block.category("atom_site"), 0);
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      // One cursor serves all rows, so it must be set to row r before the builder reads through
      // it.
      row.set_row(r);
      builder.row(row);
    }
    // The flag is read before finish, which consumes the builder on the next line.
    EXPECT_EQ(builder.expected()->matches, c.matches) << c.rows.back();
    LoweredModel lowered = std::move(builder).finish();
    EXPECT_TRUE(with_code(lowered.diagnostics.retained(), Code::E(3010)).empty());
  }
}

// Short texts are answered from a small cache in front of the dictionary:
// whatever order they come in and however they share its slots, each gets
// the dictionary's symbol, and texts differing only in a trailing NUL or in
// length stay apart.
TEST(AtomBuilderIntern, CachedSymbolsAreTheDictionarys) {
  const Document doc = parse(atom_site("label_atom_id label_comp_id label_asym_id Cartn_x Cartn_y Cartn_z",
                                       {"CA ALA A 0 0 0"}));
  PreparedModel prepared = prepare_model(doc.blocks.front(), false, {});
  const ReadOptions options;
  AtomBuilder builder(std::move(prepared.data), std::move(prepared.diagnostics), options, {});

  // The explicit lengths keep trailing NULs, and the last three texts have seven, eight and nine
  // characters, around the longest short text.
  std::vector<std::string> texts = {"", "A", std::string("A\0", 2), std::string("A\0\0", 3), "AB",
                                    "ABCDEFG", "ABCDEFGH", "ABCDEFGHI"};
  for (int i = 0; i < 3000; ++i) texts.push_back("t" + std::to_string(i));
  std::vector<core::SymbolId> first;
  // The first call for each text fixes the symbol that later calls must repeat.
  for (const std::string& t : texts) first.push_back(builder.intern(t));
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < texts.size(); ++k) {
      // Backwards on the second pass, so that evicted slots are refilled.
      const std::size_t i = pass == 0 ? k : texts.size() - 1 - k;
      EXPECT_EQ(builder.intern(texts[i]), first[i]) << i;
      // Asking the dictionary as well catches a cache that repeats a wrong symbol consistently.
      EXPECT_EQ(builder.data().dictionary.get(texts[i]), first[i]) << i;
    }
  }
  // These are "A" with no, one and two trailing NULs, then ABCDEFG against ABCDEFGH; an equal pair
  // would mean that the cache confuses padding with text.
  EXPECT_NE(first[1], first[2]);
  EXPECT_NE(first[2], first[3]);
  EXPECT_NE(first[5], first[6]);
}

}  // namespace
}  // namespace trevanix::cif
