#include "trevanix/core/bond/implied_bonds.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trevanix/core/element/covalent_radius.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::core {

namespace {

// Residues up to this size compare every pair of their atoms; larger ones
// (a big ligand, or a file whose identifiers run many residues into one)
// sort their atoms into cells first.
constexpr std::uint32_t kPairwiseAtoms = 64;
// No covalent geometry puts this many atoms in one cell of bonding reach;
// atoms in such a cell are stacked copies, and comparing them with each
// other would cost the square of their number.
constexpr std::size_t kCrowdedCell = 32;
// Of the atoms of one name in a residue (its alternate locations), the most
// that take part in a link to the next residue.
constexpr std::size_t kLinkAtoms = 8;
constexpr std::size_t kResidueBlock = 512;
constexpr std::uint32_t kNoChain = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint8_t kHydrogen = 1;
constexpr std::array<std::string_view, 9> kWaterNames = {"HOH", "WAT", "H2O", "DOD", "D2O",
                                                         "TIP", "TIP3", "SOL", "SPC"};

// What the rules read of each atom, decoded once from the chunks.
struct AtomFacts {
  // 0 for an atom without element or without a finite position.
  std::vector<float> radius;
  std::vector<std::uint8_t> hydrogen;
  // 0 for none, else the label's symbol + 1.
  std::vector<std::uint32_t> alt;
  std::vector<SymbolId> name;
};

AtomFacts decode_atoms(const StructureData& data, Positions positions, std::uint32_t n) {
  AtomFacts facts;
  facts.radius.assign(n, 0.0F);
  facts.hydrogen.assign(n, 0);
  facts.alt.assign(n, 0);
  facts.name.assign(n, kAbsentSymbol);
  const std::span<const AtomChunk> chunks = data.chunk_list();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      std::vector<std::uint8_t> elements;
                      for (std::size_t c = range.begin(); c != range.end(); ++c) {
                        const AtomChunk& chunk = chunks[c];
                        const std::uint32_t start = std::min(chunk.atoms.start, n);
                        const std::uint32_t end = std::min(chunk.atoms.end, n);
                        if (end <= start) continue;
                        const std::size_t rows = end - start;
                        elements.resize(rows);
                        chunk.element.decode_into(elements, 0);
                        chunk.alt_id.decode_into(std::span(facts.alt).subspan(start, rows), 0);
                        chunk.atom_name.decode_into(std::span(facts.name).subspan(start, rows),
                                                    kAbsentSymbol);
                        for (std::size_t k = 0; k < rows; ++k) {
                          const std::uint32_t atom = start + static_cast<std::uint32_t>(k);
                          facts.hydrogen[atom] = elements[k] == kHydrogen ? 1 : 0;
                          if (atom >= positions.size()) continue;
                          const Point3 p = positions[atom];
                          if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
                            continue;
                          }
                          facts.radius[atom] = covalent_radius(elements[k]);
                        }
                      }
                    });
  return facts;
}

// The rules over one structure's atoms and residues.
class Rules {
 public:
  Rules(const AtomFacts& facts, Positions positions) : facts_(facts), positions_(positions) {}

  bool compatible(std::uint32_t i, std::uint32_t j) const {
    const std::uint32_t a = facts_.alt[i];
    const std::uint32_t b = facts_.alt[j];
    return a == 0 || b == 0 || a == b;
  }

  float distance2(std::uint32_t i, std::uint32_t j) const {
    const Point3 p = positions_[i];
    const Point3 q = positions_[j];
    const float dx = p[0] - q[0];
    const float dy = p[1] - q[1];
    const float dz = p[2] - q[2];
    return dx * dx + dy * dy + dz * dz;
  }

  // The squared distance when i and j are in bonding reach.
  std::optional<float> reach(std::uint32_t i, std::uint32_t j) const {
    const float ri = facts_.radius[i];
    const float rj = facts_.radius[j];
    if (ri == 0.0F || rj == 0.0F || !compatible(i, j)) return std::nullopt;
    const float d2 = distance2(i, j);
    const float most = ri + rj + kBondTolerance;
    if (d2 < kShortestBond * kShortestBond || d2 > most * most) return std::nullopt;
    return d2;
  }

  bool bonds(std::uint32_t i) const { return facts_.radius[i] != 0.0F; }
  bool hydrogen(std::uint32_t i) const { return facts_.hydrogen[i] != 0; }
  SymbolId name(std::uint32_t i) const { return facts_.name[i]; }
  Point3 position(std::uint32_t i) const { return positions_[i]; }
  float radius(std::uint32_t i) const { return facts_.radius[i]; }

 private:
  const AtomFacts& facts_;
  Positions positions_;
};

void push_inferred(std::vector<BondRecord>& out, std::uint32_t a, std::uint32_t b) {
  out.push_back(
      BondRecord{std::min(a, b), std::max(a, b), BondOrder::Single, BondProvenance::InferredDistance});
}

// Hydrogen i's one bond: the nearest heavy atom in reach, if any.
struct Nearest {
  std::uint32_t atom = 0;
  float d2 = std::numeric_limits<float>::infinity();
  bool found = false;
  void offer(std::uint32_t j, float d) {
    if (d < d2) {
      atom = j;
      d2 = d;
      found = true;
    }
  }
};

void residue_pairwise(const Rules& rules, std::uint32_t first, std::uint32_t end, bool water,
                      std::vector<BondRecord>& out) {
  for (std::uint32_t i = first; i < end; ++i) {
    if (!rules.bonds(i)) continue;
    if (rules.hydrogen(i)) {
      Nearest nearest;
      for (std::uint32_t j = first; j < end; ++j) {
        if (j == i || rules.hydrogen(j)) continue;
        if (const auto d2 = rules.reach(i, j)) nearest.offer(j, *d2);
      }
      if (nearest.found) push_inferred(out, i, nearest.atom);
      continue;
    }
    if (water) continue;
    for (std::uint32_t j = i + 1; j < end; ++j) {
      if (rules.hydrogen(j)) continue;
      if (rules.reach(i, j)) push_inferred(out, i, j);
    }
  }
}

// The same bonds as residue_pairwise, through cells one bonding reach wide.
class CellGrid {
 public:
  void residue(const Rules& rules, std::uint32_t first, std::uint32_t end, bool water,
               std::vector<BondRecord>& out) {
    cells_.clear();
    float widest = 0.0F;
    Point3 lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
              std::numeric_limits<float>::infinity()};
    Point3 hi{-lo[0], -lo[1], -lo[2]};
    for (std::uint32_t i = first; i < end; ++i) {
      if (!rules.bonds(i)) continue;
      widest = std::max(widest, rules.radius(i));
      const Point3 p = rules.position(i);
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
      }
    }
    if (widest == 0.0F) return;
    float cell = 2.0F * widest + kBondTolerance;
    // Cell numbers take 21 bits a side: a residue spread wider than that
    // many reaches gets wider cells, which only costs more comparisons.
    const float span = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    cell = std::max(cell, span / static_cast<float>(kSide - 2));
    for (std::uint32_t i = first; i < end; ++i) {
      if (rules.bonds(i)) cells_.emplace_back(key(cell_of(rules.position(i), lo, cell)), i);
    }
    std::sort(cells_.begin(), cells_.end());

    for (const auto& [own_key, i] : cells_) {
      const std::array<std::int64_t, 3> own = unkey(own_key);
      if (crowded(own_key)) continue;
      Nearest nearest;
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
          for (std::int64_t dz = -1; dz <= 1; ++dz) {
            const std::array<std::int64_t, 3> at{own[0] + dx, own[1] + dy, own[2] + dz};
            if (!inside(at)) continue;
            const auto [from, to] = members(key(at));
            if (static_cast<std::size_t>(to - from) > kCrowdedCell) continue;
            for (auto it = from; it != to; ++it) {
              const std::uint32_t j = it->second;
              if (j == i || rules.hydrogen(j)) continue;
              if (rules.hydrogen(i)) {
                if (const auto d2 = rules.reach(i, j)) nearest.offer(j, *d2);
              } else if (!water && j > i && rules.reach(i, j)) {
                push_inferred(out, i, j);
              }
            }
          }
        }
      }
      if (nearest.found) push_inferred(out, i, nearest.atom);
    }
  }

 private:
  using Entry = std::pair<std::uint64_t, std::uint32_t>;
  using Iterator = std::vector<Entry>::const_iterator;
  static constexpr std::int64_t kSide = std::int64_t{1} << 21;

  static std::array<std::int64_t, 3> cell_of(const Point3& p, const Point3& lo, float cell) {
    std::array<std::int64_t, 3> at{};
    for (int k = 0; k < 3; ++k) {
      const auto c = static_cast<std::int64_t>((p[k] - lo[k]) / cell);
      at[k] = std::clamp<std::int64_t>(c, 0, kSide - 1);
    }
    return at;
  }
  static bool inside(const std::array<std::int64_t, 3>& at) {
    return std::all_of(at.begin(), at.end(), [](std::int64_t c) { return c >= 0 && c < kSide; });
  }
  static std::uint64_t key(const std::array<std::int64_t, 3>& at) {
    return (static_cast<std::uint64_t>(at[0]) << 42) | (static_cast<std::uint64_t>(at[1]) << 21) |
           static_cast<std::uint64_t>(at[2]);
  }
  static std::array<std::int64_t, 3> unkey(std::uint64_t k) {
    const std::uint64_t mask = kSide - 1;
    return {static_cast<std::int64_t>(k >> 42), static_cast<std::int64_t>((k >> 21) & mask),
            static_cast<std::int64_t>(k & mask)};
  }
  std::pair<Iterator, Iterator> members(std::uint64_t k) const {
    const auto from = std::lower_bound(cells_.cbegin(), cells_.cend(), Entry{k, 0});
    auto to = from;
    while (to != cells_.cend() && to->first == k && static_cast<std::size_t>(to - from) <= kCrowdedCell) ++to;
    return {from, to};
  }
  bool crowded(std::uint64_t k) const {
    const auto [from, to] = members(k);
    return static_cast<std::size_t>(to - from) > kCrowdedCell;
  }

  std::vector<Entry> cells_;
};

// Link names looked up once per structure; none when the dictionary never
// saw the name, so no atom can carry it.
struct LinkNames {
  std::optional<SymbolId> carbon;      // C
  std::optional<SymbolId> nitrogen;    // N
  std::optional<SymbolId> o3;          // O3'
  std::optional<SymbolId> o3_star;     // O3*, the older spelling
  std::optional<SymbolId> phosphorus;  // P
};

// Up to kLinkAtoms atoms of [first, end) named `a` or `b`.
std::size_t named(const Rules& rules, std::uint32_t first, std::uint32_t end, std::optional<SymbolId> a,
                  std::optional<SymbolId> b, std::array<std::uint32_t, kLinkAtoms>& found) {
  std::size_t count = 0;
  if (!a && !b) return 0;
  for (std::uint32_t i = first; i < end && count < kLinkAtoms; ++i) {
    const SymbolId name = rules.name(i);
    if ((a && name == *a) || (b && name == *b)) found[count++] = i;
  }
  return count;
}

void link(const Rules& rules, std::uint32_t first, std::uint32_t end, std::uint32_t next_first,
          std::uint32_t next_end, std::optional<SymbolId> from_a, std::optional<SymbolId> from_b,
          std::optional<SymbolId> to, std::vector<BondRecord>& out) {
  std::array<std::uint32_t, kLinkAtoms> from_atoms{};
  std::array<std::uint32_t, kLinkAtoms> to_atoms{};
  const std::size_t froms = named(rules, first, end, from_a, from_b, from_atoms);
  if (froms == 0) return;
  const std::size_t tos = named(rules, next_first, next_end, to, std::nullopt, to_atoms);
  for (std::size_t x = 0; x < froms; ++x) {
    for (std::size_t y = 0; y < tos; ++y) {
      if (rules.reach(from_atoms[x], to_atoms[y])) push_inferred(out, from_atoms[x], to_atoms[y]);
    }
  }
}

bool pair_less(const BondRecord& x, const BondRecord& y) {
  return x.atom_a != y.atom_a ? x.atom_a < y.atom_a : x.atom_b < y.atom_b;
}
bool pair_equal(const BondRecord& x, const BondRecord& y) {
  return x.atom_a == y.atom_a && x.atom_b == y.atom_b;
}

}  // namespace

BondTable implied_bonds(const Structure& structure) { return implied_bonds_over(structure, structure->bonds.given()); }

BondTable implied_bonds_over(const Structure& structure, const BondTable& file) {
  const StructureData& data = structure.data();
  const std::uint32_t n = structure.atom_count();
  const Positions positions = structure.positions();
  const AtomFacts facts = decode_atoms(data, positions, n);
  const Rules rules(facts, positions);

  const ResidueTable& residues = data.topology.residues;
  const std::span<const std::uint32_t> first_atom = residues.first_atom.values();
  const std::span<const std::uint32_t> atom_count = residues.atom_count.values();
  const std::span<const SymbolId> components = residues.label_comp_id.values();
  const std::size_t rows = std::min({first_atom.size(), atom_count.size(), components.size()});
  const auto run = [&](std::size_t r) {
    const std::uint32_t first = std::min(first_atom[r], n);
    const std::uint64_t end = std::uint64_t{first_atom[r]} + atom_count[r];
    return std::pair<std::uint32_t, std::uint32_t>{first, static_cast<std::uint32_t>(std::min<std::uint64_t>(end, n))};
  };

  // Residues with a file bond between two of their own atoms keep exactly
  // the file's bonds inside.
  std::vector<std::uint8_t> file_inside(rows, 0);
  const std::size_t file_bonds = file.size();
  for (std::size_t k = 0; k < file_bonds; ++k) {
    const AtomIndex a = file.atom_a()[k];
    const AtomIndex b = file.atom_b()[k];
    const auto after = std::partition_point(first_atom.begin(), first_atom.begin() + static_cast<std::ptrdiff_t>(rows),
                                            [a](std::uint32_t start) { return start <= a; });
    if (after == first_atom.begin()) continue;
    const auto r = static_cast<std::size_t>(after - first_atom.begin()) - 1;
    const auto [first, end] = run(r);
    if (a >= first && a < end && b >= first && b < end) file_inside[r] = 1;
  }

  // The chain of each residue; runs ascend, so each residue is visited once
  // however the rows of a hand-built table overlap.
  std::vector<std::uint32_t> chain_of(rows, kNoChain);
  const ChainTable& chains = data.topology.chains;
  const std::size_t chain_rows = std::min(chains.first_residue.size(), chains.residue_count.size());
  std::size_t done = 0;
  for (std::size_t c = 0; c < chain_rows; ++c) {
    const std::size_t from = std::max<std::size_t>(chains.first_residue[c], done);
    const std::size_t to =
        std::min<std::size_t>(std::uint64_t{chains.first_residue[c]} + chains.residue_count[c], rows);
    for (std::size_t r = from; r < to; ++r) chain_of[r] = static_cast<std::uint32_t>(c);
    done = std::max(done, to);
  }

  std::vector<SymbolId> waters;
  for (const std::string_view name : kWaterNames) {
    if (const auto id = data.dictionary.get(name)) waters.push_back(*id);
  }
  LinkNames names;
  names.carbon = data.dictionary.get("C");
  names.nitrogen = data.dictionary.get("N");
  names.o3 = data.dictionary.get("O3'");
  names.o3_star = data.dictionary.get("O3*");
  names.phosphorus = data.dictionary.get("P");

  const std::size_t blocks = (rows + kResidueBlock - 1) / kResidueBlock;
  std::vector<std::vector<BondRecord>> found(blocks);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& range) {
    CellGrid grid;
    for (std::size_t block = range.begin(); block != range.end(); ++block) {
      std::vector<BondRecord>& out = found[block];
      const std::size_t last = std::min(rows, (block + 1) * kResidueBlock);
      for (std::size_t r = block * kResidueBlock; r < last; ++r) {
        const auto [first, end] = run(r);
        if (end <= first) continue;
        const std::size_t mark = out.size();
        if (file_inside[r] == 0) {
          const bool water = std::find(waters.begin(), waters.end(), components[r]) != waters.end();
          if (end - first <= kPairwiseAtoms) {
            residue_pairwise(rules, first, end, water, out);
          } else {
            grid.residue(rules, first, end, water, out);
          }
        }
        if (r + 1 < rows && chain_of[r] != kNoChain && chain_of[r] == chain_of[r + 1]) {
          const auto [next_first, next_end] = run(r + 1);
          link(rules, first, end, next_first, next_end, names.carbon, std::nullopt, names.nitrogen, out);
          link(rules, first, end, next_first, next_end, names.o3, names.o3_star, names.phosphorus, out);
        }
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(mark), out.end(), pair_less);
      }
    }
  });

  std::size_t total = 0;
  for (const auto& part : found) total += part.size();
  std::vector<BondRecord> inferred;
  inferred.reserve(total);
  for (auto& part : found) {
    inferred.insert(inferred.end(), part.begin(), part.end());
    std::vector<BondRecord>().swap(part);
  }
  // Residue runs in atom order give bonds in pair order already; a table
  // whose runs do not ascend is sorted here instead.
  if (!std::is_sorted(inferred.begin(), inferred.end(), pair_less)) {
    std::sort(inferred.begin(), inferred.end(), pair_less);
  }
  inferred.erase(std::unique(inferred.begin(), inferred.end(), pair_equal), inferred.end());
  return file.merged_with(inferred);
}

namespace {

// The models of a ragged ensemble, each through `change`. A model listed
// more than once (a reader shares one record among equal models) is changed
// once and stays shared, so the work follows the distinct models.
template <class Change>
std::optional<CoordinateStore::Ragged> each_model(const CoordinateStore::Ragged& ragged, Change change) {
  CoordinateStore::Ragged models;
  models.models.reserve(ragged.models.size());
  std::unordered_map<const StructureData*, std::size_t> seen;
  bool changed = false;
  for (const Structure& model : ragged.models) {
    const auto [at, fresh] = seen.emplace(&model.data(), models.models.size());
    if (fresh) {
      models.models.push_back(change(model));
    } else {
      models.models.push_back(models.models[at->second]);
    }
    changed = changed || !models.models.back().same_record(model);
  }
  if (!changed) return std::nullopt;
  return models;
}

}  // namespace

Structure with_implied_bonds(const Structure& structure) {
  StructureData data = structure->clone();
  if (const auto* ragged = data.coords.as_ragged()) {
    if (auto models = each_model(*ragged, [](const Structure& model) { return with_implied_bonds(model); })) {
      data.coords = CoordinateStore(std::move(*models));
    }
    return Structure(std::move(data));
  }
  // The rows are made on the first request for bonds: most reads never
  // ask, and a read that does pays once. The snapshot shares every column
  // of the structure and holds no reference back to the new record.
  data.bonds = BondTable::deferred(structure->bonds.given(), [snapshot = structure](const BondTable& file) {
    return implied_bonds_over(snapshot, file);
  });
  return Structure(std::move(data));
}

Structure without_implied_bonds(const Structure& structure) {
  const auto* ragged = structure->coords.as_ragged();
  // The table the inference started from, so that leaving the inferred
  // bonds out never makes them.
  const BondTable& given = structure->bonds.given();
  const auto kinds = given.provenance();
  const bool own = &given != &structure->bonds ||
                   std::find(kinds.begin(), kinds.end(), BondProvenance::InferredDistance) != kinds.end();
  std::optional<CoordinateStore::Ragged> models;
  if (ragged != nullptr) {
    models = each_model(*ragged, [](const Structure& model) { return without_implied_bonds(model); });
  }
  if (!own && !models) return structure;
  StructureData data = structure->clone();
  if (own) data.bonds = given.without(BondProvenance::InferredDistance);
  if (models) data.coords = CoordinateStore(std::move(*models));
  return Structure(std::move(data));
}

}  // namespace trevanix::core
