#include "vexora/render/scene_gpu/clip_caps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "vexora/render/engine/camera_matrices.hpp"

namespace vexora::render {

namespace {

using math::Vec3;

// A point this close to the plane lies in it.
constexpr float kOnPlane = 1e-4f;
// Squared distance under which two points are one.
constexpr float kSamePoint = 9.999999e-9f;
constexpr std::uint32_t kSaturated = 0xFFFFFFFFu;

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
bool same_point(Vec3 a, Vec3 b) {
  const Vec3 d = sub(a, b);
  return dot(d, d) <= kSamePoint;
}
// a + t (b - a)
Vec3 lerp(Vec3 a, Vec3 b, float t) { return add(a, scale(sub(b, a), t)); }

struct Plane {
  Vec3 normal;
  float offset = 0.0f;
  float distance(Vec3 p) const { return dot(normal, p) + offset; }
};

Plane plane_of(const std::array<float, 4>& words) {
  return Plane{{words[0], words[1], words[2]}, words[3]};
}

struct Segment {
  Vec3 a;
  Vec3 b;
};

void add_unique(std::vector<Vec3>& points, Vec3 p) {
  for (const Vec3& q : points) {
    if (same_point(p, q)) return;
  }
  points.push_back(p);
}

// The piece of one triangle that lies in the plane: its on-plane corners,
// then the crossings of its edges whose ends lie strictly on opposite
// sides. Two distinct points make a segment; one point touches the plane,
// three or more mean the triangle lies in it: neither closes a cut.
bool triangle_segment(const std::array<Vec3, 3>& corners, const Plane& plane, Segment& out,
                      std::vector<Vec3>& points) {
  points.clear();
  std::array<float, 3> s{};
  for (int i = 0; i < 3; ++i) s[i] = plane.distance(corners[i]);
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(s[i]) <= kOnPlane) add_unique(points, corners[i]);
  }
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const bool opposite = std::fabs(s[i]) > kOnPlane && std::fabs(s[j]) > kOnPlane &&
                          (s[i] < 0.0f) != (s[j] < 0.0f);
    if (opposite) add_unique(points, lerp(corners[i], corners[j], s[i] / (s[i] - s[j])));
  }
  if (points.size() != 2) return false;
  out = Segment{points[0], points[1]};
  return true;
}

// Keeps the part of the segment on the kept side of `plane` (within the
// on-plane tolerance); false when nothing is left.
bool trim(Segment& segment, const Plane& plane) {
  const float s0 = plane.distance(segment.a);
  const float s1 = plane.distance(segment.b);
  const bool in0 = s0 >= -kOnPlane;
  const bool in1 = s1 >= -kOnPlane;
  if (!in0 && !in1) return false;
  if (in0 != in1) {
    const Vec3 crossing = lerp(segment.a, segment.b, s0 / (s0 - s1));
    if (s0 < 0.0f) {
      segment.a = crossing;
    } else {
      segment.b = crossing;
    }
  }
  return !same_point(segment.a, segment.b);
}

// The segments still to chain, in list order, with a grid over their ends:
// the next segment of a chain is looked for only among the ends in the
// cells around the chain's end, so chaining costs in proportion to the
// segments, not to their square. The list order (and the last segment
// taking a removed one's place) is kept exactly, since where a contour
// branches it decides which segment a chain follows.
class SegmentPool {
 public:
  void reset(const std::vector<Segment>& segments) {
    segments_ = &segments;
    // Each segment comes from a triangle of 32-bit indices, so their count
    // stays far below 2^32.
    const auto count = static_cast<std::uint32_t>(segments.size());
    list_.resize(count);
    position_.resize(count);
    ends_.clear();
    for (std::uint32_t id = 0; id < count; ++id) {
      list_[id] = id;
      position_[id] = id;
      for (const Vec3& end : {segments[id].a, segments[id].b}) {
        if (const auto key = cell_of(end)) ends_.push_back({*key, id});
      }
    }
    std::sort(ends_.begin(), ends_.end());
  }

  bool empty() const { return list_.empty(); }

  // Removes the last segment of the list.
  Segment take_last() {
    const std::uint32_t id = list_.back();
    list_.pop_back();
    position_[id] = kGone;
    return (*segments_)[id];
  }

  // Removes the first segment (in list order) with an end at `end`, the
  // last segment taking its place, and gives its other end.
  bool take_at(Vec3 end, Vec3& other) {
    const std::optional<Cell> low = cell_of(sub(end, {kReach, kReach, kReach}));
    const std::optional<Cell> high = cell_of(add(end, {kReach, kReach, kReach}));
    if (!low || !high) return false;  // nothing lies near a non-finite point
    std::uint32_t best = kGone;
    for (std::int64_t x = (*low)[0]; x <= (*high)[0]; ++x) {
      for (std::int64_t y = (*low)[1]; y <= (*high)[1]; ++y) {
        for (std::int64_t z = (*low)[2]; z <= (*high)[2]; ++z) {
          const Cell cell{x, y, z};
          auto it = std::lower_bound(ends_.begin(), ends_.end(), Entry{cell, 0});
          for (; it != ends_.end() && it->cell == cell; ++it) {
            const std::uint32_t at = position_[it->id];
            if (at >= best) continue;
            const Segment& s = (*segments_)[it->id];
            if (same_point(s.a, end) || same_point(s.b, end)) best = at;
          }
        }
      }
    }
    if (best == kGone) return false;
    const std::uint32_t id = list_[best];
    const Segment& s = (*segments_)[id];
    other = same_point(s.a, end) ? s.b : s.a;
    list_[best] = list_.back();
    position_[list_[best]] = best;
    list_.pop_back();
    position_[id] = kGone;
    return true;
  }

 private:
  using Cell = std::array<std::int64_t, 3>;
  struct Entry {
    Cell cell;
    std::uint32_t id;
    friend bool operator<(const Entry& l, const Entry& r) {
      return std::tie(l.cell, l.id) < std::tie(r.cell, r.id);
    }
  };
  static constexpr std::uint32_t kGone = 0xFFFFFFFFu;
  // Cells are wider than two reaches, so the points one reach around an end
  // lie in at most two cells along each axis.
  static constexpr float kCell = 1e-3f;
  // Beyond the distance under which two points are one (1e-4).
  static constexpr float kReach = 2e-4f;

  static std::optional<Cell> cell_of(Vec3 p) {
    Cell cell{};
    const std::array<float, 3> words{p.x, p.y, p.z};
    for (std::size_t i = 0; i < 3; ++i) {
      if (!std::isfinite(words[i])) return std::nullopt;
      const double c = std::floor(static_cast<double>(words[i]) / kCell);
      cell[i] = static_cast<std::int64_t>(std::clamp(c, -1e15, 1e15));
    }
    return cell;
  }

  const std::vector<Segment>* segments_ = nullptr;
  std::vector<std::uint32_t> list_;      // segment ids in list order
  std::vector<std::uint32_t> position_;  // list position by id, kGone once taken
  std::vector<Entry> ends_;
};

// Chains the segments into loops (consuming them); each loop is appended to
// `loops` as a run of points, its start in `starts`. A chain grows from the
// end of its seed segment until it closes or runs out; a chain that did not
// close (a contour cut open by another plane) then also grows from its
// start, since the seed may lie anywhere along it and the part before the
// seed would otherwise be left as pieces too short to cap.
void chain_loops(SegmentPool& pool, std::vector<Vec3>& loops, std::vector<std::size_t>& starts,
                 std::vector<Vec3>& chain, std::vector<Vec3>& prefix) {
  while (!pool.empty()) {
    const Segment seed = pool.take_last();
    chain.clear();
    chain.push_back(seed.a);
    chain.push_back(seed.b);
    bool closed = false;
    Vec3 next;
    while (pool.take_at(chain.back(), next)) {
      if (chain.size() > 2 && same_point(next, chain.front())) {
        closed = true;  // the closing point is the first one again
        break;
      }
      chain.push_back(next);
    }
    if (!closed) {
      prefix.clear();
      Vec3 front = chain.front();
      while (pool.take_at(front, next)) {
        if (same_point(next, chain.back())) break;
        prefix.push_back(next);
        front = next;
      }
      chain.insert(chain.begin(), prefix.rbegin(), prefix.rend());
    }
    starts.push_back(loops.size());
    for (const Vec3& p : chain) {
      bool repeated = false;
      for (std::size_t i = starts.back(); i < loops.size() && !repeated; ++i) {
        repeated = same_point(p, loops[i]);
      }
      if (!repeated) loops.push_back(p);
    }
  }
}

std::uint32_t saturate(std::size_t value) {
  return value > kSaturated ? kSaturated : static_cast<std::uint32_t>(value);
}

Vec3 normalized_or_zero(Vec3 v) {
  const float length = std::sqrt(dot(v, v));
  const float reciprocal = 1.0f / length;
  if (!std::isfinite(reciprocal) || !(reciprocal > 0.0f)) return {};
  return scale(v, reciprocal);
}

Vec3 transform_direction(const math::Mat4& m, Vec3 v) {
  return {v.x * m.c[0] + v.y * m.c[4] + v.z * m.c[8], v.x * m.c[1] + v.y * m.c[5] + v.z * m.c[9],
          v.x * m.c[2] + v.y * m.c[6] + v.z * m.c[10]};
}

// Winds the loop to face away from the kept side (against `normal`) and
// fans it around its centroid.
void append_fan(std::span<Vec3> loop, Vec3 normal, const math::Mat4& to_model,
                std::uint32_t entity, std::vector<geometry::RibbonVertex>& vertices,
                std::vector<std::uint32_t>& indices) {
  const std::size_t count = loop.size();
  Vec3 newell;
  Vec3 sum;
  for (std::size_t i = 0; i < count; ++i) {
    newell = add(newell, cross(loop[i], loop[(i + 1) % count]));
    sum = add(sum, loop[i]);
  }
  if (dot(newell, normal) > 0.0f) std::reverse(loop.begin(), loop.end());
  const float divisor = count >= 65536 ? 65535.0f : static_cast<float>(count);
  const Vec3 centre = scale(sum, 1.0f / divisor);
  const Vec3 cap_normal = normalized_or_zero(scale(transform_direction(to_model, normal), -1.0f));

  const auto push = [&](Vec3 world) {
    const Vec3 p = to_model.transform_point(world);
    geometry::RibbonVertex v;
    v.position[0] = p.x;
    v.position[1] = p.y;
    v.position[2] = p.z;
    v.entity_id = entity;
    v.normal[0] = cap_normal.x;
    v.normal[1] = cap_normal.y;
    v.normal[2] = cap_normal.z;
    v.color = core::Rgba8{0x70, 0x80, 0x90, 0xff};
    vertices.push_back(v);
  };
  const std::size_t c = vertices.size();
  const std::size_t f = c + 1;
  push(centre);
  for (const Vec3& p : loop) push(p);
  for (std::size_t l = 1; l < count; ++l) {
    indices.insert(indices.end(), {saturate(c), saturate(f + l - 1), saturate(f + l)});
  }
  indices.insert(indices.end(), {saturate(c), saturate(f + count - 1), saturate(f)});
}

}  // namespace

void append_caps(std::vector<geometry::RibbonVertex>& vertices,
                 std::vector<std::uint32_t>& indices, const CapSource& source,
                 const math::Mat4& model, const core::ClipPlaneSet& clipping) {
  const std::uint8_t active = clipping.active_count();
  if (clipping.enabled == 0 || active == 0) return;
  // Caps are appended behind the source: only what was there before counts.
  const std::size_t vertex_end = std::min(source.vertex_end, vertices.size());
  const std::size_t index_end = std::min(source.index_end, indices.size());
  const std::size_t vertex_begin = std::min(source.vertex_begin, vertex_end);
  const std::uint32_t entity =
      vertex_begin < vertex_end ? vertices[vertex_begin].entity_id : geometry::kNoEntity;
  const math::Mat4 to_model = inverse(model);

  std::vector<Segment> segments;
  SegmentPool pool;
  std::vector<Vec3> scratch;
  std::vector<Vec3> chain;
  std::vector<Vec3> prefix;
  std::vector<Vec3> loops;
  std::vector<std::size_t> starts;
  for (std::uint8_t k = 0; k < active; ++k) {
    const Plane plane = plane_of(clipping.planes[k]);
    segments.clear();
    for (std::size_t i = source.index_begin; i + 3 <= index_end; i += 3) {
      std::array<Vec3, 3> corners;
      bool inside = true;
      for (int j = 0; j < 3 && inside; ++j) {
        const std::uint32_t index = indices[i + j];
        inside = index >= vertex_begin && index < vertex_end;
        if (!inside) break;
        const auto& position = vertices[index].position;
        corners[j] = model.transform_point({position[0], position[1], position[2]});
      }
      if (!inside) continue;
      Segment segment;
      if (!triangle_segment(corners, plane, segment, scratch)) continue;
      bool kept = true;
      for (std::uint8_t j = 0; j < active && kept; ++j) {
        if (j != k) kept = trim(segment, plane_of(clipping.planes[j]));
      }
      if (kept) segments.push_back(segment);
    }
    loops.clear();
    starts.clear();
    pool.reset(segments);
    chain_loops(pool, loops, starts, chain, prefix);
    for (std::size_t l = 0; l < starts.size(); ++l) {
      const std::size_t begin = starts[l];
      const std::size_t end = l + 1 < starts.size() ? starts[l + 1] : loops.size();
      if (end - begin < 3) continue;
      append_fan(std::span<Vec3>(loops).subspan(begin, end - begin), plane.normal, to_model,
                 entity, vertices, indices);
    }
  }
}

}  // namespace vexora::render
