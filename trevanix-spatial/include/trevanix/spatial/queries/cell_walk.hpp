// Walking a built cell list: the cells a query reaches, the checked reading
// of the tables, and the walk of query atoms against the listed targets
// that the candidate visit and the cached searches share.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/spatial/backends/cell/cell_list.hpp"
#include "trevanix/spatial/backends/cell/grid_geometry.hpp"
#include "trevanix/spatial/backends/cell/periodic_grid.hpp"
#include "trevanix/spatial/backends/kd/candidate_stream.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/model/candidate_reach.hpp"
#include "trevanix/spatial/model/members.hpp"
#include "trevanix/spatial/queries/lane_distances.hpp"

namespace trevanix::spatial::cell_walk {

// entries[starts[n] .. starts[n + 1]], or NumericRange when the tables do
// not hold that cell consistently.
inline core::Result<std::span<const std::uint32_t>, SpatialError> cell_atoms(
    std::span<const std::uint64_t> starts, std::span<const std::uint32_t> entries,
    std::uint64_t n) {
  if (n >= starts.size() || n + 1 >= starts.size()) {
    return core::err(SpatialError::NumericRange{});
  }
  const std::uint64_t begin = starts[n];
  const std::uint64_t end = starts[n + 1];
  if (end < begin || end > entries.size()) {
    return core::err(SpatialError::NumericRange{});
  }
  return entries.subspan(begin, end - begin);
}

// The cells along one axis that a query reaches: `count` cells from `first`
// on, wrapped modulo the dimension when the grid is periodic.
struct AxisRun {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};
using ReachedCells = std::array<AxisRun, 3>;

// The bounded cell coordinate of one coordinate value, computed as raw_cell
// computes it, with values past either border clamped to it. It never
// decreases as the value grows, so the cells of an interval's two ends
// bound the cells of every point inside it.
inline std::uint64_t clamped_axis_cell(float v, float origin, float edge, std::uint64_t dim,
                                       std::uint64_t if_nan) {
  const float t = (v - origin) / edge;
  if (t != t) {
    return if_nan;
  }
  if (t <= 0.0F) {
    return 0;
  }
  if (static_cast<double>(t) >= static_cast<double>(dim)) {
    return dim - 1;
  }
  return std::min(dim - 1, static_cast<std::uint64_t>(std::floor(static_cast<double>(t))));
}

// Bounded grid: the cells holding every point within `reach` of p on each
// axis. Cell coordinates are rounded in f32, so a partner at exactly the
// cutoff can sit two cells away; the reach, not a fixed set of neighbour
// offsets, decides which cells are read.
inline ReachedCells bounded_runs(const GridDims& dims, const Point& origin, float edge,
                                 const Point& p, double reach) {
  ReachedCells runs{};
  for (int k = 0; k < 3; ++k) {
    if (dims[k] == 0) {
      return ReachedCells{};
    }
    const double at = p[k];
    const std::uint64_t lo =
        clamped_axis_cell(f32_at_or_below(at - reach), origin[k], edge, dims[k], 0);
    const std::uint64_t hi =
        clamped_axis_cell(f32_at_or_above(at + reach), origin[k], edge, dims[k], dims[k] - 1);
    runs[k] = AxisRun{lo, hi >= lo ? hi - lo + 1 : 0};
  }
  return runs;
}

// Periodic grid: per axis the slabs that the fractional interval
// [f - rho, f + rho] touches, rho being the reach across that axis's faces,
// each slab once even when the interval wraps onto itself.
inline ReachedCells periodic_runs(const PeriodicBox& box, const GridDims& dims, const Point& p,
                                  double reach) {
  ReachedCells runs{};
  const double x = p[0];
  const double y = p[1];
  const double z = p[2];
  for (int k = 0; k < 3; ++k) {
    const auto& row = box.inverse[k];
    const double f = wrap_fraction((row[0] * x + row[1] * y) + row[2] * z);
    // The fraction itself is rounded in f64: a sliver more.
    const double rho = reach * box.inverse_row_length(k) + 1e-9;
    const auto d = static_cast<double>(dims[k]);
    const double lo = std::floor(d * (f - rho));
    const double hi = std::floor(d * (f + rho));
    if (dims[k] == 0) {
      return ReachedCells{};
    }
    if (!(hi - lo + 1.0 < d)) {
      runs[k] = AxisRun{0, dims[k]};
      continue;
    }
    const auto dim = static_cast<std::int64_t>(dims[k]);
    std::int64_t first = static_cast<std::int64_t>(lo) % dim;
    if (first < 0) {
      first += dim;
    }
    runs[k] = AxisRun{static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(hi - lo + 1.0)};
  }
  return runs;
}

// Each reached cell's linear number, once, x slowest and z fastest; cells
// past a dimension wrap (the periodic runs wrap, the bounded never reach
// past the border). Stops at the first failure of `visit` and returns it.
template <class Visit>
core::Result<void, SpatialError> for_each_reached_cell(const GridDims& dims,
                                                       const ReachedCells& runs, Visit&& visit) {
  for (std::uint64_t i = 0; i < runs[0].count; ++i) {
    for (std::uint64_t j = 0; j < runs[1].count; ++j) {
      for (std::uint64_t l = 0; l < runs[2].count; ++l) {
        const CellCoord coord{(runs[0].first + i) % dims[0], (runs[1].first + j) % dims[1],
                              (runs[2].first + l) % dims[2]};
        auto n = linear_cell(dims, coord);
        if (!n) {
          return core::err(std::move(n).error());
        }
        if (auto visited = visit(*n); !visited) {
          return visited;
        }
      }
    }
  }
  return {};
}

// Every query atom against the listed targets of the cells within its
// candidate reach (its own cell and its neighbours, and one cell further
// where rounding puts a partner there). `emit(first, second, s)` gets each
// accepted pair with first < second; with `drop` set, a pair that the other
// side of the search reports is left out (the symmetric drop rule), without
// it the caller must tolerate a pair twice. Queries must be below the
// list's positions.
template <class Emit>
core::Result<void, SpatialError> walk_queries(const CellList& list,
                                              std::span<const std::uint32_t> queries, float r2,
                                              const CandidateLists* drop, Emit&& emit) {
  const Positions positions = list.positions();
  const auto n_atoms = positions.size();
  const double reach = candidate_reach(r2);
  const auto report = [&](std::uint32_t q, std::uint32_t t, float s) {
    if (drop != nullptr && drop->reported_from_other_side(q, t)) {
      return;
    }
    emit(std::min(q, t), std::max(q, t), s);
  };

  if (const auto* bounded = std::get_if<CellStorage::Bounded>(&list.storage().form)) {
    for (const std::uint32_t q : queries) {
      const Point& p = positions[q];
      if (!is_finite(p)) {
        continue;
      }
      auto cell = geometry::raw_cell(bounded->dims, bounded->origin, p, bounded->edge);
      if (!cell) {
        return core::err(std::move(cell).error());
      }
      const ReachedCells runs =
          bounded_runs(bounded->dims, bounded->origin, bounded->edge, p, reach);
      auto walked = for_each_reached_cell(
          bounded->dims, runs, [&](std::uint64_t n) -> core::Result<void, SpatialError> {
            auto atoms = cell_atoms(bounded->starts, bounded->entries, n);
            if (!atoms) {
              return core::err(std::move(atoms).error());
            }
            for_each_near(
                *atoms, positions, p, r2,
                [&](std::uint32_t t) { return t != q && t < n_atoms && is_finite(positions[t]); },
                [&](std::uint32_t t, float s) { report(q, t, s); });
            return {};
          });
      if (!walked) {
        return walked;
      }
    }
    return {};
  }

  if (const auto* periodic = std::get_if<CellStorage::Periodic>(&list.storage().form)) {
    const PeriodicBox& box = *list.periodic_box();
    for (const std::uint32_t q : queries) {
      const Point& p = positions[q];
      if (!is_finite(p)) {
        continue;
      }
      auto cell = periodic_grid::cell(box, p, periodic->dims);
      if (!cell) {
        return core::err(std::move(cell).error());
      }
      const ReachedCells runs = periodic_runs(box, periodic->dims, p, reach);
      auto walked = for_each_reached_cell(
          periodic->dims, runs, [&](std::uint64_t n) -> core::Result<void, SpatialError> {
            auto atoms = cell_atoms(periodic->starts, periodic->entries, n);
            if (!atoms) {
              return core::err(std::move(atoms).error());
            }
            for (const std::uint32_t t : *atoms) {
              if (t == q || t >= n_atoms) {
                continue;
              }
              const float s = box.minimum_image_distance_squared(p, positions[t]);
              if (s <= r2) {
                report(q, t, s);
              }
            }
            return {};
          });
      if (!walked) {
        return walked;
      }
    }
  }
  return {};
}

namespace detail {

// Target atoms with their positions side by side.
struct NearCandidates {
  std::vector<float> x;
  std::vector<float> y;
  std::vector<float> z;
  std::vector<std::uint32_t> atom;

  void clear() {
    x.clear();
    y.clear();
    z.clear();
    atom.clear();
  }
  void push(std::uint32_t t, const Point& p) {
    x.push_back(p[0]);
    y.push_back(p[1]);
    z.push_back(p[2]);
    atom.push_back(t);
  }
};

// The listed targets in entry order with their positions side by side, so
// that a cell's targets are read as one stretch. An entry that cannot be
// tested (past the positions, or not finite) gets NaN coordinates, which no
// bound and no distance accepts.
inline NearCandidates listed_targets(const CellStorage::Bounded& grid, Positions positions) {
  NearCandidates listed;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const std::uint32_t t : grid.entries) {
    if (t < positions.size() && is_finite(positions[t])) {
      listed.push(t, positions[t]);
    } else {
      listed.push(t, Point{nan, nan, nan});
    }
  }
  return listed;
}

// Whether every cell's stretch of entries can be read: starts never fall
// and stay within the entries.
inline bool tables_hold_cells(const CellStorage::Bounded& grid) {
  for (std::size_t c = 0; c + 1 < grid.starts.size(); ++c) {
    if (grid.starts[c + 1] < grid.starts[c]) return false;
  }
  return !grid.starts.empty() && grid.starts.back() <= grid.entries.size();
}

// Into `out`, the listed targets that may lie within `cutoff` of some point
// of the box [query_lo, query_hi] (the extent of the queries of one cell),
// for tables `tables_hold_cells` accepts; the cells of one row of the
// neighbourhood along z are one stretch. The bound is widened by a relative
// slack, so a target the exact test would accept is never left out; the
// exact test still decides. Bounding the queries themselves rather than
// their cell keeps the reach off the next cell's border, which rounding
// would otherwise push one cell further on every side.
inline void gather_listed(const CellStorage::Bounded& grid, const NearCandidates& listed,
                          const std::array<float, 3>& query_lo,
                          const std::array<float, 3>& query_hi, float cutoff, float r2,
                          NearCandidates& out) {
  out.clear();
  std::array<double, 3> lo{};
  std::array<double, 3> hi{};
  std::array<std::uint64_t, 3> from{};
  std::array<std::uint64_t, 3> to{};
  // An infinite r2 accepts every finite pair, however far: no bound then.
  const bool bounded_reach = std::isfinite(r2);
  const double reach =
      std::max(static_cast<double>(cutoff), candidate_reach(r2)) * (1.0 + 1e-5);
  for (int k = 0; k < 3; ++k) {
    const double q_lo = query_lo[k];
    const double q_hi = query_hi[k];
    const double slack = 1e-5 * (std::fabs(q_lo) + std::fabs(q_hi) + reach);
    lo[k] = bounded_reach ? q_lo - reach - slack : -std::numeric_limits<double>::infinity();
    hi[k] = bounded_reach ? q_hi + reach + slack : std::numeric_limits<double>::infinity();
    // The cells that hold points inside [lo, hi]: cell coordinates are
    // rounded in f32, so that can be a cell past the plain one.
    from[k] = clamped_axis_cell(f32_at_or_below(lo[k]), grid.origin[k], grid.edge, grid.dims[k], 0);
    to[k] = clamped_axis_cell(f32_at_or_above(hi[k]), grid.origin[k], grid.edge, grid.dims[k],
                              grid.dims[k] - 1);
  }
  // The f32 bounds hold every f32 inside the f64 ones (and at most one more
  // on each side, which the exact test then turns down): the targets are
  // compared as stored, without a widening per coordinate.
  const std::array<float, 3> lo_f{f32_at_or_below(lo[0]), f32_at_or_below(lo[1]),
                                  f32_at_or_below(lo[2])};
  const std::array<float, 3> hi_f{f32_at_or_above(hi[0]), f32_at_or_above(hi[1]),
                                  f32_at_or_above(hi[2])};
  for (std::uint64_t x = from[0]; x <= to[0]; ++x) {
    for (std::uint64_t y = from[1]; y <= to[1]; ++y) {
      const std::uint64_t row = (x * grid.dims[1] + y) * grid.dims[2];
      const std::uint64_t begin = grid.starts[row + from[2]];
      const std::uint64_t end = grid.starts[row + to[2] + 1];
      for (std::uint64_t e = begin; e < end; ++e) {
        const float vx = listed.x[e];
        const float vy = listed.y[e];
        const float vz = listed.z[e];
        if ((vx >= lo_f[0]) & (vx <= hi_f[0]) & (vy >= lo_f[1]) & (vy <= hi_f[1]) &
            (vz >= lo_f[2]) & (vz <= hi_f[2])) {
          out.push(listed.atom[e], Point{vx, vy, vz});
        }
      }
    }
  }
}

// The threads an arena may have: at most `threads`, and no more than the
// CPUs this process may run on. The caller's count comes from the processors
// online, and an arena asking TBB for more threads than the affinity mask
// allows makes TBB print a warning to stderr, where the library never writes.
inline std::size_t arena_threads(std::size_t threads) {
  const int usable = tbb::info::default_concurrency();
  return std::min<std::size_t>({threads, usable > 1 ? static_cast<std::size_t>(usable) : 1, 1024});
}

// The box of the listed targets' finite positions, widened by the reach of
// the cutoff and a relative slack, so that a query outside it has no target
// the exact test could accept.
struct TargetBox {
  std::array<double, 3> lo{};
  std::array<double, 3> hi{};
  bool any = false;

  // Only for a point whose offsets from the grid's origin are finite in f32:
  // any other takes the checked cell computation, which gives its finding.
  bool out_of_reach(const Point& p, const Point& origin) const {
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(p[k] - origin[k])) return false;
    }
    if (!any) return true;
    for (int k = 0; k < 3; ++k) {
      const double v = p[k];
      if (v < lo[k] || v > hi[k]) return true;
    }
    return false;
  }
};

inline TargetBox target_box(const NearCandidates& listed, float cutoff, float r2) {
  TargetBox box;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  box.lo = {kInf, kInf, kInf};
  box.hi = {-kInf, -kInf, -kInf};
  for (std::size_t e = 0; e < listed.atom.size(); ++e) {
    const double c[3] = {listed.x[e], listed.y[e], listed.z[e]};
    // Unusable entries carry NaN coordinates: never inside any bound.
    if (!(c[0] == c[0]) || !(c[1] == c[1]) || !(c[2] == c[2])) continue;
    box.any = true;
    for (int k = 0; k < 3; ++k) {
      box.lo[k] = std::min(box.lo[k], c[k]);
      box.hi[k] = std::max(box.hi[k], c[k]);
    }
  }
  const double reach = std::max(static_cast<double>(cutoff), candidate_reach(r2)) * (1.0 + 1e-5);
  for (int k = 0; k < 3; ++k) {
    const double slack = 1e-5 * (std::fabs(box.lo[k]) + std::fabs(box.hi[k]) + reach);
    box.lo[k] -= reach + slack;
    box.hi[k] += reach + slack;
  }
  return box;
}

// run(first, last) over [0, count) in pieces of at least `grain`, on up to
// `threads` threads; one call on the calling thread when there is one thread
// (or one usable CPU) or one piece.
template <class Run>
void in_parallel(std::size_t threads, std::size_t count, std::size_t grain, Run&& run) {
  const std::size_t usable = arena_threads(threads);
  if (usable <= 1 || count <= grain) {
    run(std::size_t{0}, count);
    return;
  }
  tbb::task_arena arena(static_cast<int>(usable));
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, grain),
        [&](const tbb::blocked_range<std::size_t>& range) { run(range.begin(), range.end()); });
  });
}

// geometry::raw_cell, with the common case (a point inside the grid's
// reach) computed in place; every other point takes the checked function.
inline core::Result<CellCoord, SpatialError> cell_of_point(const CellStorage::Bounded& grid,
                                                           const Point& p) {
  CellCoord cell{};
  for (int k = 0; k < 3; ++k) {
    const float t = (p[k] - grid.origin[k]) / grid.edge;
    if (t <= 0.0F && std::isfinite(t)) {
      cell[k] = 0;
    } else if (t > 0.0F && t < 4.0e9F && grid.dims[k] != 0) {
      const auto f = static_cast<std::uint64_t>(std::floor(static_cast<double>(t)));
      cell[k] = std::min(grid.dims[k] - 1, f);
    } else {
      return geometry::raw_cell(grid.dims, grid.origin, p, grid.edge);
    }
  }
  return cell;
}

// The cell of a point by a multiplication instead of a division: at most a
// rounding step from the exact cell near a border, which the candidate
// gathering's slack covers (it widens each cell by far more than that). None
// where an offset or the scaled value leaves the plain range; the checked
// computation then decides.
inline std::optional<CellCoord> quick_cell(const CellStorage::Bounded& grid, float inverse_edge,
                                           const Point& p) {
  CellCoord cell{};
  for (int k = 0; k < 3; ++k) {
    const float t = (p[k] - grid.origin[k]) * inverse_edge;
    // Below 2e9 a truncation to 32 bits gives the cell a 64-bit one would,
    // in one instruction instead of the branches an unsigned 64-bit
    // conversion takes.
    if (!(t < 2.0e9F) || !(t > -2.0e9F) || grid.dims[k] == 0) return std::nullopt;
    const auto whole = static_cast<std::int32_t>(t);
    cell[k] = whole <= 0 ? 0 : std::min(grid.dims[k] - 1, static_cast<std::uint64_t>(whole));
  }
  return cell;
}

// Whether each of four consecutive atoms is quiet: outside the f32 box on
// some axis with every coordinate plainly finite (below `plain` in
// magnitude, so no further test can take it in). Four atoms are twelve floats,
// three vectors whose lanes cycle through the axes; without vector registers
// the same test runs atom by atom.
class QuietBlocks {
 public:
  static constexpr std::uint64_t kAtoms = 4;

  QuietBlocks(const std::array<float, 3>& lo, const std::array<float, 3>& hi, bool any,
              float plain) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; ++k) {
      // No target: every point is outside an empty box.
      lo_[k] = any ? lo[k] : kInf;
      hi_[k] = any ? hi[k] : -kInf;
    }
    plain_ = plain;
#if defined(__SSE2__)
    for (int v = 0; v < 3; ++v) {
      alignas(16) float l[4];
      alignas(16) float h[4];
      for (int lane = 0; lane < 4; ++lane) {
        l[lane] = lo_[(4 * v + lane) % 3];
        h[lane] = hi_[(4 * v + lane) % 3];
      }
      lo_v_[v] = _mm_load_ps(l);
      hi_v_[v] = _mm_load_ps(h);
    }
    plain_v_ = _mm_set1_ps(plain);
    sign_v_ = _mm_set1_ps(-0.0F);
#endif
  }

  // points[0 .. 4): bit a of `quiet` when atom a is quiet, of `inside` when
  // it lies inside the f32 box on every axis with every coordinate plainly
  // finite (so it is near a target's reach and has a position).
  void classify(const Point* points, int& quiet, int& inside) const {
#if defined(__SSE2__)
    const float* f = points[0].data();
    int in_bits = 0;
    int plain_bits = 0;
    for (int v = 0; v < 3; ++v) {
      const __m128 x = _mm_loadu_ps(f + 4 * v);
      const __m128 in = _mm_and_ps(_mm_cmpge_ps(x, lo_v_[v]), _mm_cmple_ps(x, hi_v_[v]));
      const __m128 plain = _mm_cmplt_ps(_mm_andnot_ps(sign_v_, x), plain_v_);
      in_bits |= _mm_movemask_ps(in) << (4 * v);
      plain_bits |= _mm_movemask_ps(plain) << (4 * v);
    }
    quiet = 0;
    inside = 0;
    for (int a = 0; a < 4; ++a) {
      const int in = (in_bits >> (3 * a)) & 7;
      if (((plain_bits >> (3 * a)) & 7) != 7) continue;
      quiet |= (in != 7 ? 1 : 0) << a;
      inside |= (in == 7 ? 1 : 0) << a;
    }
#else
    quiet = 0;
    inside = 0;
    for (int a = 0; a < 4; ++a) {
      const Point& p = points[a];
      bool in = true;
      bool plain = true;
      for (int k = 0; k < 3; ++k) {
        in = in && p[k] >= lo_[k] && p[k] <= hi_[k];
        plain = plain && std::fabs(p[k]) < plain_;
      }
      if (!plain) continue;
      quiet |= (in ? 0 : 1) << a;
      inside |= (in ? 1 : 0) << a;
    }
#endif
  }

 private:
  std::array<float, 3> lo_{};
  std::array<float, 3> hi_{};
  float plain_ = 0.0F;
#if defined(__SSE2__)
  __m128 lo_v_[3];
  __m128 hi_v_[3];
  __m128 plain_v_;
  __m128 sign_v_;
#endif
};

// quick_cell for four consecutive atoms at once, lane by lane the same
// subtraction, multiplication, truncation and clamping, so each cell is the
// one quick_cell gives; false when some value leaves the range where a
// 32-bit truncation holds (or the grid has an empty axis), and quick_cell
// then decides atom by atom.
class BlockCells {
 public:
  BlockCells(const CellStorage::Bounded& grid, float inverse_edge) {
    usable_ = grid.dims[0] != 0 && grid.dims[1] != 0 && grid.dims[2] != 0;
#if defined(__SSE2__)
    for (int v = 0; v < 3; ++v) {
      alignas(16) float o[4];
      alignas(16) std::int32_t last[4];
      for (int lane = 0; lane < 4; ++lane) {
        const int k = (4 * v + lane) % 3;
        o[lane] = grid.origin[k];
        last[lane] = static_cast<std::int32_t>(std::min<std::uint64_t>(
            grid.dims[k] == 0 ? 0 : grid.dims[k] - 1, std::numeric_limits<std::int32_t>::max()));
      }
      origin_v_[v] = _mm_load_ps(o);
      last_v_[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
    }
    inverse_v_ = _mm_set1_ps(inverse_edge);
#else
    grid_ = &grid;
    inverse_edge_ = inverse_edge;
#endif
  }

  // The cell coordinates of points[0 .. 4), axis k of atom a at 3a + k.
  bool cells(const Point* points, std::int32_t (&out)[12]) const {
    if (!usable_) return false;
#if defined(__SSE2__)
    const float* f = points[0].data();
    const __m128 high = _mm_set1_ps(2.0e9F);
    const __m128 low = _mm_set1_ps(-2.0e9F);
    const __m128i zero = _mm_setzero_si128();
    int in_range = 0;
    for (int v = 0; v < 3; ++v) {
      const __m128 t = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(f + 4 * v), origin_v_[v]), inverse_v_);
      in_range |= _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(t, high), _mm_cmpgt_ps(t, low)))
                  << (4 * v);
      __m128i whole = _mm_cvttps_epi32(t);
      whole = _mm_and_si128(whole, _mm_cmpgt_epi32(whole, zero));
      const __m128i over = _mm_cmpgt_epi32(whole, last_v_[v]);
      whole = _mm_or_si128(_mm_and_si128(over, last_v_[v]), _mm_andnot_si128(over, whole));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * v), whole);
    }
    return in_range == 0xFFF;
#else
    for (int a = 0; a < 4; ++a) {
      const auto cell = quick_cell(*grid_, inverse_edge_, points[a]);
      if (!cell) return false;
      for (int k = 0; k < 3; ++k) out[3 * a + k] = static_cast<std::int32_t>((*cell)[k]);
    }
    return true;
#endif
  }

 private:
  bool usable_ = false;
#if defined(__SSE2__)
  __m128 origin_v_[3];
  __m128i last_v_[3];
  __m128 inverse_v_;
#else
  const CellStorage::Bounded* grid_ = nullptr;
  float inverse_edge_ = 1.0F;
#endif
};

// The first candidate other than `q` with a squared distance (the scalar
// order of operations) of at most r2, in blocks of eight; -1 when none. The
// vector form multiplies and adds lane by lane in the same order, so each
// distance is the scalar one bit for bit.
inline std::ptrdiff_t first_near(const NearCandidates& c, const Point& p, float r2, std::uint32_t q,
                                 float& s_out) {
  const std::size_t n = c.atom.size();
  std::size_t i = 0;
  const auto hit_in_block = [&](std::size_t at) -> std::ptrdiff_t {
    for (std::size_t l = 0; l < kLanes; ++l) {
      const float dx = p[0] - c.x[at + l];
      const float dy = p[1] - c.y[at + l];
      const float dz = p[2] - c.z[at + l];
      const float s = (dx * dx + dy * dy) + dz * dz;
      if (s <= r2 && c.atom[at + l] != q) {
        s_out = s;
        return static_cast<std::ptrdiff_t>(at + l);
      }
    }
    return -1;
  };
#if defined(__SSE2__)
  static_assert(kLanes == 8);
  const __m128 px = _mm_set1_ps(p[0]);
  const __m128 py = _mm_set1_ps(p[1]);
  const __m128 pz = _mm_set1_ps(p[2]);
  const __m128 limit = _mm_set1_ps(r2);
  const auto lanes_near = [&](std::size_t at) {
    const __m128 dx = _mm_sub_ps(px, _mm_loadu_ps(c.x.data() + at));
    const __m128 dy = _mm_sub_ps(py, _mm_loadu_ps(c.y.data() + at));
    const __m128 dz = _mm_sub_ps(pz, _mm_loadu_ps(c.z.data() + at));
    const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)),
                                _mm_mul_ps(dz, dz));
    return _mm_movemask_ps(_mm_cmple_ps(s, limit));
  };
  for (; i + kLanes <= n; i += kLanes) {
    if ((lanes_near(i) | lanes_near(i + 4)) == 0) {
      continue;
    }
    if (const std::ptrdiff_t at = hit_in_block(i); at >= 0) {
      return at;
    }
  }
#else
  for (; i + kLanes <= n; i += kLanes) {
    float s[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) {
      const float dx = p[0] - c.x[i + l];
      const float dy = p[1] - c.y[i + l];
      const float dz = p[2] - c.z[i + l];
      s[l] = (dx * dx + dy * dy) + dz * dz;
    }
    bool any = false;
    for (std::size_t l = 0; l < kLanes; ++l) {
      any = any || s[l] <= r2;
    }
    if (any) {
      if (const std::ptrdiff_t at = hit_in_block(i); at >= 0) {
        return at;
      }
    }
  }
#endif
  for (; i < n; ++i) {
    const float dx = p[0] - c.x[i];
    const float dy = p[1] - c.y[i];
    const float dz = p[2] - c.z[i];
    const float s = (dx * dx + dy * dy) + dz * dz;
    if (s <= r2 && c.atom[i] != q) {
      s_out = s;
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

}  // namespace detail

// The bounded grid of a list whose tables hold exactly its cells, which the
// first-hit walk reads without checks; null for any other list, which the
// full walk answers.
inline const CellStorage::Bounded* first_hit_grid(const CellList& list) {
  const auto* bounded = std::get_if<CellStorage::Bounded>(&list.storage().form);
  if (bounded == nullptr) return nullptr;
  const std::uint64_t cell_count = bounded->starts.empty() ? 0 : bounded->starts.size() - 1;
  std::uint64_t plane_cells = 0;
  std::uint64_t grid_cells = 0;
  if (__builtin_mul_overflow(bounded->dims[0], bounded->dims[1], &plane_cells) ||
      __builtin_mul_overflow(plane_cells, bounded->dims[2], &grid_cells) ||
      grid_cells != cell_count || !detail::tables_hold_cells(*bounded)) {
    return nullptr;
  }
  return bounded;
}

namespace detail {

// An arena made once per walk and reused by each of its parallel steps.
class Workers {
 public:
  explicit Workers(std::size_t threads) : usable_(arena_threads(threads)) {}

  std::size_t usable() const { return usable_; }

  // run(first, last) over [0, count) in pieces of at least `grain`; one call
  // on the calling thread when there is one thread or one piece.
  template <class Run>
  void run(std::size_t count, std::size_t grain, Run&& run) {
    if (usable_ <= 1 || count <= grain) {
      run(std::size_t{0}, count);
      return;
    }
    if (!arena_) arena_.emplace(static_cast<int>(usable_));
    arena_->execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, count, grain),
          [&](const tbb::blocked_range<std::size_t>& range) { run(range.begin(), range.end()); });
    });
  }

 private:
  std::size_t usable_;
  std::optional<tbb::task_arena> arena_;
};

// The working arrays of the first-hit walk. Each calling thread keeps its own
// between calls, so a repeated selection neither allocates nor faults in
// fresh pages; a call that grew them past kKeptBytes gives them back.
struct FirstHitScratch {
  static constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

  // A query bucketed by cell with its point beside it: the search then reads
  // one stretch per cell instead of points scattered over the structure.
  struct Placed {
    Point point;
    std::uint32_t atom;
  };

  std::vector<std::uint32_t> near_atom;  // a block's near queries from its first atom on
  std::vector<std::uint32_t> near_cell;  // and the cell of each
  std::vector<std::uint32_t> counts;     // queries per cell, then each cell's next slot
  std::vector<std::uint32_t> starts;     // each cell's first slot in `placed`
  std::vector<Placed> placed;            // near queries bucketed by cell
  std::vector<std::uint32_t> occupied;   // cells holding a query
  std::vector<std::uint32_t> found;      // one bit per atom
  bool busy = false;

  std::size_t bytes() const {
    return sizeof(std::uint32_t) * (near_atom.capacity() + near_cell.capacity() +
                                     counts.capacity() + starts.capacity() +
                                     occupied.capacity() + found.capacity()) +
           sizeof(Placed) * placed.capacity();
  }
};

// The calling thread's kept scratch, or a scratch of its own when the kept
// one is in use by a walk further up the same thread's stack.
class ScratchLease {
 public:
  ScratchLease() {
    FirstHitScratch& kept = kept_scratch();
    if (kept.busy) {
      own_.emplace();
      scratch_ = &*own_;
    } else {
      kept.busy = true;
      scratch_ = &kept;
    }
  }
  ~ScratchLease() {
    if (own_) return;
    if (scratch_->bytes() > FirstHitScratch::kKeptBytes) *scratch_ = FirstHitScratch{};
    scratch_->busy = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  FirstHitScratch& operator*() { return *scratch_; }

 private:
  static FirstHitScratch& kept_scratch() {
    thread_local FirstHitScratch kept;
    return kept;
  }

  std::optional<FirstHitScratch> own_;
  FirstHitScratch* scratch_ = nullptr;
};

// What one block of atom numbers placed: its near queries, and the first
// query in it that has no cell.
struct PlacedBlock {
  std::uint64_t near = 0;
  std::optional<std::uint32_t> failed;
};

}  // namespace detail

// Every query atom (a member of `queries` and not of `leave_out`, read
// straight from both representations, never listed whole) with a listed
// target within reach, handed to `hit(q)` once, in ascending atom order; the
// search stops at the first such target. Enough for a search that only asks
// whether a query atom has a target near it. The queries are grouped by cell,
// so each cell's candidates are gathered once and cut down to those the cell
// can reach; the placement and the search run on up to `threads` threads. A
// list `first_hit_grid` refuses is walked in full, every accepted pair handed
// to `emit(first, second, s)` with first < second. Every query must be below
// the list's positions (`ready_to_walk` checks that).
template <class Hit, class Emit>
core::Result<void, SpatialError> walk_queries_first_hit(const CellList& list,
                                                        const core::AtomSelection& queries,
                                                        const core::AtomSelection& leave_out,
                                                        float cutoff, std::size_t threads,
                                                        Hit&& hit, Emit&& emit) {
  const float r2 = cutoff * cutoff;
  const CellStorage::Bounded* bounded = first_hit_grid(list);
  if (bounded == nullptr) {
    std::vector<std::uint32_t> listed_queries;
    listed_queries.reserve(static_cast<std::size_t>(queries.len()));
    for_each_run_outside(queries, leave_out, 0, std::numeric_limits<std::uint64_t>::max(),
                         [&](std::uint32_t first, std::uint64_t end) {
                           for (std::uint64_t q = first; q < end; ++q) {
                             listed_queries.push_back(static_cast<std::uint32_t>(q));
                           }
                         });
    return walk_queries(list, listed_queries, r2, nullptr, emit);
  }
  const Positions positions = list.positions();
  const std::uint64_t atom_count = positions.size();
  const std::uint64_t cell_count = bounded->starts.size() - 1;
  const detail::NearCandidates listed = detail::listed_targets(*bounded, positions);
  // Queries without a position, or out of reach of every target, can have no
  // hit: only the others are placed in cells.
  const detail::TargetBox box = detail::target_box(listed, cutoff, r2);
  const std::array<float, 3> lo{f32_at_or_below(box.lo[0]), f32_at_or_below(box.lo[1]),
                                f32_at_or_below(box.lo[2])};
  const std::array<float, 3> hi{f32_at_or_above(box.hi[0]), f32_at_or_above(box.hi[1]),
                                f32_at_or_above(box.hi[2])};
  // Below this magnitude on every axis, for the point and the grid's origin
  // alike, a coordinate and its offset from the origin are finite, so a point
  // outside the f32 box (which holds the exact one) is out of reach with no
  // further test. NaN fails the comparison and takes the exact test.
  constexpr float kPlain = 1.0e38F;
  const float plain_bound =
      std::fabs(bounded->origin[0]) < kPlain && std::fabs(bounded->origin[1]) < kPlain &&
              std::fabs(bounded->origin[2]) < kPlain
          ? kPlain
          : 0.0F;
  const Point* const point_of = positions.data();
  const Point origin = bounded->origin;
  const bool any_target = box.any;
  const float inverse_edge = 1.0F / bounded->edge;
  const detail::QuietBlocks quiet(lo, hi, any_target, plain_bound);
  const detail::BlockCells block_cells(*bounded, inverse_edge);

  detail::Workers workers(threads);
  detail::ScratchLease lease;
  detail::FirstHitScratch& scratch = *lease;
  // Blocks of atom numbers, each placing its own queries and counting them
  // per cell, so that each query's cell is worked out once, in parallel. The
  // blocks share one count per cell (a row per block would be the grid's
  // size times the blocks): with several threads the counts and the slots
  // taken from them are atomic, so the order of a cell's queries varies from
  // run to run, which neither a cell's extent nor any query's finding
  // depends on.
  // The blocks cover the atom numbers from the first query to the last, so
  // the arrays follow the queries' span, not the structure.
  const std::uint64_t window_lo = first_member_from(queries, 0).value_or(0);
  const std::uint64_t window_hi =
      std::min<std::uint64_t>(atom_count, std::uint64_t{last_member(queries).value_or(0)} + 1);
  if (window_hi <= window_lo) return {};
  const std::uint64_t span = window_hi - window_lo;
  constexpr std::uint64_t kBlockAtoms = 16384;
  const bool shared = workers.usable() > 1;
  const std::uint64_t blocks =
      shared ? std::max<std::uint64_t>(
                   1, std::min<std::uint64_t>(4 * workers.usable(), span / kBlockAtoms))
             : 1;
  const std::uint64_t block_atoms = (span + blocks - 1) / blocks;
  scratch.near_atom.resize(span);
  scratch.near_cell.resize(span);
  scratch.counts.assign(cell_count, 0U);
  std::uint32_t* const counts = scratch.counts.data();
  const auto take = [shared](std::uint32_t& count) {
    return shared ? std::atomic_ref<std::uint32_t>(count).fetch_add(1, std::memory_order_relaxed)
                  : count++;
  };
  std::vector<detail::PlacedBlock> placed_blocks(blocks);

  workers.run(blocks, 1, [&](std::size_t first_block, std::size_t last_block) {
    for (std::size_t b = first_block; b < last_block; ++b) {
      const std::uint64_t block_lo = window_lo + b * block_atoms;
      const std::uint64_t block_hi = std::min(window_hi, block_lo + block_atoms);
      std::uint32_t* const atoms_out = scratch.near_atom.data() + (block_lo - window_lo);
      std::uint32_t* const cells_out = scratch.near_cell.data() + (block_lo - window_lo);
      detail::PlacedBlock& placed = placed_blocks[b];
      const auto place = [&](std::uint64_t q) __attribute__((always_inline)) {
        const Point& p = point_of[q];
        const bool inside = any_target & (p[0] >= lo[0]) & (p[0] <= hi[0]) & (p[1] >= lo[1]) &
                            (p[1] <= hi[1]) & (p[2] >= lo[2]) & (p[2] <= hi[2]);
        if (!(inside || (is_finite(p) && !box.out_of_reach(p, origin))) || !is_finite(p)) {
          return;
        }
        std::optional<CellCoord> quick = detail::quick_cell(*bounded, inverse_edge, p);
        if (!quick) {
          const auto cell = detail::cell_of_point(*bounded, p);
          if (!cell) {
            placed.failed = static_cast<std::uint32_t>(q);
            return;
          }
          quick = *cell;
        }
        const CellCoord& cell = *quick;
        const std::uint64_t n = (cell[0] * bounded->dims[1] + cell[1]) * bounded->dims[2] + cell[2];
        if (n >= cell_count) {
          placed.failed = static_cast<std::uint32_t>(q);
          return;
        }
        atoms_out[placed.near] = static_cast<std::uint32_t>(q);
        cells_out[placed.near] = static_cast<std::uint32_t>(n);
        ++placed.near;
        take(counts[n]);
      };
      // A block stops at its first query without a cell: the first block
      // that has one gives the finding.
      for_each_run_outside(
          queries, leave_out, block_lo, block_hi, [&](std::uint32_t first, std::uint64_t end) {
            std::uint64_t q = first;
            for (; q + detail::QuietBlocks::kAtoms <= end && !placed.failed;
                 q += detail::QuietBlocks::kAtoms) {
              int quiet_atoms = 0;
              int inside_atoms = 0;
              quiet.classify(point_of + q, quiet_atoms, inside_atoms);
              if (quiet_atoms == 0xF) continue;
              // Atoms plainly inside the box are near with a position: their
              // cells come four at a time; every other atom not quiet takes
              // the test and the cell one by one.
              std::int32_t cell[12];
              if (inside_atoms == 0 || !block_cells.cells(point_of + q, cell)) {
                inside_atoms = 0;
              }
              for (std::uint64_t l = 0; l < detail::QuietBlocks::kAtoms && !placed.failed; ++l) {
                if ((inside_atoms >> l & 1) != 0) {
                  const std::uint64_t n =
                      (static_cast<std::uint64_t>(cell[3 * l]) * bounded->dims[1] +
                       static_cast<std::uint64_t>(cell[3 * l + 1])) *
                          bounded->dims[2] +
                      static_cast<std::uint64_t>(cell[3 * l + 2]);
                  if (n >= cell_count) {
                    placed.failed = static_cast<std::uint32_t>(q + l);
                    break;
                  }
                  atoms_out[placed.near] = static_cast<std::uint32_t>(q + l);
                  cells_out[placed.near] = static_cast<std::uint32_t>(n);
                  ++placed.near;
                  take(counts[n]);
                } else if ((quiet_atoms >> l & 1) == 0) {
                  place(q + l);
                }
              }
            }
            for (; q < end && !placed.failed; ++q) place(q);
          });
    }
  });
  for (const detail::PlacedBlock& placed : placed_blocks) {
    if (placed.failed) {
      auto cell = detail::cell_of_point(*bounded, positions[*placed.failed]);
      if (!cell) {
        return core::err(std::move(cell).error());
      }
      return core::err(SpatialError::NumericRange{});
    }
  }

  // Each cell's first slot; the counts become each cell's next free slot.
  std::vector<std::uint32_t>& starts = scratch.starts;
  starts.resize(cell_count + 1);
  scratch.occupied.clear();
  std::uint32_t slot = 0;
  for (std::uint64_t c = 0; c < cell_count; ++c) {
    const std::uint32_t here = counts[c];
    starts[c] = slot;
    counts[c] = slot;
    if (here != 0) scratch.occupied.push_back(static_cast<std::uint32_t>(c));
    slot += here;
  }
  starts[cell_count] = slot;
  // Each block reads its points in atom order and writes them to their cells.
  scratch.placed.resize(starts[cell_count]);
  workers.run(blocks, 1, [&](std::size_t first_block, std::size_t last_block) {
    for (std::size_t b = first_block; b < last_block; ++b) {
      const std::uint32_t* const atoms = scratch.near_atom.data() + b * block_atoms;
      const std::uint32_t* const cells = scratch.near_cell.data() + b * block_atoms;
      for (std::uint64_t i = 0; i < placed_blocks[b].near; ++i) {
        scratch.placed[take(counts[cells[i]])] = {point_of[atoms[i]], atoms[i]};
      }
    }
  });

  // Whether each placed query has a target in reach, cell by cell, marked in
  // a bit per atom of the window. Neighbouring cells can hold atoms of one word, so with
  // several threads the bits of a word are set atomically, once per run of
  // a cell's queries in that word.
  std::vector<std::uint32_t>& found = scratch.found;
  found.assign((span + 31) / 32, 0U);
  const auto flush = [&](std::uint32_t word, std::uint32_t bits) {
    if (bits == 0) return;
    if (shared) {
      std::atomic_ref<std::uint32_t>(found[word]).fetch_or(bits, std::memory_order_relaxed);
    } else {
      found[word] |= bits;
    }
  };
  const auto run_cells = [&](std::size_t first, std::size_t last) {
    detail::NearCandidates candidates;
    for (std::size_t k = first; k < last; ++k) {
      const std::uint32_t c = scratch.occupied[k];
      constexpr float kInf = std::numeric_limits<float>::infinity();
      std::array<float, 3> query_lo{kInf, kInf, kInf};
      std::array<float, 3> query_hi{-kInf, -kInf, -kInf};
      for (std::uint32_t i = starts[c]; i < starts[c + 1]; ++i) {
        const Point& p = scratch.placed[i].point;
        for (int a = 0; a < 3; ++a) {
          query_lo[a] = std::min(query_lo[a], p[a]);
          query_hi[a] = std::max(query_hi[a], p[a]);
        }
      }
      detail::gather_listed(*bounded, listed, query_lo, query_hi, cutoff, r2, candidates);
      if (candidates.atom.empty()) {
        continue;
      }
      std::uint32_t word = 0;
      std::uint32_t bits = 0;
      for (std::uint32_t i = starts[c]; i < starts[c + 1]; ++i) {
        const std::uint32_t q = scratch.placed[i].atom;
        float s = 0.0F;
        if (detail::first_near(candidates, scratch.placed[i].point, r2, q, s) < 0) continue;
        const auto at = static_cast<std::uint32_t>(q - window_lo);
        if (at / 32 != word) {
          flush(word, bits);
          word = at / 32;
          bits = 0;
        }
        bits |= std::uint32_t{1} << (at % 32);
      }
      flush(word, bits);
    }
  };
  workers.run(scratch.occupied.size(), 64, run_cells);
  for (std::size_t w = 0; w < found.size(); ++w) {
    std::uint32_t bits = found[w];
    while (bits != 0) {
      hit(static_cast<std::uint32_t>(window_lo + w * 32 +
                                     static_cast<std::uint64_t>(std::countr_zero(bits))));
      bits &= bits - 1;
    }
  }
  return {};
}

// The checks before either walk: a periodic storage needs its box; the
// queries must have positions. Returns false when nothing can be found.
inline core::Result<bool, SpatialError> ready_to_walk(const CellList& list,
                                                      std::span<const std::uint32_t> queries) {
  for (const std::uint32_t q : queries) {
    if (q >= list.positions().size()) {
      return core::err(SpatialError::AtomOutOfRange{q});
    }
  }
  const auto& form = list.storage().form;
  if (std::holds_alternative<CellStorage::Periodic>(form) && !list.periodic_box()) {
    return core::err(SpatialError::InvalidCell{});
  }
  if (std::holds_alternative<CellStorage::Empty>(form)) {
    return false;
  }
  return !queries.empty();
}

// ready_to_walk for the members of a selection: the first member past the
// positions is found without visiting the members below it.
inline core::Result<bool, SpatialError> ready_to_walk(const CellList& list,
                                                      const core::AtomSelection& queries) {
  if (const auto outside = first_member_from(queries, list.positions().size())) {
    return core::err(SpatialError::AtomOutOfRange{*outside});
  }
  const auto& form = list.storage().form;
  if (std::holds_alternative<CellStorage::Periodic>(form) && !list.periodic_box()) {
    return core::err(SpatialError::InvalidCell{});
  }
  if (std::holds_alternative<CellStorage::Empty>(form)) {
    return false;
  }
  return !queries.is_empty();
}

}  // namespace trevanix::spatial::cell_walk
