#include "vexora/core/dataset/secondary_structure_assignment.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>
#include <string_view>

#include "trevanix/core/structure/handles.hpp"
#include "vexora/core/dataset/secondary_structure.hpp"

namespace vexora::core {

namespace {

using math::Vec3;

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float length(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
float distance(Vec3 a, Vec3 b) { return length(sub(a, b)); }

constexpr float kMaxPeptideBond = 2.5f;  // C(i-1)-N(i) above this is a break
constexpr float kMaxCaDistance = 9.0f;   // farther pairs cannot bond
constexpr float kBondEnergy = -0.5f;     // kcal/mol
constexpr float kMinEnergy = -9.9f;      // clamp of overlapping atoms

// One residue with a full backbone.
struct Backbone {
  std::uint32_t residue = 0;
  Vec3 n, ca, c, o, h;
  bool has_h = false;
  bool starts_segment = true;  // no peptide bond to the previous entry
  // The two lowest-energy acceptors of this residue's N-H.
  std::array<std::uint32_t, 2> acceptor{UINT32_MAX, UINT32_MAX};
  std::array<float, 2> energy{0.0f, 0.0f};
};

float hbond_energy(const Backbone& donor, const Backbone& acceptor) {
  const float r_on = distance(acceptor.o, donor.n);
  const float r_ch = distance(acceptor.c, donor.h);
  const float r_oh = distance(acceptor.o, donor.h);
  const float r_cn = distance(acceptor.c, donor.n);
  if (r_on == 0.0f || r_ch == 0.0f || r_oh == 0.0f || r_cn == 0.0f) return kMinEnergy;
  const float e = 0.084f * 332.0f * (1.0f / r_on + 1.0f / r_ch - 1.0f / r_oh - 1.0f / r_cn);
  return e < kMinEnergy ? kMinEnergy : e;
}

void record_bond(Backbone& donor, std::uint32_t acceptor, float e) {
  if (e < donor.energy[0]) {
    donor.energy[1] = donor.energy[0];
    donor.acceptor[1] = donor.acceptor[0];
    donor.energy[0] = e;
    donor.acceptor[0] = acceptor;
  } else if (e < donor.energy[1]) {
    donor.energy[1] = e;
    donor.acceptor[1] = acceptor;
  }
}

std::optional<Vec3> atom_position(const trevanix::core::ResidueRef& residue, std::string_view name,
                                  std::span<const Vec3> coordinates) {
  const std::optional<trevanix::core::AtomRef> atom = residue.atom(name);
  if (!atom || atom->index() >= coordinates.size()) return std::nullopt;
  const Vec3 p = coordinates[atom->index()];
  if (!math::is_finite(p)) return std::nullopt;
  return p;
}

// Cells of the CA grid, sorted by cell key, so that each residue looks at
// the residues of its 27 neighbouring cells only.
struct CaGrid {
  struct Entry {
    std::uint64_t key;
    std::uint32_t item;
  };
  std::vector<Entry> entries;
  Vec3 origin;

  static std::uint64_t key_of(std::int64_t x, std::int64_t y, std::int64_t z) {
    return (static_cast<std::uint64_t>(x) & 0x1FFFFF) << 42 |
           (static_cast<std::uint64_t>(y) & 0x1FFFFF) << 21 |
           (static_cast<std::uint64_t>(z) & 0x1FFFFF);
  }
  std::array<std::int64_t, 3> cell(Vec3 p) const {
    return {static_cast<std::int64_t>(std::floor((p.x - origin.x) / kMaxCaDistance)),
            static_cast<std::int64_t>(std::floor((p.y - origin.y) / kMaxCaDistance)),
            static_cast<std::int64_t>(std::floor((p.z - origin.z) / kMaxCaDistance))};
  }

  explicit CaGrid(const std::vector<Backbone>& residues) {
    origin = residues.empty() ? Vec3{} : residues[0].ca;
    for (const Backbone& r : residues)
      origin = {std::min(origin.x, r.ca.x), std::min(origin.y, r.ca.y), std::min(origin.z, r.ca.z)};
    entries.reserve(residues.size());
    for (std::uint32_t i = 0; i < residues.size(); ++i) {
      const auto c = cell(residues[i].ca);
      entries.push_back({key_of(c[0], c[1], c[2]), i});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.key < b.key || (a.key == b.key && a.item < b.item);
    });
  }

  // Calls f(j) for every item j in the cells around p (candidates only).
  template <class F>
  void around(Vec3 p, F&& f) const {
    const auto c = cell(p);
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          if (c[0] + dx < 0 || c[1] + dy < 0 || c[2] + dz < 0) continue;
          const std::uint64_t key = key_of(c[0] + dx, c[1] + dy, c[2] + dz);
          auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const Entry& e, std::uint64_t k) { return e.key < k; });
          for (; it != entries.end() && it->key == key; ++it) f(it->item);
        }
      }
    }
  }
};

enum class BridgeKind : std::uint8_t { Parallel, Antiparallel };

struct Bridge {
  BridgeKind kind;
  std::uint32_t i;  // i < j, positions in the backbone list
  std::uint32_t j;
};

struct Ladder {
  BridgeKind kind;
  std::uint32_t i_first, i_last;  // i side, ascending
  std::uint32_t j_first, j_last;  // j side: j of the first and of the last bridge
  std::uint32_t bridges = 1;
  std::uint32_t group = 0;
};

}  // namespace

void assign_secondary_structure(const trevanix::core::Structure& structure,
                                std::span<const Vec3> coordinates,
                                std::vector<std::uint8_t>& codes) {
  const trevanix::core::StructureData& data = structure.data();
  const auto& comp = data.topology.residues.label_comp_id;
  const std::size_t residue_count =
      std::min<std::size_t>(codes.size(), data.topology.residues.len());

  std::vector<Backbone> bb;
  for (std::uint32_t r = 0; r < residue_count; ++r) {
    const trevanix::core::ResidueRef residue = structure.residue(r);
    const auto n = atom_position(residue, "N", coordinates);
    const auto ca = atom_position(residue, "CA", coordinates);
    const auto c = atom_position(residue, "C", coordinates);
    const auto o = atom_position(residue, "O", coordinates);
    if (!n || !ca || !c || !o) continue;
    Backbone b;
    b.residue = r;
    b.n = *n;
    b.ca = *ca;
    b.c = *c;
    b.o = *o;
    if (!bb.empty() && bb.back().residue + 1 == r &&
        distance(bb.back().c, b.n) <= kMaxPeptideBond) {
      b.starts_segment = false;
      const std::optional<std::string_view> name =
          r < comp.size() ? data.dictionary.resolve(comp[r]) : std::nullopt;
      if (!(name && *name == "PRO")) {
        const Vec3 co = sub(bb.back().c, bb.back().o);
        const float len = length(co);
        if (len > 0.0f) {
          b.h = add(b.n, scale(co, 1.0f / len));
          b.has_h = true;
        }
      }
    }
    bb.push_back(b);
  }
  for (const Backbone& b : bb)
    codes[b.residue] = static_cast<std::uint8_t>(SecondaryStructure::Coil);
  const auto m = static_cast<std::uint32_t>(bb.size());
  if (m == 0) return;

  // Hydrogen bonds: donor N-H of d to acceptor C=O of a, for CA-CA under 9 Å.
  const CaGrid grid(bb);
  for (std::uint32_t d = 0; d < m; ++d) {
    if (!bb[d].has_h) continue;
    grid.around(bb[d].ca, [&](std::uint32_t a) {
      // The residue itself and its own peptide neighbour do not count.
      if (a == d || a + 1 == d) return;
      if (distance(bb[d].ca, bb[a].ca) >= kMaxCaDistance) return;
      record_bond(bb[d], a, hbond_energy(bb[d], bb[a]));
    });
  }
  // hbond(a, d): C=O of a bonded to N-H of d.
  auto hbond = [&](std::int64_t a, std::int64_t d) {
    if (a < 0 || d < 0 || a >= m || d >= m) return false;
    const Backbone& donor = bb[static_cast<std::size_t>(d)];
    for (int k = 0; k < 2; ++k) {
      if (donor.acceptor[k] == a && donor.energy[k] < kBondEnergy) return true;
    }
    return false;
  };
  // No break between positions lo and hi (inclusive) of the backbone list.
  std::vector<std::uint32_t> segment(m);
  for (std::uint32_t k = 0, s = 0; k < m; ++k) {
    if (k > 0 && bb[k].starts_segment) ++s;
    segment[k] = s;
  }
  auto unbroken = [&](std::int64_t lo, std::int64_t hi) {
    if (lo < 0 || hi >= m || lo > hi) return false;
    return segment[static_cast<std::size_t>(lo)] == segment[static_cast<std::size_t>(hi)];
  };

  // n-turns at i: hbond(i, i + n) within one segment.
  std::array<std::vector<bool>, 3> turn;  // n = 3, 4, 5
  for (int t = 0; t < 3; ++t) {
    const int n = t + 3;
    turn[t].assign(m, false);
    for (std::uint32_t i = 0; i + n < m; ++i) {
      turn[t][i] = unbroken(i, i + n) && hbond(i, i + n);
    }
  }

  enum Label : std::uint8_t { Loop, H, E, G, I, T };
  std::vector<std::uint8_t> label(m, Loop);

  // Alpha helices first: two consecutive 4-turns at i-1 and i give i..i+3.
  for (std::uint32_t i = 1; i + 3 < m; ++i) {
    if (turn[1][i - 1] && turn[1][i]) {
      for (std::uint32_t k = i; k < i + 4; ++k) label[k] = H;
    }
  }

  // Bridges between i < j with j > i + 2, each of i-1..i+1 and j-1..j+1
  // unbroken.
  std::vector<Bridge> bridges;
  for (std::uint32_t i = 1; i + 1 < m; ++i) {
    if (!unbroken(i - 1, i + 1)) continue;
    grid.around(bb[i].ca, [&](std::uint32_t j) {
      if (j <= i + 2 || j + 1 >= m || !unbroken(j - 1, j + 1)) return;
      if (distance(bb[i].ca, bb[j].ca) >= kMaxCaDistance) return;
      if ((hbond(i - 1, j) && hbond(j, i + 1)) || (hbond(j - 1, i) && hbond(i, j + 1))) {
        bridges.push_back({BridgeKind::Parallel, i, j});
      } else if ((hbond(i, j) && hbond(j, i)) || (hbond(i - 1, j + 1) && hbond(j - 1, i + 1))) {
        bridges.push_back({BridgeKind::Antiparallel, i, j});
      }
    });
  }
  std::sort(bridges.begin(), bridges.end(), [](const Bridge& a, const Bridge& b) {
    return a.i < b.i || (a.i == b.i && a.j < b.j);
  });

  // Ladders: runs of bridges of one kind whose partners step together
  // (parallel) or against each other (antiparallel).
  std::vector<Ladder> ladders;
  // Ladders whose last bridge has i = current i - 1 (may be extended now) and
  // those ending at the current i; bridges come in ascending i.
  std::vector<std::uint32_t> ending_before;
  std::vector<std::uint32_t> ending_here;
  std::uint32_t current = UINT32_MAX;
  for (const Bridge& br : bridges) {
    if (br.i != current) {
      if (current != UINT32_MAX && br.i == current + 1) {
        ending_before.swap(ending_here);
      } else {
        ending_before.clear();
      }
      ending_here.clear();
      current = br.i;
    }
    bool extended = false;
    for (std::uint32_t k : ending_before) {
      Ladder& l = ladders[k];
      if (l.kind != br.kind || l.i_last + 1 != br.i) continue;
      const bool steps =
          br.kind == BridgeKind::Parallel ? l.j_last + 1 == br.j : br.j + 1 == l.j_last;
      if (steps && unbroken(l.i_first, br.i)) {
        l.i_last = br.i;
        l.j_last = br.j;
        ++l.bridges;
        ending_here.push_back(k);
        extended = true;
        break;
      }
    }
    if (!extended) {
      ending_here.push_back(static_cast<std::uint32_t>(ladders.size()));
      ladders.push_back({br.kind, br.i, br.i, br.j, br.j, 1, 0});
    }
  }
  // Bulges join two ladders of one kind whose gaps are at most one residue
  // on one strand and four on the other (gaps counted as in the original
  // method: < 6 and < 3 in index steps).
  std::vector<std::uint32_t> parent(ladders.size());
  std::iota(parent.begin(), parent.end(), 0u);
  auto root = [&](std::uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::vector<std::uint32_t> order(ladders.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return ladders[a].i_first < ladders[b].i_first;
  });
  for (std::size_t x = 0; x < order.size(); ++x) {
    const Ladder& a = ladders[order[x]];
    for (std::size_t y = x + 1; y < order.size(); ++y) {
      const Ladder& b = ladders[order[y]];
      if (b.i_first >= a.i_last + 6) break;
      if (b.kind != a.kind || b.i_first <= a.i_last) continue;
      if (!unbroken(a.i_first, b.i_last)) continue;
      const std::int64_t gap_i = std::int64_t{b.i_first} - a.i_last;
      std::int64_t gap_j;
      if (a.kind == BridgeKind::Parallel) {
        gap_j = std::int64_t{b.j_first} - a.j_last;
        if (!unbroken(a.j_first, b.j_last)) continue;
      } else {
        gap_j = std::int64_t{a.j_last} - b.j_first;
        if (!unbroken(b.j_first, a.j_last)) continue;
      }
      if (gap_j <= 0) continue;
      if ((gap_i < 6 && gap_j < 3) || (gap_i < 3 && gap_j < 6)) {
        parent[root(order[y])] = root(order[x]);
      }
    }
  }
  // Bridge count per group; a group of one lone bridge is a B (Coil here).
  std::vector<std::uint32_t> group_bridges(ladders.size(), 0);
  for (std::uint32_t k = 0; k < ladders.size(); ++k) group_bridges[root(k)] += ladders[k].bridges;
  for (std::uint32_t k = 0; k < ladders.size(); ++k) {
    if (group_bridges[root(k)] < 2) continue;
    const Ladder& l = ladders[k];
    for (std::uint32_t r = l.i_first; r <= l.i_last; ++r) {
      if (label[r] == Loop) label[r] = E;
    }
    const std::uint32_t lo = std::min(l.j_first, l.j_last);
    const std::uint32_t hi = std::max(l.j_first, l.j_last);
    for (std::uint32_t r = lo; r <= hi; ++r) {
      if (label[r] == Loop) label[r] = E;
    }
  }
  // Bulge gaps between joined ladders are strand as well.
  for (std::size_t x = 0; x < order.size(); ++x) {
    const Ladder& a = ladders[order[x]];
    if (group_bridges[root(order[x])] < 2) continue;
    for (std::size_t y = x + 1; y < order.size(); ++y) {
      const Ladder& b = ladders[order[y]];
      if (b.i_first >= a.i_last + 6) break;
      if (root(order[y]) != root(order[x]) || b.i_first <= a.i_last) continue;
      for (std::uint32_t r = a.i_last; r <= b.i_first; ++r) {
        if (label[r] == Loop) label[r] = E;
      }
      const std::uint32_t lo = a.kind == BridgeKind::Parallel ? a.j_last : b.j_first;
      const std::uint32_t hi = a.kind == BridgeKind::Parallel ? b.j_first : a.j_last;
      for (std::uint32_t r = std::min(lo, hi); r <= std::max(lo, hi); ++r) {
        if (label[r] == Loop) label[r] = E;
      }
    }
  }

  // 3-10 and pi helices only where every residue is still free.
  const std::array<std::pair<int, Label>, 2> minor = {{{0, G}, {2, I}}};
  for (const auto& [t, mark] : minor) {
    const int n = t + 3;
    for (std::uint32_t i = 1; i + n <= m; ++i) {
      if (!(turn[t][i - 1] && turn[t][i])) continue;
      bool free = true;
      for (std::uint32_t k = i; k < i + n; ++k)
        free = free && (label[k] == Loop || label[k] == mark);
      if (!free) continue;
      for (std::uint32_t k = i; k < i + n; ++k) label[k] = mark;
    }
  }
  // Turns: the residues inside an n-turn that nothing else claimed.
  for (int t = 0; t < 3; ++t) {
    const int n = t + 3;
    for (std::uint32_t i = 0; i + n < m; ++i) {
      if (!turn[t][i]) continue;
      for (std::uint32_t k = i + 1; k < i + n; ++k) {
        if (label[k] == Loop) label[k] = T;
      }
    }
  }

  for (std::uint32_t k = 0; k < m; ++k) {
    SecondaryStructure code = SecondaryStructure::Coil;
    switch (label[k]) {
      case H:
      case G:
      case I:
        code = SecondaryStructure::Helix;
        break;
      case E:
        code = SecondaryStructure::Strand;
        break;
      case T:
        code = SecondaryStructure::Turn;
        break;
      default:
        break;
    }
    codes[bb[k].residue] = static_cast<std::uint8_t>(code);
  }
}

}  // namespace vexora::core
