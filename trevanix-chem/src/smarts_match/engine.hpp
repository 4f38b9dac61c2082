// The search behind Matcher: compiled plans of a pattern and its recursive
// patterns, and one search session with its scratch state and step count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "trevanix/chem/smarts_match/graph.hpp"
#include "trevanix/chem/smarts_match/matcher.hpp"

namespace trevanix::chem::smarts_match::detail {

// A pattern prepared for searching. The order in which pattern atoms are
// mapped depends only on which atoms are already mapped, so it is fixed per
// pattern and worked out once.
struct Plan {
  const SmartsPattern* pattern = nullptr;
  std::size_t depth = 0;  // recursive-test levels around this pattern
  std::vector<std::vector<QueryNeighbour>> query_adjacency;
  std::vector<std::uint32_t> order;                  // order[0] is atom 0
  std::vector<std::optional<std::uint32_t>> anchor;  // mapped neighbour giving candidates
  // Per pattern atom: some alternative is nothing but "*".
  std::vector<std::uint8_t> matches_any_atom;
  std::unordered_map<const SmartsPattern*, std::unique_ptr<Plan>> children;

  static std::unique_ptr<Plan> make(const SmartsPattern& pattern, std::size_t depth);
  std::optional<std::uint32_t> next_query_atom(Mapping mapping) const;
  const Plan& child(const SmartsPattern& inner) const { return *children.at(&inner); }
};

class Engine {
 public:
  Engine(const Graph& graph, std::uint64_t step_limit);

  bool limit_reached() const { return limit_reached_; }

  bool atom_matches(const Plan& plan, std::uint32_t q, std::uint32_t g);
  bool constraints_match(const Plan& plan, std::uint32_t q, std::uint32_t g, Mapping mapping);

  void find(const Plan& plan, std::vector<SmartsMatch>& out);
  bool has(const Plan& plan, std::uint32_t g);
  // Sets the bit of every atom of every match.
  void mark_matched(const Plan& plan, std::vector<std::uint64_t>& bits);

 private:
  struct Frame {
    const GraphEdge* edges = nullptr;  // candidates from a row, else all atoms
    std::uint32_t next = 0;
    std::uint32_t end = 0;
    bool mapped = false;
  };
  struct State {
    std::vector<std::optional<std::uint32_t>> mapping;
    std::vector<std::uint8_t> used;
    std::vector<Frame> frames;
  };

  // Counts one step; false once the limit is passed.
  bool step();
  State& state_for(const Plan& plan);
  // Runs the search from a mapping of atom 0; `record(mapping, changed)`
  // returns true to stop. `changed` is the first level (in mapping order)
  // whose atom changed since the previous record, so a record can skip the
  // atoms it has already seen. Returns true when stopped early (by `record`
  // or by the step limit).
  template <class Record>
  bool search(const Plan& plan, State& state, Record&& record);
  template <class Record>
  void from_every_atom(const Plan& plan, Record&& record);
  bool recursive_test(const Plan& plan, std::uint32_t g);
  // Smallest ring through the atom; 0 when it is in none.
  std::uint32_t smallest_ring(std::uint32_t atom);
  std::optional<bool> test_value(const Plan& plan, const AtomTest& test, std::uint32_t g);

  const Graph& graph_;
  std::uint64_t steps_ = 0;
  std::uint64_t step_limit_;
  bool limit_reached_ = false;
  std::vector<std::unique_ptr<State>> states_;  // one per depth
  std::vector<std::uint32_t> ring_size_;        // memo of smallest_ring
  std::vector<std::uint32_t> distance_;         // ring search scratch
  std::vector<std::uint32_t> label_;
  std::vector<std::uint32_t> queue_;
};

inline constexpr std::uint64_t kNoStepLimit = std::numeric_limits<std::uint64_t>::max();

}  // namespace trevanix::chem::smarts_match::detail
