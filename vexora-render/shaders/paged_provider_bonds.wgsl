// Module "paged provider bonds": the bonds of resident paged chunks, whose
// endpoints are coordinates of the paged coordinate arena. The cull keeps a
// bond while one endpoint is in front of the eye, each workgroup reserving
// its kept bonds with one atomic add; the draw intersects each kept bond's
// capsule exactly per fragment.
//
// The reset and the cull bind the group "paged provider bonds" (bindings
// 0-4), the draw the group "paged provider bond drawing" (0-2, 5): the draw
// reads the visible bonds the cull writes, and takes its arguments from the
// command the cull counts into.
#include "frame.wgsl"
#include "intersect/interval.wgsl"
#include "intersect/quad.wgsl"
#include "material/shading_frame.wgsl"
#include "paged/common.wgsl"

struct PagedBondRecord {
  coordinate_a: u32,
  coordinate_b: u32,
  padding_a: u32,
  padding_b: u32,
}

// Padded with scalars so that the stride stays the host's 96 bytes.
struct PagedBondPlacement {
  model_to_world: mat4x4<f32>,
  bond_base: u32,
  bond_count: u32,
  pick_page: u32,
  color: u32,
  radius: f32,
  padding_a: u32,
  padding_b: u32,
  padding_c: u32,
}

struct PagedVisibleBond {
  placement: u32,
  local_row: u32,
}

struct PagedBondCommand {
  vertex_count: u32,
  instance_count: atomic<u32>,
  first_vertex: u32,
  first_instance: u32,
}

@group(1) @binding(0) var<storage, read> bond_coordinates: array<f32>;
@group(1) @binding(1) var<storage, read> paged_bonds: array<PagedBondRecord>;
@group(1) @binding(2) var<storage, read> bond_placements: array<PagedBondPlacement>;
@group(1) @binding(3) var<storage, read_write> visible_bond_out: array<PagedVisibleBond>;
@group(1) @binding(4) var<storage, read_write> paged_bond_command: PagedBondCommand;
@group(1) @binding(5) var<storage, read> visible_bonds: array<PagedVisibleBond>;

const PAGED_BOND_GROUP: u32 = 64u;
const PAGED_BOND_MIN_VIEW_DEPTH: f32 = 1.0e-4;
const PAGED_BOND_AXIS_EPSILON_SQ: f32 = 1.0e-12;

fn paged_bond_end(placement: PagedBondPlacement, coordinate: u32) -> vec3<f32> {
  let local = vec3<f32>(bond_coordinates[coordinate], bond_coordinates[coordinate + 1u],
                        bond_coordinates[coordinate + 2u]);
  return paged_transform_point(placement.model_to_world, local);
}

// ---- Culling.

@compute @workgroup_size(1)
fn reset_paged_bonds() {
  atomicStore(&paged_bond_command.instance_count, 0u);
}

var<workgroup> bond_slots: array<u32, 64>;
var<workgroup> bond_first: u32;

// One workgroup per 64 bonds of a placement: lane 0 turns the keep flags
// into slots (an exclusive prefix sum in lane order) and reserves them with
// one atomic add.
@compute @workgroup_size(64)
fn cull_paged_bonds(@builtin(workgroup_id) group: vec3<u32>,
                    @builtin(num_workgroups) groups: vec3<u32>,
                    @builtin(local_invocation_index) lane: u32) {
  let placements = arrayLength(&bond_placements);
  let id = unfold_paged_group(group, groups, placements);
  if id.row >= placements {
    return;
  }
  let placement = bond_placements[id.row];
  let row = id.column * PAGED_BOND_GROUP + lane;
  var keep = 0u;
  if row < placement.bond_count {
    let bond = paged_bonds[placement.bond_base + row];
    let clip_a = frame.view_proj * vec4<f32>(paged_bond_end(placement, bond.coordinate_a), 1.0);
    let clip_b = frame.view_proj * vec4<f32>(paged_bond_end(placement, bond.coordinate_b), 1.0);
    keep = select(0u, 1u, clip_a.w > 0.0 || clip_b.w > 0.0);
  }
  bond_slots[lane] = keep;
  workgroupBarrier();
  if lane == 0u {
    var total = 0u;
    for (var i = 0u; i < PAGED_BOND_GROUP; i++) {
      let flag = bond_slots[i];
      bond_slots[i] = total;
      total += flag;
    }
    bond_first = paged_bond_command.first_instance +
                 atomicAdd(&paged_bond_command.instance_count, total);
  }
  workgroupBarrier();
  if keep != 0u {
    let index = bond_first + bond_slots[lane];
    if index < arrayLength(&visible_bond_out) {
      visible_bond_out[index] = PagedVisibleBond(id.row, row);
    }
  }
}

// ---- Capsules.

struct PagedCapsuleVarying {
  @builtin(position) position: vec4<f32>,
  // perspective: ray direction xy at z = -1; orthographic: ray origin xy
  @location(0) ray_xy: vec2<f32>,
  @location(1) @interpolate(flat) a_radius: vec4<f32>,
  // end B and 1 / |B - A|^2
  @location(2) @interpolate(flat) b_inverse_length_sq: vec4<f32>,
  @location(3) @interpolate(flat) color: vec4<f32>,
  // local row, picking page
  @location(4) @interpolate(flat) ids: vec2<u32>,
}

@vertex
fn paged_bond_vertex(@builtin(vertex_index) vertex: u32,
                     @builtin(instance_index) instance: u32) -> PagedCapsuleVarying {
  var out: PagedCapsuleVarying;
  let visible = visible_bonds[instance];
  let placement = bond_placements[visible.placement];
  let bond = paged_bonds[placement.bond_base + visible.local_row];
  let radius = placement.radius * paged_largest_axis(placement.model_to_world);
  out.ray_xy = vec2<f32>(0.0);
  out.color = unpack4x8unorm(placement.color);
  out.ids = vec2<u32>(visible.local_row, placement.pick_page);
  // Also catches NaN: such a bond draws nothing.
  if !(radius > 0.0) {
    out.position = vec4<f32>(0.0, 0.0, -1.0, 1.0);
    out.a_radius = vec4<f32>(0.0);
    out.b_inverse_length_sq = vec4<f32>(0.0);
    return out;
  }
  let view_a = (frame.view * vec4<f32>(paged_bond_end(placement, bond.coordinate_a), 1.0)).xyz;
  let view_b = (frame.view * vec4<f32>(paged_bond_end(placement, bond.coordinate_b), 1.0)).xyz;
  let clip_a = frame.proj * vec4<f32>(view_a, 1.0);
  let clip_b = frame.proj * vec4<f32>(view_b, 1.0);
  let ndc_a = clip_a.xy / clip_a.w;
  let ndc_b = clip_b.xy / clip_b.w;
  let ortho = frame.projection_kind.x > 0.5;
  // A conservative bound from the nearest point of the bond.
  var s = radius;
  if !ortho {
    s = radius / max(min(-view_a.z, -view_b.z) - radius, PAGED_BOND_MIN_VIEW_DEPTH);
  }
  let focal = vec2<f32>(frame.proj[0][0], frame.proj[1][1]);
  let e = abs(focal) * s;
  let lo = min(ndc_a, ndc_b) - e;
  let hi = max(ndc_a, ndc_b) + e;
  let ndc = mix(lo, hi, quad_uv(vertex));
  out.position = vec4<f32>(ndc, 0.0, 1.0);
  if ortho {
    out.ray_xy = (ndc - frame.proj[3].xy) / focal;
  } else {
    out.ray_xy = (ndc + frame.proj[2].xy) / focal;
  }
  let axis = view_b - view_a;
  out.a_radius = vec4<f32>(view_a, radius);
  out.b_inverse_length_sq =
      vec4<f32>(view_b, 1.0 / max(dot(axis, axis), PAGED_BOND_AXIS_EPSILON_SQ));
  return out;
}

@fragment
fn paged_bond_fragment(in: PagedCapsuleVarying) -> PagedSurfaceOut {
  let ortho = frame.projection_kind.x > 0.5;
  let origin = select(vec3<f32>(0.0), vec3<f32>(in.ray_xy, 0.0), ortho);
  let dir = select(vec3<f32>(in.ray_xy, -1.0), vec3<f32>(0.0, 0.0, -1.0), ortho);
  let a = in.a_radius.xyz;
  let b = in.b_inverse_length_sq.xyz;
  let radius = in.a_radius.w;
  let t = nearest_positive_interval(ray_capsule_interval(dir, a - origin, b - origin, radius));
  if !(t > 0.0) || !(radius > 0.0) {
    discard;
  }
  let hit = origin + t * dir;
  let axis = b - a;
  let along = clamp(dot(hit - a, axis) * in.b_inverse_length_sq.w, 0.0, 1.0);
  let normal = (hit - (a + axis * along)) / radius;
  return paged_surface(in.color, normal, in.ids.x, in.ids.y, hit);
}
