/*
 * Lowers complete structure files from the test data directory and compares the result with known
 * counts. A file goes through load, and lower_file then passes its first block and atom_site
 * category to lower_model, either for all models or for one model number. The cases cover an
 * ensemble with equal models, bonds from struct_conn, a residue with alternate components, and an
 * ensemble with unequal models that is assembled from one filtered pass per model.
 */
#include <gtest/gtest.h>

#include <string>

#include "cif_loader.hpp"
#include "lower_fixture.hpp"
#include "trevanix/cif/lower/lower_model.hpp"
#include "trevanix/cif/lower/ragged.hpp"

namespace trevanix::cif {
namespace {

using core::Code;
using core::ReadOptions;
using testing::with_code;

Document load(const std::string& name) {
  auto doc = testing::load_cif_file(std::string(VX_TESTDATA_DIR) + "/" + name);
  EXPECT_TRUE(doc.has_value()) << name;
  return doc ? std::move(*doc) : Document{};
}

std::pair<core::Structure, core::Findings> lower_file(const Document& doc,
                                                      const ReadOptions& options = {},
                                                      std::optional<std::int64_t> filter = {}) {
  const DataBlock& block = doc.blocks.front();
  // The category is dereferenced unchecked, so the file must have an atom_site loop. An empty
  // filter lowers all models together.
  return lower_model(block, *block.category("atom_site"), options, filter);
}

std::size_t rows_of_type(const DataBlock& block, std::string_view type) {
  const Category* conn = block.category("struct_conn");
  std::size_t n = 0;
  for (std::size_t r = 0; conn && r < conn->row_count(); ++r) {
    const CifValue* v = conn->value("conn_type_id", r);
    // The comparison adds 1 for a match and 0 otherwise. A null value adds nothing, and a block
    // without struct_conn gives 0.
    n += v && v->as_text() == type;
  }
  return n;
}

TEST(RealFiles, NmrEnsembleIsDense) {
  const Document doc = load("1l2y.cif");
  auto [structure, findings] = lower_file(doc);
  const auto* dense = structure->coords.as_dense();
  ASSERT_NE(dense, nullptr);
  EXPECT_EQ(dense->frames.size(), 38u);
  for (const auto& frame : dense->frames) EXPECT_EQ(frame.atom_count(), 304u);
  // The structure counts the atoms of one frame: 304, not 38 times 304.
  EXPECT_EQ(structure.atom_count(), 304u);
  EXPECT_EQ(structure->topology.models.len(), 38u);
  EXPECT_TRUE(with_code(findings, Code::E(3010)).empty());
  EXPECT_EQ(structure->entry.id, "1L2Y");
}

TEST(RealFiles, StructConnBonds) {
  struct Case {
    std::string file;
    std::size_t bonds;
    std::size_t hydrog;
  };
  // Rows of type hydrog do not become bonds: 5ugo.cif has 44 of them and still gives 14 bonds.
  for (const Case& c : {Case{"1GBT.cif", 13, 0}, Case{"5ugo.cif", 14, 44}}) {
    const Document doc = load(c.file);
    auto [structure, findings] = lower_file(doc);
    EXPECT_EQ(structure->bonds.size(), c.bonds) << c.file;
    EXPECT_TRUE(with_code(findings, Code::E(3006)).empty()) << c.file;
    EXPECT_EQ(rows_of_type(doc.blocks.front(), "hydrog"), c.hydrog) << c.file;
  }
}

TEST(RealFiles, AlternateComponentsStayInOneResidue) {
  const Document doc = load("edge_altloc.cif");
  auto [structure, findings] = lower_file(doc);
  // Two components at one position must not split the residue, so all 34 atoms share it. The 14
  // warnings name SER as its component and PRO as the alternate one.
  ASSERT_EQ(structure->topology.residues.len(), 1u);
  EXPECT_EQ(structure->topology.residues.atom_count[0], 34u);
  const auto warnings = with_code(findings, Code::W(3012));
  ASSERT_EQ(warnings.size(), 14u);
  for (const auto* w : warnings) {
    EXPECT_EQ(w->context_value("component"), "SER");
    EXPECT_EQ(w->context_value("alternate component"), "PRO");
  }
}

TEST(RealFiles, RaggedEnsembleThroughModelFilters) {
  const Document doc = load("2axd.cif");
  const DataBlock& block = doc.blocks.front();
  std::vector<core::Structure> models;
  std::vector<std::int64_t> numbers;
  core::Diagnostics diagnostics;
  for (std::int64_t m = 1; m <= 12; ++m) {
    auto [structure, findings] = lower_file(doc, {}, m);
    // The findings of each pass are gathered in one list, which assemble_ragged takes over at the
    // end.
    diagnostics.extend(std::move(findings));
    models.push_back(std::move(structure));
    numbers.push_back(m);
  }
  // Model 1 has one atom fewer than the other eleven, so the models cannot share one dense store.
  EXPECT_EQ(models[0].atom_count(), 1276u);
  for (std::size_t m = 1; m < models.size(); ++m) EXPECT_EQ(models[m].atom_count(), 1277u) << m;
  // The numbers match the structures by position, which is why the loop pushes to both lists in
  // each pass.
  auto [outer, findings] = assemble_ragged(block, false, std::move(models), numbers, std::move(diagnostics));
  ASSERT_NE(outer->coords.as_ragged(), nullptr);
  EXPECT_EQ(outer->coords.as_ragged()->models.size(), 12u);
  EXPECT_EQ(outer->topology.models.len(), 12u);
}

}  // namespace
}  // namespace trevanix::cif
