/*
 * Checks the SMARTS parser by comparing the pattern it builds with one written out by hand, and
 * each failure with its exact message and byte offset. A pattern is a list of atoms and a list of
 * bonds that refer to atoms by index; an atom expression is a list of alternatives, each a list of
 * tests that may be negated. Small helpers build the expected tests and unwrap successful parses.
 * A recursive test holds a whole pattern, so nesting is checked for content, deep copying and its
 * depth limit.
 */
#include "trevanix/chem/smarts_parse/parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trevanix::chem::smarts_parse {
namespace {

using core::BondOrder;

// A failed parse is recorded and yields an empty pattern, so the calling test carries on.
SmartsPattern parsed(std::string_view text) {
  auto result = parse(text);
  EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error().text());
  return result.ok() ? std::move(result).value() : SmartsPattern{};
}

// The flag is the negation: false for a plain test, true for one written after "!".
SignedAtomTest yes(AtomTest test) { return SignedAtomTest{std::move(test), false}; }
SignedAtomTest no(AtomTest test) { return SignedAtomTest{std::move(test), true}; }
AtomTest element(std::uint8_t z) { return AtomTest::Element{core::Element{z}}; }

// Inside brackets an aromatic symbol becomes a recursive pattern of one atom with two tests.
// Wrapping the pair lets "!" negate it as a whole: "not (carbon and aromatic)" cannot be written
// as two signed tests in one alternative.
AtomTest aromatic(std::uint8_t z) {
  SmartsPattern inner;
  inner.atoms.push_back(AtomExpression{{{yes(element(z)), yes(AtomTest::Aromatic{})}}});
  return AtomTest::Recursive(std::move(inner));
}

// The one expression of a one-atom pattern.
AtomExpression only_atom(std::string_view text) {
  const SmartsPattern pattern = parsed(text);
  // EXPECT is used since gtest's ASSERT macros need a function that returns void. The fallback
  // below therefore has to cover a pattern with no atoms.
  EXPECT_EQ(pattern.atoms.size(), 1u) << text;
  EXPECT_TRUE(pattern.bonds.empty()) << text;
  return pattern.atoms.empty() ? AtomExpression{} : pattern.atoms[0];
}

struct ErrorCase {
  std::string text;
  std::string message;
  std::uint64_t offset;
};

TEST(SmartsParse, ErrorsCarryTheirMessageAndByteOffset) {
  // Offsets count bytes from zero in the whole outer text, also for errors in nested patterns: in
  // "C[$(C[$(Cx)])]" the bad symbol starts at byte 8. Errors found at the end of the text use its
  // length, as in "C=" with 2. Charges show two limits: "[N+200]" reads a number and rejects it as
  // too large, while 300 is beyond what read_number accepts, so the sign stands alone and the
  // digit at byte 3 is the error.
  const std::vector<ErrorCase> cases = {
      {"", "empty pattern", 0},
      {"Cc1ccccc1", "unknown bare atom symbol", 0},
      {"C=1CC#1", "conflicting ring bond expressions", 7},
      {"C11", "ring closure forms a self bond", 3},
      {"C%1", "ring label after % needs two digits", 1},
      {"C%", "ring label after % needs two digits", 1},
      {"C%+5", "invalid ring label", 4},
      {"C(", "unclosed branch", 2},
      {"(C)", "branch has no parent atom", 0},
      {"C)", "unmatched closing parenthesis", 1},
      {"C(=)", "branch ends after a bond", 3},
      {"C=", "bond without a following atom or ring", 2},
      {"C1", "unclosed ring bond", 2},
      {"C!", "incomplete negated bond", 2},
      {"C!xC", "unsupported bond expression", 1},
      {"C!/C", "unsupported bond expression", 1},
      {"=C", "misplaced or repeated bond expression", 0},
      {"C=-C", "misplaced or repeated bond expression", 2},
      {"C.=C", "misplaced or repeated bond expression", 2},
      {"1C", "ring closure has no atom", 0},
      {"C.%12", "ring closure has no atom", 2},
      {".C", "invalid disconnected-component separator", 0},
      {"C..C", "invalid disconnected-component separator", 2},
      {"C=.C", "invalid disconnected-component separator", 2},
      {"[C", "unclosed atom expression", 0},
      {"C[C", "unclosed atom expression", 1},
      {"[]", "empty atom expression", 1},
      {"[C,]", "empty SMARTS alternative", 3},
      {"[;&]", "empty SMARTS alternative", 1},
      {"[!]", "missing atom test", 2},
      {"[C;!]", "missing atom test", 4},
      {"[C)]", "unmatched closing parenthesis", 2},
      {"[C(]", "unclosed parenthesis", 3},
      {"[$(CC]", "unclosed atom expression", 0},
      {"[$(C=)]", "bond without a following atom or ring", 5},
      {"[$()]", "empty pattern", 3},
      {"C[$(C[$(Cx)])]", "unknown bare atom symbol", 8},
      {"C[$(C[$(C!)])]", "incomplete negated bond", 10},
      {"[N++2]", "mixed repeated and numeric charge", 2},
      {"[N+200]", "charge too large", 2},
      {"[N-128]", "charge too large", 2},
      {"[N+300]", "unsupported atom primitive", 3},
      {"[He]", "unknown element symbol", 2},
      {"[Zz]", "unknown element symbol", 1},
      {"[Xx]", "number required", 2},
      {"[l]", "unknown element symbol", 1},
      {"[#300]", "number required", 2},
      {"[#]", "number required", 2},
      {"[CD]", "number required", 3},
      {"[C;v]", "number required", 4},
      // A lower-case letter after an upper-case one is read as one symbol.
      {"[Cv]", "unknown element symbol", 1},
      {"[X]", "number required", 2},
      {"[x]", "number required", 2},
      {"[C^]", "unsupported atom primitive", 2},
      {"[$C]", "unsupported atom primitive", 1},
      {"[!!C]", "unsupported atom primitive", 2},
      {"C\xc3\xa9", "unknown bare atom symbol", 1},
  };
  for (const auto& c : cases) {
    const auto result = parse(c.text);
    // This has to stop the test, because the lines below read an error that exists only when the
    // parse failed.
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
    EXPECT_EQ(result.error().offset, c.offset) << c.text;
  }
}

TEST(SmartsParse, ChargeRunLongerThan127IsTooLarge) {
  const std::string ok = "[N" + std::string(127, '-') + "]";
  // Test 0 of the alternative is the nitrogen, so the charge is test 1. One more sign than 127
  // fails, with the offset at the start of the run, not at the sign that went over.
  EXPECT_EQ(only_atom(ok).alternatives[0][1], yes(AtomTest::Charge{-127}));
  const auto result = parse("[N" + std::string(128, '+') + "]");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), (SmartsError{2, "charge too large"}));
}

TEST(SmartsParse, ErrorText) {
  EXPECT_EQ((SmartsError{193, "recursive pattern nesting exceeds 64 levels"}).text(),
            "SMARTS error at byte 193: recursive pattern nesting exceeds 64 levels");
}

TEST(SmartsParse, ChainBranchAndRingBonds) {
  const SmartsPattern cc = parsed("CC");
  ASSERT_EQ(cc.atoms.size(), 2u);
  // Atoms written side by side get the Default expression, which is distinct from the explicit
  // single bond that "C-C" gives.
  EXPECT_EQ(cc.bonds, (std::vector<SmartsBond>{{0, 1, BondExpression::Default{}}}));

  struct BondCase {
    std::string text;
    BondExpression expression;
  };
  // Both slashes become a plain single bond, so their direction is not kept. "!@" is stored as
  // Ring with false, whereas a negated order has a type of its own.
  const std::vector<BondCase> single_bonds = {
      {"C=O", BondExpression::Order{BondOrder::Double}},
      {"C/C", BondExpression::Order{BondOrder::Single}},
      {"C\\C", BondExpression::Order{BondOrder::Single}},
      {"C-C", BondExpression::Order{BondOrder::Single}},
      {"C#C", BondExpression::Order{BondOrder::Triple}},
      {"C:C", BondExpression::Order{BondOrder::Aromatic}},
      {"C~C", BondExpression::Any{}},
      {"C@C", BondExpression::Ring{true}},
      {"C!@C", BondExpression::Ring{false}},
      {"C!-C", BondExpression::NotOrder{BondOrder::Single}},
      {"C!=C", BondExpression::NotOrder{BondOrder::Double}},
      {"C!#C", BondExpression::NotOrder{BondOrder::Triple}},
      {"C!:C", BondExpression::NotOrder{BondOrder::Aromatic}},
  };
  for (const auto& c : single_bonds) {
    const SmartsPattern p = parsed(c.text);
    EXPECT_EQ(p.bonds, (std::vector<SmartsBond>{{0, 1, c.expression}})) << c.text;
  }

  // Branches attach to their parent; a pending bond reaches into the branch.
  const SmartsPattern branched = parsed("CC(=O)(N)O");
  EXPECT_EQ(branched.atoms.size(), 5u);
  // After each closing parenthesis the parser goes back to atom 1, so O, N and the last O all bond
  // to it.
  EXPECT_EQ(branched.bonds, (std::vector<SmartsBond>{
                                {0, 1, BondExpression::Default{}},
                                {1, 2, BondExpression::Order{BondOrder::Double}},
                                {1, 3, BondExpression::Default{}},
                                {1, 4, BondExpression::Default{}},
                            }));
  // The "=" stands before the parenthesis and is used up by the first atom inside the branch.
  EXPECT_EQ(parsed("C=(O)C").bonds[0],
            (SmartsBond{0, 1, BondExpression::Order{BondOrder::Double}}));

  const SmartsPattern ring = parsed("C1CC1");
  ASSERT_EQ(ring.bonds.size(), 3u);
  // The closing bond comes after the chain bonds and runs from the atom that opened the label to
  // the one that closed it.
  EXPECT_EQ(ring.bonds[2], (SmartsBond{0, 2, BondExpression::Default{}}));
  // The bond order may stand at either end of the ring closure or at both. Two different orders
  // are an error, as "C=1CC#1" shows above.
  for (const char* text : {"C=1CC1", "C1CC=1", "C=1CC=1"}) {
    const SmartsPattern p = parsed(text);
    ASSERT_EQ(p.bonds.size(), 3u) << text;
    EXPECT_EQ(p.bonds[2], (SmartsBond{0, 2, BondExpression::Order{BondOrder::Double}})) << text;
  }
  // "%05" and "5" name one label; "%10" is a label of its own.
  EXPECT_EQ(parsed("C%05CC5").bonds.back(), (SmartsBond{0, 2, BondExpression::Default{}}));
  EXPECT_EQ(parsed("C%10CC%10").bonds.back(), (SmartsBond{0, 2, BondExpression::Default{}}));
  // Ring bonds are completed when their label closes.
  EXPECT_EQ(parsed("C12CC2C1").bonds,
            (std::vector<SmartsBond>{{0, 1, BondExpression::Default{}},
                                     {1, 2, BondExpression::Default{}},
                                     {0, 2, BondExpression::Default{}},
                                     {2, 3, BondExpression::Default{}},
                                     {0, 3, BondExpression::Default{}}}));

  // The dot separates components: both atoms are kept, with no bond between them.
  const SmartsPattern split = parsed("C.C");
  EXPECT_EQ(split.atoms.size(), 2u);
  EXPECT_TRUE(split.bonds.empty());
}

TEST(SmartsParse, BareAtoms) {
  EXPECT_EQ(only_atom("C"), (AtomExpression{{{yes(element(6))}}}));
  // Outside brackets the two tests lie flat in the alternative, unlike "[c]", which wraps them in
  // a recursive pattern.
  EXPECT_EQ(only_atom("c"), (AtomExpression{{{yes(element(6)), yes(AtomTest::Aromatic{})}}}));
  EXPECT_EQ(only_atom("*"), (AtomExpression{{{yes(AtomTest::Any{})}}}));
  // Two letters are one symbol whatever the letters.
  EXPECT_EQ(only_atom("Cn"), (AtomExpression{{{yes(element(112))}}}));
  EXPECT_EQ(only_atom("Cl"), (AtomExpression{{{yes(element(17))}}}));
  EXPECT_EQ(only_atom("Sc"), (AtomExpression{{{yes(element(21))}}}));
  // Lower-case letters outside the aromatic six carry no aromatic test.
  EXPECT_EQ(only_atom("k"), (AtomExpression{{{yes(element(19))}}}));
  // Bare D and T are read as hydrogen, while in brackets D is the degree test and needs a number.
  EXPECT_EQ(only_atom("D"), (AtomExpression{{{yes(element(1))}}}));
  EXPECT_EQ(only_atom("T"), (AtomExpression{{{yes(element(1))}}}));
  // A bond sign or brackets must part the two carbons, since "Cc" is taken as one unknown symbol.
  // One atom plus a six-atom ring makes seven.
  EXPECT_EQ(parsed("C-c1ccccc1").atoms.size(), 7u);
  EXPECT_EQ(parsed("[C]c1ccccc1").atoms.size(), 7u);
}

TEST(SmartsParse, BracketExpressions) {
  // The comma splits the alternatives first, so H1 joins the nitrogen only. Within an alternative
  // ";" acts just like "&".
  EXPECT_EQ(only_atom("[C,N;H1]"),
            (AtomExpression{{{yes(element(6))},
                             {yes(element(7)), yes(AtomTest::HydrogenCount{1})}}}));
  // "!" covers only the test right after it, so the ring test stays positive.
  EXPECT_EQ(only_atom("[!C;R]"),
            (AtomExpression{{{no(element(6)), yes(AtomTest::RingMembership{})}}}));
  EXPECT_EQ(only_atom("[c]"), (AtomExpression{{{yes(aromatic(6))}}}));
  EXPECT_EQ(only_atom("[!c]"), (AtomExpression{{{no(aromatic(6))}}}));
  // "[C]" tests the element alone and says nothing about aromaticity; "[CA]" below adds the
  // aliphatic test.
  EXPECT_EQ(only_atom("[#6]"), only_atom("[C]"));
  EXPECT_EQ(only_atom("[C]"), (AtomExpression{{{yes(element(6))}}}));
  // Numbers from 119 up to the reader's limit of 255 become element 0, and 118 is the last one
  // kept as written. "[#300]" is an error instead.
  EXPECT_EQ(only_atom("[#200]"), (AtomExpression{{{yes(element(0))}}}));
  EXPECT_EQ(only_atom("[#119]"), (AtomExpression{{{yes(element(0))}}}));
  EXPECT_EQ(only_atom("[#118]"), (AtomExpression{{{yes(element(118))}}}));
  EXPECT_EQ(only_atom("[#2]"), (AtomExpression{{{yes(element(2))}}}));
  // H alone in brackets is a hydrogen count of one, not the element, which is written "[#1]".
  EXPECT_EQ(only_atom("[H]"), (AtomExpression{{{yes(AtomTest::HydrogenCount{1})}}}));
  EXPECT_EQ(only_atom("[CH]"), only_atom("[C;H1]"));
  EXPECT_EQ(only_atom("[CH]"), only_atom("[C&H1]"));
  EXPECT_EQ(only_atom("[CH]"),
            (AtomExpression{{{yes(element(6)), yes(AtomTest::HydrogenCount{1})}}}));
  // Empty pieces around ";" and "&" are skipped as long as the alternative has a test; "[;&]" has
  // none and fails.
  EXPECT_EQ(only_atom("[;C;;&H1&]"), only_atom("[CH]"));
  EXPECT_EQ(only_atom("[N++]"), only_atom("[N+2]"));
  EXPECT_EQ(only_atom("[N++]"), (AtomExpression{{{yes(element(7)), yes(AtomTest::Charge{2})}}}));

  struct PrimitiveCase {
    std::string text;
    AtomAlternative alternative;
  };
  // A missing number means 1 for H and h, but R and r keep a test without a number. "[+-]" gives
  // two separate charge tests, as signs are counted only while they repeat. Case decides how
  // letters are grouped: "[Ca]" is one symbol, "[CA]" is carbon followed by the aliphatic test.
  const std::vector<PrimitiveCase> cases = {
      {"[*]", {yes(AtomTest::Any{})}},
      {"[a]", {yes(AtomTest::Aromatic{})}},
      {"[A]", {yes(AtomTest::Aliphatic{})}},
      {"[D3]", {yes(AtomTest::Degree{3})}},
      {"[X4]", {yes(AtomTest::Connectivity{4})}},
      {"[H2]", {yes(AtomTest::HydrogenCount{2})}},
      {"[h]", {yes(AtomTest::HydrogenCount{1})}},
      {"[h0]", {yes(AtomTest::HydrogenCount{0})}},
      {"[+]", {yes(AtomTest::Charge{1})}},
      {"[--]", {yes(AtomTest::Charge{-2})}},
      {"[+3]", {yes(AtomTest::Charge{3})}},
      {"[-0]", {yes(AtomTest::Charge{0})}},
      {"[-127]", {yes(AtomTest::Charge{-127})}},
      {"[+-]", {yes(AtomTest::Charge{1}), yes(AtomTest::Charge{-1})}},
      {"[R]", {yes(AtomTest::RingMembership{})}},
      {"[R2]", {yes(AtomTest::RingMembership{2})}},
      {"[r]", {yes(AtomTest::RingSize{})}},
      {"[r6]", {yes(AtomTest::RingSize{6})}},
      {"[v4]", {yes(AtomTest::Valence{4})}},
      {"[x3]", {yes(AtomTest::RingConnectivity{3})}},
      {"[@]", {yes(AtomTest::Chirality{ChiralMark::Anticlockwise})}},
      {"[@@]", {yes(AtomTest::Chirality{ChiralMark::Clockwise})}},
      {"[C@@H]", {yes(element(6)), yes(AtomTest::Chirality{ChiralMark::Clockwise}),
                  yes(AtomTest::HydrogenCount{1})}},
      {"[Cl]", {yes(element(17))}},
      {"[Ca]", {yes(element(20))}},
      {"[CA]", {yes(element(6)), yes(AtomTest::Aliphatic{})}},
      {"[NH2+]", {yes(element(7)), yes(AtomTest::HydrogenCount{2}), yes(AtomTest::Charge{1})}},
      {"[!#1!R]", {no(element(1)), no(AtomTest::RingMembership{})}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(only_atom(c.text), (AtomExpression{{c.alternative}})) << c.text;
  }
}

TEST(SmartsParse, RecursivePatterns) {
  // The "!R" belongs to the second alternative only, following the comma rule for plain brackets.
  const AtomExpression expression = only_atom("[$(C=O),$([#7]);!R]");
  ASSERT_EQ(expression.alternatives.size(), 2u);
  const auto* first = std::get_if<AtomTest::Recursive>(&expression.alternatives[0][0].test.value);
  ASSERT_NE(first, nullptr);
  // The inner text gives the same pattern as it would when parsed by itself.
  EXPECT_EQ(first->pattern(), parsed("C=O"));
  const auto* second = std::get_if<AtomTest::Recursive>(&expression.alternatives[1][0].test.value);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->pattern(), parsed("[#7]"));
  EXPECT_EQ(expression.alternatives[1][1], no(AtomTest::RingMembership{}));

  // A "]" inside a recursive pattern does not end the outer bracket atom.
  const SmartsPattern nested = parsed("[$(C[$(N(C)C)])]O");
  // The outer pattern has just the bracket atom and O; the atoms named inside the brackets stay in
  // the recursive patterns.
  ASSERT_EQ(nested.atoms.size(), 2u);
  EXPECT_EQ(nested.bonds.size(), 1u);

  // Copies are deep and compare equal.
  AtomExpression copy = expression;
  EXPECT_EQ(copy, expression);
  // Equality would also hold if both shared one inner pattern, so the addresses are compared to
  // show that the copy has its own.
  EXPECT_NE(&std::get<AtomTest::Recursive>(copy.alternatives[0][0].test.value).pattern(),
            &first->pattern());
}

// Two levels give "[$([$(C)])]", and zero levels give a bare "C".
std::string nested_pattern(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "[$(";
  text += "C";
  for (std::size_t i = 0; i < levels; ++i) text += ")]";
  return text;
}

TEST(SmartsParse, RecursiveNestingIsBounded) {
  // The result is kept in a variable because `level` points into it throughout the walk.
  auto deepest = parse(nested_pattern(64));
  ASSERT_TRUE(deepest.ok());
  std::size_t levels = 0;
  const SmartsPattern* level = &deepest.value();
  // Each step enters the first test of the first atom. The walk ends at the innermost "C", whose
  // element test makes get_if return null.
  while (const auto* inner =
             std::get_if<AtomTest::Recursive>(&level->atoms[0].alternatives[0][0].test.value)) {
    level = &inner->pattern();
    ++levels;
  }
  EXPECT_EQ(levels, 64u);

  // Each level opens with three bytes, so 64 levels fill bytes 0 to 191. The 65th "[" is byte 192
  // and its "$" is byte 193, where the error is placed. Depth 10000 gives the same offset, so the
  // limit applies on the way down.
  for (std::size_t depth : {65u, 10000u}) {
    const auto result = parse(nested_pattern(depth));
    ASSERT_FALSE(result.ok()) << depth;
    EXPECT_EQ(result.error(),
              (SmartsError{193, "recursive pattern nesting exceeds 64 levels"}))
        << depth;
  }
}

// The result pairs the value with the number of digits read, so leading zeros count: "007" is 7
// over 3 bytes. Reading stops at the first non-digit, but a value above 255 gives nothing rather
// than a shorter prefix. The 20-digit case exceeds 64 bits and must not wrap round to a small
// value.
TEST(SmartsParse, ReadNumber) {
  EXPECT_EQ(read_number("0"), (Number{0, 1}));
  EXPECT_EQ(read_number("255x"), (Number{255, 3}));
  EXPECT_EQ(read_number("007"), (Number{7, 3}));
  EXPECT_EQ(read_number("256"), std::nullopt);
  EXPECT_EQ(read_number("99999999999999999999"), std::nullopt);
  EXPECT_EQ(read_number("x1"), std::nullopt);
  EXPECT_EQ(read_number(""), std::nullopt);
}

}  // namespace
}  // namespace trevanix::chem::smarts_parse
