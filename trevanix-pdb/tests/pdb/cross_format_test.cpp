// The same entries as PDB and as mmCIF files: the PDB reader must give, model
// by model and atom by atom in file order, what the mmCIF reader gives.
#include <gtest/gtest.h>

#include <string>

#include "cross_format_support.hpp"
#include "test_support.hpp"
#include "trevanix/cif/reader/read.hpp"

namespace trevanix::pdb::test {
namespace {

using cross_format::show;

// Single models, a dense ensemble (1l2y), a ragged one (2axd), waters and
// ligands (2d0f) and alternate locations (3o5r, 5ugo).
const std::vector<std::string> kEntries = {"1aki", "1l2y", "2axd", "2d0f", "3o5r", "5ugo"};

// Two empty optionals count as agreement, while a value on one side and none on the other counts
// as a difference. The caller's `failures` keeps rising past 20; the limit applies to the
// messages, so one systematic mismatch in a large file does not flood the log.
template <class T>
void expect_field(const char* field, const std::optional<T>& pdb, const std::optional<T>& cif,
                  std::size_t& failures, const std::string& where) {
  if (pdb == cif) return;
  if (++failures <= 20) {
    ADD_FAILURE() << where << " " << field << ": pdb " << show(pdb) << ", cif " << show(cif);
  }
}

TEST(PdbCrossFormat, AtomsMatchTheMmcifFile) {
  for (const std::string& id : kEntries) {
    SCOPED_TRACE(id);
    const auto pdb_text = read_file(testdata(id + ".pdb"));
    const auto cif_text = read_file(testdata(id + ".cif"));
    // The skip returns from the whole test, so one missing file also leaves the entries after it
    // in the list unchecked.
    if (!pdb_text || !cif_text) GTEST_SKIP() << "missing test file for " << id;
    const auto pdb = read_as(*pdb_text, options(), core::Format::Pdb);
    ASSERT_TRUE(pdb.ok()) << describe(pdb.error());
    const auto cif = cif::read_with_metadata(*cif_text, options());
    ASSERT_TRUE(cif.ok()) << describe(cif.error());

    const auto pdb_models = cross_format::models_of(pdb.value().structure);
    const auto cif_models = cross_format::models_of(cif.value().structure);
    // This has to be fatal: the loop runs over the PDB models and indexes the mmCIF models with
    // the same number. The atom counts below are asserted for the same reason.
    ASSERT_EQ(pdb_models.size(), cif_models.size());
    // Counted afresh per entry, so each entry can print up to 20 messages of its own.
    std::size_t failures = 0;
    for (std::size_t m = 0; m < pdb_models.size(); ++m) {
      const auto a = cross_format::atoms_of(pdb_models[m]);
      const auto b = cross_format::atoms_of(cif_models[m]);
      ASSERT_EQ(a.size(), b.size()) << "model " << m;
      // Two empty models would agree on everything, so a pair without atoms must not pass.
      ASSERT_GT(a.size(), 0u) << "model " << m;
      for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string where = "model " + std::to_string(m) + " atom " + std::to_string(i);
        expect_field("name", a[i].name, b[i].name, failures, where);
        expect_field("element", a[i].element, b[i].element, failures, where);
        expect_field("alt", a[i].alt, b[i].alt, failures, where);
        expect_field("component", a[i].component, b[i].component, failures, where);
        expect_field("chain", a[i].auth_asym_id, b[i].auth_asym_id, failures, where);
        expect_field("residue number", a[i].auth_seq_id, b[i].auth_seq_id, failures, where);
        expect_field("insertion code", a[i].ins_code, b[i].ins_code, failures, where);
        expect_field("position", cross_format::position_bits(a[i]),
                     cross_format::position_bits(b[i]), failures, where);
      }
    }
    // Shows the full count, including differences that were not printed.
    EXPECT_EQ(failures, 0u);
  }
}

}  // namespace
}  // namespace trevanix::pdb::test
