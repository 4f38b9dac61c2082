// Ragged PDB ensembles whose header records and CONECT lines belong to every
// model: twice the input costs at most about twice the time and allocated
// bytes, and every model reads as it would alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pdb/test_support.hpp"
#include "support/growth.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/pdb/pdb/header_records.hpp"

namespace trevanix::pdb::test {
namespace {

// Chain, residue number and position are the same for each atom, so models built from these lines
// differ only by atom count, serial, atom name or residue name. A serial of up to five digits
// keeps the later columns in place; the line is then 78 characters and a line feed, which fits the
// buffer with its NUL.
std::string atom_line(int serial, const char* name, const char* residue) {
  char line[96];
  std::snprintf(line, sizeof line,
                "ATOM  %5d %-4s %3s A   1       1.000   2.000   3.000  1.00  0.00           C\n",
                serial, name, residue);
  return line;
}

std::string model_line(int number) {
  char line[32];
  std::snprintf(line, sizeof line, "MODEL     %4d\n", number);
  return line;
}

// About `bytes` of text: header records for half of them, then small models
// of one and two atoms in turn.
std::string many_headers(std::size_t bytes) {
  std::string text;
  // Doubling the text doubles both the header lines and the models, so a reader that copied the
  // headers into each model would do about four times the work, not twice.
  for (int k = 0; text.size() < bytes / 2; ++k) {
    text += "REMARK 999 HOSTILE TEXT LINE " + std::to_string(k) + "\n";
  }
  for (int m = 1; text.size() < bytes; ++m) {
    text += model_line(m) + atom_line(1, "CA", "ALA");
    // The alternating atom count makes neighbouring models differ, which the ragged layout
    // asserted in the test depends on.
    if (m % 2 == 0) text += atom_line(2, "CB", "ALA");
    text += "ENDMDL\n";
  }
  return text;
}

// About `bytes` of text: small models whose atoms differ by residue name,
// then CONECT lines for half of them that name atoms every model holds.
std::string many_conect(std::size_t bytes) {
  std::string text;
  // One model takes 180 bytes, so the 50,000 byte half holds 278 of them. Their atom counts and
  // serials agree; only the residue name keeps neighbours different.
  for (int m = 1; text.size() < bytes / 2; ++m) {
    const char* residue = m % 2 == 0 ? "GLY" : "ALA";
    text += model_line(m) + atom_line(1, "N", residue) + atom_line(2, "CA", residue) + "ENDMDL\n";
  }
  while (text.size() < bytes) text += "CONECT    1    2\n";
  return text + "END\n";
}

// A model without the headers extension counts as 0, so lost headers show up as a failed
// comparison and not as a null dereference.
std::size_t header_count(const core::Structure& model) {
  const auto headers = model->extensions.get_as<PdbHeaders>(kPdbHeadersKey);
  return headers ? headers->records().size() : 0;
}

TEST(RaggedGrowth, HeaderRecordsSharedByManyModels) {
  std::string texts[2];
  for (int doubled = 0; doubled < 2; ++doubled) {
    // Both texts are kept outside the loop because the growth check below reads them again, which
    // also leaves building them out of what is measured.
    const std::string& text = texts[doubled] = many_headers(100'000 << doubled);
    std::size_t remarks = 0;
    // The increment steps past the start of the last match; without it find would return the same
    // place forever.
    for (std::size_t at = 0; (at = text.find("REMARK", at)) != std::string::npos; ++at) ++remarks;
    const auto r = read_text(text);
    ASSERT_TRUE(r.ok()) << debug_text(r.error());
    const auto* ragged = r.value().structure->coords.as_ragged();
    ASSERT_NE(ragged, nullptr);
    ASSERT_GT(ragged->models.size(), 100u);
    for (const std::size_t k : {std::size_t{0}, ragged->models.size() - 1}) {
      EXPECT_EQ(header_count(ragged->models[k]), remarks) << "model " << k;
    }
  }
  test_support::expect_proportional([&] { (void)read_text(texts[0]); },
                                    [&] { (void)read_text(texts[1]); });
}

TEST(RaggedGrowth, ConectLinesSharedByManyModels) {
  std::string texts[2];
  for (int doubled = 0; doubled < 2; ++doubled) {
    const std::string& text = texts[doubled] = many_conect(100'000 << doubled);
    const auto r = read_text(text);
    ASSERT_TRUE(r.ok()) << debug_text(r.error());
    const auto* ragged = r.value().structure->coords.as_ragged();
    ASSERT_NE(ragged, nullptr);
    ASSERT_GT(ragged->models.size(), 100u);
    for (const core::Structure& model : ragged->models) {
      // The thousands of equal CONECT lines must merge into one bond in each model. The ends are
      // atom indexes within that model, so serials 1 and 2 become 0 and 1.
      ASSERT_EQ(model->bonds.size(), 1u);
      EXPECT_EQ(model->bonds.atom_a()[0], 0u);
      EXPECT_EQ(model->bonds.atom_b()[0], 1u);
    }
  }
  test_support::expect_proportional([&] { (void)read_text(texts[0]); },
                                    [&] { (void)read_text(texts[1]); });
}

// About `bytes` of text: TITLE lines for half of them, then small models of
// one and two atoms in turn.
std::string long_title(std::size_t bytes) {
  std::string text;
  for (int k = 0; text.size() < bytes / 2; ++k) {
    text += "TITLE     A HOSTILE TITLE THAT GOES ON, LINE " + std::to_string(k) + "\n";
  }
  for (int m = 1; text.size() < bytes; ++m) {
    text += model_line(m) + atom_line(1, "CA", "ALA");
    if (m % 2 == 0) text += atom_line(2, "CB", "ALA");
    text += "ENDMDL\n";
  }
  return text;
}

TEST(RaggedGrowth, TitleSharedByManyModels) {
  std::string texts[2];
  for (int doubled = 0; doubled < 2; ++doubled) {
    const std::string& text = texts[doubled] = long_title(100'000 << doubled);
    const auto r = read_text(text);
    ASSERT_TRUE(r.ok()) << debug_text(r.error());
    const auto* ragged = r.value().structure->coords.as_ragged();
    ASSERT_NE(ragged, nullptr);
    ASSERT_GT(ragged->models.size(), 100u);
    const core::SharedText& title = ragged->models[0]->entry.title;
    ASSERT_TRUE(title.has_value());
    EXPECT_TRUE(title->starts_with("A HOSTILE TITLE THAT GOES ON, LINE 0 A HOSTILE"));
    // A line with a three-digit number is 49 bytes and adds 38 characters and a joining space to
    // the title, about 0.8 of its length, so three quarters is a bound that a full title passes
    // and a cut one does not.
    EXPECT_GT(title->size(), (50'000u << doubled) * 3 / 4);
    EXPECT_EQ(r.value().structure->entry.title, title);
    for (const core::Structure& model : ragged->models) {
      EXPECT_EQ(model->entry.title, title);
      // Equal text would also pass if each model held its own copy, so sharing is checked as well.
      EXPECT_TRUE(model->entry.title.shares_with(title));
    }
  }
  test_support::expect_proportional([&] { (void)read_text(texts[0]); },
                                    [&] { (void)read_text(texts[1]); });
}

// The CONECT lines of a ragged file resolved against each model give the
// bonds and unresolved-pair findings that model gives when read alone with
// the same lines.
TEST(RaggedGrowth, EachModelResolvesConectAsItWouldAlone) {
  // Serials overlap only in part: 2 is in the first and third models, 3 to 5 only in the second,
  // and 7 in none.
  const std::vector<std::string> models = {
      atom_line(1, "N", "ALA") + atom_line(2, "CA", "ALA"),
      atom_line(3, "N", "GLY") + atom_line(4, "CA", "GLY") + atom_line(5, "C", "GLY"),
      atom_line(6, "N", "SER") + atom_line(2, "CA", "SER"),
  };
  // 1-2 resolves only in the first model, 3-4 and 3-5 only in the second, and 6-2 only in the
  // third. 1-3 names atoms of two different models, so no model resolves it. The repeated 1-2 and
  // the self pair 2-2 must also be treated as in a lone read.
  const std::string conect =
      "CONECT    1    2\nCONECT    3    4    5\nCONECT    1    3\nCONECT    2    2\n"
      "CONECT    1    2\nCONECT    6    2\nCONECT    7    1\n";
  std::string whole;
  for (std::size_t k = 0; k < models.size(); ++k) {
    whole += model_line(static_cast<int>(k + 1)) + models[k] + "ENDMDL\n";
  }
  whole += conect;
  const auto lenient = options(2);
  const auto r = read_text(whole, lenient);
  ASSERT_TRUE(r.ok()) << debug_text(r.error());
  const auto* ragged = r.value().structure->coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  ASSERT_EQ(ragged->models.size(), models.size());

  std::size_t unresolved_alone = 0;
  for (std::size_t k = 0; k < models.size(); ++k) {
    SCOPED_TRACE("model " + std::to_string(k + 1));
    // With no MODEL records this is a plain single-model read, so its bonds are on the structure
    // itself.
    const auto alone = read_text(models[k] + conect, lenient);
    ASSERT_TRUE(alone.ok()) << debug_text(alone.error());
    const core::BondTable& expected = alone.value().structure->bonds;
    const core::BondTable& got = ragged->models[k]->bonds;
    ASSERT_EQ(got.size(), expected.size());
    // Comparing by index requires the same bond order, not just the same set.
    for (std::size_t b = 0; b < got.size(); ++b) {
      EXPECT_EQ(got.atom_a()[b], expected.atom_a()[b]);
      EXPECT_EQ(got.atom_b()[b], expected.atom_b()[b]);
    }
    for (const core::Diagnostic& d : alone.value().findings) unresolved_alone += d.code == core::Code::E(3006);
  }
  std::size_t unresolved = 0;
  for (const core::Diagnostic& d : r.value().findings) unresolved += d.code == core::Code::E(3006);
  // The ragged read must report a pair once for each model that fails to resolve it, so its count
  // equals the sum over the lone reads. The check against zero keeps two empty counts from
  // passing.
  EXPECT_EQ(unresolved, unresolved_alone);
  EXPECT_GT(unresolved, 0u);
}

}  // namespace
}  // namespace trevanix::pdb::test
