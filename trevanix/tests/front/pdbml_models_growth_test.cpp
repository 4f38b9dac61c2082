// PDBML models whose rows alternate between model numbers: each number is
// lowered once, so twice the input costs at most about twice the time and
// allocated bytes, and the ensemble is the one that lowering every range
// with its model filter gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/front_support.hpp"
#include "support/growth.hpp"
#include "trevanix/cif/lower/lower_model.hpp"
#include "trevanix/cif/lower/ragged.hpp"
#include "trevanix/cif/pdbml/parse_pdbml.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/front/pdbml_models.hpp"
#include "trevanix/front/read_buffer.hpp"

namespace trevanix {
namespace {

using testing::texts;

// One atom_site row per model entry ("" for a row without a model number),
// atom `names[i]` in residue `sequence[i]`.
std::string rows_of_models(const std::vector<std::string>& models, const std::vector<std::string>& names,
                           const std::vector<int>& sequence) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\n<PDBx:datablock datablockName=\"T\" "
         "xmlns:PDBx=\"http://pdbml.pdb.org/schema/pdbx-v50.xsd\">\n<PDBx:atom_siteCategory>\n";
  for (std::size_t i = 0; i < models.size(); ++i) {
    out << "<PDBx:atom_site id=\"" << i + 1 << "\"><PDBx:Cartn_x>" << i
        << ".5</PDBx:Cartn_x><PDBx:Cartn_y>1.0</PDBx:Cartn_y><PDBx:Cartn_z>2.0</PDBx:Cartn_z>"
        << "<PDBx:group_PDB>ATOM</PDBx:group_PDB><PDBx:label_asym_id>A</PDBx:label_asym_id>"
        << "<PDBx:label_atom_id>" << names[i % names.size()]
        << "</PDBx:label_atom_id><PDBx:label_comp_id>GLY</PDBx:label_comp_id>"
        << "<PDBx:label_seq_id>" << sequence[i % sequence.size()]
        << "</PDBx:label_seq_id><PDBx:type_symbol>C</PDBx:type_symbol>";
    if (!models[i].empty()) out << "<PDBx:pdbx_PDB_model_num>" << models[i] << "</PDBx:pdbx_PDB_model_num>";
    out << "</PDBx:atom_site>\n";
  }
  out << "</PDBx:atom_siteCategory>\n</PDBx:datablock>\n";
  return out.str();
}

// The ragged ensemble as lowering every range with its model filter over
// all rows makes it.
std::pair<core::Structure, core::Findings> every_range_filtered(const std::string& text,
                                                                const core::ReadOptions& options) {
  auto document = cif::parse_pdbml_document(text);
  EXPECT_TRUE(document.ok());
  const cif::DataBlock& block = document->blocks.front();
  const cif::Category& site = *block.category("atom_site");
  core::Diagnostics collector;
  std::vector<core::Structure> models;
  std::vector<std::int64_t> numbers;
  cif::bonds::EnsembleConnections connections;
  for (const ModelRange& range : model_ranges(site)) {
    auto [structure, findings] = cif::lower_model(block, site, options, range.model, &connections);
    models.push_back(std::move(structure));
    numbers.push_back(range.model);
    collector.extend(std::move(findings));
  }
  connections.report(collector);
  return cif::assemble_ragged(block, options.skip_metadata, std::move(models), numbers, std::move(collector));
}

TEST(PdbmlModelsGrowth, AlternatingModelNumbers) {
  std::string inputs[2];
  for (int doubled = 0; doubled < 2; ++doubled) {
    const std::size_t rows = (100'000 << doubled) / 480;
    std::vector<std::string> models;
    for (std::size_t i = 0; i < rows; ++i) models.push_back(i % 2 == 0 ? "1" : "2");
    // Model 2 names other atoms, so the models are ragged; every range of a
    // number holds every row of that number.
    std::vector<std::string> names;
    std::vector<int> sequence;
    for (std::size_t i = 0; i < rows; ++i) {
      names.push_back(i % 2 == 0 ? "CA" : "CB");
      sequence.push_back(static_cast<int>(i / 2 + 1));
    }
    const std::string& text = inputs[doubled] = rows_of_models(models, names, sequence);
    const auto read = read_buffer(text, std::nullopt, core::ReadOptions{});
    ASSERT_TRUE(read.ok()) << texts(read.error());
    const auto* ragged = read->structure->coords.as_ragged();
    ASSERT_NE(ragged, nullptr);
    ASSERT_EQ(ragged->models.size(), rows);
    for (std::size_t k = 0; k < rows; ++k) {
      EXPECT_EQ(ragged->models[k].atom_count(), k % 2 == 0 ? (rows + 1) / 2 : rows / 2) << k;
    }
  }
  test_support::expect_proportional([&] { (void)read_buffer(inputs[0], std::nullopt, core::ReadOptions{}); },
                                    [&] { (void)read_buffer(inputs[1], std::nullopt, core::ReadOptions{}); });
}

// Rows without a model number join model 1 and every model above 1 that
// had a numbered row before them; lowering each number once must keep that.
TEST(PdbmlModelsGrowth, EachNumberOnceMatchesEveryRangeFiltered) {
  struct Case {
    const char* name;
    std::vector<std::string> models;
  };
  const std::vector<Case> cases = {
      {"alternating", {"1", "2", "1", "2", "1", "2"}},
      {"unnumbered rows after model 2", {"2", "", "1", "3", "", "2", "", "1"}},
      {"text, float and zero numbers", {"x", "3", "2.0", "0", "3", "?", "0", "1"}},
      {"negative and large numbers", {"-4", "5", "-4", "3000000000", "5", "", "3000000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = rows_of_models(c.models, {"CA", "CB", "CG"}, {1, 1, 2, 2, 3});
    for (const core::Strictness strictness : {core::Strictness::Recover, core::ReadOptions{}.strictness}) {
      core::ReadOptions options;
      options.strictness = strictness;
      const auto read = read_buffer(text, std::nullopt, options);
      auto [expected, expected_findings] = every_range_filtered(text, options);
      auto gated = options.finish(std::move(expected), std::move(expected_findings));
      ASSERT_EQ(read.ok(), gated.ok()) << (read.ok() ? texts(read->findings) : texts(read.error()));
      if (!read.ok()) {
        EXPECT_EQ(texts(read.error()), texts(gated.error()));
        continue;
      }
      EXPECT_EQ(texts(read->findings), texts(gated->findings));
      const auto* got = read->structure->coords.as_ragged();
      const auto* want = gated->structure->coords.as_ragged();
      ASSERT_NE(got, nullptr);
      ASSERT_NE(want, nullptr);
      ASSERT_EQ(got->models.size(), want->models.size());
      for (std::size_t k = 0; k < got->models.size(); ++k) {
        EXPECT_EQ(got->models[k].atom_count(), want->models[k].atom_count()) << k;
        EXPECT_EQ(got->models[k]->topology.residues.len(), want->models[k]->topology.residues.len()) << k;
        EXPECT_EQ(got->models[k]->topology.models.model_num.values()[0],
                  want->models[k]->topology.models.model_num.values()[0])
            << k;
      }
      EXPECT_EQ(read->structure->topology.models.model_num.values().size(),
                gated->structure->topology.models.model_num.values().size());
    }
  }
}

// struct_conn over alternating model numbers: a number read once and met
// again defers what it deferred the first time, as a model read afresh for
// every range would. Model 1 holds CA 1, CG 2 and CB 3; model 2 CB 1, CA 2
// and CG 1.
TEST(PdbmlModelsGrowth, RepeatedNumbersJudgeStructConnAsEveryRange) {
  std::string text =
      rows_of_models({"1", "2", "1", "2", "1", "2"}, {"CA", "CB", "CG"}, {1, 1, 2, 2, 3});
  struct Row {
    const char* atom1;
    int seq1;
    const char* atom2;
    int seq2;
  };
  // A bond in model 1, one in model 2, partners held apart, and a partner
  // held nowhere (reported by every range).
  const Row rows[] = {
      {"CA", 1, "CG", 2}, {"CB", 1, "CG", 1}, {"CA", 1, "CB", 1}, {"CA", 1, "ZZ", 9}};
  std::string conn = "<PDBx:struct_connCategory>\n";
  int id = 0;
  for (const Row& r : rows) {
    conn += "<PDBx:struct_conn id=\"c" + std::to_string(++id) +
            "\"><PDBx:conn_type_id>covale</PDBx:conn_type_id>"
            "<PDBx:ptnr1_label_asym_id>A</PDBx:ptnr1_label_asym_id>"
            "<PDBx:ptnr1_label_atom_id>" + r.atom1 + "</PDBx:ptnr1_label_atom_id>"
            "<PDBx:ptnr1_label_comp_id>GLY</PDBx:ptnr1_label_comp_id>"
            "<PDBx:ptnr1_label_seq_id>" + std::to_string(r.seq1) + "</PDBx:ptnr1_label_seq_id>"
            "<PDBx:ptnr2_label_asym_id>A</PDBx:ptnr2_label_asym_id>"
            "<PDBx:ptnr2_label_atom_id>" + r.atom2 + "</PDBx:ptnr2_label_atom_id>"
            "<PDBx:ptnr2_label_comp_id>GLY</PDBx:ptnr2_label_comp_id>"
            "<PDBx:ptnr2_label_seq_id>" + std::to_string(r.seq2) + "</PDBx:ptnr2_label_seq_id>"
            "</PDBx:struct_conn>\n";
  }
  conn += "</PDBx:struct_connCategory>\n";
  text.insert(text.rfind("</PDBx:datablock>"), conn);
  core::ReadOptions options;
  options.strictness = core::Strictness::Recover;
  const auto read = read_buffer(text, std::nullopt, options);
  ASSERT_TRUE(read.ok()) << texts(read.error());
  auto [expected, expected_findings] = every_range_filtered(text, options);
  EXPECT_EQ(texts(read->findings), texts(expected_findings));
  std::size_t e3006 = 0;
  for (const core::Diagnostic& d : read->findings) e3006 += d.code == core::Code::E(3006) ? 1 : 0;
  EXPECT_EQ(e3006, 6u) << texts(read->findings);
  const auto* got = read->structure->coords.as_ragged();
  const auto* want = expected.data().coords.as_ragged();
  ASSERT_NE(got, nullptr);
  ASSERT_NE(want, nullptr);
  ASSERT_EQ(got->models.size(), 6u);
  ASSERT_EQ(want->models.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    const auto& bonds = got->models[k]->bonds;
    const auto& wanted = want->models[k]->bonds;
    ASSERT_EQ(bonds.size(), 1u) << k;
    ASSERT_EQ(wanted.size(), 1u) << k;
    EXPECT_EQ(bonds.atom_a()[0], wanted.atom_a()[0]) << k;
    EXPECT_EQ(bonds.atom_b()[0], wanted.atom_b()[0]) << k;
  }
}

// A padded PDBML column is judged by its stored values alone; the answer is
// the one the same values stored row by row give.
TEST(PdbmlModelsGrowth, DenseTestOfPaddedColumns) {
  struct Case {
    const char* name;
    // Per row: an integer, "?" for a stored Unknown, "" for a row that does
    // not name the item. Two ranges of three rows.
    std::vector<std::string> cells;
    bool dense;
  };
  const std::vector<Case> cases = {
      {"same pattern", {"1", "", "2", "1", "", "2"}, true},
      {"a later range lacks a value", {"1", "", "2", "1", "", ""}, false},
      {"a later range adds a value", {"1", "", "", "1", "", "2"}, false},
      {"different values", {"1", "", "2", "1", "", "3"}, false},
      {"stored and padded Unknown", {"?", "", "", "", "?", ""}, true},
      {"nothing stored in the first range", {"", "", "", "", "", "4"}, false},
  };
  using V = cif::CifValue;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cif::Category dense;
    cif::Category sparse;
    auto& dense_models = dense.column_mut("pdbx_PDB_model_num");
    auto& dense_item = dense.column_mut("B_iso_or_equiv");
    auto& sparse_models = sparse.column_mut("pdbx_PDB_model_num");
    auto& sparse_item = sparse.column_mut("B_iso_or_equiv");
    for (std::size_t row = 0; row < c.cells.size(); ++row) {
      const V model = V::integer(static_cast<std::int64_t>(row / 3 + 1));
      dense_models.push(model, cif::Quoting::Bare);
      sparse_models.push(model, cif::Quoting::Bare);
      const std::string& cell = c.cells[row];
      const V value = cell.empty() || cell == "?" ? V::unknown() : V::integer(std::stoi(cell));
      dense_item.push(value, cif::Quoting::Bare);
      if (!cell.empty()) sparse_item.place(row, value, cif::Quoting::Bare);
    }
    sparse_item.pad_to(c.cells.size());
    ASSERT_TRUE(sparse_item.is_sparse());
    const std::vector<ModelRange> ranges = model_ranges(dense);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(models_are_dense(dense, ranges), c.dense);
    EXPECT_EQ(models_are_dense(sparse, ranges), c.dense);
  }
}

}  // namespace
}  // namespace trevanix
