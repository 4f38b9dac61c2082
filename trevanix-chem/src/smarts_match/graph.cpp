/*
 * Stores atoms together with one flat array of bond entries, cut into a sorted row per atom by an
 * offset table, and works out which bonds lie on rings. Graph::build fills these arrays and then
 * runs the ring search once, so later queries just read the results. A kept bond appears as two
 * entries, one for either end. Row lookup is the base of the neighbour, path and ring queries, and
 * they depend on the rows staying sorted.
 */
#include "trevanix/chem/smarts_match/graph.hpp"

#include <algorithm>
#include <deque>
#include <limits>

namespace trevanix::chem::smarts_match {

// An order without a case of its own, Aromatic included, weighs 1.
std::uint32_t valence_weight(core::BondOrder order) {
  switch (order) {
    case core::BondOrder::Double:
      return 2;
    case core::BondOrder::Triple:
      return 3;
    case core::BondOrder::Quadruple:
      return 4;
    default:
      return 1;
  }
}

// A single zero offset keeps the rule that offsets_ holds one more entry than there are atoms.
Graph::Graph() : offsets_{0} {}

// Bonds naming an atom outside the list are dropped, and input past the shortest of the three
// spans is ignored. GraphEdge::bond therefore indexes the kept bonds, not the caller's positions:
// if input bond 0 is dropped, input bond 1 becomes bond 0.
Graph Graph::build(std::vector<GraphAtom> atoms, std::span<const std::uint32_t> atom_a,
                   std::span<const std::uint32_t> atom_b,
                   std::span<const core::BondOrder> order) {
  Graph graph;
  graph.atoms_ = std::move(atoms);
  const std::size_t n = graph.atoms_.size();
  const std::size_t count = std::min({atom_a.size(), atom_b.size(), order.size()});

  // Count, place, then sort each row.
  std::vector<std::uint32_t> offsets(n + 1, 0);
  // Degrees are counted one slot ahead so that the running sum turns them into row starts. Bonds
  // 0-1 and 1-2 on three atoms count to {0,1,2,1} and sum to {0,1,3,4}, so atom 1 owns entries 1
  // and 2. A self bond counts twice in its own row.
  for (std::size_t i = 0; i < count; ++i) {
    if (atom_a[i] >= n || atom_b[i] >= n) continue;
    ++offsets[atom_a[i] + 1];
    ++offsets[atom_b[i] + 1];
  }
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  std::vector<GraphEdge> entries(offsets[n]);
  std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t a = atom_a[i];
    const std::uint32_t b = atom_b[i];
    // This test has to skip exactly the bonds the counting pass skipped, or rows would run into
    // each other.
    if (a >= n || b >= n) continue;
    const auto bond = static_cast<std::uint32_t>(graph.bonds_.size());
    graph.bonds_.push_back(GraphBond{order[i]});
    entries[fill[a]++] = GraphEdge{b, bond};
    entries[fill[b]++] = GraphEdge{a, bond};
  }
  for (std::size_t u = 0; u < n; ++u) {
    // Order by neighbour allows the binary search in bond_between and puts parallel bonds side by
    // side, which the repeat checks need.
    std::sort(entries.begin() + offsets[u], entries.begin() + offsets[u + 1],
              [](const GraphEdge& x, const GraphEdge& y) {
                return x.neighbour != y.neighbour ? x.neighbour < y.neighbour : x.bond < y.bond;
              });
  }
  graph.offsets_ = std::move(offsets);
  graph.entries_ = std::move(entries);
  // Runs last because it reads offsets_ and entries_ through row().
  graph.find_ring_bonds();
  return graph;
}

std::span<const GraphEdge> Graph::row(std::uint32_t atom) const {
  if (atom >= atoms_.size()) return {};
  return std::span<const GraphEdge>(entries_).subspan(offsets_[atom],
                                                      offsets_[atom + 1] - offsets_[atom]);
}

// The search lands just past the last entry for v, so among parallel bonds the one with the
// highest index is returned. An unknown u has an empty row and gives null.
const GraphEdge* Graph::bond_between(std::uint32_t u, std::uint32_t v) const {
  const auto entries = row(u);
  const auto after = std::upper_bound(
      entries.begin(), entries.end(), v,
      [](std::uint32_t value, const GraphEdge& e) { return value < e.neighbour; });
  if (after == entries.begin() || (after - 1)->neighbour != v) return nullptr;
  return &*(after - 1);
}

// Breadth-first, so the distance is the shortest one, in bonds, when target leaves the queue. The
// pair in edge must have its smaller index first, as it is compared with an ordered pair; it
// blocks every parallel bond between the two atoms. The start itself is not tested against avoid,
// and start equal to target gives 0.
std::optional<std::uint32_t> Graph::path_avoiding(
    std::uint32_t start, std::uint32_t target, std::optional<std::uint32_t> avoid,
    std::pair<std::uint32_t, std::uint32_t> edge) const {
  if (start >= atoms_.size()) return std::nullopt;
  constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> distance(atoms_.size(), kUnreached);
  std::deque<std::uint32_t> queue;
  distance[start] = 0;
  queue.push_back(start);
  while (!queue.empty()) {
    const std::uint32_t current = queue.front();
    queue.pop_front();
    if (current == target) return distance[current];
    for (const GraphEdge& e : row(current)) {
      const std::uint32_t next = e.neighbour;
      if (avoid && next == *avoid) continue;
      if (std::min(current, next) == edge.first && std::max(current, next) == edge.second) {
        continue;
      }
      if (distance[next] != kUnreached) continue;
      distance[next] = distance[current] + 1;
      queue.push_back(next);
    }
  }
  return std::nullopt;
}

bool Graph::is_ring_pair(std::uint32_t u, std::uint32_t v) const {
  const GraphEdge* e = bond_between(u, v);
  if (e == nullptr) return false;
  // ring_entry_ runs parallel to entries_, so the pointer's distance from the start of entries_ is
  // the index to use.
  return ring_entry_[static_cast<std::size_t>(e - entries_.data())] != 0;
}

// A self bond counts as well, since it enters the atom's own row twice.
bool Graph::has_repeated_neighbour(std::uint32_t atom) const {
  const auto entries = row(atom);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].neighbour == entries[i - 1].neighbour) return true;
  }
  return false;
}

// Without repeated neighbours, a ring bond at u lies on a cycle that leaves
// u by a second, distinct ring bond, and two neighbours joined around u make
// both bonds ring bonds; so two ring bonds are exactly what it takes.
bool Graph::in_ring(std::uint32_t atom) const {
  return has_repeated_neighbour(atom) || ring_bond_count(atom) >= 2;
}

// A bond u-v (u != v) lies on a path back avoiding every u-v bond exactly
// when the pair is no bridge of the simple graph (parallel bonds collapsed,
// self bonds dropped). Bridges are found with one iterative depth-first
// search keeping discovery times and low links.
void Graph::find_ring_bonds() {
  const auto n = static_cast<std::uint32_t>(atoms_.size());
  // Entries start as ring entries and bridges are cleared later. Self bonds, which the walk skips,
  // thus stay marked and add two to their atom's count.
  ring_entry_.assign(entries_.size(), 1);
  ring_bond_count_.assign(n, 0);
  constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> discovered(n, kUnseen);
  std::vector<std::uint32_t> low(n, 0);
  struct Frame {
    std::uint32_t atom;
    std::uint32_t parent;
    std::uint32_t next;  // index of the next row entry to look at
  };
  std::vector<Frame> stack;
  std::uint32_t time = 0;

  const auto mark_bridge = [&](std::uint32_t a, std::uint32_t b) {
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
      const auto entries = row(x);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].neighbour == y) ring_entry_[offsets_[x] + i] = 0;
      }
    }
  };

  for (std::uint32_t root = 0; root < n; ++root) {
    if (discovered[root] != kUnseen) continue;
    discovered[root] = low[root] = time++;
    // kUnseen can stand for "no parent" because no atom index reaches it.
    stack.push_back(Frame{root, kUnseen, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const auto entries = row(frame.atom);
      if (frame.next < entries.size()) {
        const std::uint32_t next = entries[frame.next].neighbour;
        // Each distinct neighbour once; the parent and the atom itself are
        // not edges of the simple graph's tree walk.
        const bool repeat =
            frame.next > 0 && entries[frame.next - 1].neighbour == next;
        // Advanced before the push below, which may reallocate the stack and leave frame dangling.
        ++frame.next;
        if (repeat || next == frame.atom || next == frame.parent) continue;
        if (discovered[next] == kUnseen) {
          discovered[next] = low[next] = time++;
          stack.push_back(Frame{next, frame.atom, 0});
        } else {
          low[frame.atom] = std::min(low[frame.atom], discovered[next]);
        }
        continue;
      }
      const Frame done = frame;
      stack.pop_back();
      if (!stack.empty()) {
        Frame& parent = stack.back();
        low[parent.atom] = std::min(low[parent.atom], low[done.atom]);
        // The bond is a bridge when nothing below it reaches the parent or higher another way. In
        // the chain 0-1, low[1] is 1 and discovered[0] is 0, so it is cleared; in a triangle
        // 0-1-2, the bond 2-0 pulls low[1] down to 0 and the bonds stay marked.
        if (low[done.atom] > discovered[parent.atom]) mark_bridge(parent.atom, done.atom);
      }
    }
  }
  for (std::uint32_t u = 0; u < n; ++u) {
    std::uint32_t count = 0;
    for (std::uint32_t i = offsets_[u]; i < offsets_[u + 1]; ++i) count += ring_entry_[i];
    ring_bond_count_[u] = count;
  }
}

}  // namespace trevanix::chem::smarts_match
