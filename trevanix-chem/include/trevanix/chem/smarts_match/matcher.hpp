// Backtracking subgraph search of a SmartsPattern in a Graph: the pattern
// atom with the most mapped neighbours is mapped next, its candidates drawn
// from a mapped neighbour's adjacency row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "trevanix/chem/smarts_match/graph.hpp"
#include "trevanix/chem/smarts_parse/smarts_pattern.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::chem::smarts_match {

// The graph atom of every pattern atom, in pattern atom order.
struct SmartsMatch {
  std::vector<std::uint32_t> atoms;
  friend auto operator<=>(const SmartsMatch&, const SmartsMatch&) = default;
  friend bool operator==(const SmartsMatch&, const SmartsMatch&) = default;
};

struct QueryNeighbour {
  std::uint32_t atom = 0;
  BondExpression expression;
  friend bool operator==(const QueryNeighbour&, const QueryNeighbour&) = default;
};

using Mapping = std::span<const std::optional<std::uint32_t>>;

namespace detail {
struct Plan;
}

class Matcher {
 public:
  // Borrows both; they must outlive the matcher.
  Matcher(const SmartsPattern& pattern, const Graph& graph);
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  Matcher(Matcher&&) noexcept;
  Matcher& operator=(Matcher&&) noexcept;
  ~Matcher();

  // Every embedding, ascending lexicographically, without repeats.
  std::vector<SmartsMatch> find() const;
  // Whether some embedding maps pattern atom 0 to `graph_atom`: the value of
  // a recursive test at that atom.
  bool has(std::uint32_t graph_atom) const;

  bool atom_matches(std::uint32_t pattern_atom, std::uint32_t graph_atom) const;
  // The unmapped pattern atom with the most mapped neighbours, ties to the
  // higher index; none when every atom is mapped.
  std::optional<std::uint32_t> next_query_atom(Mapping mapping) const;
  // Whether every bond from `pattern_atom` to a mapped pattern atom is
  // matched by a bond from `graph_atom` to that atom's graph atom.
  bool connected_constraints_match(std::uint32_t pattern_atom, std::uint32_t graph_atom,
                                   Mapping mapping) const;

  // Per pattern atom, its bonds in pattern order, each bond at both ends.
  const std::vector<std::vector<QueryNeighbour>>& query_adjacency() const;

 private:
  const SmartsPattern* pattern_;
  const Graph* graph_;
  std::unique_ptr<detail::Plan> plan_;
};

// A search is cut off after this many steps: one step per candidate tried
// (recursive tests included) and per atom taken from a ring-size queue.
inline constexpr std::uint64_t kMatchStepLimit = 100'000'000;

struct StepLimitExceeded {
  std::uint64_t limit = kMatchStepLimit;
  friend bool operator==(const StepLimitExceeded&, const StepLimitExceeded&) = default;
};

// The atoms of every match, ascending: the union of `Matcher::find`'s
// matches, found without storing the matches (memory in the atom count).
core::Result<std::vector<std::uint32_t>, StepLimitExceeded> matched_atoms(
    const SmartsPattern& pattern, const Graph& graph, std::uint64_t step_limit = kMatchStepLimit);

// E1901 with the context item "limit" = "smarts match steps".
core::Diagnostic step_limit_finding();

}  // namespace trevanix::chem::smarts_match
