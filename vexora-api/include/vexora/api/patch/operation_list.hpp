// The operation list of a patch that holds one operation, as the inverse of
// a single operation is written.
#pragma once

#include <utility>
#include <vector>

#include "vexora/api/patch.hpp"

namespace vexora::api {

// A list holding just `operation`, moved in.
inline std::vector<PatchOperation> single_operation_list(PatchOperation operation) {
  std::vector<PatchOperation> list;
  list.push_back(std::move(operation));
  return list;
}

}  // namespace vexora::api
