/*
 * Chooses which ligand poses get drawn and lays out the rows and indirect draws for them.
 * plan_ligand_poses gathers a plan and a sample per drawable batch, sorts the samples to hand out
 * a draw-group budget and then a primitive budget, and copies the selected counts back into the
 * plans. From the surviving plans it builds the batch records, then the draws. Beauty mode skips
 * both budgets. Everything collects in the caller's staging object, which is cleared first and
 * left partly filled when an overflow error returns.
 */
#include "vexora/render/scene_gpu/ligand_pose_records.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "vexora/render/picking_row_limit.hpp"

namespace vexora::render {

namespace {

using trevanix::core::err;

// Products of two 64-bit counts, compared or divided without wrapping.
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kU32Limit = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Limit = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kPoseHashBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kPoseHashPrime = 0x100000001b3ull;

RenderError overflow(const char* quantity, std::uint64_t limit) {
  return RenderError::gpu(gpu::GpuError::resource_limit(quantity, limit));
}

// Running hash over 32-bit words. Each step multiplies after the xor, so the order of the words
// matters as well as their values.
struct Digest {
  std::uint64_t state = kPoseHashBasis;
  void word(std::uint32_t w) { state = (state ^ w) * kPoseHashPrime; }
  // Hashes the bit pattern, not the value, so 0.0 and -0.0 give different digests.
  void real(float f) { word(std::bit_cast<std::uint32_t>(f)); }
};

// Covers the placement, radii, topology and poses of a batch. The sort comparisons use it to break
// ties by content before they fall back to the plan's position, so equally costly batches are
// ranked by what they hold and not by their slot.
std::uint64_t content_digest(const core::LigandPoseBatch& b, const math::Mat4& model) {
  Digest d;
  for (const float v : model.c) d.real(v);
  d.real(b.atom_radius);
  d.real(b.bond_radius);
  for (const math::Vec3& a : b.atoms) {
    d.real(a.x);
    d.real(a.y);
    d.real(a.z);
  }
  for (const auto& pair : b.bond_pairs) {
    d.word(pair[0]);
    d.word(pair[1]);
  }
  for (const core::LigandPose& p : b.poses) {
    d.real(p.translation.x);
    d.real(p.translation.y);
    d.real(p.translation.z);
    for (const float q : p.orientation) d.real(q);
    d.word(p.color);
    d.real(p.opacity);
  }
  return d.state;
}

// 0 hidden, 1 translucent, 2 opaque. Not a number counts as opaque.
int pose_class(const core::LigandPose& pose) {
  // The top byte of the color scales the pose opacity. Opacity 1 with alpha 128 gives about 0.502,
  // translucent; opacity 2 with the same alpha gives about 1.004 and counts as opaque. Not a
  // number fails both comparisons below and falls through to 2.
  const float effective = pose.opacity * static_cast<float>(pose.color >> 24) / 255.0f;
  if (effective <= 0.0f) return 0;
  if (effective < 1.0f) return 1;
  return 2;
}

struct Shares {
  std::uint64_t opaque = 0;
  std::uint64_t translucent = 0;
  // Number of classes with at least one pose, 0 to 2.
  std::uint32_t classes() const { return (opaque > 0) + (translucent > 0); }
};

// n split by the class counts, the larger remainder taking what rounding
// left (opaque on a tie).
Shares split(std::uint64_t n, std::uint64_t o, std::uint64_t t) {
  const std::uint64_t v = o + t;
  if (v == 0) return {};
  // The 128-bit products keep the exact remainders. For n = 10, o = 1, t = 2 the quotients are 3
  // and 6 with remainders 1 and 2, so the missing pose goes to translucent: 3 and 7. The two
  // remainders sum to 0 or v, so at most one pose is ever missing. With n <= o + t neither share
  // exceeds its class count.
  const Wide no = static_cast<Wide>(n) * o;
  const Wide nt = static_cast<Wide>(n) * t;
  Shares s{static_cast<std::uint64_t>(no / v), static_cast<std::uint64_t>(nt / v)};
  if (s.opaque + s.translucent < n) {
    if (no % v >= nt % v) {
      ++s.opaque;
    } else {
      ++s.translucent;
    }
  }
  return s;
}

struct Estimate {
  std::uint64_t cost = 0;
  std::uint64_t samples = 1;
};

// Cost and pose count of a batch as if it had the whole primitive budget to itself;
// compare_efficiency compares their ratio. Ten primitives of two kinds with three opaque poses,
// all within budget, cost 10 * 3 + 2 * 1 * 64 = 158 for 3 samples.
Estimate estimate(const PoseBatchSample& s) {
  const std::uint64_t v = std::uint64_t{s.opaque} + s.translucent;
  if (v == 0) return {kU64Limit, 1};
  if (s.primitives == 0 || s.kinds == 0) return {0, v};
  // A topology larger than the budget gives e = 0, hence cost 0 with one sample. Such a batch
  // sorts early, but the group loop passes over it without spending any groups.
  const std::uint64_t e = std::min<std::uint64_t>(kLigandPosePrimitiveBudget / s.primitives, v);
  Shares shares;
  if (s.primitives <= kLigandPosePrimitiveBudget) {
    shares = split(e, s.opaque, s.translucent);
    if (shares.opaque > kU32Limit || shares.translucent > kU32Limit) shares = {};
  }
  // At least one sample is reported, so the cross products in compare_efficiency never multiply by
  // zero.
  return {std::uint64_t{s.primitives} * e + std::uint64_t{s.kinds} * shares.classes() * 64,
          std::max<std::uint64_t>(e, 1)};
}

template <class Less>
void sort_samples(std::vector<PoseBatchSample>& samples, Less less) {
  if (samples.size() <= 20) {
    for (std::size_t i = 1; i < samples.size(); ++i) {
      for (std::size_t j = i; j > 0 && less(samples[j], samples[j - 1]); --j) {
        std::swap(samples[j], samples[j - 1]);
      }
    }
    return;
  }
  std::sort(samples.begin(), samples.end(), less);
}

}  // namespace

// Spreads n picks evenly over s source poses, including the first and the last. With s = 11 and n
// = 4, i = 0 to 3 gives 0, 3, 6, 10. A single pick takes the middle, and n >= s maps each index to
// itself. The caller must keep i below n.
std::uint32_t ligand_pose_source_index(std::uint32_t i, std::uint32_t s, std::uint32_t n) {
  if (n >= s) return i;
  if (n <= 1) return s / 2;
  const std::uint64_t span = std::uint64_t{s} - 1;
  const std::uint64_t steps = std::uint64_t{n} - 1;
  // Dividing span first and adding the remainder's part gives floor(i * span / steps) from smaller
  // intermediate products.
  return static_cast<std::uint32_t>(std::uint64_t{i} * (span / steps) +
                                    std::uint64_t{i} * (span % steps) / steps);
}

bool compare_efficiency(const PoseBatchSample& a, const PoseBatchSample& b) {
  const Estimate ea = estimate(a);
  const Estimate eb = estimate(b);
  // Compares cost per pose by cross-multiplying, with no rounding. Costs 158 for 3 and 100 for 2
  // become 316 against 300, so the second batch comes first.
  const Wide left = static_cast<Wide>(ea.cost) * eb.samples;
  const Wide right = static_cast<Wide>(eb.cost) * ea.samples;
  if (left != right) return left < right;
  if (a.primitives != b.primitives) return a.primitives < b.primitives;
  const std::uint64_t va = std::uint64_t{a.opaque} + a.translucent;
  const std::uint64_t vb = std::uint64_t{b.opaque} + b.translucent;
  if (va != vb) return va > vb;
  if (a.digest != b.digest) return a.digest < b.digest;
  if (a.opaque != b.opaque) return a.opaque < b.opaque;
  if (a.translucent != b.translucent) return a.translucent < b.translucent;
  return a.plan < b.plan;
}

// Orders by topology size alone, since the primitive budget pays per pose for each atom and bond.
// Digest and plan index settle ties.
bool compare_candidate_cost(const PoseBatchSample& a, const PoseBatchSample& b) {
  if (a.primitives != b.primitives) return a.primitives < b.primitives;
  if (a.digest != b.digest) return a.digest < b.digest;
  return a.plan < b.plan;
}

// Planning adds to several of these counters and only ever sets the translucent flag to true, so
// stale values would leak into the next plan.
void LigandPoseStaging::clear() {
  plans.clear();
  samples.clear();
  opaque_indices.clear();
  translucent_indices.clear();
  batches.clear();
  indirect.clear();
  groups.clear();
  resident = visible = selected = instances = opaque_instances = shadow_instances = 0;
  draw_count = atom_rows = bond_rows = selected_opaque = selected_rows = 0;
  translucent = false;
}

RenderResult<void> plan_ligand_poses(const core::Scene& scene,
                                     std::span<const LigandPoseOwner> owners, bool beauty,
                                     LigandPoseStaging& staging) {
  staging.clear();
  // Owners by handle, so that each batch finds its page in log time.
  std::vector<LigandPoseOwner> by_handle(owners.begin(), owners.end());
  std::sort(by_handle.begin(), by_handle.end(), [](const auto& a, const auto& b) {
    return core::raw_of(a.structure) < core::raw_of(b.structure);
  });
  // Gathering, in slot order.
  for (const auto& entry : scene.ligand_poses) {
    const core::LigandPoseBatch& batch = entry.value;
    // Tested by subtraction before the addition, so the sum cannot wrap. Hidden batches and
    // batches without an owner page still count as resident.
    if (staging.resident > kU64Limit - batch.poses.size()) {
      return err(overflow("resident ligand poses", kU64Limit));
    }
    staging.resident += batch.poses.size();
    if (!batch.visible) continue;
    const core::PlacedStructure* placed = scene.structure(batch.owner);
    if (placed == nullptr) continue;
    // The binary search relies on the sort above and returns the first handle not below the wanted
    // one, so equality still has to be checked. A batch whose structure has no entry in owners is
    // skipped.
    const auto owner = std::lower_bound(
        by_handle.begin(), by_handle.end(), core::raw_of(batch.owner),
        [](const LigandPoseOwner& o, core::RawHandle h) { return core::raw_of(o.structure) < h; });
    if (owner == by_handle.end() ||
        !(core::raw_of(owner->structure) == core::raw_of(batch.owner))) {
      continue;
    }
    if (batch.atoms.size() > kU32Limit)
      return err(overflow("ligand pose atom topology", kU32Limit));
    if (batch.bonds.size() > kU32Limit)
      return err(overflow("ligand pose bond topology", kU32Limit));
    if (batch.poses.size() > kU32Limit) return err(overflow("ligand pose source index", kU32Limit));
    // Taken before the pushes, so each plan knows where its own run begins in the two shared index
    // lists. A batch with only hidden poses pushes nothing and leaves both lists as they were.
    const std::uint64_t opaque_start = staging.opaque_indices.size();
    const std::uint64_t translucent_start = staging.translucent_indices.size();
    for (std::size_t i = 0; i < batch.poses.size(); ++i) {
      const int c = pose_class(batch.poses[i]);
      if (c == 2) staging.opaque_indices.push_back(static_cast<std::uint32_t>(i));
      if (c == 1) staging.translucent_indices.push_back(static_cast<std::uint32_t>(i));
    }
    const std::uint64_t o = staging.opaque_indices.size() - opaque_start;
    const std::uint64_t t = staging.translucent_indices.size() - translucent_start;
    if (o + t == 0) continue;
    staging.visible += o + t;
    const auto atoms = static_cast<std::uint32_t>(batch.atoms.size());
    const auto bonds = static_cast<std::uint32_t>(batch.bonds.size());
    // Summed in 64 bits here so that the 32-bit sum stored in the sample below cannot wrap.
    if (std::uint64_t{atoms} + bonds > kU32Limit) {
      return err(overflow("ligand pose topology primitives", kU32Limit));
    }
    BatchPlan plan;
    plan.model = placed->placement;
    plan.slot = entry.handle.index;
    plan.generation = entry.handle.generation;
    plan.opaque_start = opaque_start;
    plan.translucent_start = translucent_start;
    plan.atom_radius = batch.atom_radius;
    plan.bond_radius = batch.bond_radius;
    plan.atoms = atoms;
    plan.bonds = bonds;
    plan.opaque_source = static_cast<std::uint32_t>(o);
    plan.translucent_source = static_cast<std::uint32_t>(t);
    plan.page = owner->page;
    PoseBatchSample sample;
    // The samples get sorted while the plans stay in slot order, so this index is the link back.
    // It has to be read before the plan is pushed.
    sample.plan = staging.plans.size();
    sample.digest = content_digest(batch, placed->placement);
    sample.opaque = plan.opaque_source;
    sample.translucent = plan.translucent_source;
    sample.primitives = atoms + bonds;
    // Shapes needed per class: 2 with both atoms and bonds, 1 with only one of them, 0 for an
    // empty topology.
    sample.kinds = (atoms > 0) + (bonds > 0);
    staging.plans.push_back(plan);
    staging.samples.push_back(sample);
  }

  std::vector<PoseBatchSample>& samples = staging.samples;
  if (beauty) {
    for (PoseBatchSample& s : samples) {
      s.selected_opaque = s.opaque;
      s.selected_translucent = s.translucent;
    }
  } else {
    sort_samples(samples, compare_efficiency);
    // The draw-group budget, cheapest poses first.
    std::uint32_t groups_left = kLigandPoseGroupBudget;
    for (PoseBatchSample& s : samples) {
      if (s.opaque == 0 && s.translucent == 0) continue;
      // An empty topology costs no groups or primitives, so its poses are all selected, though the
      // draw loop later emits nothing for it.
      if (s.primitives == 0 || s.kinds == 0) {
        s.selected_opaque = s.opaque;
        s.selected_translucent = s.translucent;
        continue;
      }
      if (s.primitives > kLigandPosePrimitiveBudget) continue;
      // One group per shape and class. Atoms and bonds in both classes need 4; with only 3 groups
      // left the batch is granted 2, enough for one class. The loop goes on after a refusal, so a
      // later batch needing fewer groups can still fit.
      const std::uint32_t g = s.kinds * ((s.opaque > 0) + (s.translucent > 0));
      if (g <= groups_left) {
        s.granted = g;
      } else if (s.kinds <= groups_left) {
        s.granted = s.kinds;
      }
      groups_left -= s.granted;
    }
    // The primitive budget, smallest topologies first.
    sort_samples(samples, compare_candidate_cost);
    std::uint64_t left = kLigandPosePrimitiveBudget;
    for (PoseBatchSample& s : samples) {
      if (s.granted == 0 || s.primitives == 0) continue;
      const std::uint64_t v = std::uint64_t{s.opaque} + s.translucent;
      // Whole poses that the remaining budget can pay for: with 100 primitives left, 30 per pose
      // and 5 visible poses, n is 3.
      const std::uint64_t n = std::min({left / s.primitives, v, kU32Limit});
      if (n == 0 || s.granted < s.kinds) continue;
      const Shares shares = split(n, s.opaque, s.translucent);
      std::uint64_t so = shares.opaque;
      std::uint64_t st = shares.translucent;
      if (s.granted < std::uint64_t{s.kinds} * shares.classes()) {
        // Room for one class only.
        const std::uint64_t translucent_only = std::min<std::uint64_t>(n, s.translucent);
        // Keeps the class that can show more poses, opaque on a tie. With n = 5, 3 opaque and 9
        // translucent poses, the result is 0 opaque and 5 translucent.
        if (s.opaque < translucent_only) {
          so = 0;
          st = translucent_only;
        } else {
          so = std::min<std::uint64_t>(n, s.opaque);
          st = 0;
        }
      }
      s.selected_opaque = static_cast<std::uint32_t>(so);
      s.selected_translucent = static_cast<std::uint32_t>(st);
      // Cannot underflow: so + st is at most n, and n poses fit into what is left.
      left -= std::uint64_t{s.primitives} * (so + st);
    }
  }

  // The selections into the plans; plans that draw nothing leave.
  for (const PoseBatchSample& s : samples) {
    // Has to run before the erase below, which shifts the plans and makes the samples' plan
    // indices stale.
    staging.plans[s.plan].selected_opaque = s.selected_opaque;
    staging.plans[s.plan].selected_translucent = s.selected_translucent;
  }
  std::erase_if(staging.plans, [](const BatchPlan& p) {
    return p.selected_opaque == 0 && p.selected_translucent == 0;
  });
  std::uint64_t selected_opaque = 0;
  std::uint64_t selected_translucent = 0;
  for (const BatchPlan& p : staging.plans) {
    selected_opaque += p.selected_opaque;
    selected_translucent += p.selected_translucent;
  }
  if (selected_opaque > kU32Limit) return err(overflow("selected opaque ligand poses", kU32Limit));
  if (selected_opaque + selected_translucent > kU32Limit) {
    return err(overflow("selected translucent ligand poses", kU32Limit));
  }
  if (staging.plans.size() > kU32Limit) return err(overflow("ligand pose batch index", kU32Limit));
  std::uint64_t atom_row = 0;
  std::uint64_t bond_row = 0;
  std::uint64_t opaque_row = 0;
  // Both classes share one row range, with the opaque rows first. Batches selecting 2 + 1 and 3 +
  // 2 poses get opaque rows from 0 and 2, translucent rows from 5 and 6, and 7 rows in total.
  std::uint64_t translucent_row = selected_opaque;
  for (std::size_t i = 0; i < staging.plans.size(); ++i) {
    BatchPlan& p = staging.plans[i];
    if (p.slot > kPickingRowLimit) return err(RenderError::picking_entity_row(p.slot));
    // Numbered after the erase, so it matches the position in staging.batches and is not the scene
    // slot.
    p.gpu_batch = static_cast<std::uint32_t>(i);
    PoseBatchGpu g;
    g.topology = {static_cast<std::uint32_t>(atom_row), p.atoms,
                  static_cast<std::uint32_t>(bond_row), p.bonds};
    g.poses = {static_cast<std::uint32_t>(opaque_row), static_cast<std::uint32_t>(translucent_row),
               kLigandPoseEntityBase + p.slot, p.page};
    g.sampling = {p.selected_opaque, p.selected_opaque, p.selected_translucent,
                  p.selected_translucent};
    g.radii = {2.0f * p.atom_radius, 2.0f * p.bond_radius, 0.0f, 0.0f};
    g.model = p.model.c;
    staging.batches.push_back(g);
    atom_row += p.atoms;
    bond_row += p.bonds;
    opaque_row += p.selected_opaque;
    translucent_row += p.selected_translucent;
    // Checked after each addition, so the next batch's start row fits the 32-bit casts above. The
    // pose rows need no such check, as their totals were bounded before the loop.
    if (atom_row > kU32Limit) return err(overflow("ligand pose atom topology", kU32Limit));
    if (bond_row > kU32Limit) return err(overflow("ligand pose bond topology", kU32Limit));
  }
  staging.atom_rows = static_cast<std::uint32_t>(atom_row);
  staging.bond_rows = static_cast<std::uint32_t>(bond_row);
  staging.selected_opaque = static_cast<std::uint32_t>(selected_opaque);
  staging.selected_rows = static_cast<std::uint32_t>(selected_opaque + selected_translucent);

  // One indirect draw per (batch, shape, class): opaque spheres, opaque
  // capsules, translucent spheres, translucent capsules.
  std::uint32_t opaque_groups = 0;
  // Bit 0 of the pass picks the shape, and passes 2 and 3 are translucent, so every opaque draw
  // precedes every translucent one in both lists.
  for (int pass = 0; pass < 4; ++pass) {
    const bool capsules = (pass & 1) != 0;
    const bool translucent = pass >= 2;
    for (const BatchPlan& p : staging.plans) {
      const std::uint64_t topology = capsules ? p.bonds : p.atoms;
      const std::uint64_t poses = translucent ? p.selected_translucent : p.selected_opaque;
      if (topology == 0 || poses == 0) continue;
      const std::uint64_t instances = topology * poses;
      if (instances > kU32Limit) return err(overflow("ligand pose draw instances", kU32Limit));
      // The third value of the draw record is the batch number times kQuadVertices; this keeps
      // that 32-bit product from wrapping.
      if (std::uint64_t{p.gpu_batch} * kQuadVertices > kU32Limit) {
        return err(overflow("ligand pose batch index", kU32Limit));
      }
      // The byte offset is read before the matching record is pushed, so it points at that record.
      // Swapping the two pushes would shift each group to the following draw.
      staging.groups.push_back({staging.indirect.size() * sizeof(DrawIndirectArgs),
                                capsules ? kLigandPoseCapsule : kLigandPoseSphere,
                                static_cast<std::uint32_t>(instances),
                                static_cast<std::uint8_t>(translucent ? 1 : 0)});
      staging.indirect.push_back(
          {kQuadVertices, static_cast<std::uint32_t>(instances), kQuadVertices * p.gpu_batch, 0});
      staging.instances += instances;
      if (translucent) {
        staging.translucent = true;
      } else {
        staging.opaque_instances += instances;
        ++opaque_groups;
      }
    }
  }
  staging.selected = selected_opaque + selected_translucent;
  // Outside beauty mode, shadows are dropped altogether once the opaque instances exceed the
  // limit, not thinned out.
  const bool shadows = staging.opaque_instances != 0 &&
                       (beauty || staging.opaque_instances <= kLigandPoseShadowLimit);
  staging.shadow_instances = shadows ? staging.opaque_instances : 0;
  // Opaque groups are counted a second time for the shadows: 2 opaque and 1 translucent group make
  // 5 draws with shadows, 3 without.
  const std::uint64_t draws = staging.groups.size() + (shadows ? opaque_groups : 0);
  if (draws > kU32Limit) return err(overflow("ligand pose draw groups", kU32Limit));
  staging.draw_count = static_cast<std::uint32_t>(draws);
  return {};
}

}  // namespace vexora::render
