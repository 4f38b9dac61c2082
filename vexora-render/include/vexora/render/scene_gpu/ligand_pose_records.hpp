// The host side of the ligand pose table: the GPU records (declared
// identically in shaders/include/ligand_pose/types.wgsl), the sampling
// that decides which poses of each batch are drawn (every visible one for
// beauty frames; within a budget of draw groups and topology primitives
// otherwise, spread evenly over each batch's pose list), and the indirect
// draws, one per (batch, shape, class).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vexora/core/scene/state.hpp"
#include "vexora/math/mat4.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"

namespace vexora::render {

// The WGSL constants LIGAND_POSE_SPHERE and LIGAND_POSE_CAPSULE.
inline constexpr std::uint32_t kLigandPoseSphere = 0;
inline constexpr std::uint32_t kLigandPoseCapsule = 3;
// EntityKind::LigandPoseBatch in the top four bits.
inline constexpr std::uint32_t kLigandPoseEntityBase = 0x60000000u;
// The budgets of the low tiers.
inline constexpr std::uint32_t kLigandPoseGroupBudget = 128;
inline constexpr std::uint32_t kLigandPosePrimitiveBudget = 8192;
// Above this many opaque instances a low tier casts no pose shadows.
inline constexpr std::uint64_t kLigandPoseShadowLimit = 4096;

// A bond row, and a drawn pose's transform row (translation and opacity,
// quaternion): both two vec4f.
struct PoseBondGpu {
  std::array<float, 4> first{};
  std::array<float, 4> orientation{0, 0, 0, 1};
  friend bool operator==(const PoseBondGpu&, const PoseBondGpu&) = default;
};
static_assert(sizeof(PoseBondGpu) == 32);
using PoseStyleGpu = std::uint32_t;

struct PoseBatchGpu {
  // first atom row, atom count, first bond row, bond count
  std::array<std::uint32_t, 4> topology{};
  // first opaque transform row, first translucent transform row, entity
  // id, picking page token
  std::array<std::uint32_t, 4> poses{};
  // opaque source and selected counts, translucent source and selected
  std::array<std::uint32_t, 4> sampling{};
  std::array<float, 4> radii{};  // atom and bond diameters
  std::array<float, 16> model{};
  friend bool operator==(const PoseBatchGpu&, const PoseBatchGpu&) = default;
};
static_assert(sizeof(PoseBatchGpu) == 128);

struct PoseBatchSample {
  std::uint64_t plan = 0;
  std::uint64_t digest = 0;
  std::uint32_t opaque = 0;       // O
  std::uint32_t translucent = 0;  // T
  std::uint32_t primitives = 0;   // P = atoms + bonds
  std::uint32_t kinds = 0;        // K = (atoms > 0) + (bonds > 0)
  std::uint32_t selected_opaque = 0;
  std::uint32_t selected_translucent = 0;
  std::uint32_t granted = 0;  // draw groups
};

struct BatchPlan {
  math::Mat4 model;
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
  std::uint64_t opaque_start = 0;  // in the opaque pose-index list
  std::uint64_t translucent_start = 0;
  float atom_radius = 0.0f;
  float bond_radius = 0.0f;
  std::uint32_t gpu_batch = 0;
  std::uint32_t atoms = 0;
  std::uint32_t bonds = 0;
  std::uint32_t selected_opaque = 0;
  std::uint32_t selected_translucent = 0;
  std::uint32_t opaque_source = 0;
  std::uint32_t translucent_source = 0;
  std::uint32_t page = 0;
};

struct LigandPoseDrawGroup {
  std::uint64_t offset = 0;  // of its indirect arguments
  std::uint32_t shape = 0;   // kLigandPoseSphere or kLigandPoseCapsule
  std::uint32_t instances = 0;
  std::uint8_t translucent = 0;
  friend bool operator==(const LigandPoseDrawGroup&, const LigandPoseDrawGroup&) = default;
};

// Which of a class's s source poses the selected ordinal i of n reads:
// every one in order when n >= s, the middle one for a single pose, else
// evenly spread from the first to the last.
std::uint32_t ligand_pose_source_index(std::uint32_t i, std::uint32_t s, std::uint32_t n);

// The two sample orders: cost per drawn pose first, and topology size
// first.
bool compare_efficiency(const PoseBatchSample& a, const PoseBatchSample& b);
bool compare_candidate_cost(const PoseBatchSample& a, const PoseBatchSample& b);

struct LigandPoseOwner {
  core::StructureHandle structure;
  std::uint32_t page = 0;  // the owner's token for EntityKind::LigandPoseBatch
};

struct LigandPoseStaging {
  std::vector<BatchPlan> plans;
  std::vector<PoseBatchSample> samples;
  std::vector<std::uint32_t> opaque_indices;
  std::vector<std::uint32_t> translucent_indices;
  std::vector<PoseBatchGpu> batches;
  std::vector<DrawIndirectArgs> indirect;
  std::vector<LigandPoseDrawGroup> groups;
  std::uint64_t resident = 0;
  std::uint64_t visible = 0;
  std::uint64_t selected = 0;
  std::uint64_t instances = 0;
  std::uint64_t opaque_instances = 0;
  std::uint64_t shadow_instances = 0;
  std::uint32_t draw_count = 0;
  std::uint32_t atom_rows = 0;
  std::uint32_t bond_rows = 0;
  std::uint32_t selected_opaque = 0;
  std::uint32_t selected_rows = 0;
  bool translucent = false;

  void clear();
};

// Gathers, samples and plans the store's visible ligand pose batches.
// `beauty` draws every visible pose. Fails when a count leaves its range or
// a batch row cannot travel in an entity id.
RenderResult<void> plan_ligand_poses(const core::Scene& scene,
                                     std::span<const LigandPoseOwner> owners, bool beauty,
                                     LigandPoseStaging& staging);

}  // namespace vexora::render
