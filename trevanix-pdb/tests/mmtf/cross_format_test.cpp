// The same entries as MMTF and as mmCIF files: model by model, every atom
// the MMTF reader builds must carry what the mmCIF reader reads for the atom
// with the same identifier.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>

#include "cross_format_support.hpp"
#include "mmtf/mmtf_fixtures.hpp"
#include "trevanix/cif/reader/read.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace {

using namespace trevanix;
using cross_format::AtomView;
using cross_format::show;

struct Entry {
  const char* id;
  // Frames of one topology repeat model 1's identifiers, so their atoms
  // are paired by position.
  bool by_position = false;
};

// The flag is set only where pairing by identifier cannot work; elsewhere the two files may list
// their atoms in different orders.
const std::vector<Entry> kEntries = {
    {"1aki"}, {"1l2y", true}, {"2axd"}, {"2d0f"}, {"3o5r"}, {"5ugo"},
};

// Two absent values match, while a value present on one side only is a mismatch. Each mismatch is
// counted, but just the first 20 are printed, a budget shared with `expect_close` through the same
// counter.
template <class T>
void expect_field(const char* field, const std::optional<T>& mmtf, const std::optional<T>& cif,
                  std::size_t& failures, const std::string& where) {
  if (mmtf == cif) return;
  if (++failures <= 20) {
    ADD_FAILURE() << where << " " << field << ": mmtf " << show(mmtf) << ", cif " << show(cif);
  }
}

void expect_close(const AtomView& mmtf, const AtomView& cif, std::size_t& failures,
                  const std::string& where) {
  // Both positions must be present or both absent before any coordinate is read.
  bool close = mmtf.position.has_value() == cif.position.has_value();
  if (close && mmtf.position) {
    for (int k = 0; k < 3; ++k) {
      // Each axis may differ by up to 1e-4, room for the two formats to reach slightly different
      // floats. A NaN fails this comparison, so it counts as a mismatch.
      close = close && std::fabs((*mmtf.position)[k] - (*cif.position)[k]) <= 1e-4f;
    }
  }
  // The counter moves only when the positions differ, because && stops before it otherwise.
  if (!close && ++failures <= 20) {
    ADD_FAILURE() << where << " position: mmtf " << show(mmtf.position) << ", cif "
                  << show(cif.position);
  }
}

std::string read_text(const std::string& name) {
  // A file that cannot be opened reads as an empty string, which the test uses to detect a missing
  // one.
  std::ifstream in(std::string(VX_TESTDATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MmtfCrossFormat, AtomsMatchTheMmcifFile) {
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.id);
    const auto bytes = mmtf_test::read_testdata(std::string(entry.id) + ".mmtf");
    const std::string cif_text = read_text(std::string(entry.id) + ".cif");
    // The skip returns from the test body, so entries after this one are not compared either.
    if (bytes.empty() || cif_text.empty()) GTEST_SKIP() << "missing test file for " << entry.id;
    auto mmtf = pdb::mmtf::read_mmtf(bytes, {});
    ASSERT_TRUE(mmtf.ok()) << mmtf.error().text();
    auto cif = cif::read_with_metadata(cif_text, {});
    ASSERT_TRUE(cif.ok());

    const auto mmtf_models = cross_format::models_of(mmtf.value());
    const auto cif_models = cross_format::models_of(cif.value().structure);
    ASSERT_EQ(mmtf_models.size(), cif_models.size());
    // Counted afresh for each entry, so one bad entry does not use up the messages of the next.
    std::size_t failures = 0;
    for (std::size_t m = 0; m < mmtf_models.size(); ++m) {
      const auto a = cross_format::atoms_of(mmtf_models[m]);
      const auto b = cross_format::atoms_of(cif_models[m]);
      // Equal sizes matter beyond the count itself: pairing by position uses an index from one
      // list in the other.
      ASSERT_EQ(a.size(), b.size()) << "model " << m;
      ASSERT_GT(a.size(), 0u) << "model " << m;
      std::unordered_map<std::uint32_t, std::size_t> cif_by_id;
      for (std::size_t i = 0; i < b.size(); ++i) {
        ASSERT_TRUE(b[i].atom_site_id.has_value());
        // An identifier may occur only once within a model, or the lookup below would be
        // ambiguous.
        ASSERT_TRUE(cif_by_id.emplace(*b[i].atom_site_id, i).second) << *b[i].atom_site_id;
      }
      std::vector<bool> paired(b.size(), false);
      for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t j = i;
        if (!entry.by_position) {
          ASSERT_TRUE(a[i].atom_site_id.has_value());
          const auto found = cif_by_id.find(*a[i].atom_site_id);
          ASSERT_NE(found, cif_by_id.end()) << "model " << m << " id " << *a[i].atom_site_id;
          j = found->second;
        }
        // No mmCIF atom may be paired twice. With lists of equal length, this means that a
        // finished loop has matched every atom on both sides.
        ASSERT_FALSE(paired[j]) << "model " << m << " atom " << i << " pairs a paired atom";
        paired[j] = true;
        const std::string where = "model " + std::to_string(m) + " atom " + std::to_string(i);
        expect_field("name", a[i].name, b[j].name, failures, where);
        expect_field("element", a[i].element, b[j].element, failures, where);
        expect_field("alt", a[i].alt, b[j].alt, failures, where);
        expect_field("component", a[i].component, b[j].component, failures, where);
        expect_field("label_asym_id", a[i].label_asym_id, b[j].label_asym_id, failures, where);
        expect_field("auth_asym_id", a[i].auth_asym_id, b[j].auth_asym_id, failures, where);
        expect_field("auth_seq_id", a[i].auth_seq_id, b[j].auth_seq_id, failures, where);
        expect_field("insertion code", a[i].ins_code, b[j].ins_code, failures, where);
        expect_field("label_seq_id", a[i].label_seq_id, b[j].label_seq_id, failures, where);
        expect_field("occupancy", a[i].occupancy, b[j].occupancy, failures, where);
        expect_field("b-factor", a[i].b_factor, b[j].b_factor, failures, where);
        expect_close(a[i], b[j], failures, where);
      }
    }
    // Checked after all models, so the failure shows the full number of mismatches, including
    // those past the 20 printed.
    EXPECT_EQ(failures, 0u);
  }
}

}  // namespace
