// SpatialResolver: how the selection language asks geometric questions. The
// language knows nothing of coordinates or indexes; the caller of an
// evaluation supplies an object implementing this interface (spatial search
// does, for one structure).
#pragma once

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/query/execution/spatial_request.hpp"

namespace trevanix::query {

class SpatialResolver {
 public:
  virtual ~SpatialResolver() = default;

  // The atoms that answer the request, owned by the caller, or the one
  // finding that stops the evaluation (passed on unchanged). Called on the
  // evaluating thread, possibly many times per evaluation, through a shared
  // reference: state cached between calls must be guarded by the
  // implementation itself.
  virtual core::Result<core::AtomSelection, core::Diagnostic> resolve(
      const SpatialRequest& request) const = 0;
};

}  // namespace trevanix::query
