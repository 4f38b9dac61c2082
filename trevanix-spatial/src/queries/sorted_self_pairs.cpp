#include "trevanix/spatial/queries/sorted_self_pairs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "trevanix/core/parallel/arena_workers.hpp"
#include "trevanix/spatial/model/candidate_reach.hpp"

namespace trevanix::spatial::queries {

namespace {

using core::err;

// Query atoms per piece of parallel work; the pieces' lists are joined in
// piece order, so the result does not depend on the thread count.
constexpr std::size_t kPieceAtoms = 16384;
// Columns of the grid per finite atom at most (and a floor for few atoms):
// the grid's memory stays proportional to the atoms whatever the extent.
constexpr std::uint64_t kColumnsPerAtom = 4;
constexpr std::uint64_t kMinColumns = 4096;
// Lanes tested at once; the coordinate arrays carry this many NaN entries
// past the end, so a block may run over a stretch's end without a check and
// its surplus lanes are masked out.
constexpr std::size_t kBlock = 8;

// The finite atoms on a grid of square columns across x and y, each column's
// atoms sorted by z, coordinates side by side. Any two atoms whose exact
// distance is within the reach sit in the same or neighbouring columns: the
// edge exceeds the reach and the column of a coordinate never decreases as
// it grows.
struct Columns {
  double origin_x = 0.0;
  double origin_y = 0.0;
  double edge = 0.0;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::vector<std::uint64_t> starts;  // nx * ny + 1
  std::vector<float> x;
  std::vector<float> y;
  std::vector<float> z;
  std::vector<std::uint32_t> atom;

  std::uint64_t column_of(float px, float py) const {
    const auto axis = [&](float v, double origin, std::uint64_t n) {
      const double t = std::floor((static_cast<double>(v) - origin) / edge);
      if (!(t > 0.0)) return std::uint64_t{0};
      return std::min(n - 1, static_cast<std::uint64_t>(std::min(t, 1.8e19)));
    };
    return axis(px, origin_x, nx) * ny + axis(py, origin_y, ny);
  }
};

// Grid sizes for the finite atoms, or none when the reach is unbounded (the
// plain visit handles that).
struct Plan {
  double origin_x, origin_y, edge;
  std::uint64_t nx, ny;
  std::size_t finite;
};

std::optional<Plan> plan_columns(Positions positions, std::span<const std::uint32_t> atoms,
                                 double reach) {
  if (!std::isfinite(reach)) return std::nullopt;
  double lo_x = std::numeric_limits<double>::infinity();
  double lo_y = lo_x;
  double hi_x = -lo_x;
  double hi_y = -lo_x;
  std::size_t finite = 0;
  for (const std::uint32_t a : atoms) {
    const Point& p = positions[a];
    if (!is_finite(p)) continue;
    ++finite;
    lo_x = std::min(lo_x, static_cast<double>(p[0]));
    hi_x = std::max(hi_x, static_cast<double>(p[0]));
    lo_y = std::min(lo_y, static_cast<double>(p[1]));
    hi_y = std::max(hi_y, static_cast<double>(p[1]));
  }
  Plan plan{lo_x, lo_y, 0.0, 1, 1, finite};
  if (finite == 0) return plan;
  const double cap =
      static_cast<double>(std::max<std::uint64_t>(kMinColumns, kColumnsPerAtom * finite));
  // A sliver above the reach, so that rounding in the column arithmetic can
  // never put partners two columns apart.
  double edge = std::max(reach * (1.0 + 1e-6), 1e-30);
  for (;;) {
    const double nx = std::floor((hi_x - lo_x) / edge) + 1.0;
    const double ny = std::floor((hi_y - lo_y) / edge) + 1.0;
    if (nx * ny <= cap) {
      plan.nx = static_cast<std::uint64_t>(nx);
      plan.ny = static_cast<std::uint64_t>(ny);
      break;
    }
    edge *= 2.0;
  }
  plan.edge = edge;
  return plan;
}

void fill_columns(const Plan& plan, Positions positions, std::span<const std::uint32_t> atoms,
                  std::size_t threads, Columns& columns) {
  columns.origin_x = plan.origin_x;
  columns.origin_y = plan.origin_y;
  columns.edge = plan.edge;
  columns.nx = plan.nx;
  columns.ny = plan.ny;
  const std::uint64_t count = plan.nx * plan.ny;
  columns.starts.assign(count + 1, 0);
  for (const std::uint32_t a : atoms) {
    const Point& p = positions[a];
    if (is_finite(p)) ++columns.starts[columns.column_of(p[0], p[1]) + 1];
  }
  for (std::uint64_t c = 0; c < count; ++c) columns.starts[c + 1] += columns.starts[c];
  const float nan = std::numeric_limits<float>::quiet_NaN();
  columns.atom.assign(plan.finite + kBlock, 0);
  {
    // Ascending atoms within each column.
    std::vector<std::uint64_t> next(columns.starts.begin(), columns.starts.end() - 1);
    for (const std::uint32_t a : atoms) {
      const Point& p = positions[a];
      if (is_finite(p)) columns.atom[next[columns.column_of(p[0], p[1])]++] = a;
    }
  }
  columns.x.assign(plan.finite + kBlock, nan);
  columns.y.assign(plan.finite + kBlock, nan);
  columns.z.assign(plan.finite + kBlock, nan);
  // Each column ordered by z (ties by atom, so the order is fixed).
  core::in_parallel(
      threads, static_cast<std::size_t>(count), 1024, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
          const auto begin = static_cast<std::size_t>(columns.starts[c]);
          const auto end = static_cast<std::size_t>(columns.starts[c + 1]);
          std::uint32_t* ids = columns.atom.data();
          std::sort(ids + begin, ids + end, [&](std::uint32_t l, std::uint32_t r) {
            const float zl = positions[l][2];
            const float zr = positions[r][2];
            return zl != zr ? zl < zr : l < r;
          });
          for (std::size_t e = begin; e < end; ++e) {
            const Point& p = positions[ids[e]];
            columns.x[e] = p[0];
            columns.y[e] = p[1];
            columns.z[e] = p[2];
          }
        }
      });
}

// Writes at out[n..] the entries of [begin, end) above `a` that pass the f32
// test, in entry order, and returns the new n; out has room for
// end - begin + kBlock more.
std::size_t near_above(const Columns& columns, std::size_t begin, std::size_t end, const Point& p,
                       float r2, std::uint32_t a, std::uint32_t* out, std::size_t n) {
  const float* xs = columns.x.data();
  const float* ys = columns.y.data();
  const float* zs = columns.z.data();
  const std::uint32_t* ids = columns.atom.data();
  for (std::size_t e = begin; e < end; e += kBlock) {
    float s[kBlock];
    for (std::size_t l = 0; l < kBlock; ++l) {
      const float dx = p[0] - xs[e + l];
      const float dy = p[1] - ys[e + l];
      const float dz = p[2] - zs[e + l];
      s[l] = (dx * dx + dy * dy) + dz * dz;
    }
    for (std::size_t l = 0; l < kBlock; ++l) {
      const std::uint32_t b = ids[e + l];
      out[n] = b;
      n += static_cast<std::size_t>((s[l] <= r2) & (b > a) & (e + l < end));
    }
  }
  return n;
}

// The z window [lo, hi] of one column as entry positions: found by binary
// search, or moved from the previous query's window of the same column
// (consecutive atoms lie close together, so it moves a few entries).
struct Window {
  std::size_t from = 0;
  std::size_t to = 0;
};

void search_window(const float* zs, std::size_t first, std::size_t last, float lo, float hi,
                   Window& w) {
  w.from = static_cast<std::size_t>(std::lower_bound(zs + first, zs + last, lo) - zs);
  w.to = static_cast<std::size_t>(std::upper_bound(zs + w.from, zs + last, hi) - zs);
}

void move_window(const float* zs, std::size_t first, std::size_t last, float lo, float hi,
                 Window& w) {
  while (w.from > first && !(zs[w.from - 1] < lo)) --w.from;
  while (w.from < last && zs[w.from] < lo) ++w.from;
  w.to = std::max(w.to, w.from);
  while (w.to > w.from && zs[w.to - 1] > hi) --w.to;
  while (w.to < last && !(zs[w.to] > hi)) ++w.to;
}

// The sorted pairs of the query atoms `atoms`, each against its own and the
// eight neighbouring columns within a z window of the reach.
void pairs_of_piece(const Columns& columns, Positions positions,
                    std::span<const std::uint32_t> atoms, float r2, double reach,
                    std::vector<IndexPair>& out) {
  std::vector<std::uint32_t> partners(1024);
  const float* zs = columns.z.data();
  std::array<std::uint64_t, 9> near{};
  std::array<Window, 9> windows{};
  std::size_t near_count = 0;
  std::uint64_t previous = std::numeric_limits<std::uint64_t>::max();
  for (const std::uint32_t a : atoms) {
    const Point& p = positions[a];
    if (!is_finite(p)) continue;
    const std::uint64_t own = columns.column_of(p[0], p[1]);
    const float lo = f32_at_or_below(static_cast<double>(p[2]) - reach);
    const float hi = f32_at_or_above(static_cast<double>(p[2]) + reach);
    const bool same = own == previous;
    if (!same) {
      const std::uint64_t cx = own / columns.ny;
      const std::uint64_t cy = own % columns.ny;
      near_count = 0;
      for (std::uint64_t x = cx == 0 ? 0 : cx - 1; x <= cx + 1 && x < columns.nx; ++x) {
        for (std::uint64_t y = cy == 0 ? 0 : cy - 1; y <= cy + 1 && y < columns.ny; ++y) {
          near[near_count++] = x * columns.ny + y;
        }
      }
      previous = own;
    }
    std::size_t candidates = 0;
    for (std::size_t k = 0; k < near_count; ++k) {
      const std::uint64_t c = near[k];
      const auto first = static_cast<std::size_t>(columns.starts[c]);
      const auto last = static_cast<std::size_t>(columns.starts[c + 1]);
      if (same) {
        move_window(zs, first, last, lo, hi, windows[k]);
      } else {
        search_window(zs, first, last, lo, hi, windows[k]);
      }
      candidates += windows[k].to - windows[k].from + kBlock;
    }
    if (partners.size() < candidates) partners.resize(2 * candidates);
    std::size_t n = 0;
    for (std::size_t k = 0; k < near_count; ++k) {
      n = near_above(columns, windows[k].from, windows[k].to, p, r2, a, partners.data(), n);
    }
    std::uint32_t* list = partners.data();
    if (n < 32) {
      // Short lists: insertion sort beats the general sort.
      for (std::size_t i = 1; i < n; ++i) {
        const std::uint32_t v = list[i];
        std::size_t j = i;
        for (; j > 0 && list[j - 1] > v; --j) list[j] = list[j - 1];
        list[j] = v;
      }
    } else {
      std::sort(list, list + n);
    }
    for (std::size_t i = 0; i < n; ++i) out.push_back(IndexPair{a, list[i]});
  }
}

// The column walk, or none when it does not apply (the caller then runs the
// plain visit, which also gives every failure in its own order).
std::optional<std::vector<IndexPair>> column_pairs(const visit::VisitRequest& request,
                                                   std::span<const std::uint32_t> atoms) {
  const Positions positions = request.positions;
  if (request.periodic_box || request.context.cancelled() || atoms.empty() ||
      atoms.back() >= positions.size()) {
    return std::nullopt;
  }
  const float r2 = request.cutoff * request.cutoff;
  const double reach = candidate_reach(r2);
  const auto plan = plan_columns(positions, atoms, reach);
  if (!plan) return std::nullopt;
  if (plan->finite == 0) return std::vector<IndexPair>{};
  // Column numbers are held in 32 bits.
  if (plan->nx * plan->ny >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // The grid: an atom and its coordinates per entry, and the column table
  // with its fill cursors.
  const std::uint64_t bytes =
      (std::uint64_t{plan->finite} + kBlock) * 16 + (plan->nx * plan->ny + 1) * 16;
  auto reservation = request.context.try_reserve(static_cast<std::size_t>(bytes));
  if (!reservation) return std::nullopt;

  const std::size_t threads = request.context.threads();
  Columns columns;
  fill_columns(*plan, positions, atoms, threads, columns);

  const std::size_t pieces = (atoms.size() + kPieceAtoms - 1) / kPieceAtoms;
  std::vector<std::vector<IndexPair>> found(pieces);
  core::in_parallel(threads, pieces, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      const std::size_t begin = k * kPieceAtoms;
      const std::size_t count = std::min(kPieceAtoms, atoms.size() - begin);
      pairs_of_piece(columns, positions, atoms.subspan(begin, count), r2, reach, found[k]);
    }
  });
  if (pieces == 1) return std::move(found[0]);
  std::size_t total = 0;
  for (const auto& piece : found) total += piece.size();
  std::vector<IndexPair> pairs;
  pairs.reserve(total);
  for (auto& piece : found) {
    pairs.insert(pairs.end(), piece.begin(), piece.end());
    std::vector<IndexPair>().swap(piece);
  }
  return pairs;
}

}  // namespace

core::Result<std::vector<IndexPair>, SpatialError> sorted_self_pairs(
    const visit::VisitRequest& request, std::span<const std::uint32_t> atoms) {
  if (auto cutoff = visit::detail::check_cutoff(request.cutoff); !cutoff) {
    return err(std::move(cutoff).error());
  }
  if (auto policy = check_policy(request.policy); !policy) {
    return err(std::move(policy).error());
  }
  SpatialBackend backend = request.policy.backend;
  if (backend == SpatialBackend::SkinnedCellList) {
    if (auto skin = visit::detail::check_skin(request.cutoff, request.policy); !skin) {
      return err(std::move(skin).error());
    }
  } else if (backend == SpatialBackend::Automatic) {
    auto resolved = resolve_backend(request.policy, atoms.size(), atoms.size());
    if (!resolved) {
      return err(std::move(resolved).error());
    }
    backend = *resolved;
  }
  if (backend == SpatialBackend::CellList || backend == SpatialBackend::SkinnedCellList) {
    if (auto pairs = column_pairs(request, atoms)) {
      return std::move(*pairs);
    }
  }
  std::vector<IndexPair> pairs;
  auto collect = [&pairs](std::uint32_t first, std::uint32_t second) {
    pairs.push_back(IndexPair{first, second});
  };
  auto visited = visit::visit_indices(request, atoms, atoms, collect);
  if (!visited) {
    return err(std::move(visited).error());
  }
  // The other walks deliver in their own order (brute force already sorted).
  if (!std::ranges::is_sorted(pairs)) {
    std::ranges::sort(pairs);
  }
  return pairs;
}

}  // namespace trevanix::spatial::queries
