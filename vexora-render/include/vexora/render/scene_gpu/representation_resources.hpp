// The per-representation GPU state the scene synchronisation owns the
// lifetime of but does not build: density-volume, caller-mesh and
// categorical-segmentation resources and slots, and the visual parameter
// and property tables. Each holds the fields the scene core reads; the
// subsystem that builds them extends them. Generic over the device type D.
#pragma once

#include <cstdint>
#include <optional>

namespace vexora::render {

template <class D>
struct VolumeResource {
  std::optional<typename D::Texture> density;
};

// Any volume slot makes the frame translucent.
template <class D>
struct VolumeSlot {
  std::optional<typename D::BindGroup> bind_group;
};

template <class D>
struct MeshSlot {
  std::uint8_t translucent = 0;  // 1 = translucent
  std::uint32_t index_count = 0;
  std::optional<typename D::Buffer> vertices;
  std::optional<typename D::Buffer> indices;
};

template <class D>
struct SegmentationResource {
  std::optional<typename D::Texture> labels;
};

template <class D>
struct SegmentationSlot {
  std::uint8_t drawn = 0;
};

template <class D>
struct VisualParameterTable {
  std::optional<typename D::Buffer> parameters;  // "visual parameter arena"
  std::uint64_t capacity = 0;                    // entries of 256 bytes
  std::uint64_t generation = 0;
};

template <class D>
struct VisualPropertyTable {
  std::optional<typename D::Buffer> properties;  // "visual property table"
};

}  // namespace vexora::render
