// IndexWorkspace: the query and target atoms of one spatial operation as
// checked index lists, copied only where needed, with the copies' memory
// accounted against the execution context.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/core/execution/memory_reservation.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/workspace/index_list.hpp"

namespace trevanix::spatial {

// Bytes per atom of a selection that has to be copied.
inline constexpr std::uint64_t kWorkspaceBytesPerAtom = 4;

class IndexWorkspace {
 public:
  // Refused when the context is cancelled. Selections that are one object,
  // or of one form with equal contents, share one list. The copied lists (4
  // bytes per atom of every form but the empty and sorted-list ones) are
  // reserved before they are made. On failure nothing stays reserved. The
  // selections must outlive the workspace: sorted lists are borrowed.
  static core::Result<IndexWorkspace, SpatialError> create(const core::AtomSelection& query,
                                                           const core::AtomSelection& target,
                                                           std::uint64_t atom_count,
                                                           core::ExecutionContext& context);

  std::span<const std::uint32_t> query() const { return query_.indices(); }
  // The query list when both selections were the same.
  std::span<const std::uint32_t> target() const {
    return target_ ? target_->indices() : query_.indices();
  }
  bool target_is_query() const { return !target_.has_value(); }
  std::uint64_t reserved_bytes() const { return reservation_.bytes(); }

 private:
  IndexWorkspace(IndexList query, std::optional<IndexList> target,
                 core::MemoryReservation reservation)
      : query_(std::move(query)), target_(std::move(target)), reservation_(std::move(reservation)) {}

  IndexList query_;
  std::optional<IndexList> target_;  // absent: same as the query
  core::MemoryReservation reservation_;
};

// What a selection costs in the workspace: 0 for the empty and sorted-list
// forms, 4 bytes per atom otherwise; NumericRange if that leaves u64.
core::Result<std::uint64_t, SpatialError> workspace_bytes(const core::AtomSelection& selection);

// One object, or one form with equal contents.
bool same_selection(const core::AtomSelection& a, const core::AtomSelection& b);

}  // namespace trevanix::spatial
