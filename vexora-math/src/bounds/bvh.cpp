/*
 * Builds the bounding-volume hierarchy in one fixed sequence: fold the scene box, turn each usable
 * primitive into a Morton key, sort the keys, split the sorted range into nodes, then link the
 * escapes. The sequence lives in templates over the primitive source, and the public overloads at
 * the end only select one. Later steps lean on earlier ones: keys are quantised against the scene
 * box, and the split search needs sorted keys. Scene folding, key collection and large sorts
 * spread over TBB tasks that write to separate slots or ranges, while nodes and escapes are
 * written by a single thread.
 */
#include "vexora/math/bounds/bvh.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vexora::math {

namespace {

constexpr std::size_t kChunk = kBvhParallelChunk;

// Rounds up, so a partial last chunk still counts: 65,536 items give 1 chunk and 65,537 give 2.
std::size_t chunk_count(std::size_t n) { return (n + kChunk - 1) / kChunk; }

// Min and max that keep a NaN of either side, so an atom that is NaN in one
// frame of a swept pair is not silently covered by the other frame.
float lower(float a, float b) { return (a < b || a != a) ? a : b; }
float upper(float a, float b) { return (a > b || a != a) ? a : b; }

// Bit b of v moves to bit 3b (21 bits in, 63 bits out).
std::uint64_t spread(std::uint64_t v) {
  // Each step halves the size of the bit groups and moves them apart, and the mask removes the
  // stray copies that the OR leaves. For example 0b11 ends as 0b1001, leaving two free bits after
  // each input bit for the other two axes.
  v &= 0x1FFFFF;
  v = (v | v << 32) & 0x1F00000000FFFFull;
  v = (v | v << 16) & 0x1F0000FF0000FFull;
  v = (v | v << 8) & 0x100F00F00F00F00Full;
  v = (v | v << 4) & 0x10C30C30C30C30C3ull;
  v = (v | v << 2) & 0x1249249249249249ull;
  return v;
}

// Maps a coordinate to 0..2097151, the 21 bits that spread accepts. With lo 0, hi 10 and c 5, t is
// 0.5 and the product 1048575.5 truncates to 1048575.
std::uint32_t quantise(float c, float lo, float hi) {
  // The floor on the extent keeps a scene that is flat on this axis from dividing by zero.
  const float extent = std::max(hi - lo, 1.1920929e-7f);
  float t = (c - lo) / extent;
  // NaN fails the first compare and becomes 0.
  if (!(t >= 0.0f)) t = 0.0f;
  // A coordinate beyond the scene box is clamped to the last cell, which keeps the cast in range
  // and the result within 21 bits.
  if (t > 1.0f) t = 1.0f;
  return static_cast<std::uint32_t>(t * 2097151.0f);
}

template <class Source>
Aabb scene_bounds_impl(const Source& source) {
  const std::size_t n = source.count();
  auto fold = [&](std::size_t begin, std::size_t end) {
    Aabb box;
    for (std::size_t i = begin; i < end; ++i) {
      const std::optional<Aabb> b = source.box(i);
      // A box with an infinite corner must stay out: it would make the scene extent infinite, and
      // quantise would then give 0 for all primitives on that axis.
      if (b && b->is_usable()) box.widen(*b);
    }
    return box;
  };
  if (n < kChunk) return fold(0, n);
  // Min and max are order-independent, so per-chunk partial boxes joined in
  // any order give the serial result; a fixed array keeps it allocation-light.
  const std::size_t chunks = chunk_count(n);
  std::vector<Aabb> parts(chunks);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    parts[c] = fold(c * kChunk, std::min(n, (c + 1) * kChunk));
  });
  Aabb box;
  for (const Aabb& p : parts) {
    // A chunk without usable primitives leaves an empty box, whose min is +inf. Widening by its
    // corners would raise the joined max to +inf, so it has to be skipped.
    if (!p.is_empty()) box.widen(p);
  }
  return box;
}

template <class Source>
std::optional<MortonEntry> extend_keys_impl(const Source& source, const Aabb& scene,
                                            std::uint32_t i) {
  // Applies the same usability test as the scene fold, so the primitives that receive keys are
  // exactly those that shaped the scene box.
  const std::optional<Aabb> b = source.box(i);
  if (!b || !b->is_usable()) return std::nullopt;
  return morton_entry(*b, scene, i);
}

template <class Source>
void collect_keys_impl(const Source& source, const Aabb& scene, std::vector<MortonEntry>& keys) {
  const std::size_t n = source.count();
  keys.clear();
  if (n < kChunk) {
    for (std::size_t i = 0; i < n; ++i) {
      if (auto key = extend_keys_impl(source, scene, static_cast<std::uint32_t>(i))) {
        keys.push_back(*key);
      }
    }
    return;
  }
  // Each chunk writes its keys compactly at the start of its own region of a
  // full-size list; the regions are then closed up in index order, so the
  // list is in ascending primitive index as in the serial loop.
  keys.resize(n);
  const std::size_t chunks = chunk_count(n);
  std::vector<std::size_t> filled(chunks, 0);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    const std::size_t begin = c * kChunk;
    const std::size_t end = std::min(n, begin + kChunk);
    // Writing starts at the chunk's own first slot and advances at most once per primitive, so
    // tasks never write into each other's regions.
    std::size_t out = begin;
    for (std::size_t i = begin; i < end; ++i) {
      if (auto key = extend_keys_impl(source, scene, static_cast<std::uint32_t>(i))) {
        keys[out++] = *key;
      }
    }
    filled[c] = out - begin;
  });
  std::size_t total = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::size_t begin = c * kChunk;
    // The target never lies beyond the source, because earlier chunks hold at most their full
    // size. If chunk 0 kept 65,000 keys, chunk 1 moves from slot 65,536 down to 65,000; the two
    // ranges can overlap, hence memmove. Nothing moves while all earlier chunks are full.
    if (total != begin && filled[c] > 0) {
      std::memmove(keys.data() + total, keys.data() + begin, filled[c] * sizeof(MortonEntry));
    }
    total += filled[c];
  }
  keys.resize(total);
}

// Radix sort, lowest byte first, with one counting pass per byte. Each pass keeps the order of
// equal bytes, which is what lets a later pass preserve the work of the earlier ones. The scratch
// span must be at least as long as the range and must not overlap it.
void sort_serial_span(std::span<MortonEntry> range, std::span<MortonEntry> scratch, int bytes) {
  const std::size_t n = range.size();
  if (n < 2) return;
  MortonEntry* src = range.data();
  MortonEntry* dst = scratch.data();
  std::array<std::size_t, 256> counts;
  for (int p = 0; p < bytes; ++p) {
    const int shift = 8 * p;
    counts.fill(0);
    for (std::size_t i = 0; i < n; ++i) ++counts[(src[i].code >> shift) & 0xFF];
    int occupied = 0;
    for (std::size_t c : counts) occupied += c != 0 ? 1 : 0;
    // When all keys share this byte the pass would only copy them in the same order, so it is
    // skipped and src and dst keep their roles.
    if (occupied < 2) continue;
    std::size_t offset = 0;
    // Turns counts into the first output slot of each byte value: counts 3, 0, 2 become 0, 3, 3.
    for (std::size_t& c : counts) {
      const std::size_t k = c;
      c = offset;
      offset += k;
    }
    for (std::size_t i = 0; i < n; ++i) dst[counts[(src[i].code >> shift) & 0xFF]++] = src[i];
    std::swap(src, dst);
  }
  // After an odd number of executed passes the sorted entries sit in the scratch, so they are
  // copied back.
  if (src != range.data()) std::memcpy(range.data(), src, n * sizeof(MortonEntry));
}

// Half extents of a leaf's primitives: the running maximum starts at 0 and
// ignores NaN (a NaN never compares greater).
void fold_radius(float& radius, float value) {
  if (value > radius) radius = value;
}

template <class Source>
BvhRangeResult build_range_impl(std::span<const MortonEntry> keys, const Source& source,
                                std::size_t start, std::size_t end, std::uint32_t node, Bvh& bvh) {
  // Explicit work list instead of recursion. Tasks are taken last-in first-out
  // with the right half pushed first, so nodes get the pre-order-by-pairs
  // numbering of the recursive description: both children of a node are
  // allocated together, the left subtree completely before the right child's
  // children. Inner boxes are filled afterwards from the last node back,
  // since every child has a larger index than its parent.
  struct Task {
    std::size_t start;
    std::size_t end;
    std::uint32_t node;
  };
  // Nodes from this index on are created by this call. The target node already exists and normally
  // lies below it, which is why it gets its own fill at the end.
  const std::size_t first_new = bvh.nodes.size();
  std::vector<Task> work;
  work.push_back({start, end, node});
  while (!work.empty()) {
    const Task task = work.back();
    work.pop_back();
    const std::size_t count = task.end - task.start;
    BvhNode& out = bvh.nodes[task.node];
    if (count <= static_cast<std::size_t>(kMaxLeafPrimitives)) {
      // The primitive table grows in the order leaves are visited. Left halves are handled first,
      // so the table follows the sorted keys and a leaf needs only an offset and a count.
      const std::size_t offset = bvh.indices.size();
      if (offset > kBvhIndexMask) {
        return {{}, BvhBuildError{"BVH leaf primitive offset", offset, kBvhIndexMask}};
      }
      Aabb box;
      float radius = 0.0f;
      for (std::size_t k = task.start; k < task.end; ++k) {
        bvh.indices.push_back(keys[k].index);
        if (const std::optional<Aabb> b = source.box(keys[k].index)) {
          box.widen(*b);
          fold_radius(radius, b->half_extent());
        }
      }
      out.min[0] = box.min.x;
      out.min[1] = box.min.y;
      out.min[2] = box.min.z;
      out.max[0] = box.max.x;
      out.max[1] = box.max.y;
      out.max[2] = box.max.z;
      // The count goes in the top three bits: offset 10 with 3 primitives packs to 0x6000000A. A
      // count of at least 1 is what marks a leaf, so an empty range would read back as an inner
      // node.
      out.packed = static_cast<std::uint32_t>(offset) | static_cast<std::uint32_t>(count)
                                                            << kBvhCountShift;
      out.max_radius = radius;
      continue;
    }
    std::size_t split;
    // The keys are sorted, so the bits shared by the first and last code are shared by the whole
    // range.
    const std::uint64_t first_code = keys[task.start].code;
    const std::uint64_t last_code = keys[task.end - 1].code;
    // Identical codes offer no bit to split on, so the range is halved by position; this also
    // bounds the depth for many coincident primitives.
    if (first_code == last_code) {
      split = task.start + count / 2;
    } else {
      // Finds the last key that shares more leading bits with the first key than the last key
      // does. For codes 0000, 0001, 0010, 1000, 1001 the search ends on 0010 and the split is 3
      // keys left, 2 right. The last key always fails the test, so the right part is never empty.
      const int prefix = std::countl_zero(first_code ^ last_code);
      // From the second key: the left part always gets at least two keys.
      std::size_t lo = task.start + 1;
      std::size_t hi = task.end - 1;
      while (lo < hi) {
        // Rounds up so that lo = mid always makes progress; rounding down would loop forever once
        // hi is lo + 1.
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (std::countl_zero(first_code ^ keys[mid].code) > prefix) {
          lo = mid;
        } else {
          hi = mid - 1;
        }
      }
      split = lo + 1;
    }
    const std::size_t left = bvh.nodes.size();
    // Both children must have indices that fit in 29 bits, so the left one may be at most the mask
    // minus 1.
    if (left >= kBvhIndexMask) {
      return {{}, BvhBuildError{"BVH left child", left, kBvhIndexMask - 1}};
    }
    // Must be stored before the two nodes are added: growing the vector can reallocate it and
    // leave the reference dangling.
    out.packed = static_cast<std::uint32_t>(left);
    bvh.nodes.emplace_back();
    bvh.nodes.emplace_back();
    work.push_back({split, task.end, static_cast<std::uint32_t>(left + 1)});
    work.push_back({task.start, split, static_cast<std::uint32_t>(left)});
  }
  // For an inner node the packed word is simply the left child's index, with the right child next
  // to it. Both children must already be filled when this runs.
  auto fill_inner = [&](std::size_t n) {
    BvhNode& out = bvh.nodes[n];
    if (out.is_leaf()) return;
    const BvhNode& a = bvh.nodes[out.packed];
    const BvhNode& b = bvh.nodes[out.packed + 1];
    for (int axis = 0; axis < 3; ++axis) {
      out.min[axis] = std::min(a.min[axis], b.min[axis]);
      out.max[axis] = std::max(a.max[axis], b.max[axis]);
    }
    out.max_radius = std::max(a.max_radius, b.max_radius);
  };
  for (std::size_t n = bvh.nodes.size(); n-- > first_new;) fill_inner(n);
  if (node < first_new) fill_inner(node);
  const BvhNode& root = bvh.nodes[node];
  return {{root.box(), root.max_radius}, std::nullopt};
}

template <class Source>
std::optional<BvhBuildError> build_into_impl(const Source& source, BvhBuildScratch& scratch,
                                             Bvh& out) {
  out.nodes.clear();
  out.indices.clear();
  out.escapes.clear();
  const std::size_t n = source.count();
  // Primitive indices are stored in 32 bits, and the key loops cast to that width, so larger
  // sources are refused first.
  if (n > 0xFFFFFFFFull) return BvhBuildError{"BVH source primitive", n, 0xFFFFFFFF};
  const Aabb scene = scene_bounds_impl(source);
  // With no usable primitive the build succeeds with empty lists, and there is no root node to
  // visit.
  if (scene.is_empty()) return std::nullopt;
  collect_keys_impl(source, scene, scratch.keys);
  const std::size_t k = scratch.keys.size();
  if (k >= (std::size_t{1} << 29)) {
    scratch.keys.clear();
    return BvhBuildError{"BVH primitive table", k, kBvhIndexMask};
  }
  sort_by_code(scratch.keys, scratch.sort_scratch);
  if (k >= (std::size_t{1} << 28)) {
    scratch.keys.clear();
    return BvhBuildError{"BVH node table", 2 * std::uint64_t{k}, kBvhIndexMask};
  }
  // Each leaf holds at least one key, so k keys give at most k leaves and 2k - 1 nodes. With k
  // below 2^28, as checked above, node indices stay within 29 bits.
  out.nodes.reserve(2 * k);
  out.indices.reserve(k);
  out.nodes.emplace_back();
  BvhRangeResult built = build_range_impl(scratch.keys, source, 0, k, 0, out);
  if (built.error) {
    out.nodes.clear();
    out.indices.clear();
    return built.error;
  }
  out.thread_escapes(scratch.stack);
  return std::nullopt;
}

template <class Source>
BvhResult build_impl(const Source& source, BvhBuildScratch& scratch) {
  Bvh bvh;
  if (std::optional<BvhBuildError> error = build_into_impl(source, scratch, bvh)) {
    return {std::nullopt, error};
  }
  return {std::move(bvh), std::nullopt};
}

}  // namespace

std::size_t SweptSphereBounds::count() const {
  return std::min({first.size(), second.size(), radii.size()});
}

// One box covers the sphere at both positions. The absolute radius stops a negative value from
// inverting the box, and a NaN kept by lower and upper makes the box unusable, so the primitive
// gets no key.
std::optional<Aabb> SweptSphereBounds::box(std::size_t i) const {
  if (i >= count()) return std::nullopt;
  const Vec3 a = first[i];
  const Vec3 b = second[i];
  const float r = std::fabs(radii[i]);
  return Aabb{{lower(a.x, b.x) - r, lower(a.y, b.y) - r, lower(a.z, b.z) - r},
              {upper(a.x, b.x) + r, upper(a.y, b.y) + r, upper(a.z, b.z) + r}};
}

MortonEntry morton_entry(const Aabb& box, const Aabb& scene, std::uint32_t i) {
  const float cx = (box.min.x + box.max.x) * 0.5f;
  const float cy = (box.min.y + box.max.y) * 0.5f;
  const float cz = (box.min.z + box.max.z) * 0.5f;
  const std::uint64_t qx = quantise(cx, scene.min.x, scene.max.x);
  const std::uint64_t qy = quantise(cy, scene.min.y, scene.max.y);
  const std::uint64_t qz = quantise(cz, scene.min.z, scene.max.z);
  // Interleaves the axes with x in the lowest bit of each triple and z in the highest: cells x 1,
  // y 1, z 0 give code 3. The top bit of the 64 stays clear.
  return MortonEntry{spread(qx) | spread(qy) << 1 | spread(qz) << 2, i};
}

Aabb scene_bounds(const BoxListBounds& s) { return scene_bounds_impl(s); }
Aabb scene_bounds(const SphereBounds& s) { return scene_bounds_impl(s); }
Aabb scene_bounds(const SweptSphereBounds& s) { return scene_bounds_impl(s); }

std::optional<MortonEntry> extend_keys(const BoxListBounds& s, const Aabb& scene, std::uint32_t i) {
  return extend_keys_impl(s, scene, i);
}
std::optional<MortonEntry> extend_keys(const SphereBounds& s, const Aabb& scene, std::uint32_t i) {
  return extend_keys_impl(s, scene, i);
}
std::optional<MortonEntry> extend_keys(const SweptSphereBounds& s, const Aabb& scene,
                                       std::uint32_t i) {
  return extend_keys_impl(s, scene, i);
}

void collect_keys(const BoxListBounds& s, const Aabb& scene, std::vector<MortonEntry>& keys) {
  collect_keys_impl(s, scene, keys);
}
void collect_keys(const SphereBounds& s, const Aabb& scene, std::vector<MortonEntry>& keys) {
  collect_keys_impl(s, scene, keys);
}
void collect_keys(const SweptSphereBounds& s, const Aabb& scene, std::vector<MortonEntry>& keys) {
  collect_keys_impl(s, scene, keys);
}

void sort_serial(std::span<MortonEntry> range, std::vector<MortonEntry>& scratch, int bytes) {
  if (range.size() < 2) return;
  // Every entry is overwritten before it is read, so the old contents may
  // stay; resizing skips a full zero fill on each repeated build.
  if (scratch.size() < range.size()) scratch.resize(range.size());
  sort_serial_span(range, scratch, bytes);
}

// Large inputs are first scattered into 256 buckets by the top byte, then each bucket is sorted on
// the remaining seven bytes. Both stages are stable, so equal codes keep ascending primitive order
// when the keys came from collect_keys.
void sort_by_code(std::vector<MortonEntry>& keys, std::vector<MortonEntry>& scratch) {
  const std::size_t n = keys.size();
  if (n < 2) return;
  if (n < kChunk) {
    sort_serial(keys, scratch, 8);
    return;
  }
  const std::size_t chunks = chunk_count(n);
  // One histogram per chunk, so tasks share no counters; adding them up afterwards gives the same
  // totals in whatever order the tasks ran.
  std::vector<std::array<std::size_t, 256>> partial(chunks);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    std::array<std::size_t, 256>& counts = partial[c];
    counts.fill(0);
    const std::size_t end = std::min(n, (c + 1) * kChunk);
    for (std::size_t i = c * kChunk; i < end; ++i) ++counts[keys[i].code >> 56];
  });
  std::array<std::size_t, 256> counts{};
  for (const auto& part : partial) {
    for (std::size_t b = 0; b < 256; ++b) counts[b] += part[b];
  }
  int occupied = 0;
  for (std::size_t c : counts) occupied += c != 0 ? 1 : 0;
  if (occupied < 2) {
    // All keys share the top byte here, so sorting by the lower seven bytes completes the order.
    sort_serial(keys, scratch, 7);
    return;
  }
  std::array<std::size_t, 256> starts{};
  std::size_t offset = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    starts[b] = offset;
    offset += counts[b];
  }
  scratch.resize(n);  // every entry is written by the scatter below
  std::array<std::size_t, 256> cursor = starts;
  // Runs serially from front to back, which keeps keys of one bucket in their input order.
  for (const MortonEntry& e : keys) scratch[cursor[e.code >> 56]++] = e;
  // After the swap the scratch list becomes the key list, so its length has to be exactly n,
  // unlike in sort_serial, where a longer scratch may stay.
  keys.swap(scratch);
  // Buckets are disjoint, so each sorts with the same range of the (now
  // spare) other list as its scratch.
  std::vector<std::size_t> buckets;
  for (std::size_t b = 0; b < 256; ++b) {
    if (counts[b] >= 2) buckets.push_back(b);
  }
  tbb::parallel_for(std::size_t{0}, buckets.size(), [&](std::size_t j) {
    const std::size_t b = buckets[j];
    std::span<MortonEntry> range(keys.data() + starts[b], counts[b]);
    std::span<MortonEntry> spare(scratch.data() + starts[b], counts[b]);
    sort_serial_span(range, spare, 7);
  });
}

BvhRangeResult build_range(std::span<const MortonEntry> keys, const BoxListBounds& s,
                           std::size_t start, std::size_t end, std::uint32_t node, Bvh& bvh) {
  return build_range_impl(keys, s, start, end, node, bvh);
}
BvhRangeResult build_range(std::span<const MortonEntry> keys, const SphereBounds& s,
                           std::size_t start, std::size_t end, std::uint32_t node, Bvh& bvh) {
  return build_range_impl(keys, s, start, end, node, bvh);
}
BvhRangeResult build_range(std::span<const MortonEntry> keys, const SweptSphereBounds& s,
                           std::size_t start, std::size_t end, std::uint32_t node, Bvh& bvh) {
  return build_range_impl(keys, s, start, end, node, bvh);
}

// An escape names the node to visit once a subtree is finished or skipped. If root 0 has children
// 1 and 2, and node 1 has children 3 and 4, the links are 3 to 4, 4 to 2 and 1 to 2, while 0 and 2
// lead to the end marker.
void Bvh::thread_escapes(std::vector<std::uint32_t>& stack) {
  escapes.resize(nodes.size(), kBvhEscapeEnd);
  stack.clear();
  if (nodes.empty()) return;
  stack.push_back(0);
  while (!stack.empty()) {
    const std::uint32_t n = stack.back();
    stack.pop_back();
    // Leaves have no children to link, and child indices outside the node list are dropped here.
    if (n >= nodes.size() || nodes[n].packed > kBvhIndexMask) continue;
    const std::uint32_t left = nodes[n].packed;
    const std::uint32_t e = escapes[n];
    if (left < nodes.size()) escapes[left] = left + 1;
    // The right child inherits its parent's escape. This works because a parent's link is written
    // before its children are pushed.
    if (std::size_t{left} + 1 < nodes.size()) escapes[left + 1] = e;
    stack.push_back(left + 1);
    stack.push_back(left);
  }
}

BvhResult build_bvh(const BoxListBounds& s, BvhBuildScratch& scratch) {
  return build_impl(s, scratch);
}
BvhResult build_bvh(const SphereBounds& s, BvhBuildScratch& scratch) {
  return build_impl(s, scratch);
}
BvhResult build_bvh(const SweptSphereBounds& s, BvhBuildScratch& scratch) {
  return build_impl(s, scratch);
}

std::optional<BvhBuildError> build_bvh_into(const SweptSphereBounds& s, BvhBuildScratch& scratch,
                                            Bvh& out) {
  return build_into_impl(s, scratch, out);
}

}  // namespace vexora::math
