// Random texts over the SMARTS alphabet: the parser answers each with a
// pattern or one of its own messages at an offset inside the text, and every
// pattern it gives matches small random graphs with the atom union equal to
// the union of `find`'s matches.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "smarts_match/graph_fixtures.hpp"
#include "trevanix/chem/smarts_match/matcher.hpp"

namespace trevanix::chem::smarts_match {
namespace {

using testing::element_atom;
using testing::make_graph;
using testing::TestBond;

const std::set<std::string> kMessages = {
    "empty pattern",
    "misplaced or repeated bond expression",
    "incomplete negated bond",
    "unsupported bond expression",
    "ring closure has no atom",
    "ring label after % needs two digits",
    "invalid ring label",
    "ring closure forms a self bond",
    "conflicting ring bond expressions",
    "branch has no parent atom",
    "branch ends after a bond",
    "unmatched closing parenthesis",
    "invalid disconnected-component separator",
    "unknown bare atom symbol",
    "unclosed atom expression",
    "empty atom expression",
    "unclosed parenthesis",
    "empty SMARTS alternative",
    "missing atom test",
    "number required",
    "unknown element symbol",
    "unsupported atom primitive",
    "mixed repeated and numeric charge",
    "charge too large",
    "unclosed branch",
    "unclosed ring bond",
    "bond without a following atom or ring",
    "recursive pattern nesting exceeds 64 levels",
};

// Six atoms of C, N and O, some aromatic, some unknown, with single, double,
// aromatic and unknown bonds, a self bond and a parallel pair now and then.
Graph small_graph(std::mt19937& rng) {
  const std::uint8_t elements[] = {6, 6, 7, 8};
  std::vector<GraphAtom> atoms;
  for (int i = 0; i < 6; ++i) {
    GraphAtom atom = element_atom(elements[rng() % 4]);
    atom.aromatic = static_cast<std::uint8_t>(rng() % 3);
    atoms.push_back(atom);
  }
  const core::BondOrder orders[] = {core::BondOrder::Single, core::BondOrder::Double,
                                    core::BondOrder::Aromatic, core::BondOrder::Unknown};
  std::vector<TestBond> bonds;
  for (int i = 0; i < 7; ++i) {
    bonds.push_back(TestBond{static_cast<std::uint32_t>(rng() % 6),
                             static_cast<std::uint32_t>(rng() % 6), orders[rng() % 4]});
  }
  return make_graph(std::move(atoms), bonds);
}

TEST(SmartsRandomText, ParsesToAPatternOrAKnownErrorAndMatchesConsistently) {
  // Half the texts are single characters, half whole atoms, bonds and
  // closures, so that many of them parse.
  const std::string alphabet = "CNOcno*[[]](()=#-:~@!&,;$%%0123+-HDXxRrvh.^/\\Cl";
  const std::vector<std::string> pieces = {
      "C",   "N",     "O",    "c",        "n",       "*",     "Cl",   "[C]",     "[N+]", "[#6]",
      "[R]", "[r6]",  "[x2]", "[$(C=O)]", "[!C;H1]", "[C,N]", "[D2]", "[X3]",    "[v4]", "[H2]",
      "[A]", "[c;a]", "[C@]", "[$(*~N)]", "(",       ")",     "=",    "#",       "-",    ":",
      "~",   "@",     "!=",   "1",        "2",       "%12",   ".",    "[R0;!a]", "(C)",  "(=O)"};
  std::mt19937 rng(20261216);
  std::size_t parsed = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text;
    const std::size_t length = rng() % 10;
    for (std::size_t i = 0; i < length; ++i) {
      text += trial % 2 == 0 ? std::string(1, alphabet[rng() % alphabet.size()])
                             : pieces[rng() % pieces.size()];
    }
    const auto result = smarts_parse::parse(text);
    if (!result.ok()) {
      EXPECT_TRUE(kMessages.count(result.error().message)) << text << ": " << result.error().text();
      EXPECT_LE(result.error().offset, text.size()) << text;
      continue;
    }
    ++parsed;
    const SmartsPattern& pattern = result.value();
    const Graph graph = small_graph(rng);
    std::set<std::uint32_t> expected;
    for (const SmartsMatch& m : Matcher(pattern, graph).find()) {
      EXPECT_EQ(m.atoms.size(), pattern.atoms.size()) << text;
      expected.insert(m.atoms.begin(), m.atoms.end());
    }
    const auto got = matched_atoms(pattern, graph);
    ASSERT_TRUE(got.ok()) << text;
    EXPECT_EQ(got.value(), std::vector<std::uint32_t>(expected.begin(), expected.end())) << text;
  }
  EXPECT_GT(parsed, 3000u);
}

}  // namespace
}  // namespace trevanix::chem::smarts_match
