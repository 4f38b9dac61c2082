// Bvh: the linear bounding-volume hierarchy the CPU builds and the GPU
// shaders traverse without a stack (escape links). Node, primitive-table and
// escape-table layouts are a GPU format shared with the WGSL sources.
//
// The build is deterministic: the parallel steps (scene box, keys, radix
// histogram and bucket sorts) give exactly the serial result, so a hierarchy
// is byte-identical whatever the thread count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vexora/math/bounds/aabb.hpp"

namespace vexora::math {

inline constexpr std::uint32_t kBvhCountShift = 29;
inline constexpr std::uint32_t kBvhIndexMask = 0x1FFFFFFF;
inline constexpr std::uint32_t kBvhEscapeEnd = 0xFFFFFFFF;
inline constexpr int kMaxLeafPrimitives = 4;
// From this many primitives (or keys) the build's data-parallel steps run
// on the pool, in chunks of this many.
inline constexpr std::size_t kBvhParallelChunk = 65536;

// Primitive sources: a count and the box of primitive i (none at or beyond
// the count). Lists are borrowed, never copied.
struct BoxListBounds {
  std::span<const Aabb> boxes;

  std::size_t count() const { return boxes.size(); }
  std::optional<Aabb> box(std::size_t i) const {
    if (i >= boxes.size()) return std::nullopt;
    return boxes[i];
  }
};

struct SphereBounds {
  std::span<const Vec3> centres;
  std::span<const float> radii;

  std::size_t count() const {
    return centres.size() < radii.size() ? centres.size() : radii.size();
  }
  std::optional<Aabb> box(std::size_t i) const {
    if (i >= count()) return std::nullopt;
    const Vec3 c = centres[i];
    const float r = std::fabs(radii[i]);
    return Aabb{{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}};
  }
};

struct SweptSphereBounds {
  std::span<const Vec3> first;
  std::span<const Vec3> second;
  std::span<const float> radii;

  std::size_t count() const;
  std::optional<Aabb> box(std::size_t i) const;
};

struct MortonEntry {
  std::uint64_t code = 0;
  std::uint32_t index = 0;

  friend bool operator==(const MortonEntry&, const MortonEntry&) = default;
};

// The 32-byte GPU record: min xyz, packed word (count << 29 | first), max xyz,
// largest primitive half extent.
struct BvhNode {
  float min[3] = {0.0f, 0.0f, 0.0f};
  std::uint32_t packed = 0;
  float max[3] = {0.0f, 0.0f, 0.0f};
  float max_radius = 0.0f;

  Aabb box() const { return Aabb{{min[0], min[1], min[2]}, {max[0], max[1], max[2]}}; }
  bool is_leaf() const { return packed > kBvhIndexMask; }
  std::uint32_t count() const { return packed >> kBvhCountShift; }
  std::uint32_t first() const { return packed & kBvhIndexMask; }
};
static_assert(sizeof(BvhNode) == 32);

// The GPU index space was exceeded. Displayed by the error types that carry
// it as "{what} index {index} exceeds the GPU limit {limit}".
struct BvhBuildError {
  std::string_view what;  // static text
  std::uint64_t index = 0;
  std::uint32_t limit = 0;

  friend bool operator==(const BvhBuildError&, const BvhBuildError&) = default;
};

struct Bvh {
  std::vector<BvhNode> nodes;          // node 0 is the root
  std::vector<std::uint32_t> indices;  // primitive table in sorted key order
  std::vector<std::uint32_t> escapes;  // one per node

  // Escape links from the node list; `stack` is working storage.
  void thread_escapes(std::vector<std::uint32_t>& stack);
};

// Working storage of a build; a caller that rebuilds often keeps one.
struct BvhBuildScratch {
  std::vector<MortonEntry> keys;
  std::vector<MortonEntry> sort_scratch;
  std::vector<std::uint32_t> stack;
};

// Outcome of a build: the hierarchy or the exceeded limit.
struct BvhResult {
  std::optional<Bvh> bvh;
  std::optional<BvhBuildError> error;

  bool ok() const { return bvh.has_value(); }
};

// The subtree written by build_range: its box and largest primitive radius.
struct BvhSubtree {
  Aabb box;
  float max_radius = 0.0f;
};
struct BvhRangeResult {
  BvhSubtree subtree;
  std::optional<BvhBuildError> error;
};

// Union of the usable primitive boxes (empty when none): serial up to 65,535
// primitives, a parallel fold from 65,536.
Aabb scene_bounds(const BoxListBounds& source);
Aabb scene_bounds(const SphereBounds& source);
Aabb scene_bounds(const SweptSphereBounds& source);

// The 63-bit Morton key of primitive i within scene box S; none when the
// primitive has no usable box.
std::optional<MortonEntry> extend_keys(const BoxListBounds& source, const Aabb& scene,
                                       std::uint32_t i);
std::optional<MortonEntry> extend_keys(const SphereBounds& source, const Aabb& scene,
                                       std::uint32_t i);
std::optional<MortonEntry> extend_keys(const SweptSphereBounds& source, const Aabb& scene,
                                       std::uint32_t i);
// The key of one usable box.
MortonEntry morton_entry(const Aabb& box, const Aabb& scene, std::uint32_t i);

// Keys of every usable primitive in ascending primitive index (parallel in
// chunks from 65,536 primitives), written into `keys`.
void collect_keys(const BoxListBounds& source, const Aabb& scene, std::vector<MortonEntry>& keys);
void collect_keys(const SphereBounds& source, const Aabb& scene, std::vector<MortonEntry>& keys);
void collect_keys(const SweptSphereBounds& source, const Aabb& scene,
                  std::vector<MortonEntry>& keys);

// Stable least-significant-byte radix sort by code over the low `bytes`
// bytes; `scratch` ends with unspecified contents.
void sort_serial(std::span<MortonEntry> range, std::vector<MortonEntry>& scratch, int bytes);
// Stable sort by code; parallel histogram and bucket sorts from 65,536 keys.
void sort_by_code(std::vector<MortonEntry>& keys, std::vector<MortonEntry>& scratch);

// Writes the subtree over keys[start, end) into node `node` (which must
// exist; the range must not be empty) and returns its box and radius.
BvhRangeResult build_range(std::span<const MortonEntry> keys, const BoxListBounds& source,
                           std::size_t start, std::size_t end, std::uint32_t node, Bvh& bvh);
BvhRangeResult build_range(std::span<const MortonEntry> keys, const SphereBounds& source,
                           std::size_t start, std::size_t end, std::uint32_t node, Bvh& bvh);
BvhRangeResult build_range(std::span<const MortonEntry> keys, const SweptSphereBounds& source,
                           std::size_t start, std::size_t end, std::uint32_t node, Bvh& bvh);

// The whole build; every caller performs exactly this sequence.
BvhResult build_bvh(const BoxListBounds& source, BvhBuildScratch& scratch);
BvhResult build_bvh(const SphereBounds& source, BvhBuildScratch& scratch);
BvhResult build_bvh(const SweptSphereBounds& source, BvhBuildScratch& scratch);

// The build into an existing hierarchy, whose lists are reused; on error
// `out` holds no nodes, indices or escapes.
std::optional<BvhBuildError> build_bvh_into(const SweptSphereBounds& source,
                                            BvhBuildScratch& scratch, Bvh& out);

}  // namespace vexora::math
