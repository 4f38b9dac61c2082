// The first-hit walk of a built cell list: each query atom that has a listed
// target within reach, found once, with the search stopping at the first
// such target. Queries are taken in chunks of close neighbours, each chunk's
// candidates gathered once for the box it spans.
#pragma once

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

#include "trevanix/core/parallel/arena_workers.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/spatial/backends/cell/cell_list.hpp"
#include "trevanix/spatial/backends/cell/grid_geometry.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/model/candidate_reach.hpp"
#include "trevanix/spatial/model/members.hpp"
#include "trevanix/spatial/queries/cell_walk.hpp"
#include "trevanix/spatial/queries/lane_distances.hpp"

namespace trevanix::spatial::cell_walk {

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

// The box a target must lie in to be within `cutoff` of some point of the
// box [query_lo, query_hi] (the extent of a chunk of queries), in f32. The
// bound is widened by a relative slack, so a target the exact test would
// accept is never left out; the exact test still decides. The f32 bounds
// hold every f32 inside the f64 ones (and at most one more on each side,
// which the exact test then turns down): the targets are compared as
// stored, without a widening per coordinate.
struct ReachBox {
  std::array<float, 3> lo{};
  std::array<float, 3> hi{};
};

inline ReachBox reach_box(const std::array<float, 3>& query_lo,
                          const std::array<float, 3>& query_hi, float cutoff, float r2) {
  ReachBox box;
  // An infinite r2 accepts every finite pair, however far: no bound then.
  const bool bounded_reach = std::isfinite(r2);
  const double reach = std::max(static_cast<double>(cutoff), candidate_reach(r2)) * (1.0 + 1e-5);
  for (int k = 0; k < 3; ++k) {
    const double q_lo = query_lo[k];
    const double q_hi = query_hi[k];
    const double slack = 1e-5 * (std::fabs(q_lo) + std::fabs(q_hi) + reach);
    box.lo[k] = bounded_reach ? f32_at_or_below(q_lo - reach - slack)
                              : -std::numeric_limits<float>::infinity();
    box.hi[k] = bounded_reach ? f32_at_or_above(q_hi + reach + slack)
                              : std::numeric_limits<float>::infinity();
  }
  return box;
}

// The listed targets that have a position, binned into columns (a grid over
// x and y two cutoffs wide) and sorted by z within each column, so that a
// box's candidates are read as one stretch of each column it crosses, cut
// to the box's z range by a binary search. Built per walk from the list's
// entries: the list's own cells are sized by its cap, which can make them
// far wider than the cutoff, and a column of the box's width is read
// instead of every cell of a 3 x 3 x 3 neighbourhood.
class TargetColumns {
 public:
  TargetColumns(const NearCandidates& listed, float cutoff) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::array<double, 2> lo{kInf, kInf};
    std::array<double, 2> hi{-kInf, -kInf};
    std::size_t usable = 0;
    for (std::size_t e = 0; e < listed.atom.size(); ++e) {
      // Unusable entries carry NaN coordinates, which no bound accepts.
      if (!usable_entry(listed, e)) continue;
      ++usable;
      lo[0] = std::min<double>(lo[0], listed.x[e]);
      hi[0] = std::max<double>(hi[0], listed.x[e]);
      lo[1] = std::min<double>(lo[1], listed.y[e]);
      hi[1] = std::max<double>(hi[1], listed.y[e]);
    }
    if (usable == 0) return;
    // Columns two cutoffs wide (fewer columns per box, each cut to the box's
    // z range by its sort), widened until there are at most two per target,
    // so the table follows the targets, not the space they span.
    const double limit = std::max(1024.0, 2.0 * static_cast<double>(usable));
    double width = std::isfinite(cutoff) && cutoff > 0.0F ? 2.0 * static_cast<double>(cutoff) : 1.0;
    for (;;) {
      const double nx = std::floor((hi[0] - lo[0]) / width) + 1.0;
      const double ny = std::floor((hi[1] - lo[1]) / width) + 1.0;
      if (nx * ny <= limit) {
        dims_ = {static_cast<std::size_t>(nx), static_cast<std::size_t>(ny)};
        break;
      }
      width *= 2.0;
    }
    origin_ = lo;
    inverse_width_ = 1.0 / width;
    const std::size_t columns = dims_[0] * dims_[1];
    starts_.assign(columns + 1, 0);
    std::vector<std::uint32_t> column_of(listed.atom.size(), 0);
    for (std::size_t e = 0; e < listed.atom.size(); ++e) {
      if (!usable_entry(listed, e)) continue;
      column_of[e] =
          static_cast<std::uint32_t>(column(0, listed.x[e]) * dims_[1] + column(1, listed.y[e]));
      ++starts_[column_of[e] + 1];
    }
    for (std::size_t c = 0; c < columns; ++c) starts_[c + 1] += starts_[c];
    struct Entry {
      float z;
      float x;
      float y;
      std::uint32_t atom;
    };
    std::vector<Entry> sorted(usable);
    std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
    for (std::size_t e = 0; e < listed.atom.size(); ++e) {
      if (!usable_entry(listed, e)) continue;
      sorted[next[column_of[e]]++] = {listed.z[e], listed.x[e], listed.y[e], listed.atom[e]};
    }
    for (std::size_t c = 0; c < columns; ++c) {
      std::sort(sorted.begin() + starts_[c], sorted.begin() + starts_[c + 1],
                [](const Entry& a, const Entry& b) {
                  return a.z < b.z || (a.z == b.z && a.atom < b.atom);
                });
    }
    for (const Entry& entry : sorted) entries_.push(entry.atom, Point{entry.x, entry.y, entry.z});
  }

  // Into `out`, every target inside `box` (bounds included).
  void gather(const ReachBox& box, NearCandidates& out) const {
    out.clear();
    if (starts_.empty()) return;
    const std::size_t x_first = column(0, box.lo[0]);
    const std::size_t x_last = column(0, box.hi[0]);
    const std::size_t y_first = column(1, box.lo[1]);
    const std::size_t y_last = column(1, box.hi[1]);
    const float* const z = entries_.z.data();
    for (std::size_t cx = x_first; cx <= x_last; ++cx) {
      for (std::size_t cy = y_first; cy <= y_last; ++cy) {
        const std::size_t c = cx * dims_[1] + cy;
        const std::uint32_t end = starts_[c + 1];
        std::uint32_t e =
            static_cast<std::uint32_t>(std::lower_bound(z + starts_[c], z + end, box.lo[2]) - z);
        for (; e < end && z[e] <= box.hi[2]; ++e) {
          const float vx = entries_.x[e];
          const float vy = entries_.y[e];
          if ((vx >= box.lo[0]) & (vx <= box.hi[0]) & (vy >= box.lo[1]) & (vy <= box.hi[1])) {
            out.push(entries_.atom[e], Point{vx, vy, z[e]});
          }
        }
      }
    }
  }

 private:
  static bool usable_entry(const NearCandidates& listed, std::size_t e) {
    return listed.x[e] == listed.x[e] && listed.y[e] == listed.y[e] && listed.z[e] == listed.z[e];
  }

  // The column along `axis` of a coordinate, clamped to the grid. It never
  // decreases as the coordinate grows, so the columns of a box's two ends
  // bound the columns of every target inside it.
  std::size_t column(int axis, double v) const {
    const double t = (v - origin_[axis]) * inverse_width_;
    if (!(t > 0.0)) return 0;
    if (t >= static_cast<double>(dims_[axis])) return dims_[axis] - 1;
    return static_cast<std::size_t>(t);
  }

  std::array<double, 2> origin_{};
  double inverse_width_ = 1.0;
  std::array<std::size_t, 2> dims_{};
  std::vector<std::uint32_t> starts_;  // one per column, plus the total
  NearCandidates entries_;             // by column, then by z
};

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
    const __m128 s =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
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

// The working arrays of the first-hit walk. Each calling thread keeps its own
// between calls, so a repeated selection neither allocates nor faults in
// fresh pages; a call that grew them past kKeptBytes gives them back.
struct FirstHitScratch {
  static constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

  std::vector<std::uint32_t> found;  // one bit per atom of the queries' span
  bool busy = false;

  std::size_t bytes() const { return sizeof(std::uint32_t) * found.capacity(); }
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

// Consecutive query atoms lying close together, searched as one: their
// candidates are gathered once, for the box they span. Atoms in a structure
// follow its chains, so neighbours in number are mostly neighbours in space,
// and a chunk takes them in the order they come, without sorting them by
// cell first.
struct QueryChunk {
  static constexpr std::size_t kAtoms = 32;

  std::array<Point, kAtoms> point{};
  std::array<std::uint32_t, kAtoms> atom{};
  std::array<float, 3> lo{};
  std::array<float, 3> hi{};
  std::size_t count = 0;

  // The widest a chunk's box grows on any axis: its candidates are gathered
  // from a box the cutoff wider on every side, so a chunk much wider than
  // the cutoff hands each atom candidates far out of its reach, and a much
  // narrower one gathers for too few atoms.
  static float extent_for(float cutoff) { return std::clamp(2.0F * cutoff, 1.0F, 16.0F); }

  // Adds p (finite) when the box stays within `extent` on every axis and
  // the chunk has room; false, with nothing changed, otherwise.
  bool take(std::uint32_t q, const Point& p, float extent) {
    if (count == kAtoms) return false;
    const std::array<float, 3> new_lo{std::min(lo[0], p[0]), std::min(lo[1], p[1]),
                                      std::min(lo[2], p[2])};
    const std::array<float, 3> new_hi{std::max(hi[0], p[0]), std::max(hi[1], p[1]),
                                      std::max(hi[2], p[2])};
    if (count != 0 && !((new_hi[0] - new_lo[0] <= extent) & (new_hi[1] - new_lo[1] <= extent) &
                        (new_hi[2] - new_lo[2] <= extent))) {
      return false;
    }
    lo = count == 0 ? p : new_lo;
    hi = count == 0 ? p : new_hi;
    point[count] = p;
    atom[count] = q;
    ++count;
    return true;
  }
};

}  // namespace detail

// Every query atom (a member of `queries` and not of `leave_out`, read
// straight from both representations, never listed whole) with a listed
// target within reach, handed to `hit(q)` once, in ascending atom order; the
// search stops at the first such target. Enough for a search that only asks
// whether a query atom has a target near it. The queries are taken in atom
// order in chunks of close neighbours, so each chunk's candidates are
// gathered once and cut down to those its box can reach; blocks of atom
// numbers are searched on up to `threads` threads. A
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
  const detail::TargetColumns columns(listed, cutoff);
  const std::array<float, 3> lo{f32_at_or_below(box.lo[0]), f32_at_or_below(box.lo[1]),
                                f32_at_or_below(box.lo[2])};
  const std::array<float, 3> hi{f32_at_or_above(box.hi[0]), f32_at_or_above(box.hi[1]),
                                f32_at_or_above(box.hi[2])};
  // Below this magnitude on every axis, for the point and the grid's origin
  // alike, a coordinate and its offset from the origin are finite, so a point
  // outside the f32 box (which holds the exact one) is out of reach with no
  // further test. NaN fails the comparison and takes the exact test.
  constexpr float kPlain = 1.0e38F;
  const float plain_bound = std::fabs(bounded->origin[0]) < kPlain &&
                                    std::fabs(bounded->origin[1]) < kPlain &&
                                    std::fabs(bounded->origin[2]) < kPlain
                                ? kPlain
                                : 0.0F;
  const Point* const point_of = positions.data();
  const Point origin = bounded->origin;
  const bool any_target = box.any;
  const float inverse_edge = 1.0F / bounded->edge;
  const detail::QuietBlocks quiet(lo, hi, any_target, plain_bound);

  core::ArenaWorkers workers(threads);
  detail::ScratchLease lease;
  detail::FirstHitScratch& scratch = *lease;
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
  // Whole words of the bit array per block, so that no word is written by
  // two blocks and the bits need no atomic update.
  const std::uint64_t block_atoms = ((span + blocks - 1) / blocks + 31) / 32 * 32;
  std::vector<std::uint32_t>& found = scratch.found;
  found.assign((span + 31) / 32, 0U);
  std::vector<std::optional<std::uint32_t>> failed(blocks);
  const float chunk_extent = detail::QueryChunk::extent_for(cutoff);

  workers.run(blocks, 1, [&](std::size_t first_block, std::size_t last_block) {
    detail::QueryChunk chunk;
    detail::NearCandidates candidates;
    for (std::size_t b = first_block; b < last_block; ++b) {
      const std::uint64_t block_lo = window_lo + b * block_atoms;
      if (block_lo >= window_hi) break;
      const std::uint64_t block_hi = std::min(window_hi, block_lo + block_atoms);
      std::uint32_t* const bits = found.data() + (block_lo - window_lo) / 32;
      // The chunk's queries against the targets its box can reach.
      const auto search = [&] {
        columns.gather(detail::reach_box(chunk.lo, chunk.hi, cutoff, r2), candidates);
        if (!candidates.atom.empty()) {
          for (std::size_t i = 0; i < chunk.count; ++i) {
            float s = 0.0F;
            if (detail::first_near(candidates, chunk.point[i], r2, chunk.atom[i], s) < 0) continue;
            const auto at = static_cast<std::uint32_t>(chunk.atom[i] - block_lo);
            bits[at / 32] |= std::uint32_t{1} << (at % 32);
          }
        }
        chunk.count = 0;
      };
      const auto add = [&](std::uint64_t q, const Point& p) __attribute__((always_inline)) {
        if (!chunk.take(static_cast<std::uint32_t>(q), p, chunk_extent)) {
          search();
          chunk.take(static_cast<std::uint32_t>(q), p, chunk_extent);
        }
      };
      // An atom that is neither quiet nor plainly inside the box: searched
      // when it has a position in reach; false when it has no cell, which is
      // the walk's finding.
      const auto place = [&](std::uint64_t q) {
        const Point& p = point_of[q];
        const bool inside = any_target & (p[0] >= lo[0]) & (p[0] <= hi[0]) & (p[1] >= lo[1]) &
                            (p[1] <= hi[1]) & (p[2] >= lo[2]) & (p[2] <= hi[2]);
        if (!(inside || (is_finite(p) && !box.out_of_reach(p, origin))) || !is_finite(p)) {
          return true;
        }
        std::optional<CellCoord> quick = detail::quick_cell(*bounded, inverse_edge, p);
        if (!quick) {
          const auto cell = detail::cell_of_point(*bounded, p);
          if (!cell) return false;
          quick = *cell;
        }
        const CellCoord& cell = *quick;
        const std::uint64_t n = (cell[0] * bounded->dims[1] + cell[1]) * bounded->dims[2] + cell[2];
        if (n >= cell_count) return false;
        add(q, p);
        return true;
      };
      // A block stops at its first query without a cell: the first block
      // that has one gives the finding.
      std::optional<std::uint32_t> failure;
      for_each_run_outside(
          queries, leave_out, block_lo, block_hi, [&](std::uint32_t first, std::uint64_t end) {
            if (failure) return;
            std::uint64_t q = first;
            for (; q + detail::QuietBlocks::kAtoms <= end; q += detail::QuietBlocks::kAtoms) {
              int quiet_atoms = 0;
              int inside_atoms = 0;
              quiet.classify(point_of + q, quiet_atoms, inside_atoms);
              if (quiet_atoms == 0xF) continue;
              if (inside_atoms == 0xF) {
                for (std::uint64_t l = 0; l < detail::QuietBlocks::kAtoms; ++l) {
                  add(q + l, point_of[q + l]);
                }
                continue;
              }
              for (std::uint64_t l = 0; l < detail::QuietBlocks::kAtoms; ++l) {
                if ((inside_atoms >> l & 1) != 0) {
                  add(q + l, point_of[q + l]);
                } else if ((quiet_atoms >> l & 1) == 0 && !place(q + l)) {
                  failure = static_cast<std::uint32_t>(q + l);
                  return;
                }
              }
            }
            for (; q < end; ++q) {
              if (!place(q)) {
                failure = static_cast<std::uint32_t>(q);
                return;
              }
            }
          });
      if (failure) {
        failed[b] = failure;
        chunk.count = 0;
        break;
      }
      if (chunk.count != 0) search();
    }
  });
  for (const std::optional<std::uint32_t>& failure : failed) {
    if (failure) {
      auto cell = detail::cell_of_point(*bounded, positions[*failure]);
      if (!cell) {
        return core::err(std::move(cell).error());
      }
      return core::err(SpatialError::NumericRange{});
    }
  }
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

}  // namespace trevanix::spatial::cell_walk
