/*
 * Checks how a byte buffer becomes a structure or a list of findings: format detection, agreement
 * between PDBML and mmCIF, the splitting of models, refused input and the handing on of findings.
 * Real files come from a fixed list of names; where a case needs particular rows, a helper writes
 * a small document, which then goes through the same read_buffer call. The model tests also call
 * model_ranges and models_are_dense directly, the ranges from the first being input to the second.
 * Refusals are judged by code, text or context entry. The tests share only constants, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/cif/pdbml/parse_pdbml.hpp"
#include "trevanix/front/detect.hpp"
#include "trevanix/front/pdbml_models.hpp"
#include "trevanix/front/read_buffer.hpp"

namespace trevanix {
namespace {

using core::Format;
using testing::context;
using testing::read_testdata;
using testing::texts;

// The tests derive what to expect from the extension, so a file with a new one also needs a branch
// in TestdataDetectedByContentAlone. README.md and the .gz file are listed on purpose, as inputs
// that must be refused.
const std::vector<std::string> kTestdata = {
    "173D.mmtf",  "1GBT.cif",  "1GBT.xml",  "1aki.bcif",  "1aki.cif",   "1aki.mmtf",
    "1aki.pdb",   "1gbt.bcif.gz", "1l2y.bcif", "1l2y.cif", "1l2y.mmtf", "1l2y.pdb",
    "1ubq-less-optional.mmtf", "2axd.bcif", "2axd.cif", "2axd.mmtf", "2axd.pdb", "2d0f.bcif",
    "2d0f.cif",   "2d0f.mmtf", "2d0f.pdb",  "3NJW-onlyrequired.mmtf", "3o5r.bcif", "3o5r.cif",
    "3o5r.mmtf",  "3o5r.pdb",  "5ugo.bcif", "5ugo.cif",  "5ugo.mmtf",  "5ugo.pdb",
    "README.md",  "adk_open.pqr", "edge_altloc.cif", "edge_hetatm.pdb", "edge_res_ids.cif",
    "pdbqt_inputpdbqt.pdbqt"};

// Takes what follows the last dot, so "1gbt.bcif.gz" gives "gz" and not "bcif". A name without a
// dot comes back whole, because npos + 1 wraps to 0.
std::string extension(const std::string& name) { return name.substr(name.rfind('.') + 1); }

TEST(ReadBuffer, DefaultOptionsAreTheTable) {
  const core::ReadOptions options;
  // This is 2^64 - 1, the largest 64-bit value, so by default no input size can exceed the limit.
  EXPECT_EQ(options.limits.input_bytes, 18'446'744'073'709'551'615ULL);
  EXPECT_EQ(options.limits.count_limit, 1000U);
  EXPECT_EQ(options.limits.rows_per_category, 18'446'744'073'709'551'615ULL);
  EXPECT_EQ(options.limits.depth_limit, 64U);
  EXPECT_EQ(options.limits.index_limit, 4'294'967'294U);
  EXPECT_FALSE(options.format.has_value());
  EXPECT_EQ(options.strictness, core::Strictness::Standard);
  // The flags are joined in one check, so a failure says that some default is on but not which
  // one.
  EXPECT_FALSE(options.first_model_only || options.skip_metadata || options.skip_hydrogens ||
               options.infer_elements || options.file_order_boundaries);
}

TEST(ReadBuffer, TestdataDetectedByContentAlone) {
  for (const std::string& name : kTestdata) {
    const std::string ext = extension(name);
    std::optional<Format> expected;
    if (ext == "cif") expected = Format::Mmcif;
    if (ext == "xml") expected = Format::Pdbml;
    if (ext == "bcif") expected = Format::BinaryCif;
    if (ext == "mmtf") expected = Format::Mmtf;
    // By content alone a PQR file is taken for PDB. Only its name tells them apart, which the next
    // test checks by passing the name.
    if (ext == "pdb" || ext == "pqr") expected = Format::Pdb;
    if (ext == "pdbqt") expected = Format::Pdbqt;
    // Neither has an expected format: one is no structure file and the other is packed.
    if (ext == "md" || ext == "gz") continue;
    const auto input = read_testdata(name);
    EXPECT_EQ(detect_format(input, std::nullopt), expected) << name;
  }
}

TEST(ReadBuffer, EveryNamedTestdataFileReads) {
  for (const std::string& name : kTestdata) {
    const auto input = read_testdata(name);
    if (extension(name) == "pqr") {
      EXPECT_EQ(detect_format(input, name), Format::Pqr);
    }
    auto read = read_buffer(input, name, core::ReadOptions{});
    if (name == "README.md") {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error()[0].code, core::Code::E(1001));
      EXPECT_EQ(context(read.error()[0], "name"), "README.md");
    } else if (name == "1gbt.bcif.gz") {
      // Recognised by its first bytes, whatever its name says.
      ASSERT_FALSE(read.ok());
      ASSERT_EQ(read.error().size(), 1u);
      EXPECT_EQ(read.error()[0].code, core::Code::E(1901));
      EXPECT_EQ(context(read.error()[0], "container"), "gzip");
    } else {
      ASSERT_TRUE(read.ok()) << name << "\n" << texts(read.error());
      // A snapshot of model 0 works for single, dense and ragged coordinates alike, so one check
      // serves every file.
      const auto first = read->structure.model_snapshot(0);
      ASSERT_TRUE(first.has_value()) << name;
      EXPECT_GT(first->structure.atom_count(), 0U) << name;
    }
  }
}

TEST(ReadBuffer, PdbmlMatchesMmcif) {
  auto xml = read_buffer(read_testdata("1GBT.xml"), std::nullopt, core::ReadOptions{});
  auto cif = read_buffer(read_testdata("1GBT.cif"), std::nullopt, core::ReadOptions{});
  ASSERT_TRUE(xml.ok()) << texts(xml.error());
  ASSERT_TRUE(cif.ok()) << texts(cif.error());
  EXPECT_EQ(xml->structure.atom_count(), 1761U);
  EXPECT_EQ(cif->structure.atom_count(), 1761U);
  // The file's own 13 bonds, and the same bonds inferred beside them.
  EXPECT_EQ(xml->structure->bonds.without(core::BondProvenance::InferredDistance).size(), 13U);
  EXPECT_EQ(cif->structure->bonds.without(core::BondProvenance::InferredDistance).size(), 13U);
  // Shows that inferred bonds are present, so the comparisons below cover them too and not only
  // the 13 from the file.
  EXPECT_GT(cif->structure->bonds.size(), 13U);
  // Compared first because a size mismatch prints both numbers, while ranges::equal yields only
  // true or false.
  EXPECT_EQ(xml->structure->bonds.atom_a().size(), cif->structure->bonds.atom_a().size());
  // Compares element by element, so both readers must also produce the bonds in the same order.
  EXPECT_TRUE(std::ranges::equal(xml->structure->bonds.atom_a(), cif->structure->bonds.atom_a()));
  EXPECT_TRUE(std::ranges::equal(xml->structure->bonds.atom_b(), cif->structure->bonds.atom_b()));
}

// atom_site rows (ids 1, 2, 1, 2, ...) with the given model numbers ("?" for unknown, "" for no
// model column); every row names atom `names[i]`.
// `connections` adds struct_conn rows, each a pair of atom names of residue A 1.
std::string pdbml(const std::vector<std::string>& models, const std::vector<std::string>& names,
                  const std::vector<int>& sequence = {},
                  const std::vector<std::pair<std::string, std::string>>& connections = {}) {
  // models and sequence must each be empty or as long as names, since they are indexed by row
  // without a check.
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\n<PDBx:datablock datablockName=\"T\" "
         "xmlns:PDBx=\"http://pdbml.pdb.org/schema/pdbx-v50.xsd\">\n<PDBx:atom_siteCategory>\n";
  // Cartn_x is the row number plus a half and so differs in every row, while ids alternate between
  // 1 and 2. With two atoms per model, rows 0 and 2 then agree on id but not on position, as in a
  // real ensemble.
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Ids repeat per model, as the dense test compares every other column.
    out << "<PDBx:atom_site id=\"" << i % 2 + 1 << "\">"
        << "<PDBx:Cartn_x>" << i << ".5</PDBx:Cartn_x><PDBx:Cartn_y>1.0</PDBx:Cartn_y>"
        << "<PDBx:Cartn_z>2.0</PDBx:Cartn_z><PDBx:group_PDB>ATOM</PDBx:group_PDB>"
        << "<PDBx:label_asym_id>A</PDBx:label_asym_id><PDBx:label_atom_id>" << names[i]
        << "</PDBx:label_atom_id><PDBx:label_comp_id>GLY</PDBx:label_comp_id>"
        << "<PDBx:label_entity_id>1</PDBx:label_entity_id><PDBx:label_seq_id>" << (sequence.empty() ? 1 : sequence[i]) << "</PDBx:label_seq_id>"
        << "<PDBx:type_symbol>C</PDBx:type_symbol>";
    if (!models.empty()) out << "<PDBx:pdbx_PDB_model_num>" << models[i] << "</PDBx:pdbx_PDB_model_num>";
    out << "</PDBx:atom_site>\n";
  }
  out << "</PDBx:atom_siteCategory>\n";
  if (!connections.empty()) out << "<PDBx:struct_connCategory>\n";
  for (std::size_t i = 0; i < connections.size(); ++i) {
    out << "<PDBx:struct_conn id=\"covale" << i + 1
        << "\"><PDBx:conn_type_id>covale</PDBx:conn_type_id>";
    // Writes the two partners as ptnr1 and ptnr2. Both are placed in chain A, GLY 1, so only the
    // atom name tells them apart, and rows meant as partners need sequence number 1.
    for (const auto& [n, atom] :
         {std::pair{1, connections[i].first}, std::pair{2, connections[i].second}}) {
      const std::string p = "PDBx:ptnr" + std::to_string(n);
      out << "<" << p << "_label_asym_id>A</" << p << "_label_asym_id><" << p
          << "_label_comp_id>GLY</" << p << "_label_comp_id><" << p << "_label_seq_id>1</" << p
          << "_label_seq_id><" << p << "_label_atom_id>" << atom << "</" << p << "_label_atom_id>";
    }
    out << "</PDBx:struct_conn>\n";
  }
  if (!connections.empty()) out << "</PDBx:struct_connCategory>\n";
  out << "</PDBx:datablock>\n";
  return out.str();
}

std::vector<std::int32_t> model_numbers(const core::Structure& s) {
  const auto values = s->topology.models.model_num.values();
  return {values.begin(), values.end()};
}

TEST(ReadBuffer, PdbmlDenseAndRaggedModels) {
  // Model 1 occurs in two separate runs. Ranges follow runs of rows and not distinct numbers, so
  // three models are expected, numbered 1, 2, 1.
  const std::vector<std::string> models = {"1", "1", "2", "2", "1", "1"};
  {
    auto document = cif::parse_pdbml_document(pdbml(models, {"CA", "CB", "CA", "CB", "CA", "CB"}));
    ASSERT_TRUE(document.ok());
    const cif::Category* site = document->blocks.at(0).category("atom_site");
    ASSERT_NE(site, nullptr);
    // Each range is the model number, the first row and the row after the last: {2, 2, 4} covers
    // rows 2 and 3.
    const std::vector<ModelRange> expected = {{1, 0, 2}, {2, 2, 4}, {1, 4, 6}};
    EXPECT_EQ(model_ranges(*site), expected);
    EXPECT_TRUE(models_are_dense(*site, expected));
  }
  {
    // The same rows through the front door: six rows in three matching pairs become three frames
    // over two atoms.
    auto dense = read_buffer(pdbml(models, {"CA", "CB", "CA", "CB", "CA", "CB"}), std::nullopt, core::ReadOptions{});
    ASSERT_TRUE(dense.ok()) << texts(dense.error());
    EXPECT_EQ(model_numbers(dense->structure), (std::vector<std::int32_t>{1, 2, 1}));
    const auto* frames = dense->structure->coords.as_dense();
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(frames->frames.size(), 3U);
    EXPECT_EQ(dense->structure.atom_count(), 2U);
  }
  {
    // Each model-1 range is lowered with every model-1 row, so its residues
    // are kept apart.
    auto ragged = read_buffer(pdbml(models, {"CA", "CB", "CA", "CD", "CA", "CB"}, {1, 1, 2, 2, 3, 3}), std::nullopt,
                              core::ReadOptions{});
    ASSERT_TRUE(ragged.ok()) << texts(ragged.error());
    const auto* list = ragged->structure->coords.as_ragged();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->models.size(), 3U);
    EXPECT_EQ(model_numbers(ragged->structure), (std::vector<std::int32_t>{1, 2, 1}));
  }
  // No model column at all and a column of unknown values both lead to a single model numbered 1.
  for (const std::vector<std::string>& single : {std::vector<std::string>{}, std::vector<std::string>{"?", "?"}}) {
    auto one = read_buffer(pdbml(single, {"CA", "CB"}), std::nullopt, core::ReadOptions{});
    ASSERT_TRUE(one.ok()) << texts(one.error());
    EXPECT_NE(one->structure->coords.as_single(), nullptr);
    EXPECT_EQ(model_numbers(one->structure), (std::vector<std::int32_t>{1}));
  }
}

// struct_conn has no model column: a partner that one model of a ragged
// ensemble lacks and another holds is passed over; one that no model holds is
// reported by every model.
TEST(ReadBuffer, PdbmlRaggedModelsJudgeStructConnPartnersTogether) {
  // Model 2 adds CD.
  const std::vector<std::string> models = {"1", "1", "2", "2", "2"};
  const std::vector<std::string> names = {"CA", "CB", "CA", "CB", "CD"};
  struct Case {
    std::vector<std::pair<std::string, std::string>> connections;
    std::vector<std::size_t> bonds;  // per model
    std::size_t e3006;
  };
  // In the first case only model 2 has CD, so it gets both bonds, model 1 gets one, and nothing is
  // reported. In the second no model has CX, so each of the two models keeps just CA-CB and
  // reports once, giving 2 findings.
  const std::vector<Case> cases = {
      {{{"CA", "CB"}, {"CB", "CD"}}, {1, 2}, 0},
      {{{"CA", "CB"}, {"CB", "CX"}}, {1, 1}, 2},
  };
  for (const Case& c : cases) {
    core::ReadOptions recover;
    // Under Recover the read succeeds despite E3006, so the findings and the bonds of each model
    // can be counted. The last check of the loop repeats the read with default strictness, where a
    // single E3006 must make it fail.
    recover.strictness = core::Strictness::Recover;
    const std::string text = pdbml(models, names, {1, 1, 1, 1, 1}, c.connections);
    auto read = read_buffer(text, std::nullopt, recover);
    ASSERT_TRUE(read.ok()) << texts(read.error());
    std::size_t e3006 = 0;
    for (const core::Diagnostic& d : read->findings) e3006 += d.code == core::Code::E(3006);
    EXPECT_EQ(e3006, c.e3006) << texts(read->findings);
    const auto* list = read->structure->coords.as_ragged();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->models.size(), c.bonds.size());
    for (std::size_t m = 0; m < c.bonds.size(); ++m)
      EXPECT_EQ(list->models[m]->bonds.size(), c.bonds[m]) << m;
    EXPECT_EQ(read_buffer(text, std::nullopt, core::ReadOptions{}).ok(), c.e3006 == 0);
  }
}

TEST(PdbmlModels, RangesAndDenseTest) {
  cif::Category site;
  auto add = [&site](std::string_view column, std::vector<cif::CifValue> values) {
    auto& c = site.column_mut(column);
    for (auto& v : values) c.push(std::move(v), cif::Quoting::Bare);
  };
  using V = cif::CifValue;
  // Only integers count as model numbers. Text, the float 2.0 and an unknown value all fall back
  // to 1, so rows 3 to 5 form one range {1, 3, 6}, although 2.0 follows a model 2.
  add("pdbx_PDB_model_num", {V::integer(1), V::integer(1), V::integer(2), V::text("x"), V::floating(2.0),
                             V::unknown(), V::integer(3)});
  // Eight values against seven in the model column. Row 7 has no model number, falls back to 1 and
  // becomes the range {1, 7, 8}.
  add("type_symbol", {V::text("C"), V::text("N"), V::text("C"), V::text("N"), V::text("C"), V::text("N"),
                      V::text("C"), V::text("N")});
  // The longest column sets the row count; row 7 is past the model column.
  const std::vector<ModelRange> ranges = model_ranges(site);
  const std::vector<ModelRange> expected = {{1, 0, 2}, {2, 2, 3}, {1, 3, 6}, {3, 6, 7}, {1, 7, 8}};
  EXPECT_EQ(ranges, expected);

  cif::Category pairs;
  auto& m = pairs.column_mut("pdbx_PDB_model_num");
  auto& x = pairs.column_mut("Cartn_x");
  auto& b = pairs.column_mut("B_iso_or_equiv");
  // Two models of two rows each. Cartn_x runs 10, 11, 20, 21 and differs between the models, while
  // the B column runs 0, 1, 0, 1 and repeats. The pair counts as dense, so positions are not
  // compared and the B column is.
  for (int model = 1; model <= 2; ++model) {
    for (int j = 0; j < 2; ++j) {
      m.push(V::integer(model), cif::Quoting::Bare);
      x.push(V::floating(model * 10.0 + j), cif::Quoting::Bare);
      b.push(V::floating(j), cif::Quoting::Bare);
    }
  }
  const std::vector<ModelRange> two = model_ranges(pairs);
  EXPECT_TRUE(models_are_dense(pairs, two));
  // Rows 1 and 3 are the second atom of each model and are compared with each other. Only B values
  // change from here on, so the ranges computed above still hold.
  b.values[3] = V::floating(std::nan(""));
  b.values[1] = V::floating(std::nan(""));
  EXPECT_FALSE(models_are_dense(pairs, two)) << "NaN never equals NaN";
  // Both now hold one, but as an integer and a float: the test compares the kind of value as well
  // as its amount.
  b.values[3] = V::integer(1);
  b.values[1] = V::floating(1.0);
  EXPECT_FALSE(models_are_dense(pairs, two)) << "an integer is not a float";
}

// Packed input gets the one "compressed" finding through the front door,
// whatever the name or an explicit format says; BinaryCIF and MMTF would
// otherwise misread the first byte as MessagePack.
TEST(ReadBuffer, CompressedInputIsRecognisedByItsFirstBytes) {
  // The length is given because the fourth byte is zero; without it the string would end after
  // three bytes.
  const std::string gzip("\x1F\x8B\x08\x00rest", 8);
  const std::string zstd("\x28\xB5\x2F\xFD", 4);
  // Two bytes are enough to recognise gzip, while zstd needs all four: three of them fall through
  // to the unknown format finding E1001. Name and explicit format vary to show that neither gets
  // ahead of the check on the first bytes.
  const struct {
    const char* what;
    std::string input;
    std::optional<std::string_view> name;
    std::optional<Format> format;
    std::optional<std::string_view> container;  // none: not taken for packed input
  } cases[] = {
      {"gzip, no name", gzip, std::nullopt, std::nullopt, "gzip"},
      {"gzip named BinaryCIF", gzip, "x.bcif", std::nullopt, "gzip"},
      {"gzip read as BinaryCIF", gzip, std::nullopt, Format::BinaryCif, "gzip"},
      {"gzip read as MMTF", gzip, std::nullopt, Format::Mmtf, "gzip"},
      {"gzip read as mmCIF", gzip, "x.cif", Format::Mmcif, "gzip"},
      {"two gzip bytes", gzip.substr(0, 2), "x.pdb", std::nullopt, "gzip"},
      {"zstd", zstd, "x.cif", std::nullopt, "zstd"},
      {"three zstd bytes", zstd.substr(0, 3), "x.bin", std::nullopt, std::nullopt},
      {"one gzip byte", gzip.substr(0, 1), "x.bin", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::ReadOptions options;
    options.format = c.format;
    auto read = read_buffer(c.input, c.name, options);
    ASSERT_FALSE(read.ok());
    ASSERT_EQ(read.error().size(), 1u);
    const core::Diagnostic& d = read.error()[0];
    if (c.container) {
      EXPECT_EQ(d.text(),
                "error[TREVANIX-E1901]: input is compressed with a container this build does not "
                "include");
      EXPECT_EQ(context(d, "container"), *c.container);
    } else {
      EXPECT_EQ(d.code, core::Code::E(1001));
    }
  }
  auto packed = read_buffer(read_testdata("1gbt.bcif.gz"), std::nullopt, core::ReadOptions{});
  ASSERT_FALSE(packed.ok());
  EXPECT_EQ(context(packed.error()[0], "container"), "gzip");
}

TEST(ReadBuffer, MmtfFailuresAndSuccess) {
  // A map of one entry: "mmtfVersion" -> "1.0", nothing else.
  const std::string truncated = std::string("\x81\xAB") + "mmtfVersion" + "\xA3" + "1.0";
  // No format is given, yet the finding is the MMTF one, so this short map is already enough to be
  // detected as MMTF.
  auto read = read_buffer(truncated, std::nullopt, core::ReadOptions{});
  ASSERT_FALSE(read.ok());
  ASSERT_EQ(read.error().size(), 1U);
  EXPECT_EQ(read.error()[0].text(), "error[TREVANIX-E1102]: MMTF MessagePack could not be decoded");

  core::ReadOptions as_mmtf;
  as_mmtf.format = Format::Mmtf;
  auto empty = read_buffer(std::string_view(""), std::nullopt, as_mmtf);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(context(empty.error()[0], "decoder"), "IO error while reading marker: failed to fill whole buffer");

  auto good = read_buffer(read_testdata("1aki.mmtf"), std::nullopt, core::ReadOptions{});
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(good->findings.empty());
}

TEST(ReadBuffer, MetadataStepCarriesTheSuppressedCount) {
  // No type_symbol: one W3203 per atom, 5 past the ceiling.
  auto read = read_buffer(testing::atom_site_cif(10'005, false), std::nullopt, core::ReadOptions{});
  ASSERT_TRUE(read.ok()) << texts(read.error());
  const core::Findings& findings = read->findings;
  ASSERT_EQ(findings.size(), 10'001U);
  // Stops one short of the end, because the last entry is the note and not a W3203. ASSERT ends
  // the test at the first wrong entry instead of printing thousands.
  for (std::size_t i = 0; i + 1 < findings.size(); ++i) ASSERT_EQ(findings[i].code, core::Code::W(3203)) << i;
  const core::Diagnostic& note = findings[10'000];
  EXPECT_EQ(note.code, core::Code::W(1901));
  EXPECT_EQ(context(note, "suppressed"), "5");
  EXPECT_EQ(context(note, "retained"), "10000");
  EXPECT_EQ(findings.suppressed(), 5U);
}

TEST(ReadBuffer, MetadataStepFailsOnACarriedWorstSeverity) {
  auto base = read_buffer(testing::atom_site_cif(2, true), std::nullopt, core::ReadOptions{});
  ASSERT_TRUE(base.ok());
  // A finished list whose retained warnings are harmless but which carries
  // an Invalidating finding dropped at a ceiling.
  core::Diagnostics collector;
  collector.push(core::Diagnostic(core::Code::W(3203)));
  core::Findings carried = std::move(collector).finish();
  core::Findings invalidating = core::Findings::from(core::Diagnostic(core::Code::E(3015)));
  // Makes sure the finding really has the severity the test relies on; otherwise a refusal below
  // would prove nothing about severity.
  ASSERT_GE(*invalidating.worst(), core::Severity::Invalidating);
  // Both lists pass through one collector, so finish() yields a single list whose worst severity
  // has to reflect the E3015 finding beside the harmless warning.
  core::Diagnostics merged;
  merged.extend(std::move(carried));
  merged.extend(std::move(invalidating));
  core::Findings both = std::move(merged).finish();
  auto step = attach_materialized_cif_metadata(core::ReadOptions{}, base->structure, std::move(both));
  EXPECT_FALSE(step.ok());

  // The counterpart: the same structure and options with only the warning must pass, which pins
  // the refusal above on the severity. The list is built anew because the step takes its findings
  // by move.
  core::Diagnostics harmless;
  harmless.push(core::Diagnostic(core::Code::W(3203)));
  auto passes = attach_materialized_cif_metadata(core::ReadOptions{}, base->structure, std::move(harmless).finish());
  ASSERT_TRUE(passes.ok());
  EXPECT_EQ(passes->findings.size(), 1U);
}

}  // namespace
}  // namespace trevanix
