// Hostile mmCIF shapes at two sizes: twice the input costs at most about
// twice the time and allocated bytes, and the read gives what it always
// gave.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "support/growth.hpp"
#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::cif {
namespace {

// An atom_site loop header of n distinct tags and one row of values.
std::string many_tags(std::size_t n) {
  std::string text = "data_HOST\nloop_\n";
  for (std::size_t k = 0; k < n; ++k) text += "_atom_site.i" + std::to_string(k) + "\n";
  for (std::size_t k = 0; k < n; ++k) text += "1 ";
  return text + "\n";
}

// n struct_asym rows and n one-atom models, all alike (a dense ensemble),
// or every other one naming another atom (a ragged one) whose name is no
// canonical symbol, so that each such model adds a text of its own to the
// dictionary it shares.
std::string many_models(std::size_t n, bool ragged = false) {
  std::string text = "data_HOST\nloop_\n_struct_asym.id\n_struct_asym.entity_id\n";
  for (std::size_t k = 0; k < n; ++k) text += "A" + std::to_string(k) + " 1\n";
  text +=
      "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
      "_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
      "_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
      "_atom_site.pdbx_PDB_model_num\n";
  for (std::size_t m = 1; m <= n; ++m) {
    const char* name = ragged && m % 2 == 0 ? "QQ1" : "CA";
    text += "ATOM " + std::to_string(m) + " C " + name + " ALA A0 1 1.0 2.0 3.0 " + std::to_string(m) + "\n";
  }
  return text;
}

void expect_proportional_reads(const std::string (&texts)[2]) {
  test_support::expect_proportional([&] { (void)read_with_metadata(texts[0], core::ReadOptions{}); },
                                    [&] { (void)read_with_metadata(texts[1], core::ReadOptions{}); });
}

// The measure itself: what a read hands to another thread of the process
// counts. Here all the work runs on one, eight times as much for twice the
// input, and the measure must refuse it.
TEST(ReadGrowth, WorkOnOtherThreadsCounts) {
  const auto cubic_elsewhere = [](std::uint64_t n) {
    std::thread worker([n] {
      volatile std::uint64_t sink = 0;
      for (std::uint64_t i = 0; i < n * n * n; ++i) sink = sink + i;
    });
    worker.join();
  };
  EXPECT_NONFATAL_FAILURE(test_support::expect_proportional([&] { cubic_elsewhere(190); },
                                                            [&] { cubic_elsewhere(380); }),
                          "seconds");
}

TEST(ReadGrowth, DuplicateTagCheckOfALongHeader) {
  std::string texts[2];
  for (int doubled = 0; doubled < 2; ++doubled) {
    const std::string& text = texts[doubled] = many_tags((100'000 << doubled) / 16);
    const auto result = read_with_metadata(text, core::ReadOptions{});
    ASSERT_FALSE(result.ok());
    ASSERT_FALSE(result.error().empty());
    EXPECT_EQ(result.error()[0].code, core::Code::E(1202));
    EXPECT_EQ(result.error()[0].effective_message(), "a coordinate could not be read");
  }
  expect_proportional_reads(texts);
}

TEST(ReadGrowth, RepeatedTagsStillSplitAtomSite) {
  const std::string text =
      "data_HOST\nloop_\n_atom_site.id\n_atom_site.Cartn_x\n_atom_site.id\n1 2.0 3\n";
  const auto result = read_with_metadata(text, core::ReadOptions{});
  ASSERT_FALSE(result.ok());
  bool split = false;
  for (const core::Diagnostic& d : result.error()) split = split || d.code == core::Code::E(1104);
  EXPECT_TRUE(split) << core::debug_text(result.error());
}

TEST(ReadGrowth, ManyModelsOverManyStructAsymRows) {
  std::string texts[2];
  for (int doubled = 0; doubled < 2; ++doubled) {
    const std::size_t n = (100'000 << doubled) / 60;
    const std::string& text = texts[doubled] = many_models(n);
    const auto result = read_with_metadata(text, core::ReadOptions{});
    ASSERT_TRUE(result.ok()) << core::debug_text(result.error());
    const core::StructureData& data = result->structure.data();
    EXPECT_EQ(data.topology.models.len(), n);
    EXPECT_EQ(data.atom_count(), 1u);
    const auto* dense = data.coords.as_dense();
    ASSERT_NE(dense, nullptr);
    EXPECT_EQ(dense->frames.size(), n);
  }
  expect_proportional_reads(texts);
}

TEST(ReadGrowth, RaggedModelsOverManyStructAsymRows) {
  std::string texts[2];
  for (int doubled = 0; doubled < 2; ++doubled) {
    const std::size_t n = (100'000 << doubled) / 60;
    const std::string& text = texts[doubled] = many_models(n, true);
    const auto result = read_with_metadata(text, core::ReadOptions{});
    ASSERT_TRUE(result.ok()) << core::debug_text(result.error());
    const core::StructureData& data = result->structure.data();
    EXPECT_EQ(data.topology.models.len(), n);
    const auto* ragged = data.coords.as_ragged();
    ASSERT_NE(ragged, nullptr);
    ASSERT_EQ(ragged->models.size(), n);
    for (const std::size_t k : {std::size_t{0}, n - 1}) {
      const core::StructureData& model = ragged->models[k].data();
      EXPECT_EQ(model.atom_count(), 1u);
      ASSERT_EQ(model.topology.chains.len(), 1u);
      // The chain A0 keeps its struct_asym entity.
      const auto entity = model.topology.chains.entity.get(0);
      ASSERT_TRUE(entity.has_value());
      const auto id = model.topology.entities.id.get(*entity);
      ASSERT_TRUE(id.has_value() && id->has_value());
      EXPECT_EQ(model.resolve(id->raw()), "1");
    }
  }
  expect_proportional_reads(texts);
}

TEST(ReadGrowth, RaggedModelsShareALongTitle) {
  std::string texts[2];
  for (int doubled = 0; doubled < 2; ++doubled) {
    const std::size_t n = (50'000 << doubled) / 60;
    const std::string title(50'000u << doubled, 't');
    const std::string models = many_models(n, true);
    // The title joins the block's metadata, before the atoms.
    const std::string& text = texts[doubled] =
        "data_HOST\n_struct.title\n;" + title + "\n;\n" + models.substr(models.find("loop_"));
    const auto result = read_with_metadata(text, core::ReadOptions{});
    ASSERT_TRUE(result.ok()) << core::debug_text(result.error());
    const core::StructureData& data = result->structure.data();
    EXPECT_EQ(data.entry.title, title);
    const auto* ragged = data.coords.as_ragged();
    ASSERT_NE(ragged, nullptr);
    ASSERT_EQ(ragged->models.size(), n);
    for (const core::Structure& model : ragged->models) {
      EXPECT_EQ(model.data().entry.title, title);
      EXPECT_TRUE(model.data().entry.title.shares_with(ragged->models[0].data().entry.title));
    }
  }
  expect_proportional_reads(texts);
}

// n ragged one-atom models (as `many_models`) and n struct_conn rows: the
// first joins the CA of the odd models to the QQ1 of the even ones, so each
// partner is held by some model; every other row names a residue no model
// holds, so every model reports it.
std::string models_and_connections(std::size_t n) {
  std::string text = many_models(n, true);
  text +=
      "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n"
      "_struct_conn.ptnr1_label_asym_id\n_struct_conn.ptnr1_label_comp_id\n"
      "_struct_conn.ptnr1_label_seq_id\n_struct_conn.ptnr1_label_atom_id\n"
      "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n"
      "_struct_conn.ptnr2_label_seq_id\n_struct_conn.ptnr2_label_atom_id\n";
  for (std::size_t k = 1; k <= n; ++k) {
    const std::string seq = std::to_string(k);
    text += "c" + seq + " covale A0 ALA " + seq + " CA A0 ALA " + seq + " QQ1\n";
  }
  return text;
}

TEST(ReadGrowth, RaggedModelsOverManyStructConnRows) {
  std::string texts[2];
  for (int doubled = 0; doubled < 2; ++doubled) {
    const std::size_t n = (100'000 << doubled) / 100;
    const std::string& text = texts[doubled] = models_and_connections(n);
    core::ReadOptions options;
    options.strictness = core::Strictness::Recover;
    const auto result = read_with_metadata(text, options);
    ASSERT_TRUE(result.ok()) << core::debug_text(result.error());
    const auto* ragged = result->structure.data().coords.as_ragged();
    ASSERT_NE(ragged, nullptr);
    ASSERT_EQ(ragged->models.size(), n);
    for (const core::Structure& model : ragged->models) EXPECT_EQ(model.data().bonds.size(), 0u);
    // n - 1 unresolved rows in each of n models, at the ceiling.
    const core::Findings& findings = result->findings;
    ASSERT_EQ(findings.size(), 10'001u);
    EXPECT_EQ(findings.suppressed(), n * (n - 1) - 10'000);
    // The first model reports rows 1 to n - 1 in order, then the second.
    EXPECT_EQ(findings[0].row, 1u);
    EXPECT_EQ(findings[n - 1].row, 1u);
    EXPECT_EQ(findings[n - 2].row, n - 1);
  }
  core::ReadOptions options;
  options.strictness = core::Strictness::Recover;
  test_support::expect_proportional([&] { (void)read_with_metadata(texts[0], options); },
                                    [&] { (void)read_with_metadata(texts[1], options); });
}

}  // namespace
}  // namespace trevanix::cif
