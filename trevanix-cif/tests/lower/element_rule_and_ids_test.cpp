/*
 * Exercises the lowering of atom_site rows into a structure: elements inferred from atom names,
 * models folded into one dense ensemble, and the diagnostics raised on the way. Most tests build a
 * small CIF text, parse it to a Document and pass that through testing::lower_atoms; one goes
 * through read_with_metadata instead, and the last also runs entry::finish_model. Expected codes,
 * message texts, row numbers and finding order are compared exactly, so a change to any of them in
 * the library shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "lower_fixture.hpp"
#include "trevanix/cif/lower/finish_model.hpp"
#include "trevanix/cif/reader/read.hpp"

namespace trevanix::cif {
namespace {

// Atom names of standard residues never spell a two-letter element, so there
// only the first letter counts; other components try two letters first, and
// so does an atom named like its own component.
TEST(InferElement, StandardResiduesUseTheFirstLetterOnly) {
  struct Case {
    std::string name;
    std::optional<std::string> component;
    std::uint8_t z;
  };
  // The same name is repeated under different components to pin the rule: CL gives 6 (carbon) in
  // A, C, U and UNK, but 17 (chlorine) in LIG, in CL and with no component at all. 1HB gives 1, so
  // a leading digit does not hide the letter after it. Lower case works as upper case does, and 0
  // means that no element was found, as for XX, 123 and A.
  const std::vector<Case> cases = {
      {"CA", "ALA", 6},  {"CD", "GLU", 6},         {"NE", "ARG", 7},  {"HG", "CYS", 1},
      {"OG1", "THR", 8}, {"CL", "UNK", 6},         {"CD", "DA", 6},   {"HO", "DT", 1},
      {"CL", "A", 6},    {"CL", "C", 6},           {"CL", "U", 6},    {"NI", "I", 7},
      {"CL", "LIG", 17}, {"CA", "CA", 20},         {"CL", "CL", 17},  {"SE", "SE", 34},
      {"NI", "HOH", 28}, {"CL", std::nullopt, 17}, {"1HB", "ALA", 1}, {"ZN", "ZN", 30},
      {"CD", "CD", 48},  {"XX", "LIG", 0},         {"123", "LIG", 0}, {"A", "UNL", 0},
      {"c1", "lig", 6},  {"cl1", "lig", 17},
  };
  for (const Case& c : cases) {
    // The view borrows from the string held in c, which outlives the call. It stays empty when the
    // case has no component, which differs from passing an empty name.
    std::optional<std::string_view> component;
    if (c.component) component = *c.component;
    EXPECT_EQ(infer_element(c.name, component), c.z)
        << c.name << " in " << c.component.value_or("<none>");
  }
}

// Collects one entry per atom, in atom order, by locating the chunk and row that hold it.
std::vector<std::optional<std::uint32_t>> stored_ids(const core::StructureData& data) {
  std::vector<std::optional<std::uint32_t>> out;
  for (std::uint32_t a = 0; a < data.atom_count(); ++a) {
    auto [chunk, row] = testing::locate(data, a);
    if (!chunk || !chunk->atom_site_id) {
      // An atom without a stored id still gets an empty entry, so index a in the result keeps
      // meaning atom a.
      out.emplace_back();
      continue;
    }
    out.push_back(chunk->atom_site_id->get(row));
  }
  return out;
}

// Archive files number atoms across models (the second model of three atoms
// starts at id 4): the models are still equal, and the ensemble keeps the
// first model's ids.
TEST(DenseEnsembleIds, LaterModelsNumberedOnStayDense) {
  const Document doc = testing::parse(testing::atom_site(
      "id label_atom_id label_comp_id label_asym_id label_seq_id type_symbol Cartn_x Cartn_y "
      "Cartn_z pdbx_PDB_model_num",
      {"1 N ALA A 1 N 0 0 0 1", "2 CA ALA A 1 C 1 0 0 1", "3 C ALA A 1 C 2 0 0 1",
       "4 N ALA A 1 N 0 5 0 2", "5 CA ALA A 1 C 1 5 0 2", "6 C ALA A 1 C 2 5 0 2"}));
  LoweredModel model = testing::lower_atoms(doc, core::ReadOptions{});
  const auto* dense = model.coordinates.as_dense();
  // as_dense gives a pointer that is null for other layouts, so the test has to stop here before
  // reading frames.
  ASSERT_NE(dense, nullptr);
  EXPECT_EQ(dense->frames.size(), 2u);
  // Six rows become two frames over three atoms, so three ids remain; 4, 5 and 6 are dropped
  // without a diagnostic.
  EXPECT_EQ(stored_ids(model.data), (std::vector<std::optional<std::uint32_t>>{1, 2, 3}));
  EXPECT_TRUE(model.diagnostics.retained().empty());
}

TEST(DenseEnsembleIds, StreamingReaderKeepsTheFirstModelsIds) {
  const std::string text =
      "data_t\nloop_\n_atom_site.id\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
      "_atom_site.label_asym_id\n_atom_site.label_seq_id\n_atom_site.type_symbol\n"
      "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.pdbx_PDB_model_num\n"
      "11 N ALA A 1 N 0 0 0 1\n12 CA ALA A 1 C 1 0 0 1\n"
      "21 N ALA A 1 N 0 5 0 2\n22 CA ALA A 1 C 1 5 0 2\n"
      "31 N ALA A 1 N 0 9 0 3\n32 CA ALA A 1 C 1 9 0 3\n";
  const auto result = read_with_metadata(text, core::ReadOptions{});
  // Stops the test on failure, because the lines below reach into the result's value.
  ASSERT_TRUE(result.ok()) << result.error().items().front().text();
  const core::Structure& s = result->structure;
  const auto* dense = s->coords.as_dense();
  ASSERT_NE(dense, nullptr);
  EXPECT_EQ(dense->frames.size(), 3u);
  EXPECT_EQ(stored_ids(s.data()), (std::vector<std::optional<std::uint32_t>>{11, 12}));
  // Frame 2, atom 1 is the row with id 32. The y values 0, 5 and 9 differ by model, so 9 proves
  // that the third model's coordinates landed in the third frame.
  EXPECT_EQ((*dense->frames[2].position(1))[1], 9.0f);
}

}  // namespace
}  // namespace trevanix::cif

namespace trevanix::cif {
namespace {

// Texts and places of the findings a later model raises against the first.
TEST(LaterModelFindings, TextsCategoriesAndRows) {
  const std::string items =
      "label_atom_id label_comp_id label_asym_id label_seq_id type_symbol Cartn_x Cartn_y Cartn_z "
      "pdbx_PDB_model_num";
  struct Case {
    std::string name;
    std::vector<std::string> rows;
    std::string text;
    std::optional<std::string> category;
    // Counts atom_site rows from zero across all models, so 3 is the fourth row of the loop.
    std::optional<std::uint64_t> row;
    core::Severity severity;
  };
  // In the first case CG stands where the first model has CB, at row 3. In the second, CB at row 2
  // has no counterpart in a one-atom first model, and that finding carries no category. The third
  // repeats CA within model 1, so it needs no later model.
  const std::vector<Case> cases = {
      {"other atom",
       {"CA ALA A 1 C 0 0 0 1", "CB ALA A 1 C 0 0 0 1", "CA ALA A 1 C 0 0 0 2",
        "CG ALA A 1 C 0 0 0 2"},
       "error[TREVANIX-E3010]: a later model does not describe the same atom topology",
       "atom_site",
       3,
       core::Severity::Breaking},
      {"extra atom",
       {"CA ALA A 1 C 0 0 0 1", "CA ALA A 1 C 0 0 0 2", "CB ALA A 1 C 0 0 0 2"},
       "error[TREVANIX-E3401]: a later model has more atoms than the first",
       std::nullopt,
       2,
       core::Severity::Invalidating},
      {"repeated atom",
       {"CA ALA A 1 C 0 0 0 1", "CA ALA A 1 C 0 0 0 1"},
       "error[TREVANIX-E3015]: residue boundary is not defined by the deposited identifiers",
       "atom_site",
       1,
       core::Severity::Invalidating},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Document doc = testing::parse(testing::atom_site(items, c.rows));
    LoweredModel model = testing::lower_atoms(doc, core::ReadOptions{});
    const auto& retained = model.diagnostics.retained();
    // Exactly one finding is expected; stopping here also keeps retained[0] within bounds.
    ASSERT_EQ(retained.size(), 1u);
    const core::Diagnostic& d = retained[0];
    EXPECT_EQ(d.text(), c.text);
    EXPECT_EQ(d.category, c.category);
    // Presence of a row is a separate flag on the diagnostic, so it is checked first and the
    // number is compared only when one is expected.
    EXPECT_EQ(d.row_present, c.row.has_value());
    if (c.row) {
      EXPECT_EQ(d.row, *c.row);
    }
    EXPECT_EQ(d.severity, c.severity);
  }
}

}  // namespace
}  // namespace trevanix::cif

namespace trevanix::cif {
namespace {

// Completion returns its findings sorted, severity first: the struct_conn
// error comes before the element warnings the atom rows raised earlier.
TEST(FinishModel, FindingsComeSortedBySeverity) {
  // There is no type_symbol column, so both atoms need their element inferred, and the bond's
  // second partner, ZZ, matches no atom row.
  const std::string text = testing::atom_site(
                               "label_atom_id label_comp_id label_asym_id label_seq_id Cartn_x "
                               "Cartn_y Cartn_z",
                               {"N ALA A 1 0 0 0", "CA ALA A 1 1 0 0"}) +
                           "loop_\n_struct_conn.conn_type_id\n_struct_conn.ptnr1_label_asym_id\n"
                           "_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n"
                           "_struct_conn.ptnr1_label_atom_id\n_struct_conn.ptnr2_label_asym_id\n"
                           "_struct_conn.ptnr2_label_comp_id\n_struct_conn.ptnr2_label_seq_id\n"
                           "_struct_conn.ptnr2_label_atom_id\n"
                           "covale A ALA 1 N A ALA 1 ZZ\n";
  const Document doc = testing::parse(text);
  auto [structure, findings] =
      entry::finish_model(doc.blocks.front(), testing::lower_atoms(doc, core::ReadOptions{}));
  std::vector<core::Code> codes;
  for (const auto& d : findings) codes.push_back(d.code);
  // One error for the unmatched partner, then two warnings, one for each atom row.
  EXPECT_EQ(codes, (std::vector<core::Code>{core::Code::E(3006), core::Code::W(3203),
                                            core::Code::W(3203)}));
  // A connection with an unresolved partner is reported but adds no bond.
  EXPECT_EQ(structure->bonds.size(), 0u);
}

}  // namespace
}  // namespace trevanix::cif
