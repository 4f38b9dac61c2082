/*
 * Turns the sugar rings of a structure into a swept cartoon. generate_glycan runs the steps in
 * order: find the rings, link them by bonds, join pieces still apart by proximity, cut the graph
 * into unbranched runs and sweep each run. A sugar's index in the list from find_sugars identifies
 * it in every later step, so the list must keep its order until the trace points are copied out.
 * bond_links creates the link graph, complete_by_proximity extends it in place and segments only
 * reads it.
 */
#include "vexora/geometry/cartoon/glycan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <tuple>

#include "cartoon/reserve.hpp"
#include "cartoon/vector.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "vexora/geometry/cartoon/polymer_ribbon.hpp"
#include "vexora/geometry/cartoon/ribbon_mesh.hpp"

namespace vexora::geometry {

using namespace detail;

namespace glycan {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// The order goes round the ring, which the normal computed in find_sugars relies on. The oxygen
// comes first, so it supplies the sugar's entity whenever it is selected and has a position.
constexpr std::string_view kPyranose[] = {"O5", "C1", "C2", "C3", "C4", "C5"};
constexpr std::string_view kFuranose[] = {"O4", "C1", "C2", "C3", "C4"};

// Union-find over sugar indices. Joining hangs the second root under the
// first; path halving keeps finds short without changing any root.
class Components {
 public:
  explicit Components(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = static_cast<std::uint32_t>(i);
  }
  std::uint32_t root(std::uint32_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  void join(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ra = root(a);
    const std::uint32_t rb = root(b);
    if (ra != rb) parent_[rb] = ra;
  }

 private:
  std::vector<std::uint32_t> parent_;
};

// One pair within the cut-off, with i < j.
struct Candidate {
  float distance;
  std::uint32_t i, j;
};

// Cells of the cut-off's size: candidates of a sugar lie in the 27 cells
// around its own, so the search costs in proportion to the pairs found, not
// to the square of the sugar count.
using CellKey = std::tuple<std::uint32_t, std::int64_t, std::int64_t, std::int64_t>;

// floor rather than truncation keeps cells equally wide across zero: -0.1 falls in cell -1, 0 in
// cell 0 and 7.5 in cell 1. A large finite float divided by the cut-off can exceed int64, so the
// clamp keeps the cast defined and leaves room for the neighbour offsets of one.
std::int64_t cell_of(float x) {
  const double c = std::floor(static_cast<double>(x) / kProximityCutoff);
  return static_cast<std::int64_t>(std::clamp(c, -1e15, 1e15));
}

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

std::vector<Sugar> find_sugars(const trevanix::core::Structure& structure,
                               const core::AtomSelection& selection) {
  std::vector<Sugar> sugars;
  const trevanix::core::StructureData& data = structure.data();
  const auto& chains = data.topology.chains;
  const auto& residues = data.topology.residues;
  const std::size_t chain_count = std::min<std::size_t>(chains.len(), 0xFFFFFFFFu);
  for (std::size_t c = 0; c < chain_count; ++c) {
    const auto first = chains.first_residue.get(c);
    const auto count = chains.residue_count.get(c);
    if (!first || !count) continue;
    const std::uint64_t end = std::uint64_t{*first} + *count;
    if (end > 0xFFFFFFFFu) continue;
    for (std::uint32_t r = *first; r < end; ++r) {
      const trevanix::core::ResidueRef residue(data, r);
      // Only the presence of the name decides the ring type, not the selection. A residue with an
      // unselected O5 is still treated as a pyranose and can pass with its remaining ring atoms.
      const bool pyranose = residue.atom("O5").has_value();
      const std::span<const std::string_view> names =
          pyranose ? std::span<const std::string_view>(kPyranose)
                   : std::span<const std::string_view>(kFuranose);
      std::array<Vec3, 6> p;
      std::size_t m = 0;
      std::uint32_t entity = kNone;
      for (const std::string_view name : names) {
        const auto atom = residue.atom(name);
        if (!atom || !selection.contains(atom->index())) continue;
        const auto position = atom->position();
        if (!position) continue;
        if (m == 0) entity = atom->index();
        // Accepted atoms close up in ring order, so a six-ring without C3 becomes a polygon of
        // five points. Six slots suffice for the longer name list.
        p[m++] = Vec3{(*position)[0], (*position)[1], (*position)[2]};
      }
      if (m < kMinRingAtoms) continue;
      if (!pyranose && !residue.atom("O4")) continue;
      Vec3 centre{};
      Vec3 newell{};
      for (std::size_t k = 0; k < m; ++k) {
        centre = centre + p[k];
        // Summing the cross products of successive points, with the modulo closing the loop, gives
        // a vector along the ring's normal even when the ring is not flat. Its sign follows the
        // order of the names.
        newell = newell + cross(p[k], p[(k + 1) % m]);
      }
      Sugar sugar;
      sugar.centre = centre / static_cast<float>(m);
      sugar.normal = normalize_or(newell, Vec3{});
      sugar.entity = entity;
      sugar.chain = static_cast<std::uint32_t>(c);
      const auto atom_first = residues.first_atom.get(r);
      const auto atom_count = residues.atom_count.get(r);
      // Without a valid atom range both ends stay 0. The empty range means that no bond maps to
      // this sugar, though proximity can still link it.
      if (atom_first && atom_count && std::uint64_t{*atom_first} + *atom_count <= 0xFFFFFFFFu) {
        sugar.first_atom = *atom_first;
        sugar.end_atom = *atom_first + *atom_count;
      }
      sugars.push_back(sugar);
    }
  }
  return sugars;
}

// Each direction is checked on its own: with only a inside the graph, b still enters a's list.
// Readers of the lists therefore test a neighbour against the graph size before using it as an
// index.
void connect(Links& links, std::uint32_t a, std::uint32_t b) {
  const auto add = [&](std::uint32_t from, std::uint32_t to) {
    if (from >= links.size()) return;
    auto& list = links[from];
    if (std::find(list.begin(), list.end(), to) == list.end()) list.push_back(to);
  };
  add(a, b);
  add(b, a);
}

Links bond_links(const trevanix::core::Structure& structure, const std::vector<Sugar>& sugars) {
  Links links(sugars.size());
  const auto& bonds = structure.data().bonds;
  if (!bonds.available()) return links;
  const std::uint32_t atom_count = structure.atom_count();
  // Maps each atom row to its sugar through the residue's whole atom range, not just the ring,
  // because the atoms that bond two sugars may lie outside the rings. The selection plays no part
  // here.
  std::vector<std::uint32_t> sugar_of(atom_count, kNone);
  for (std::size_t s = 0; s < sugars.size(); ++s) {
    const std::uint32_t end = std::min(sugars[s].end_atom, atom_count);
    for (std::uint32_t a = sugars[s].first_atom; a < end; ++a)
      sugar_of[a] = static_cast<std::uint32_t>(s);
  }
  const auto a_rows = bonds.atom_a();
  const auto b_rows = bonds.atom_b();
  const std::size_t n = std::min(a_rows.size(), b_rows.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (a_rows[k] >= atom_count || b_rows[k] >= atom_count) continue;
    const std::uint32_t sa = sugar_of[a_rows[k]];
    const std::uint32_t sb = sugar_of[b_rows[k]];
    // Bonds within one sugar, or to an atom that belongs to none, add no link.
    if (sa != kNone && sb != kNone && sa != sb) connect(links, sa, sb);
  }
  return links;
}

void complete_by_proximity(Links& links, const std::vector<Sugar>& sugars) {
  const std::size_t n = std::min(links.size(), sugars.size());
  // Sugars already joined by bonds start in one component, so proximity adds links only between
  // separate pieces and never closes a ring. Bonds between chains count here as well.
  Components components(n);
  for (std::size_t a = 0; a < n; ++a) {
    for (const std::uint32_t b : links[a]) {
      if (b < n) components.join(static_cast<std::uint32_t>(a), b);
    }
  }

  std::vector<std::pair<CellKey, std::uint32_t>> cells;
  cells.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 c = sugars[i].centre;
    // A NaN would pass through the clamp in cell_of and make its integer cast undefined, so such a
    // sugar gets no cell and no proximity link.
    if (!finite(c)) continue;
    cells.push_back({{sugars[i].chain, cell_of(c.x), cell_of(c.y), cell_of(c.z)},
                     static_cast<std::uint32_t>(i)});
  }
  // The binary search below needs this order. The chain leads the key, so a lookup stays within
  // one chain.
  std::sort(cells.begin(), cells.end());

  std::vector<Candidate> candidates;
  for (const auto& [key, i] : cells) {
    const auto [chain, cx, cy, cz] = key;
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const CellKey near{chain, cx + dx, cy + dy, cz + dz};
          auto it = std::lower_bound(cells.begin(), cells.end(),
                                     std::pair<CellKey, std::uint32_t>{near, 0});
          for (; it != cells.end() && it->first == near; ++it) {
            const std::uint32_t j = it->second;
            // Both sugars of a pair find each other; keeping only j > i records the pair once and
            // also drops the sugar itself.
            if (j <= i) continue;
            const float d = length(sugars[j].centre - sugars[i].centre);
            if (d <= kProximityCutoff) candidates.push_back({d, i, j});
          }
        }
      }
    }
  }
  // Equal distances keep generation order (i, then j).
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.distance, a.i, a.j) < std::tie(b.distance, b.i, b.j);
  });
  for (const Candidate& c : candidates) {
    // Shortest pairs go first. With distances AB = 5, BC = 5.5 and AC = 7, the first two are
    // linked and AC is skipped because A and C then share a root.
    if (components.root(c.i) == components.root(c.j)) continue;
    connect(links, c.i, c.j);
    components.join(c.i, c.j);
  }
}

// Walks start only at sugars whose neighbour count is not two. For the path 0-1-2-3 the walk from
// 0 gives {0, 1, 2, 3}; sugar 3 then finds 2 visited and its lone entry is dropped. A sugar
// without neighbours yields nothing.
std::vector<std::vector<std::uint32_t>> segments(const Links& links) {
  std::vector<std::vector<std::uint32_t>> out;
  const std::size_t n = links.size();
  std::vector<bool> visited(n, false);
  std::vector<std::uint32_t> segment;
  for (std::size_t si = 0; si < n; ++si) {
    const auto s = static_cast<std::uint32_t>(si);
    const auto& around = links[s];
    if (around.size() == 2) continue;
    for (const std::uint32_t first : around) {
      // A leaf takes its one neighbour even when visited; the segment then
      // ends at once and the link is never drawn.
      if (first >= n || (around.size() != 1 && visited[first])) continue;
      segment.clear();
      segment.push_back(s);
      visited[s] = true;
      if (!visited[first]) {
        segment.push_back(first);
        visited[first] = true;
        std::uint32_t previous = s;
        // A branch point or leaf ends the walk but stays in the segment as its last sugar. Every
        // step marks a new sugar as visited, so the loop ends even when the links form a ring.
        while (links[segment.back()].size() == 2) {
          const std::uint32_t last = segment.back();
          std::uint32_t next = kNone;
          for (const std::uint32_t candidate : links[last]) {
            if (candidate != previous && candidate < n && !visited[candidate]) {
              next = candidate;
              break;
            }
          }
          if (next == kNone) break;
          segment.push_back(next);
          visited[next] = true;
          previous = last;
        }
      }
      if (segment.size() >= 2) out.push_back(segment);
    }
  }
  return out;
}

}  // namespace glycan

void RibbonMesh::generate_glycan(const trevanix::core::Structure& structure,
                                 const core::AtomSelection& selection, const RibbonStyle& style) {
  const std::vector<glycan::Sugar> sugars = glycan::find_sugars(structure, selection);
  glycan::Links links = glycan::bond_links(structure, sugars);
  glycan::complete_by_proximity(links, sugars);

  std::vector<math::Vec3> positions;
  std::vector<std::uint32_t> atoms;
  std::vector<math::Vec3> guides;
  std::vector<TraceRange> ranges;
  for (const auto& segment : glycan::segments(links)) {
    const std::size_t start = positions.size();
    for (const std::uint32_t s : segment) {
      // A branch sugar can be in several segments and then gets a trace point in each, which keeps
      // the ranges contiguous and free of overlap.
      positions.push_back(sugars[s].centre);
      atoms.push_back(sugars[s].entity);
      guides.push_back(sugars[s].normal);
    }
    ranges.push_back(TraceRange{start, positions.size(), 0});
  }
  traces.rebuild_from(std::move(positions), std::move(atoms), std::move(guides), std::move(ranges));

  vertices.clear();
  indices.clear();
  deformations.clear();
  // These spans view the lists in traces, so they are taken after rebuild_from has replaced them
  // and hold only while append_ribbon leaves traces alone.
  const std::span<const math::Vec3> all_positions = traces.positions;
  const std::span<const std::uint32_t> all_atoms = traces.atoms;
  const std::span<const SecondaryStructure> codes = traces.secondary;
  for (const TraceRange& range : traces.ranges) {
    const std::size_t n = range.end - range.start;
    std::span<const math::Vec3> range_guides;
    if (traces.guides.size() >= range.end) {
      range_guides = std::span<const math::Vec3>(traces.guides).subspan(range.start, n);
    }
    append_ribbon(all_positions.subspan(range.start, n), all_atoms.subspan(range.start, n),
                  codes.subspan(range.start, n), std::nullopt, 0, range_guides, *this, style);
  }
}

}  // namespace vexora::geometry
