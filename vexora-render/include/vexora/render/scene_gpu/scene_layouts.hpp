// The bind-group layouts of the GPU scene, in creation order, as
// backend-neutral data. They are the contract with the WGSL sources: each
// entry's binding, stage visibility and kind equal the declarations of the
// shaders that bind the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vexora::render {

namespace SceneStage {
inline constexpr std::uint32_t VERTEX = 1;
inline constexpr std::uint32_t FRAGMENT = 2;
inline constexpr std::uint32_t COMPUTE = 4;
}  // namespace SceneStage

enum class SceneBinding : std::uint8_t {
  Uniform = 0,           // var<uniform>
  StorageRead = 1,       // var<storage, read>
  StorageReadWrite = 2,  // var<storage, read_write>
  Texture3dFloat = 3,    // texture_3d<f32>, unfilterable
  Texture3dUint = 4,     // texture_3d<u32>
  StorageTexture3d = 5,  // texture_storage_3d<format, write>
};

enum class StorageFormat : std::uint8_t { None = 0, R32Float = 1, Rg32Float = 2, Rgba8Snorm = 3 };

struct SceneLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t stages = 0;  // SceneStage bits
  SceneBinding kind = SceneBinding::Uniform;
  StorageFormat format = StorageFormat::None;

  friend bool operator==(const SceneLayoutEntry&, const SceneLayoutEntry&) = default;
};

struct SceneLayout {
  std::string_view label;
  std::vector<SceneLayoutEntry> entries;
};

// The 37 layouts, in creation order (index 0 is layout 1).
const std::vector<SceneLayout>& scene_layouts();

// Layout numbers (1-based) that the construction steps name.
inline constexpr std::size_t kPerFrameLayout = 1;
inline constexpr std::size_t kPerRepresentationLayout = 2;
inline constexpr std::size_t kQualityTracingLayout = 3;
inline constexpr std::size_t kDensityVolumeLayout = 4;
inline constexpr std::size_t kCategoricalSegmentationLayout = 5;
inline constexpr std::size_t kCartoonRepresentationLayout = 6;
inline constexpr std::size_t kAtomCullSlotLayout = 7;
inline constexpr std::size_t kBondCullSlotLayout = 8;
inline constexpr std::size_t kVisualEvaluationLayout = 9;
inline constexpr std::size_t kInteractionGlyphTableLayout = 10;
inline constexpr std::size_t kPrimitiveTableLayout = 11;
inline constexpr std::size_t kPrimitiveParticleMotionLayout = 12;
inline constexpr std::size_t kPrimitiveShadowCastersLayout = 13;
inline constexpr std::size_t kRelationCullingLayout = 14;
inline constexpr std::size_t kDynamicRelationResolverLayout = 15;
inline constexpr std::size_t kGenericPointCullingLayout = 16;
inline constexpr std::size_t kGenericPointRenderingLayout = 17;
inline constexpr std::size_t kGenericInstanceCullingLayout = 18;
inline constexpr std::size_t kGenericAnalyticInstancesLayout = 19;
inline constexpr std::size_t kGenericInstanceTimelineLayout = 20;
inline constexpr std::size_t kAttributeTimelineLayout = 21;
inline constexpr std::size_t kCompactLigandPosesLayout = 22;
inline constexpr std::size_t kLabelDeclutterLayout = 23;
inline constexpr std::size_t kVisibleLabelsLayout = 24;
inline constexpr std::size_t kScreenOverlaysLayout = 25;
inline constexpr std::size_t kTrajectoryInterpolationLayout = 26;
inline constexpr std::size_t kTemporalOccupancyLayout = 27;
inline constexpr std::size_t kSurfaceFieldOutputLayout = 28;
inline constexpr std::size_t kSurfaceFieldInputLayout = 29;
inline constexpr std::size_t kSurfaceFieldErosionLayout = 30;
inline constexpr std::size_t kSurfaceFieldNormalsLayout = 31;
inline constexpr std::size_t kSurfaceComponentWorkingSetLayout = 32;
inline constexpr std::size_t kPagedChunksLayout = 33;
inline constexpr std::size_t kPagedBondsLayout = 34;
inline constexpr std::size_t kPagedChunkDrawingLayout = 35;
inline constexpr std::size_t kPagedBondDrawingLayout = 36;
inline constexpr std::size_t kRibbonPosesLayout = 37;
inline constexpr std::size_t kSceneLayoutCount = 37;

// Storage buffers an entry list puts into each of the three stages.
struct StageStorageCounts {
  std::uint32_t vertex = 0;
  std::uint32_t fragment = 0;
  std::uint32_t compute = 0;
};
StageStorageCounts storage_buffers_per_stage(const SceneLayout& layout);

}  // namespace vexora::render
