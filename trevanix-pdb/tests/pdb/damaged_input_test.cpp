// Damaged copies of real files: edited bytes, lost, repeated and cut lines,
// stray model and CONECT records. Every outcome is a structure with its
// findings, or findings alone; never a crash (run under the sanitizers) and
// never a structure that fails validation.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "trevanix/core/validate/validate.hpp"

namespace trevanix::pdb::test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    out.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return out;
}

std::string damaged(std::vector<std::string> lines, std::mt19937& random) {
  static const std::string kBytes = "0123456789-+. AzZe\t\r\n\xC3\xA9#";
  static const std::vector<std::string> kRecords = {
      "MODEL        2",
      "ENDMDL",
      "TER",
      "END",
      "CONECT    1 9999",
      "CONECT    2    1    3",
      "MODEL     A000",
      "CRYST1   bad",
      "HETATM99999 CA   CA A9999      1e40    nan    inf"};
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits && !lines.empty(); ++e) {
    const std::size_t at = random() % lines.size();
    std::string& line = lines[at];
    switch (random() % 5) {
      case 0:
        if (!line.empty()) line[random() % line.size()] = kBytes[random() % kBytes.size()];
        break;
      case 1:
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case 2:
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
        break;
      case 3:
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                     kRecords[random() % kRecords.size()]);
        break;
      default:
        line.resize(random() % (line.size() + 1));
        break;
    }
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Validation raises nothing that would fail a read at the default
// strictness: values out of their range (occupancy above 1) are the file's
// to keep, but a structure that breaks its own invariants is not, whatever
// the strictness it was read at.
void expect_consistent(const core::Structure& s, const std::string& what) {
  const core::Findings findings = core::validate(s.data());
  for (const core::Diagnostic& d : findings) {
    EXPECT_LT(d.severity, core::Severity::Invalidating) << what << "\n" << describe(findings);
  }
}

TEST(PdbDamagedInput, EditedFilesReadConsistentlyOrFail) {
  // Fewer trials for the larger files keep the test within a second or so.
  const struct {
    const char* name;
    core::Format dialect;
    int trials;
  } files[] = {{"1aki.pdb", core::Format::Pdb, 30},
               {"2axd.pdb", core::Format::Pdb, 6},
               {"edge_hetatm.pdb", core::Format::Pdb, 100},
               {"pdbqt_inputpdbqt.pdbqt", core::Format::Pdbqt, 100},
               {"adk_open.pqr", core::Format::Pqr, 10}};
  std::mt19937 random(20261216);
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const auto text = read_file(testdata(file.name));
    if (!text) GTEST_SKIP() << "missing test file " << file.name;
    const auto original = read_as(*text, options(2), file.dialect);
    ASSERT_TRUE(original.ok()) << describe(original.error());
    expect_consistent(original.value().structure, "undamaged");
    const std::vector<std::string> lines = lines_of(*text);
    std::size_t read_anyway = 0;
    for (int trial = 0; trial < file.trials; ++trial) {
      const std::string input = damaged(lines, random);
      for (const std::uint8_t strictness : {1, 2}) {
        const auto r = read_as(input, options(strictness), file.dialect);
        const std::string what =
            "trial " + std::to_string(trial) + " strictness " + std::to_string(strictness);
        if (r.ok()) {
          ++read_anyway;
          expect_consistent(r.value().structure, what);
        } else {
          EXPECT_FALSE(r.error().empty()) << what;
        }
      }
    }
    EXPECT_GT(read_anyway, 0u);
  }
}

}  // namespace
}  // namespace trevanix::pdb::test
