// Small hand-built graphs for the matcher tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "trevanix/chem/smarts_match/graph.hpp"
#include "trevanix/chem/smarts_match/matcher.hpp"
#include "trevanix/chem/smarts_parse/parse.hpp"

namespace trevanix::chem::smarts_match::testing {

// The order defaults to single, so tests write {0, 1} for a plain bond.
struct TestBond {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  core::BondOrder order = core::BondOrder::Single;
};

inline GraphAtom element_atom(std::uint8_t z) {
  GraphAtom atom;
  atom.element = core::Element{z};
  return atom;
}

inline std::vector<GraphAtom> carbons(std::size_t n) {
  return std::vector<GraphAtom>(n, element_atom(6));
}

// Splits the bonds into the three parallel columns that Graph::build takes. List order matters: it
// sets the bond indices that rows and parallel-bond lookups report.
inline Graph make_graph(std::vector<GraphAtom> atoms, const std::vector<TestBond>& bonds) {
  std::vector<std::uint32_t> a;
  std::vector<std::uint32_t> b;
  std::vector<core::BondOrder> order;
  for (const TestBond& bond : bonds) {
    a.push_back(bond.a);
    b.push_back(bond.b);
    order.push_back(bond.order);
  }
  return Graph::build(std::move(atoms), a, b, order);
}

// A text that does not parse records a test failure and yields an empty pattern, so the calling
// test runs on instead of crashing.
inline SmartsPattern pattern_of(std::string_view text) {
  auto result = smarts_parse::parse(text);
  EXPECT_TRUE(result.ok()) << text;
  return result.ok() ? std::move(result).value() : SmartsPattern{};
}

using Sequences = std::vector<std::vector<std::uint32_t>>;

// Returns the mappings in the order find gives them. Entry i of a sequence is the graph atom that
// pattern atom i landed on.
inline Sequences matches(std::string_view text, const Graph& graph) {
  const SmartsPattern pattern = pattern_of(text);
  Sequences out;
  for (SmartsMatch& m : Matcher(pattern, graph).find()) out.push_back(std::move(m.atoms));
  return out;
}

// The graph atoms a one-atom pattern matches.
inline std::vector<std::uint32_t> atoms_matching(std::string_view text, const Graph& graph) {
  std::vector<std::uint32_t> out;
  // at() checks bounds, so a match without atoms throws here.
  for (const auto& m : matches(text, graph)) out.push_back(m.at(0));
  return out;
}

}  // namespace trevanix::chem::smarts_match::testing
