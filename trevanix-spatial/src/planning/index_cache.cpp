#include "trevanix/spatial/planning/index_cache.hpp"

#include <bit>
#include <cstring>
#include <mutex>
#include <random>

#include "trevanix/spatial/model/members.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"

namespace trevanix::spatial {

namespace {

// One round of a multiply-xorshift mixer; with a secret seed the bucket of a
// key cannot be predicted from outside.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 31);
}

// Drawn once per process: opening the random device costs more than a whole
// small selection, and one secret seed hides the buckets just as well.
std::uint64_t random_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

}  // namespace

std::size_t IndexKeyHash::operator()(const IndexKey& key) const {
  std::uint64_t h = mix(seed, key.backend);
  h = mix(h, key.cutoff_bits);
  h = mix(h, static_cast<std::uint64_t>(key.targets.size()));
  std::size_t i = 0;
  for (; i + 2 <= key.targets.size(); i += 2) {
    h = mix(h, (static_cast<std::uint64_t>(key.targets[i + 1]) << 32) | key.targets[i]);
  }
  if (i < key.targets.size()) {
    h = mix(h, key.targets[i]);
  }
  return static_cast<std::size_t>(h);
}

namespace helpers {

std::vector<std::uint32_t> collect_selection_indices(const core::AtomSelection& selection) {
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(selection.len()));
  for_each_member(selection, [&](std::uint32_t atom) { out.push_back(atom); });
  return out;
}

}  // namespace helpers

StructureSpatial::StructureSpatial(const core::Structure& structure,
                                   core::ExecutionContext& context,
                                   std::optional<PeriodicBox> periodic_box, SpatialPolicy policy)
    : cache_(0, IndexKeyHash{random_seed()}),
      policy_(policy),
      structure_(structure),
      context_(context),
      periodic_box_(periodic_box) {}

Positions StructureSpatial::positions() const {
  const core::Positions flat = structure_.positions();
  // Three consecutive f32 per atom is exactly the layout of Point.
  static_assert(sizeof(Point) == 3 * sizeof(float));
  return Positions(reinterpret_cast<const Point*>(flat.flat().data()), flat.size());
}

std::size_t StructureSpatial::cached_count() const {
  const std::shared_lock lock(cache_lock_);
  return cache_.size();
}

core::Result<std::shared_ptr<const CachedIndex>, core::Diagnostic> StructureSpatial::cached_index(
    IndexKey key, std::uint8_t backend, float cutoff) const {
  {
    const std::shared_lock lock(cache_lock_);
    if (!cache_.empty()) {
      if (const auto hit = cache_.find(key); hit != cache_.end()) {
        return hit->second;
      }
    }
  }
  // Built with no lock held: a concurrent miss of the same key builds too,
  // and the first one stored wins below.
  std::shared_ptr<const CachedIndex> built;
  if (backend == static_cast<std::uint8_t>(SpatialBackend::CellList)) {
    auto list = CellList::build_with_options(positions(), key.targets, periodic_box_, cutoff,
                                             policy_.cell_grid.edge_growth_factor,
                                             policy_.cell_grid.maximum_cell_count);
    if (!list) {
      return core::err(list.error().into_diagnostic());
    }
    built = std::make_shared<const CachedIndex>(CachedIndex{std::move(list).value()});
  } else {
    auto tree = KdTree::build_with_options(positions(), key.targets, periodic_box_,
                                           policy_.kd_periodic.maximum_image_count);
    if (!tree) {
      return core::err(tree.error().into_diagnostic());
    }
    built = std::make_shared<const CachedIndex>(CachedIndex{std::move(tree).value()});
  }

  const std::unique_lock lock(cache_lock_);
  if (const auto raced = cache_.find(key); raced != cache_.end()) {
    return raced->second;
  }
  if (cache_.size() >= kMaximumCachedIndexes) {
    return built;
  }
  cache_.emplace(std::move(key), built);
  return built;
}

}  // namespace trevanix::spatial
