// Module "analytic molecular shadows": atoms, bonds and analytic primitives
// (compiled again as "heterogeneous analytic primitive shadows", one
// pipeline per SHADOW_PRIMITIVE_KIND) as casters of the
// scene-fit shadow map. Each caster is a quad in light space whose fragment
// stage meets the exact shape with the light's ray and writes only the
// hit's depth. Casters ignore clip planes: a clipped representation casts
// its whole shadow.
#include "frame.wgsl"
#include "scene/atom_bindings.wgsl"
#include "visual/color.wgsl"
#include "visual/fragment.wgsl"
// {{visual_program}}
#include "visual/ladder.wgsl"
#include "visual/interpreter.wgsl"
#include "material/payload.wgsl"
#include "intersect/interval.wgsl"
#include "intersect/quad.wgsl"
#include "intersect/depth.wgsl"
#include "shadow/light_space.wgsl"
#include "primitive/types.wgsl"

// A visible-bond entry that hides its wire.
const SHADOW_HIDDEN_BOND: u32 = 0xffffffffu;
const SHADOW_AXIS_EPSILON_SQ: f32 = 1.0e-8;

// Whether a visual program keeps a caster's fragment at a world hit.
fn shadow_visual_keeps(entity_id: u32, color: vec4<f32>, world: vec3<f32>,
                       view_normal: vec3<f32>) -> bool {
  if !VISUAL_PROGRAM_ENABLED {
    return true;
  }
  let result = visual_fragment(entity_id, color, visual_local_position(world), world,
                               normalize(shadow_world_vector(view_normal)));
  return result.visible && result.color.a > 0.0;
}

// ---- Spheres.

struct ShadowSphereVarying {
  @builtin(position) position: vec4<f32>,
  @location(0) light_xy: vec2<f32>,
  @location(1) @interpolate(flat) center_radius: vec4<f32>,
  @location(2) @interpolate(flat) color: vec4<f32>,
  @location(3) @interpolate(flat) entity_id: u32,
}

@vertex
fn vs_shadow_sphere(@builtin(vertex_index) vertex: u32,
                    @builtin(instance_index) instance: u32) -> ShadowSphereVarying {
  let atom = atoms[visible_atoms[instance]];
  let center = shadow_view_position(atom_position(atom_source_row(atom)));
  // The record radius: the visual radius scale does not reach the map.
  let radius = abs(atom.radius);
  let corner = vec3<f32>(center.xy + quad_corner(vertex) * radius, center.z);
  var out: ShadowSphereVarying;
  out.position = shadow_clip(corner);
  out.light_xy = corner.xy;
  out.center_radius = vec4<f32>(center, radius);
  out.color = unpack4x8unorm(atom.color);
  out.entity_id = atom.entity_id;
  return out;
}

@fragment
fn fs_shadow_sphere(in: ShadowSphereVarying) -> @builtin(frag_depth) f32 {
  let center = in.center_radius.xyz;
  let radius = in.center_radius.w;
  let z = shadow_sphere_hit_z(in.light_xy, center, radius);
  if z >= 0.0 {
    discard;
  }
  let hit = vec3<f32>(in.light_xy, z);
  let normal = (hit - center) / max(radius, 1.0e-6);
  if !shadow_visual_keeps(in.entity_id, in.color, shadow_world_position(hit), normal) {
    discard;
  }
  return stable_entity_depth(shadow_depth(in.light_xy, z), in.entity_id);
}

// ---- Bonds: capsules of the record radius, wires alike.

struct ShadowBondVarying {
  @builtin(position) position: vec4<f32>,
  @location(0) light_xy: vec2<f32>,
  @location(1) @interpolate(flat) a_radius: vec4<f32>,
  @location(2) @interpolate(flat) b: vec3<f32>,
  @location(3) @interpolate(flat) color_a: vec4<f32>,
  @location(4) @interpolate(flat) color_b: vec4<f32>,
  @location(5) @interpolate(flat) entities: vec2<u32>,
}

@vertex
fn vs_shadow_bond(@builtin(vertex_index) vertex: u32,
                  @builtin(instance_index) instance: u32) -> ShadowBondVarying {
  var out: ShadowBondVarying;
  let index = visible_bonds[instance];
  if index == SHADOW_HIDDEN_BOND {
    // Every vertex at one point: nothing is rasterised.
    out.position = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    return out;
  }
  let bond = bonds[index];
  let atom_a = atoms[bond.atom_a];
  let atom_b = atoms[bond.atom_b];
  let a = shadow_view_position(atom_position(atom_source_row(atom_a)));
  let b = shadow_view_position(atom_position(atom_source_row(atom_b)));
  let radius = abs(bond.radius);
  let low = min(a.xy, b.xy) - vec2<f32>(radius);
  let high = max(a.xy, b.xy) + vec2<f32>(radius);
  let xy = mix(low, high, quad_uv(vertex));
  let corner = vec3<f32>(xy, 0.5 * (a.z + b.z));
  out.position = shadow_clip(corner);
  out.light_xy = xy;
  out.a_radius = vec4<f32>(a, radius);
  out.b = b;
  out.color_a = unpack4x8unorm(atom_a.color);
  out.color_b = unpack4x8unorm(atom_b.color);
  out.entities = vec2<u32>(atom_a.entity_id, atom_b.entity_id);
  return out;
}

@fragment
fn fs_shadow_bond(in: ShadowBondVarying) -> @builtin(frag_depth) f32 {
  let origin = vec3<f32>(in.light_xy, 0.0);
  let a = in.a_radius.xyz;
  let t = ray_capsule(vec3<f32>(0.0, 0.0, -1.0), a - origin, in.b - origin, in.a_radius.w);
  if t <= 0.0 {
    discard;
  }
  if VISUAL_PROGRAM_ENABLED {
    let p = vec3<f32>(in.light_xy, -t);
    let axis = in.b - a;
    let along = clamp(dot(p - a, axis) / max(dot(axis, axis), SHADOW_AXIS_EPSILON_SQ), 0.0, 1.0);
    let entity = select(in.entities.x, in.entities.y, along >= 0.5);
    let color = mix(in.color_a, in.color_b, along);
    let normal = p - (a + along * axis);
    let unit = normal / max(length(normal), 1.0e-6);
    if !shadow_visual_keeps(entity, color, shadow_world_position(p), unit) {
      discard;
    }
  }
  return shadow_depth(in.light_xy, -t);
}

// ---- Analytic primitives, one caster kind per pipeline.

#include "shadow/primitive_caster.wgsl"

@group(2) @binding(6) var<storage, read> shadow_primitives: array<PrimitiveGpu>;

@vertex
fn vs_shadow_primitive(@builtin(vertex_index) vertex: u32,
                       @builtin(instance_index) instance: u32) -> ShadowPrimitiveVarying {
  let record = shadow_primitives[instance];
  let center = shadow_view_position(record.center_radius.xyz);
  let corner = vec3<f32>(center.xy + quad_corner(vertex) * abs(record.center_radius.w), center.z);
  var out: ShadowPrimitiveVarying;
  out.position = shadow_clip(corner);
  out.light_xy = corner.xy;
  if vertex == 0u || vertex == 3u {
    out.center = record.center_radius.xyz;
    if SHADOW_PRIMITIVE_KIND == SHADOW_KIND_ELLIPSOID {
      out.primary = record.inverse_primary;
      out.secondary = record.inverse_cross;
    } else {
      out.primary = vec4<f32>(shadow_caster_size(record.size_opacity.xyz), 0.0);
      out.secondary = record.inverse_primary;
      out.orientation = record.orientation;
      out.code = record.metadata.w;
    }
  }
  return out;
}

