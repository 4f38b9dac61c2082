/*
 * Turns one slot's kind, counts and lanes into an ordered list of compute dispatches that cull it
 * and evaluate its visual programs. Tile numbers for the whole frame come from CullFrame::of, and
 * cull_slot_plan combines them with the slot's own counts. The caller passes one CulledKeys
 * through successive slots, so a key that was planned earlier gets no commands again. Nothing is
 * recorded on the GPU here; the result is plain data.
 */
#include "vexora/render/passes/cull_plan.hpp"

#include <algorithm>

namespace vexora::render {
namespace {

using core::RepresentationKind;

// Indexed by the numeric value of CullStep, so the order must follow the enum's.
constexpr std::array<std::string_view, kCullSlotPipelineCount> kLabels{
    "reset indirect arguments", "reset screen tiles",      "bin screen tile atoms",
    "compact screen tiles",     "compact atoms",           "compact bonds",
    "compact wire bonds",       "evaluate cull visuals",   "evaluate compact visuals",
    "evaluate all visuals"};

// Kinds drawn from bonds or ribbons alone: they cull no atoms and evaluate
// their programs over every entity.
bool without_atom_culling(RepresentationKind kind) {
  switch (kind) {
    case RepresentationKind::Lines:
    case RepresentationKind::Cartoon:
    case RepresentationKind::Trace:
    case RepresentationKind::Tube:
    case RepresentationKind::Rocket:
    case RepresentationKind::Twister:
    case RepresentationKind::PaperChain:
      return true;
    default:
      return false;
  }
}

// Adds one for a remainder and so avoids n + d - 1, which could wrap for a large n: 10 over 4
// gives 2 + 1 = 3. The divisor must not be zero.
std::uint32_t div_round_up(std::uint32_t n, std::uint32_t d) { return n / d + (n % d != 0); }

}  // namespace

std::string_view cull_step_label(CullStep step) {
  return kLabels[static_cast<std::size_t>(step)];
}

CullFrame CullFrame::of(std::uint32_t tiles) {
  return CullFrame{tiles, compute_dispatch(tiles), tiles < kTileMask};
}

// keys_ stays sorted, which the binary search relies on. Returns false, and changes nothing, for a
// key already held.
bool CulledKeys::insert(const VisibilityKey& key) {
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (at != keys_.end() && *at == key) return false;
  keys_.insert(at, key);
  return true;
}

CullSlotPlan cull_slot_plan(const CullSlotInputs& slot, const CullFrame& frame,
                            CulledKeys& culled) {
  CullSlotPlan plan;
  const bool surface = slot.kind == RepresentationKind::Surface;
  // These slots return before the key is inserted, so a skipped slot does not claim a key that a
  // later slot still has to cull.
  if (!slot.visible || (surface && !slot.drawn_as_spheres && slot.lanes == 0) ||
      (slot.atoms == 0 && slot.bonds == 0) || !slot.bind_groups || !slot.cull_state) {
    return plan;
  }
  const ComputeDispatch atoms =
      without_atom_culling(slot.kind) ? ComputeDispatch{0, 0, 1} : compute_dispatch(slot.atoms);
  const ComputeDispatch bonds = compute_dispatch(slot.bonds);
  const ComputeDispatch entities = compute_dispatch(slot.entities);
  const std::uint32_t stride = point_sampling_stride(slot.atoms, kCullSampledPoints);
  const ComputeDispatch sampled = compute_dispatch(div_round_up(slot.atoms, stride));
  // The lower atom bound is the same one that guards tile reset and binning below, so CompactTiles
  // is not planned without them.
  plan.points_path = slot.kind == RepresentationKind::Points && slot.bonds == 0 &&
                     slot.atoms >= kTileCullingAtoms && slot.atoms < kPointSamplingAtomLimit &&
                     frame.tile_flag;
  plan.shading = without_atom_culling(slot.kind) || (surface && !slot.drawn_as_spheres)
                     ? CullStep::EvaluateAllVisuals
                     : CullStep::EvaluateCompactVisuals;
  // A repeated key returns no commands, but points_path and shading are already set for it. A slot
  // without a key is planned in full.
  if (slot.key && !culled.insert(*slot.key)) return plan;

  // A plan reaches at most seven commands: one geometry evaluation, one argument reset, three atom
  // steps, one bond step and one shading step. The commands array needs room for them.
  auto add = [&](CullStep step, CullGroup group, ComputeDispatch dispatch) {
    plan.commands[plan.count++] = CullCommand{step, group, dispatch};
  };
  if ((slot.lanes & kGeometryLanes) != 0 && !entities.empty()) {
    add(CullStep::EvaluateCullVisuals, CullGroup::Visual, entities);
  }
  add(CullStep::ResetArguments, CullGroup::Atom, {1, 1, 1});
  if (!atoms.empty()) {
    if (slot.atoms >= kTileCullingAtoms) {
      add(CullStep::ResetTiles, CullGroup::Atom, frame.tile_dispatch);
      add(CullStep::BinAtoms, CullGroup::Atom, plan.points_path ? sampled : atoms);
    }
    if (plan.points_path) {
      add(CullStep::CompactTiles, CullGroup::Atom, frame.tile_dispatch);
    } else {
      add(CullStep::CompactAtoms, CullGroup::Atom, atoms);
    }
  }
  if (!bonds.empty()) {
    add(slot.kind == RepresentationKind::Lines ? CullStep::CompactWireBonds
                                               : CullStep::CompactBonds,
        CullGroup::Bond, bonds);
  }
  if ((slot.lanes & kShadingLanes) != 0 && !entities.empty()) {
    add(plan.shading, CullGroup::Visual, entities);
  }
  return plan;
}

}  // namespace vexora::render
