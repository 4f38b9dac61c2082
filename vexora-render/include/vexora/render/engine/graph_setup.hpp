// The transient frame textures and the realtime node list built from a
// resolved render plan. Both are made once per engine and never change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vexora/render/engine/profile.hpp"
#include "vexora/render/graph/node.hpp"

namespace vexora::render {

// Texture usage bits and format indices as the GPU backend numbers them;
// repeated here because the engine core does not see the backend (the pool
// checks them against the backend when it is instantiated).
namespace transient_usage {
inline constexpr std::uint32_t RENDER_ATTACHMENT = 1;
inline constexpr std::uint32_t TEXTURE_BINDING = 2;
inline constexpr std::uint32_t COPY_SRC = 8;
}  // namespace transient_usage

namespace transient_format {
inline constexpr std::uint8_t Rgba8Unorm = 0;
inline constexpr std::uint8_t Rgba16Float = 5;
inline constexpr std::uint8_t Rg16Float = 6;
inline constexpr std::uint8_t R8Unorm = 8;
inline constexpr std::uint8_t R32Uint = 9;
inline constexpr std::uint8_t Depth32Float = 11;
}  // namespace transient_format

struct TransientResourceDesc {
  std::string_view name;  // static text
  std::uint32_t usage = 0;   // transient_usage bits
  std::uint8_t format = 0;   // transient_format index
  // 0 frame size, 1 one texel per 16 x 16 tile, 2 fixed 2048 x 2048,
  // 3 quarter size.
  std::uint8_t size_class = 0;
  std::uint8_t persistent = 0;  // 1: contents survive from frame to frame

  friend bool operator==(const TransientResourceDesc&, const TransientResourceDesc&) = default;
};

inline constexpr std::size_t kTransientResourceCount = 23;

// The 23 rows; the index of a row is its ResourceId.
std::vector<TransientResourceDesc> realtime_resources();

// The record functions the nodes can name; the pass registry supplies one
// function for each.
enum class PassRecord : std::uint8_t {
  ClearRecord,
  CullRecord,
  ShadowRecord,
  SphereRecord,
  PointRecord,
  BondRecord,
  CartoonRecord,
  PrimitiveRecord,
  SurfaceRecord,
  AmbientOcclusionRecord,
  AoDenoiseRecord,
  LightingRecord,
  ClearSegmentIds,
  OitClear,
  OitSpheres,
  OitPoints,
  OitBonds,
  OitCartoons,
  OitSurfaces,
  OitPrimitive,
  OitVolumes,
  OitSegmentations,
  InteractionRecord,
  LabelDeclutter,
  LabelRender,
  OitCompositeRecord,
  TemporalRecord,
  DepthOfFieldClassify,
  DepthOfFieldResolve,
  MotionBlurRecord,
  BloomBright,
  BloomHorizontal,
  BloomVertical,
  TonemapRecord,
  OverlayRecord,
};

inline constexpr std::size_t kPassRecordCount = 35;

using PassRecordTable = std::array<RecordFn, kPassRecordCount>;

// The node list in construction order: 29 nodes always, plus the two
// depth-of-field nodes when the plan's focus kind is not -1, the motion-blur
// node and the three bloom nodes when those are enabled. Each later stage
// reads the latest HDR image written before it.
std::vector<PassNode> realtime_nodes(const ResolvedRenderPlan& plan,
                                     const PassRecordTable& records);

}  // namespace vexora::render
