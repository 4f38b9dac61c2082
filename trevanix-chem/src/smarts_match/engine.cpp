/*
 * Maps pattern atoms onto distinct graph atoms by backtracking, within a step budget. Plan::make
 * fixes the mapping order, starting at atom 0, and builds a nested plan for each recursive test.
 * An Engine then places atom 0 on a graph atom and lets search extend the mapping level by level,
 * testing candidates with atom_matches and constraints_match. Recursive tests re-enter through has
 * with the scratch state of the next depth, so outer searches stay intact. Steps add up across
 * calls, so results are complete only while limit_reached() is false.
 */
#include "smarts_match/engine.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace trevanix::chem::smarts_match::detail {

namespace {

// Merges one lambda per variant alternative into a visitor for std::visit. With no catch-all
// lambda, a new alternative fails to compile until it is handled.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();

// Written orders are compared exactly, so a bond of Unknown order fails Order{Single} but passes
// NotOrder{Single}. Only the ring test looks at g and h.
bool bond_fits(const BondExpression& expression, core::BondOrder order, const Graph& graph,
               std::uint32_t g, std::uint32_t h) {
  using core::BondOrder;
  return std::visit(
      Overloaded{
          [&](const BondExpression::Default&) {
            return order == BondOrder::Single || order == BondOrder::Aromatic ||
                   order == BondOrder::Unknown;
          },
          [](const BondExpression::Any&) { return true; },
          [&](const BondExpression::Order& o) { return order == o.order; },
          [&](const BondExpression::NotOrder& o) { return order != o.order; },
          [&](const BondExpression::Ring& r) { return graph.is_ring_pair(g, h) == r.in_ring; },
      },
      expression.value);
}

// Needs plan.pattern and plan.depth already set. Children are keyed by the address of the inner
// pattern, which Plan::child looks up while matching, so the pattern must not be moved or swapped
// for a copy while the plan is in use.
void add_children(Plan& plan) {
  for (const AtomExpression& atom : plan.pattern->atoms) {
    for (const AtomAlternative& alternative : atom.alternatives) {
      for (const SignedAtomTest& signed_test : alternative) {
        if (const auto* r = std::get_if<AtomTest::Recursive>(&signed_test.test.value)) {
          plan.children.emplace(&r->pattern(), Plan::make(r->pattern(), plan.depth + 1));
        }
      }
    }
  }
}

}  // namespace

// The plan borrows `pattern` by pointer, so the pattern must outlive it. An empty pattern gives an
// empty order, which the searches treat as matching nothing.
std::unique_ptr<Plan> Plan::make(const SmartsPattern& pattern, std::size_t depth) {
  auto plan = std::make_unique<Plan>();
  plan->pattern = &pattern;
  plan->depth = depth;
  const std::size_t n = pattern.atoms.size();
  plan->query_adjacency.resize(n);
  for (const SmartsBond& bond : pattern.bonds) {
    if (bond.first >= n || bond.second >= n) continue;
    plan->query_adjacency[bond.first].push_back(QueryNeighbour{bond.second, bond.expression});
    plan->query_adjacency[bond.second].push_back(QueryNeighbour{bond.first, bond.expression});
  }
  if (n > 0) {
    // The order next_query_atom gives (most mapped neighbours, ties to the
    // later atom), kept up to date as atoms are mapped instead of asked for
    // afresh each time, which would cost a pass over the pattern per atom.
    // Atoms with mapped neighbours wait in a heap by (count, index), an
    // entry pushed each time a count rises and dropped when it is stale;
    // when none waits, the next is the highest unmapped atom (all counts 0).
    std::vector<std::uint8_t> mapped(n, 0);
    std::vector<std::uint32_t> count(n, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> waiting;
    // Only moves down, as atoms stay mapped, so all scans together cross the pattern once. An atom
    // taken from it has no mapped neighbour and so gets no anchor.
    std::uint32_t highest_unmapped = static_cast<std::uint32_t>(n);
    // The anchor is the first neighbour already mapped, whose graph row will supply the
    // candidates; without one, search tries all graph atoms.
    const auto map = [&](std::uint32_t q) {
      std::optional<std::uint32_t> anchor;
      for (const QueryNeighbour& neighbour : plan->query_adjacency[q]) {
        if (mapped[neighbour.atom] != 0) {
          anchor = neighbour.atom;
          break;
        }
      }
      plan->order.push_back(q);
      plan->anchor.push_back(anchor);
      mapped[q] = 1;
      for (const QueryNeighbour& neighbour : plan->query_adjacency[q]) {
        const std::uint32_t r = neighbour.atom;
        if (mapped[r] == 0) {
          waiting.emplace_back(++count[r], r);
          std::push_heap(waiting.begin(), waiting.end());
        }
      }
    };
    // For a triangle bonded 0-1, 1-2, 2-0, mapping 0 queues (1,1) and (1,2); the larger pair wins,
    // so 2 comes next. That queues (2,1), which yields 1, and the older (1,1) is then dropped as
    // stale. The order is 0, 2, 1.
    const auto next = [&]() -> std::optional<std::uint32_t> {
      while (!waiting.empty()) {
        const auto [c, q] = waiting.front();
        std::pop_heap(waiting.begin(), waiting.end());
        waiting.pop_back();
        if (mapped[q] == 0 && count[q] == c) return q;
      }
      while (highest_unmapped > 0 && mapped[highest_unmapped - 1] != 0) --highest_unmapped;
      if (highest_unmapped == 0) return std::nullopt;
      return highest_unmapped - 1;
    };
    // Atom 0 must lead: callers place it before search begins at level 1.
    map(0);
    while (const auto q = next()) map(*q);
  }
  for (const AtomExpression& atom : pattern.atoms) {
    // One alternative made only of plain "*" settles the atom whatever the others say, so
    // atom_matches can skip all its tests, recursive ones included.
    const bool any = std::any_of(
        atom.alternatives.begin(), atom.alternatives.end(), [](const AtomAlternative& alt) {
          return std::all_of(alt.begin(), alt.end(), [](const SignedAtomTest& t) {
            return !t.negated && std::holds_alternative<AtomTest::Any>(t.test.value);
          });
        });
    plan->matches_any_atom.push_back(any ? 1 : 0);
  }
  add_children(*plan);
  return plan;
}

std::optional<std::uint32_t> Plan::next_query_atom(Mapping mapping) const {
  std::optional<std::uint32_t> best;
  std::size_t best_count = 0;
  for (std::uint32_t q = 0; q < query_adjacency.size(); ++q) {
    if (q < mapping.size() && mapping[q]) continue;
    std::size_t count = 0;
    for (const QueryNeighbour& neighbour : query_adjacency[q]) {
      if (neighbour.atom < mapping.size() && mapping[neighbour.atom]) ++count;
    }
    // ">=" hands ties to the later atom.
    if (!best || count >= best_count) {
      best = q;
      best_count = count;
    }
  }
  return best;
}

Engine::Engine(const Graph& graph, std::uint64_t step_limit)
    : graph_(graph), step_limit_(step_limit) {}

// A limit of 3 allows three steps and fails the fourth. From then on each call fails at once,
// which makes nested searches unwind.
bool Engine::step() {
  if (limit_reached_) return false;
  if (++steps_ > step_limit_) {
    limit_reached_ = true;
    return false;
  }
  return true;
}

// States are held by pointer so that a nested search adding a deeper one leaves the outer
// reference valid. The mapping is reset here, so a call during a search of the same depth would
// wreck that search.
Engine::State& Engine::state_for(const Plan& plan) {
  while (states_.size() <= plan.depth) states_.push_back(std::make_unique<State>());
  State& state = *states_[plan.depth];
  // Plans of one depth never search at the same time, and a finished search
  // leaves `used` clear, so the flags are sized once and reused.
  if (state.used.size() != graph_.atom_count()) state.used.assign(graph_.atom_count(), 0);
  state.mapping.assign(plan.order.size(), std::nullopt);
  return state;
}

// Expects atom 0 already set in `mapping` and `used`, and leaves both as it found them, even when
// stopped. Frame k remembers how far level k has got through its candidates, which takes the place
// of recursion over pattern atoms.
template <class Record>
bool Engine::search(const Plan& plan, State& state, Record&& record) {
  const std::size_t n = plan.order.size();
  if (n == 1) return record(state.mapping, std::size_t{0});
  auto& frames = state.frames;
  frames.assign(n, Frame{});
  const auto start_level = [&](std::size_t k) {
    Frame& f = frames[k];
    f = Frame{};
    if (const auto anchor = plan.anchor[k]) {
      const auto row = graph_.row(*state.mapping[*anchor]);
      f.edges = row.data();
      f.end = static_cast<std::uint32_t>(row.size());
    } else {
      f.end = graph_.atom_count();
    }
  };

  // Setting this does not leave the loop at once: the candidate scan is skipped, so each level
  // unmaps its atom and steps back, leaving `used` clear for the next search.
  bool stop = false;
  // Starts at 0 so the first record covers every level, and goes to n after each record. With n =
  // 4, if level 3 runs dry and level 2 takes a new atom, this becomes 2 and stays 2 when level 3
  // maps, so the next record can skip levels 0 and 1.
  std::size_t changed = 0;
  std::size_t k = 1;
  start_level(k);
  while (true) {
    Frame& f = frames[k];
    const std::uint32_t q = plan.order[k];
    // Back at this level after a complete match or a dead end deeper down: the old candidate must
    // be freed before the scan goes on.
    if (f.mapped) {
      state.used[*state.mapping[q]] = 0;
      state.mapping[q].reset();
      f.mapped = false;
    }
    // The next candidate that fits, if any.
    while (!stop && f.next < f.end) {
      const std::uint32_t g = f.edges != nullptr ? f.edges[f.next].neighbour : f.next;
      ++f.next;
      if (!step()) {
        stop = true;
        break;
      }
      if (state.used[g]) continue;
      const bool fits = atom_matches(plan, q, g) && constraints_match(plan, q, g, state.mapping);
      // A nested test cut short answers false, which negation may turn into true, so `fits` means
      // nothing once the limit is hit.
      if (limit_reached_) {
        stop = true;
        break;
      }
      if (!fits) continue;
      state.mapping[q] = g;
      state.used[g] = 1;
      f.mapped = true;
      changed = std::min(changed, k);
      break;
    }
    if (!f.mapped) {
      if (k == 1) break;
      --k;
      continue;
    }
    if (k + 1 == n) {
      // Complete; the next round at this level unmaps and moves on.
      if (record(state.mapping, changed)) stop = true;
      changed = n;
      continue;
    }
    ++k;
    start_level(k);
  }
  return stop;
}

template <class Record>
void Engine::from_every_atom(const Plan& plan, Record&& record) {
  if (plan.order.empty()) return;
  State& state = state_for(plan);
  for (std::uint32_t g = 0; g < graph_.atom_count(); ++g) {
    if (!step()) return;
    const bool fits = atom_matches(plan, 0, g);
    if (limit_reached_) return;
    if (!fits) continue;
    state.mapping[0] = g;
    state.used[g] = 1;
    const bool stopped = search(plan, state, record);
    // Needed on early stops as well, because state_for reuses `used` without clearing it.
    state.used[g] = 0;
    state.mapping[0].reset();
    if (stopped) return;
  }
}

// Atoms are listed by pattern atom index, not in mapping order. If the limit is hit, `out` keeps
// the matches found so far.
void Engine::find(const Plan& plan, std::vector<SmartsMatch>& out) {
  from_every_atom(plan, [&](Mapping mapping, std::size_t) {
    SmartsMatch match;
    match.atoms.reserve(mapping.size());
    for (const auto& g : mapping) match.atoms.push_back(*g);
    out.push_back(std::move(match));
    return false;
  });
  // Parallel bonds can give the same mapping twice.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Bits are packed 64 to a word: 70 atoms take (70 + 63) / 64 = 2 words, and atom 69 is bit 5 of
// word 1.
void Engine::mark_matched(const Plan& plan, std::vector<std::uint64_t>& bits) {
  bits.assign((static_cast<std::size_t>(graph_.atom_count()) + 63) / 64, 0);
  from_every_atom(plan, [&](Mapping mapping, std::size_t changed) {
    for (std::size_t level = changed; level < plan.order.size(); ++level) {
      const std::uint32_t g = *mapping[plan.order[level]];
      bits[g / 64] |= std::uint64_t{1} << (g % 64);
    }
    return false;
  });
}

// Asks for a match with pattern atom 0 on g and stops at the first. A false answer is undecided if
// limit_reached() is true.
bool Engine::has(const Plan& plan, std::uint32_t g) {
  if (plan.order.empty() || g >= graph_.atom_count()) return false;
  const bool fits = atom_matches(plan, 0, g);
  if (!fits || limit_reached_) return false;
  State& state = state_for(plan);
  state.mapping[0] = g;
  state.used[g] = 1;
  bool found = false;
  search(plan, state, [&](Mapping, std::size_t) {
    found = true;
    return true;
  });
  state.used[g] = 0;
  state.mapping[0].reset();
  return found && !limit_reached_;
}

// The child plan's state has its own `used` flags, so the inner match may cover atoms the outer
// one has taken.
bool Engine::recursive_test(const Plan& plan, std::uint32_t g) { return has(plan, g); }

bool Engine::atom_matches(const Plan& plan, std::uint32_t q, std::uint32_t g) {
  if (plan.matches_any_atom[q]) return true;
  for (const AtomAlternative& alternative : plan.pattern->atoms[q].alternatives) {
    bool all = true;
    for (const SignedAtomTest& signed_test : alternative) {
      const std::optional<bool> value = test_value(plan, signed_test.test, g);
      // Unknown is false, and true once negated.
      const bool result = value ? (*value != signed_test.negated) : signed_test.negated;
      if (!result) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

std::optional<bool> Engine::test_value(const Plan& plan, const AtomTest& test, std::uint32_t g) {
  const GraphAtom& atom = graph_.atoms()[g];
  const auto row = graph_.row(g);
  return std::visit(
      Overloaded{
          [](const AtomTest::Any&) -> std::optional<bool> { return true; },
          [&](const AtomTest::Element& t) -> std::optional<bool> {
            return atom.element == t.element;
          },
          [&](const AtomTest::Aromatic&) -> std::optional<bool> {
            // An atom of unknown aromaticity fails both this test and Aliphatic, and passes the
            // negation of either.
            if (atom.aromatic == kAromaticUnknown) return std::nullopt;
            return atom.aromatic == kAromaticYes;
          },
          [&](const AtomTest::Aliphatic&) -> std::optional<bool> {
            if (atom.aromatic == kAromaticUnknown) return std::nullopt;
            return atom.aromatic == kAromaticNo;
          },
          [&](const AtomTest::Degree& t) -> std::optional<bool> { return row.size() == t.count; },
          [&](const AtomTest::Connectivity& t) -> std::optional<bool> {
            return row.size() == t.count;
          },
          [&](const AtomTest::HydrogenCount& t) -> std::optional<bool> {
            std::size_t hydrogens = 0;
            for (const GraphEdge& e : row) {
              if (graph_.atoms()[e.neighbour].element.z == 1) ++hydrogens;
            }
            return hydrogens == t.count;
          },
          [&](const AtomTest::Charge& t) -> std::optional<bool> {
            if (!atom.charge_known) return std::nullopt;
            return atom.charge == t.charge;
          },
          [&](const AtomTest::RingMembership& t) -> std::optional<bool> {
            const std::uint32_t ring_bonds = graph_.ring_bond_count(g);
            // Two ring bonds count as membership 1, three as 2, and none as 0.
            if (!t.count) return ring_bonds >= 2;
            return (ring_bonds == 0 ? 0 : ring_bonds - 1) == *t.count;
          },
          [&](const AtomTest::RingSize& t) -> std::optional<bool> {
            // Being in some ring needs no ring search.
            if (!t.size) return graph_.in_ring(g);
            const std::uint32_t size = smallest_ring(g);
            // 0 stands for no ring or a search cut off by the limit, so it must not equal a
            // requested size.
            return size != 0 && size == *t.size;
          },
          [&](const AtomTest::Valence& t) -> std::optional<bool> {
            // Each entry weighs the bond that a lookup of its neighbour
            // finds, so parallel bonds all count the highest-index one.
            std::uint64_t valence = 0;
            for (const GraphEdge& e : row) {
              const GraphEdge* found = graph_.bond_between(g, e.neighbour);
              valence += valence_weight(graph_.bonds()[found->bond].order);
            }
            return valence == t.valence;
          },
          [&](const AtomTest::RingConnectivity& t) -> std::optional<bool> {
            return graph_.ring_bond_count(g) == t.count;
          },
          [&](const AtomTest::Chirality& t) -> std::optional<bool> {
            // R answers "@" and S answers "@@"; a known value that is neither fails both.
            if (atom.chirality == kChiralityUnknown) return std::nullopt;
            return atom.chirality ==
                   (t.mark == ChiralMark::Anticlockwise ? kChiralityR : kChiralityS);
          },
          [&](const AtomTest::Recursive& t) -> std::optional<bool> {
            return recursive_test(plan.child(t.pattern()), g);
          },
      },
      test.value);
}

// Checks only bonds to neighbours mapped so far; the rest wait until their other end is mapped.
bool Engine::constraints_match(const Plan& plan, std::uint32_t q, std::uint32_t g,
                               Mapping mapping) {
  for (const QueryNeighbour& neighbour : plan.query_adjacency[q]) {
    if (neighbour.atom >= mapping.size() || !mapping[neighbour.atom]) continue;
    const std::uint32_t h = *mapping[neighbour.atom];
    const GraphEdge* edge = graph_.bond_between(g, h);
    // Can happen at ring closures: a candidate is taken from its anchor's row, which says nothing
    // about other mapped neighbours.
    if (edge == nullptr) return false;
    if (!bond_fits(neighbour.expression, graph_.bonds()[edge->bond].order, graph_, g, h)) {
      return false;
    }
  }
  return true;
}

// The smallest ring through u is the closest pair of distinct neighbours in
// the graph without u, plus 2; two entries for one neighbour (parallel or
// self bonds) make a ring of 2. The closest pair comes from one breadth-first
// search started at all ring neighbours at once, each spreading its own
// label: the first edge between two labels gives the distance.
std::uint32_t Engine::smallest_ring(std::uint32_t u) {
  const std::uint32_t n = graph_.atom_count();
  if (ring_size_.empty()) ring_size_.assign(n, kUnset);
  if (ring_size_[u] != kUnset) return ring_size_[u];

  const auto row = graph_.row(u);
  // Must come before the search, which gives each neighbour one label and so cannot see a ring of
  // 2.
  if (graph_.has_repeated_neighbour(u)) return ring_size_[u] = 2;
  if (!graph_.in_ring(u)) return ring_size_[u] = 0;

  // Filled once; the clean-up below resets just the queued atoms, so a search pays for what it
  // visits, not for the whole graph.
  if (distance_.empty()) {
    distance_.assign(n, kUnset);
    label_.assign(n, kUnset);
  }
  queue_.clear();
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (!graph_.is_ring_entry(u, i)) continue;
    const std::uint32_t p = row[i].neighbour;
    distance_[p] = 0;
    label_[p] = p;
    queue_.push_back(p);
  }
  std::uint32_t best = kUnset;
  bool cut_off = false;
  for (std::size_t head = 0; head < queue_.size(); ++head) {
    const std::uint32_t x = queue_[head];
    if (!step()) {
      // Leaves by break, not return, so that the scratch arrays are still reset.
      cut_off = true;
      break;
    }
    // Edges not yet seen join atoms at least this far out.
    if (best != kUnset && best <= 2 * distance_[x] + 1) break;
    const auto edges = graph_.row(x);
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const std::uint32_t y = edges[i].neighbour;
      // Only ring bonds can lie on a ring; u itself is left out.
      if (y == u || y == x || !graph_.is_ring_entry(x, i)) continue;
      if (distance_[y] == kUnset) {
        distance_[y] = distance_[x] + 1;
        label_[y] = label_[x];
        queue_.push_back(y);
      } else if (label_[y] != label_[x]) {
        // In a six-ring u-a-b-c-d-e, b gives c label a at distance 2; d, at distance 1 with label
        // e, then meets it: 1 + 2 + 1 = 4, and the size is 4 + 2 = 6. An edge within one label
        // closes a loop that need not pass through u.
        best = std::min(best, distance_[x] + distance_[y] + 1);
      }
    }
  }
  for (const std::uint32_t x : queue_) {
    distance_[x] = kUnset;
    label_[x] = kUnset;
  }
  // Not stored in ring_size_, since a search cut short proves nothing about the atom.
  if (cut_off) return 0;
  return ring_size_[u] = (best == kUnset ? 0 : best + 2);
}

}  // namespace trevanix::chem::smarts_match::detail
