/*
 * Runs a SMARTS pattern against a graph by pairing a prepared plan with a search engine. A Matcher
 * makes the plan once and reuses it, while its searches and atom tests each start a new Engine
 * without a step limit. matched_atoms is the one-shot route: it makes its own plan, obeys a step
 * limit and returns atom indices instead of mappings.
 */
#include "trevanix/chem/smarts_match/matcher.hpp"

#include <bit>

#include "smarts_match/engine.hpp"

namespace trevanix::chem::smarts_match {

using detail::Engine;
using detail::kNoStepLimit;
using detail::Plan;

// Pattern and graph are held by pointer, so both must outlive the matcher and must not move while
// it is in use.
Matcher::Matcher(const SmartsPattern& pattern, const Graph& graph)
    : pattern_(&pattern), graph_(&graph), plan_(Plan::make(pattern, 0)) {}

Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;
Matcher::~Matcher() = default;

std::vector<SmartsMatch> Matcher::find() const {
  std::vector<SmartsMatch> out;
  if (pattern_->atoms.empty() || graph_->atom_count() == 0) return out;
  Engine engine(*graph_, kNoStepLimit);
  engine.find(*plan_, out);
  return out;
}

bool Matcher::has(std::uint32_t graph_atom) const {
  Engine engine(*graph_, kNoStepLimit);
  return engine.has(*plan_, graph_atom);
}

bool Matcher::atom_matches(std::uint32_t pattern_atom, std::uint32_t graph_atom) const {
  // Indices out of range are a plain mismatch, answered before an engine is built.
  if (pattern_atom >= pattern_->atoms.size() || graph_atom >= graph_->atom_count()) return false;
  Engine engine(*graph_, kNoStepLimit);
  return engine.atom_matches(*plan_, pattern_atom, graph_atom);
}

std::optional<std::uint32_t> Matcher::next_query_atom(Mapping mapping) const {
  return plan_->next_query_atom(mapping);
}

bool Matcher::connected_constraints_match(std::uint32_t pattern_atom, std::uint32_t graph_atom,
                                          Mapping mapping) const {
  if (pattern_atom >= pattern_->atoms.size() || graph_atom >= graph_->atom_count()) return false;
  Engine engine(*graph_, kNoStepLimit);
  return engine.constraints_match(*plan_, pattern_atom, graph_atom, mapping);
}

// The reference points into the plan, so it lasts no longer than the plan this matcher holds.
const std::vector<std::vector<QueryNeighbour>>& Matcher::query_adjacency() const {
  return plan_->query_adjacency;
}

core::Result<std::vector<std::uint32_t>, StepLimitExceeded> matched_atoms(
    const SmartsPattern& pattern, const Graph& graph, std::uint64_t step_limit) {
  std::vector<std::uint32_t> atoms;
  if (pattern.atoms.empty() || graph.atom_count() == 0) return atoms;
  // A mapping takes a distinct graph atom per pattern atom: a pattern longer
  // than the graph has no match, and needs no plan or search to say so.
  if (pattern.atoms.size() > graph.atom_count()) return atoms;
  const auto plan = Plan::make(pattern, 0);
  Engine engine(graph, step_limit);
  std::vector<std::uint64_t> bits;
  engine.mark_matched(*plan, bits);
  // Atoms marked before the limit was hit are discarded, so a caller gets a full answer or an
  // error.
  if (engine.limit_reached()) return core::err(StepLimitExceeded{step_limit});
  for (std::size_t w = 0; w < bits.size(); ++w) {
    // Clearing the lowest set bit on each round yields indices in ascending order. A word 0b1010
    // at w = 1 gives 65 and then 67.
    for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
      const auto bit = static_cast<unsigned>(std::countr_zero(word));
      atoms.push_back(static_cast<std::uint32_t>(w * 64 + bit));
    }
  }
  return atoms;
}

core::Diagnostic step_limit_finding() {
  return core::Diagnostic(core::Code::E(1901)).with_context("limit", "smarts match steps");
}

}  // namespace trevanix::chem::smarts_match
