// The dispatches that visibility culling records for one representation
// slot, as plain data: which of the ten slot pipelines runs, with which of
// the slot's three bind groups at group 0 and with which dispatch. The pass
// walks the plan; tests read it as a table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vexora/core/representation/kind.hpp"
#include "vexora/render/passes/compute_dispatch.hpp"
#include "vexora/render/scene_gpu/buffers.hpp"
#include "vexora/render/scene_gpu/visibility_key.hpp"

namespace vexora::render {

// The slot pipelines, in the pass's pipeline order.
enum class CullStep : std::uint8_t {
  ResetArguments = 0,
  ResetTiles = 1,
  BinAtoms = 2,
  CompactTiles = 3,
  CompactAtoms = 4,
  CompactBonds = 5,
  CompactWireBonds = 6,
  EvaluateCullVisuals = 7,
  EvaluateCompactVisuals = 8,
  EvaluateAllVisuals = 9,
};
inline constexpr std::size_t kCullSlotPipelineCount = 10;

// The pipeline label of a step.
std::string_view cull_step_label(CullStep step);

// The slot bind group a step binds at group 0.
enum class CullGroup : std::uint8_t { Atom = 0, Bond = 1, Visual = 2 };

// Tile indices take 18 bits: at this many screen tiles or more nothing
// competes for a tile.
inline constexpr std::uint32_t kTileMask = (1u << 18) - 1;

// Result lanes (the lane mask of a slot's visual configuration).
inline constexpr std::uint32_t kGeometryLanes = 0x18;  // geometry, offset
inline constexpr std::uint32_t kShadingLanes = 0x07;   // colour, emission, response

// What one frame gives every slot: the tile dispatch over the frame's
// screen tiles (ceil(width / 8) x ceil(height / 8)) and whether tiles take
// part at all.
struct CullFrame {
  std::uint32_t tiles = 0;
  ComputeDispatch tile_dispatch{};
  bool tile_flag = false;  // tiles < kTileMask

  static CullFrame of(std::uint32_t tiles);
};

// What the plan reads of one slot.
struct CullSlotInputs {
  bool visible = false;
  core::RepresentationKind kind = core::RepresentationKind::Spacefill;
  bool drawn_as_spheres = false;  // a surface drawn as atom spheres
  std::uint32_t lanes = 0;        // result lane mask of the slot's visual configuration
  std::uint32_t atoms = 0;
  std::uint32_t bonds = 0;
  std::uint32_t entities = 0;  // entity count of the slot's visual program
  bool bind_groups = false;    // atom-cull, bond-cull and visual-evaluation groups all exist
  bool cull_state = false;     // the slot has been given a cull state
  // The visibility set the slot culls into; none means culled every time.
  std::optional<VisibilityKey> key;
};

struct CullCommand {
  CullStep step = CullStep::ResetArguments;
  CullGroup group = CullGroup::Atom;
  ComputeDispatch dispatch{};

  friend bool operator==(const CullCommand&, const CullCommand&) = default;
};

// At most: cull visuals, reset, reset tiles, bin, compact, bonds, shading.
inline constexpr std::size_t kMaxCullCommands = 7;

struct CullSlotPlan {
  std::array<CullCommand, kMaxCullCommands> commands{};
  std::size_t count = 0;
  bool points_path = false;
  CullStep shading = CullStep::EvaluateCompactVisuals;

  const CullCommand* begin() const { return commands.data(); }
  const CullCommand* end() const { return commands.data() + count; }
};

// Keys already culled in this pass, kept sorted so that each slot's lookup
// costs a bisection.
class CulledKeys {
 public:
  // Whether the key was new; it is kept from then on.
  bool insert(const VisibilityKey& key);
  void clear() { keys_.clear(); }

 private:
  std::vector<VisibilityKey> keys_;
};

// The commands of one slot in recording order; an empty plan for a slot
// that is skipped or whose visibility set was culled earlier in the pass.
CullSlotPlan cull_slot_plan(const CullSlotInputs& slot, const CullFrame& frame,
                            CulledKeys& culled);

}  // namespace vexora::render
