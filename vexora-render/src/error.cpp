#include "vexora/render/error.hpp"

#include <utility>

namespace vexora::render {

RenderError RenderError::gpu_limit(std::string_view what, std::uint64_t index,
                                   std::uint32_t limit) {
  RenderError e(Kind::GpuLimit);
  e.what_ = std::string(what);
  e.index_ = index;
  e.limit_ = limit;
  return e;
}

RenderError RenderError::picking_entity_row(std::uint64_t row) {
  RenderError e(Kind::PickingEntityRow);
  e.index_ = row;
  return e;
}

RenderError RenderError::dataset(core::DatasetError error) {
  RenderError e(Kind::Dataset);
  e.dataset_ = std::move(error);
  return e;
}

std::string RenderError::text() const {
  switch (kind_) {
    case Kind::GpuLimit:
      return what_ + " index " + std::to_string(index_) + " exceeds the GPU limit " +
             std::to_string(limit_);
    case Kind::PickingEntityRow:
      return "entity row " + std::to_string(index_) + " exceeds the GPU picking limit " +
             std::to_string(kPickingRowLimit);
    case Kind::Dataset:
      return dataset_.text();
  }
  return {};
}

}  // namespace vexora::render
