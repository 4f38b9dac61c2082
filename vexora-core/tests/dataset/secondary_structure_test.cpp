// Secondary structure of real proteins against the records deposited with
// them (author residue numbers).
#include "vexora/core/dataset/secondary_structure.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/library_provider.hpp"
#include "vexora/core/dataset/asset.hpp"

namespace vexora::core {
namespace {

using SS = SecondaryStructure;

// A stretch of residues with one code; both ends are inclusive, so its length is last - first + 1.
struct CodeRun {
  SS code;
  std::int32_t first;  // author residue numbers
  std::int32_t last;
};

// Runs of equal codes over consecutive residues of chain 0.
std::vector<CodeRun> runs_of(const StructureAsset& asset, const trevanix::core::Structure& s) {
  const auto& seq = s.data().topology.residues.auth_seq_id;
  const auto& codes = asset.residue_codes().values;
  std::vector<CodeRun> runs;
  for (std::size_t r = 0; r < codes.size(); ++r) {
    const auto number = seq[r].get();
    // A residue without an author number is passed over and does not by itself end the current
    // run.
    if (!number) continue;
    const auto code = static_cast<SS>(codes[r]);
    // A run grows only when the code is the same and the number is exactly one higher. Equal codes
    // at 5, 6 and 8 give the runs 5-6 and 8-8.
    if (!runs.empty() && runs.back().code == code && runs.back().last + 1 == *number) {
      runs.back().last = *number;
    } else {
      runs.push_back({code, *number, *number});
    }
  }
  return runs;
}

TEST(SecondaryStructure, LysozymeMatchesItsHelixAndSheetRecords) {
  auto provider = testing::provider_for("1aki.pdb");
  ASSERT_GT(provider->coordinates().size(), 1000u);
  auto asset = StructureAsset::from_source(provider, 1);
  ASSERT_TRUE(asset.ok());
  const auto full = provider->trevanix();
  const std::vector<CodeRun> runs = runs_of(asset.value(), full->core());
  const std::vector<CodeRun> records = {
      {SS::Helix, 5, 14},   {SS::Helix, 20, 22},   {SS::Helix, 25, 36},   {SS::Helix, 80, 84},
      {SS::Helix, 89, 101}, {SS::Helix, 104, 107}, {SS::Helix, 109, 114}, {SS::Helix, 120, 123},
      {SS::Strand, 43, 45}, {SS::Strand, 51, 53}};
  // The listing only feeds the failure messages, so a mismatch shows every run that was found.
  std::string listing;
  for (const CodeRun& r : runs) {
    listing += std::to_string(int(r.code)) + ":" + std::to_string(r.first) + "-" +
               std::to_string(r.last) + " ";
  }
  int missed_short = 0;
  for (const CodeRun& rec : records) {
    bool matched = false;
    for (const CodeRun& r : runs) {
      // Each end may differ by up to two residues: the record 25-36 accepts a run 23-38 but not
      // 22-36.
      matched = matched || (r.code == rec.code && std::abs(r.first - rec.first) <= 2 &&
                            std::abs(r.last - rec.last) <= 2);
    }
    if (!matched) {
      // A record without a matching run is tolerated only if it is three residues long, such as
      // 20-22, and the check after the loop allows one such miss in all.
      EXPECT_EQ(rec.last - rec.first + 1, 3) << rec.first << "-" << rec.last << " in " << listing;
      ++missed_short;
    }
  }
  EXPECT_LE(missed_short, 1) << listing;
  for (const CodeRun& r : runs) {
    // The reverse check looks for invented helices and strands. Runs of up to three residues are
    // ignored; a longer one must lie inside a record of the same code widened by two at each end.
    if ((r.code != SS::Helix && r.code != SS::Strand) || r.last - r.first + 1 <= 3) continue;
    bool inside = false;
    for (const CodeRun& rec : records) {
      inside = inside || (rec.code == r.code && r.first >= rec.first - 2 && r.last <= rec.last + 2);
    }
    EXPECT_TRUE(inside) << r.first << "-" << r.last << " in " << listing;
  }
}

TEST(SecondaryStructure, OnlyProteinResiduesGetCodes) {
  auto provider = testing::provider_for("5ugo.cif");
  auto asset = StructureAsset::from_source(provider, 1);
  ASSERT_TRUE(asset.ok());
  const auto full = provider->trevanix();
  const trevanix::core::Structure& s = full->core();
  const auto& comp = s.data().topology.residues.label_comp_id;
  const auto& codes = asset.value().residue_codes().values;
  int helix = 0, strand = 0, non_protein = 0;
  for (std::size_t r = 0; r < codes.size(); ++r) {
    const std::string name(s.data().dictionary.resolve(comp[r]).value_or(""));
    const bool nucleotide = name == "DA" || name == "DC" || name == "DG" || name == "DT" ||
                            name == "A" || name == "C" || name == "G" || name == "U";
    // These are component names, so CA means a calcium ion here and not an alpha carbon.
    if (nucleotide || name == "HOH" || name == "MG" || name == "NA" || name == "ZN" ||
        name == "CL" || name == "K" || name == "CA") {
      EXPECT_EQ(codes[r], std::uint8_t(SS::None)) << name << " " << r;
      ++non_protein;
    }
    helix += codes[r] == std::uint8_t(SS::Helix);
    strand += codes[r] == std::uint8_t(SS::Strand);
  }
  // The counts keep the test from passing emptily: the loop must have met non-protein residues,
  // and the assignment must have produced both helices and strands.
  EXPECT_GT(non_protein, 0);
  EXPECT_GT(helix, 0);
  EXPECT_GT(strand, 0);
}

TEST(SecondaryStructure, WithoutTheFullStructureEveryCodeStaysNone) {
  auto provider = testing::plain_provider({{0, 0, 0}, {1.5f, 0, 0}}, {7, 6});
  auto asset = StructureAsset::from_source(provider, 1);
  ASSERT_TRUE(asset.ok());
  // The two atoms form one residue, hence a single code, and None has the value 0.
  EXPECT_EQ(asset.value().residue_codes().values, std::vector<std::uint8_t>{0});
}

}  // namespace
}  // namespace vexora::core
