// Real files of the shared test data.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "test_support.hpp"
#include "trevanix/core/annotation/atom_annotations.hpp"
#include "trevanix/pdb/pdb/header_records.hpp"

namespace trevanix::pdb::test {
namespace {

// Reads real files from the shared test data and compares the structures with counts and values
// known for each file. read_testfile returns nothing when the file is missing, which READ_OR_SKIP
// turns into a skipped test, while a file that is there but does not read fails the test. Between
// them the files cover the single, dense and ragged forms of coordinates, header records, bonds
// and the extra PDBQT columns.
std::optional<ReadResult> read_testfile(std::string_view name, core::Format dialect,
                                        const core::ReadOptions& o = options()) {
  auto text = read_file(testdata(name));
  if (!text) return std::nullopt;
  return read_as(*text, o, dialect);
}

// Expands to several statements, so it must stand directly in a test body and not under an
// unbraced if. The structure is a reference into the result held in the _maybe variable, which has
// to stay in the same scope. Skipping and failing both return from the enclosing function, which
// must therefore return void.
#define READ_OR_SKIP(var, name, dialect)                              \
  auto var##_maybe = read_testfile(name, dialect);                    \
  if (!var##_maybe) GTEST_SKIP() << "missing test file " << (name);   \
  ASSERT_TRUE(var##_maybe->ok()) << describe(findings_of(*var##_maybe)); \
  const core::Structure& var = var##_maybe->value().structure

TEST(PdbCorpus, EveryPdbFileReads) {
  const std::filesystem::path dir(VX_TESTDATA_DIR);
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no test data";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".pdb") files.push_back(entry.path());
  }
  // Guards against passing on a nearly empty directory. The PDBQT file is added after this count
  // and is not optional: if it is missing, the test fails instead of being skipped.
  ASSERT_GE(files.size(), 7u);
  files.push_back(dir / "pdbqt_inputpdbqt.pdbqt");
  for (const auto& path : files) {
    const auto text = read_file(path.string());
    ASSERT_TRUE(text) << path;
    const core::Format dialect =
        path.extension() == ".pdbqt" ? core::Format::Pdbqt : core::Format::Pdb;
    const auto result = read_as(*text, options(), dialect);
    ASSERT_TRUE(result.ok()) << path << "\n" << describe(result.error());
    EXPECT_GT(result.value().structure->topology.models.len(), 0u) << path;
  }
}

TEST(PdbCorpus, NmrEnsembleIsDense) {
  READ_OR_SKIP(s, "1l2y.pdb", core::Format::Pdb);
  // Models with matching atoms share one topology and differ in their frames. The atom count is
  // therefore that of one model, 304, and not 38 * 304 = 11552, and the single chain and its 20
  // residues are stored once for all models.
  const auto* dense = s->coords.as_dense();
  ASSERT_NE(dense, nullptr);
  ASSERT_EQ(dense->frames.size(), 38u);
  for (const auto& frame : dense->frames) EXPECT_EQ(frame.atom_count(), 304u);
  EXPECT_EQ(s.atom_count(), 304u);
  const auto& models = s->topology.models;
  ASSERT_EQ(models.len(), 38u);
  for (std::uint32_t m = 0; m < 38; ++m) {
    EXPECT_EQ(models.model_num[m], static_cast<std::int32_t>(m + 1));
    EXPECT_EQ(models.chain_count[m], 1u);
  }
  EXPECT_EQ(s->topology.chains.len(), 1u);
  EXPECT_EQ(s->topology.residues.len(), 20u);
  // Frames really differ: the second model is not a copy of the first.
  const auto first = s.model_positions(0);
  const auto second = s.model_positions(1);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->flat()[0], second->flat()[0]);
}

TEST(PdbCorpus, ModelsOfDifferentSizeAreRagged) {
  READ_OR_SKIP(s, "2axd.pdb", core::Format::Pdb);
  // The first model has one atom fewer than the others, which is enough to rule out shared frames.
  // Each model becomes a structure of its own.
  const auto* ragged = s->coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  ASSERT_EQ(ragged->models.size(), 12u);
  EXPECT_EQ(ragged->models[0].atom_count(), 1276u);
  for (std::size_t m = 1; m < 12; ++m) EXPECT_EQ(ragged->models[m].atom_count(), 1277u) << m;
  const auto& models = s->topology.models;
  ASSERT_EQ(models.len(), 12u);
  for (std::uint32_t m = 0; m < 12; ++m) {
    EXPECT_EQ(models.model_num[m], static_cast<std::int32_t>(m + 1));
    // The outer structure lists the model numbers but no chains; those have to be looked up in the
    // members.
    EXPECT_EQ(models.chain_count[m], 0u);
  }
  EXPECT_EQ(s->entry.id, std::optional<std::string>("2AXD"));
  EXPECT_NE(s->extensions.get_as<PdbHeaders>(kPdbHeadersKey), nullptr);
  // The header is given to each member as well as to the outer structure, so a model taken out on
  // its own still has its entry id and records.
  for (const auto& member : ragged->models) {
    EXPECT_EQ(member->entry.id, std::optional<std::string>("2AXD"));
    EXPECT_NE(member->extensions.get_as<PdbHeaders>(kPdbHeadersKey), nullptr);
    EXPECT_EQ(member->topology.models.len(), 1u);
  }
  // Snapshots are indexed from 0, so 11 is the model numbered 12.
  const auto snapshot = s.model_snapshot(11);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->structure.same_record(ragged->models[11]));
}

TEST(PdbCorpus, LysozymeHeader) {
  READ_OR_SKIP(s, "1aki.pdb", core::Format::Pdb);
  EXPECT_EQ(s->entry.id, std::optional<std::string>("1AKI"));
  EXPECT_EQ(s->entry.method, std::optional<std::string>("X-RAY DIFFRACTION"));
  EXPECT_EQ(s->entry.title,
            std::optional<std::string>("THE STRUCTURE OF THE ORTHORHOMBIC FORM OF HEN EGG-WHITE "
                                       "LYSOZYME AT 1.5 ANGSTROMS RESOLUTION"));
  ASSERT_TRUE(s->cell);
  // Compared exactly, without a tolerance: the lengths must parse to the same doubles as these
  // literals.
  EXPECT_EQ(s->cell->lengths, (std::array<double, 3>{59.062, 68.451, 30.517}));
  EXPECT_EQ(s->cell->angles, (std::array<double, 3>{90.0, 90.0, 90.0}));
  const auto headers = s->extensions.get_as<PdbHeaders>(kPdbHeadersKey);
  ASSERT_NE(headers, nullptr);
  EXPECT_EQ(headers->records().size(), 347u);
  EXPECT_EQ(headers->records().front().record, "HEADER");
  EXPECT_EQ(headers->records().front().text.substr(0, 20), "HEADER    HYDROLASE ");
  EXPECT_EQ(s->bonds.size(), 4u);
  EXPECT_TRUE(s->coords.as_single());
}

TEST(PdbCorpus, HetatmEdgeCase) {
  READ_OR_SKIP(s, "edge_hetatm.pdb", core::Format::Pdb);
  EXPECT_EQ(s.atom_count(), 5u);
  ASSERT_EQ(s->bonds.size(), 4u);
  // The bonds link the five atoms in a row: 0-1, 1-2, 2-3 and 3-4. CONECT gives no bond order, so
  // it stays Unknown, and the provenance records that the bond came from the file.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s->bonds.order()[i], core::BondOrder::Unknown);
    EXPECT_EQ(s->bonds.provenance()[i], core::BondProvenance::File);
    EXPECT_EQ(s->bonds.atom_a()[i], i);
    EXPECT_EQ(s->bonds.atom_b()[i], i + 1);
  }
  EXPECT_TRUE(s->topology.residues.is_het(0));
}

TEST(PdbCorpus, PdbqtExtras) {
  READ_OR_SKIP(s, "pdbqt_inputpdbqt.pdbqt", core::Format::Pdbqt);
  // get_if gives null both for a missing column and for one of another type, so the check below
  // covers the two at once.
  const auto* charge = std::get_if<core::AnnotationColumn<double>>(s->annotations.get("charge"));
  ASSERT_NE(charge, nullptr);
  EXPECT_EQ(charge->get(0)->first, -0.062);
  EXPECT_EQ(charge->get(0)->second, core::Presence::Present);
  const auto* type =
      std::get_if<core::AnnotationColumn<core::SymbolId>>(s->annotations.get("autodock_type"));
  ASSERT_NE(type, nullptr);
  // The column holds symbol ids, which mean something only when resolved through the structure
  // that owns them.
  EXPECT_EQ(s.resolve(type->get(0)->first), std::optional<std::string_view>("N"));
  EXPECT_EQ(s.resolve(type->get(1)->first), std::optional<std::string_view>("HD"));
  EXPECT_EQ(charge->rows(), s.atom_count());
  EXPECT_EQ(type->rows(), s.atom_count());
  // PDBQT supplies charges and types but no radii, so that column must be absent, not filled with
  // defaults.
  EXPECT_EQ(s->annotations.get("radius"), nullptr);
}

}  // namespace
}  // namespace trevanix::pdb::test
