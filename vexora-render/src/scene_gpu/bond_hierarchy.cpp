/*
 * Turns bonds into a bounding volume hierarchy laid out as one run of 32-bit words. bond_boxes
 * first computes a box per bond that covers its ends in all given frames; pack_bond_hierarchy then
 * builds the tree over those boxes and appends the bonds behind it. Box i belongs to bond i, so
 * both steps need the same bond order.
 */
#include "vexora/render/scene_gpu/bond_hierarchy.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "vexora/gpu/error.hpp"

namespace vexora::render {

namespace {

using trevanix::core::err;

bool finite(const math::Vec3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Widens the box by the cube of half-width r around one atom. An index past the frame or a
// non-finite position is skipped, so one bad atom cannot spoil the box with NaN.
void grow(math::Aabb& box, std::span<const math::Vec3> frame, std::uint32_t atom, float r) {
  if (atom >= frame.size() || !finite(frame[atom])) return;
  const math::Vec3 c = frame[atom];
  box.widen(math::Vec3{c.x - r, c.y - r, c.z - r});
  box.widen(math::Vec3{c.x + r, c.y + r, c.z + r});
}

template <class T>
void append_words(std::vector<std::uint32_t>& words, std::span<const T> values) {
  static_assert(sizeof(T) % 4 == 0);
  const std::size_t at = words.size();
  words.resize(at + values.size_bytes() / 4);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(words.data() + at, values.data(), values.size_bytes());
}

}  // namespace

void bond_boxes(std::span<const core::AtomGpu> atoms, std::span<const BondGpu> bonds,
                std::span<const std::span<const math::Vec3>> frames,
                std::vector<math::Aabb>& out) {
  out.assign(bonds.size(), math::Aabb{});
  for (std::size_t i = 0; i < bonds.size(); ++i) {
    const BondGpu& bond = bonds[i];
    const float r = std::fabs(bond.radius);
    // The negated comparison catches NaN as well as infinity; such a bond keeps its default box,
    // and its place in the list.
    if (!(r <= std::numeric_limits<float>::max())) continue;
    for (const std::uint32_t end : {bond.atom_a, bond.atom_b}) {
      if (end >= atoms.size()) continue;
      for (const std::span<const math::Vec3> frame : frames) {
        // Bond ends index the atom list, but frames are indexed by the atom's entity_id, so the
        // lookup takes two steps.
        grow(out[i], frame, atoms[end].entity_id, r);
      }
    }
  }
}

RenderResult<void> pack_bond_hierarchy(std::span<const math::Aabb> boxes,
                                       std::span<const BondGpu> bonds,
                                       math::BvhBuildScratch& scratch, PackedBondHierarchy& out) {
  // Cleared before building, so an error or an empty tree leaves no counts or words from an
  // earlier call.
  out.nodes = 0;
  out.indices = 0;
  out.words.clear();
  math::BvhResult built = math::build_bvh(math::BoxListBounds{boxes}, scratch);
  if (!built.ok()) {
    const math::BvhBuildError e = built.error.value_or(math::BvhBuildError{});
    return err(RenderError::gpu_limit(e.what, e.index, e.limit));
  }
  const math::Bvh& bvh = *built.bvh;
  if (bvh.nodes.empty()) return {};
  constexpr std::uint64_t kCountLimit = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t n = bvh.nodes.size();
  // The index count includes one escape entry per node, because the escapes are stored right
  // behind the indices: 3 nodes and 4 indices give 7.
  const std::uint64_t indices = bvh.indices.size() + n;
  if (n >= kCountLimit) {
    return err(RenderError::gpu(gpu::GpuError::resource_limit(
        std::string("quality hierarchy node count"), kCountLimit)));
  }
  if (indices >= kCountLimit) {
    return err(RenderError::gpu(gpu::GpuError::resource_limit(
        std::string("quality hierarchy index count"), kCountLimit)));
  }
  out.nodes = static_cast<std::uint32_t>(n);
  out.indices = static_cast<std::uint32_t>(indices);
  out.words.reserve(8 * n + indices + 4 * bonds.size());
  // The order is nodes, indices, escapes, bonds. The two stored counts are what locate the later
  // sections, so reordering these calls would break every offset derived from them.
  append_words(out.words, std::span<const math::BvhNode>(bvh.nodes));
  append_words(out.words, std::span<const std::uint32_t>(bvh.indices));
  append_words(out.words, std::span<const std::uint32_t>(bvh.escapes));
  append_words(out.words, bonds);
  return {};
}

}  // namespace vexora::render
