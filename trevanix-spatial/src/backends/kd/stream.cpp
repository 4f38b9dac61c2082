// Building a kd-tree inside an execution context.
#include "budget/reservation.hpp"
#include "trevanix/spatial/backends/kd/kd_tree.hpp"

namespace trevanix::spatial {

using core::err;

// Reserves an estimate before the build allocates, then lowers it to what the nodes need.
// Cancellation is tested once, on entry.
core::Result<KdTree, SpatialError> KdTree::build_in(Positions positions,
                                                    std::span<const std::uint32_t> targets,
                                                    std::optional<PeriodicBox> periodic,
                                                    std::uint64_t maximum_image_count,
                                                    core::ExecutionContext& context) {
  if (context.cancelled()) {
    return err(SpatialError::Cancelled{});
  }
  // build_with_options repeats this check; made here first, it reports a bad index ahead of any
  // memory error.
  for (const std::uint32_t t : targets) {
    if (t >= positions.size()) {
      return err(SpatialError::AtomOutOfRange{t});
    }
  }
  auto estimate = budget::bytes_for(targets.size(), kKdEstimateBytesPerTarget);
  if (!estimate) {
    return err(std::move(estimate).error());
  }
  auto reservation = budget::reserve(context, *estimate);
  if (!reservation) {
    return err(std::move(reservation).error());
  }
  // A failed build drops the reservation on the way out.
  auto tree = build_with_options(positions, targets, periodic, maximum_image_count);
  if (!tree) {
    return tree;
  }
  // Targets with non-finite positions get no node, so the held size can be known only after the
  // build. Storing the reservation in the tree ties the accounted bytes to the nodes they stand
  // for.
  tree->reservation_.emplace(budget::lower(std::move(reservation).value(),
                                           kKdHeldBytesPerNode * tree->nodes_.size()));
  return tree;
}

}  // namespace trevanix::spatial
