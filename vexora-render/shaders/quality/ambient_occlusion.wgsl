// Module "quality_ao": the progressive ray-traced occlusion of one
// representation slot, drawn full-screen with the multiplicative blend into
// "ambient visibility and contact shadow". The output is the occluded
// fraction (red ambient, green key light); the target, cleared to 1, keeps
// one minus it, so the slots of a frame combine as products and a pixel
// that no slot occludes stays 1. The rays change with the frame's sample
// index; the temporal accumulation averages their noise away.
//
// Rays walk the slot's atom hierarchy and then its bond hierarchy without a
// stack (escape links), four rays of a pixel in one walk, and each ray stops
// as soon as its transmittance falls to the cut-off.
#include "frame.wgsl"
#include "fullscreen.wgsl"
#include "deferred/reconstruct.wgsl"
#include "material/shading_frame.wgsl"
#include "scene/atom_bindings.wgsl"
#include "visual/color.wgsl"
#include "visual/fragment.wgsl"
// {{visual_program}}
#include "visual/ladder.wgsl"
#include "visual/interpreter.wgsl"
#include "material/payload.wgsl"
#include "intersect/interval.wgsl"
#include "quality/random.wgsl"

@group(1) @binding(0) var depth_texture: texture_depth_2d;
@group(1) @binding(1) var normal_texture: texture_2d<f32>;

// A node of a hierarchy: box minimum and the packed word (count << 29 |
// first) as float bits; box maximum and the padding radius.
struct BvhNode {
  min_left: vec4<f32>,
  max_radius: vec4<f32>,
}

@group(2) @binding(6) var<storage, read> bvh_nodes: array<BvhNode>;
// Leaf entries (source rows), then one escape index per node.
@group(2) @binding(7) var<storage, read> bvh_indices: array<u32>;
@group(2) @binding(8) var<storage, read> source_to_compact: array<u32>;
// The bond hierarchy's nodes (eight words each), its leaf entries and
// escapes, then the bond records (four words each).
@group(2) @binding(21) var<storage, read> quality_bond_data: array<u32>;

const INTERACTIVE_RAYS: u32 = 2u;
const PUBLICATION_RAYS: u32 = 8u;
const AO_DISTANCE: f32 = 12.0;
const SHADOW_DISTANCE: f32 = 40.0;
const AO_STRENGTH: f32 = 0.72;
const MINIMUM_TRANSMITTANCE: f32 = 0.004;
const RAY_ORIGIN_OFFSET: f32 = 0.08;
const QUALITY_TRAVERSAL_END: u32 = 0xFFFFFFFFu;
const QUALITY_NOT_IN_SLOT: u32 = 0xFFFFFFFFu;
const BVH_COUNT_SHIFT: u32 = 29u;
const BVH_INDEX_MASK: u32 = 0x1FFFFFFFu;
const BOND_NODE_WORDS: u32 = 8u;
const BOND_RECORD_WORDS: u32 = 4u;
const AMBIENT_STREAM: u32 = 0x51633E2Du;
const LIGHT_STREAM: u32 = 0x94D049BBu;
const RAY_STREAM_STEP: u32 = 0x9E3779B9u;
const TWO_PI: f32 = 6.28318530718;
const DIRECTION_EPSILON: f32 = 1.0e-20;
const AXIS_EPSILON_SQ: f32 = 1.0e-8;
// Relative to the largest box coordinate (at least 1): far above float
// rounding, far below an atom.
const BOX_MARGIN: f32 = 1.0e-3;

// A ray in a structure's model space, its range scaled alike.
struct ModelRay {
  origin: vec3<f32>,
  direction: vec3<f32>,
  inverse: vec3<f32>,
  range: f32,
}

fn model_ray(origin: vec3<f32>, direction: vec3<f32>, range: f32) -> ModelRay {
  let v = transform_direction(model.world_to_model, direction);
  let scale = max(length(v), 1.0e-6);
  let d = v / scale;
  // An axis the ray runs across gets a huge finite slope rather than a
  // division by zero.
  let tiny = select(vec3<f32>(-DIRECTION_EPSILON), vec3<f32>(DIRECTION_EPSILON),
                    d >= vec3<f32>(0.0));
  let safe = select(d, tiny, abs(d) < vec3<f32>(DIRECTION_EPSILON));
  return ModelRay(transform_point(model.world_to_model, origin), d, vec3<f32>(1.0) / safe,
                  range * scale);
}

// Whether the ray meets the box within its range. `scaled_origin` is the
// origin times the inverse direction, so each slab is one multiply-add.
fn ray_meets_box(ray: ModelRay, scaled_origin: vec3<f32>, low: vec3<f32>,
                 high: vec3<f32>) -> bool {
  let t0 = low * ray.inverse - scaled_origin;
  let t1 = high * ray.inverse - scaled_origin;
  let near_t = min(t0, t1);
  let far_t = max(t0, t1);
  let near = max(max(near_t.x, near_t.y), near_t.z);
  let far = min(min(far_t.x, far_t.y), far_t.z);
  return near <= far && far >= 0.0 && near <= ray.range;
}

// How much light passes a hit: one minus the base alpha without a visual
// program; with one, the program's fragment alpha, and everything when the
// program hides the hit.
fn hit_transparency(entity_id: u32, base_color: vec4<f32>, local: vec3<f32>,
                    local_normal: vec3<f32>) -> f32 {
  if !VISUAL_PROGRAM_ENABLED {
    return 1.0 - base_color.a;
  }
  let world = transform_point(model.model_to_world, local);
  // The inverse transpose of the model transform: n times world-to-model.
  let to_model = mat3x3<f32>(model.world_to_model[0].xyz, model.world_to_model[1].xyz,
                             model.world_to_model[2].xyz);
  let world_normal = normalize(local_normal * to_model);
  let result = visual_fragment(entity_id, base_color, local, world, world_normal);
  if !result.visible {
    return 1.0;
  }
  return 1.0 - result.color.a;
}

// How far the walk grows a node's box. The box holds the structure's own
// atom spheres, so the slot's spheres (radius scale x r + reach) lie within
// it grown by excess x r + reach, r at most the node's padding radius; and
// never more than that padding. Growing less than the padding then skips
// only boxes that hold none of the slot's spheres along the ray: the walk
// meets the same atoms in the same order. The margin keeps a sphere that
// touches its grown box from being lost to rounding in the slab test.
fn box_growth(bounds: BvhNode) -> f32 {
  let pad = bounds.max_radius.w;
  let magnitude = max(max(abs(bounds.min_left.xyz), abs(bounds.max_radius.xyz)),
                      vec3<f32>(1.0));
  let margin = BOX_MARGIN * max(max(magnitude.x, magnitude.y), magnitude.z);
  let needed = representation.presentation.y * pad + representation.presentation.z + margin;
  return min(pad, needed);
}

// What one hit leaves of a ray's transmittance: 0 once it falls to the
// cut-off, which ends the ray.
fn after_hit(transmittance: f32, passed: f32) -> f32 {
  let left = transmittance * passed;
  return select(left, 0.0, left <= MINIMUM_TRANSMITTANCE);
}

// The atoms of the slot along four rays from one point: the walk over the
// structure's atom hierarchy, boxes grown by box_growth. Returns the
// transmittance left of each (x for r0 to w for r3), 0 once it
// falls to the cut-off; a ray that starts at 0 is not traced.
//
// The rays share one walk: a node is read once for all and entered when
// any ray meets its box, and a leaf's atoms are read once and tested
// against each ray that meets the leaf's box. A grown child box lies within
// its grown parent box (its padding and coordinates are no larger), so a
// ray meets a leaf's box only if it meets every box above it: each ray
// meets the same leaves, in the same table order, as a walk of its own.
fn trace_atoms(r0: ModelRay, r1: ModelRay, r2: ModelRay, r3: ModelRay,
               start: vec4<f32>) -> vec4<f32> {
  var transmittance = start;
  let nodes = visual_counts.atom_bvh_nodes;
  let indices = visual_counts.atom_bvh_indices;
  if nodes == 0u || indices < nodes {
    return transmittance;
  }
  let leaves = indices - nodes;
  let s0 = r0.origin * r0.inverse;
  let s1 = r1.origin * r1.inverse;
  let s2 = r2.origin * r2.inverse;
  let s3 = r3.origin * r3.inverse;
  let rays = array<ModelRay, 4>(r0, r1, r2, r3);
  var node = 0u;
  // A well-formed walk visits each node at most once; the bound keeps a
  // damaged table from looping.
  for (var steps = 0u; steps < nodes && node != QUALITY_TRAVERSAL_END && node < nodes;
       steps = steps + 1u) {
    let bounds = bvh_nodes[node];
    let escape = bvh_indices[leaves + node];
    let pad = vec3<f32>(box_growth(bounds));
    let low = bounds.min_left.xyz - pad;
    let high = bounds.max_radius.xyz + pad;
    let meets = vec4<bool>(transmittance.x > 0.0 && ray_meets_box(r0, s0, low, high),
                           transmittance.y > 0.0 && ray_meets_box(r1, s1, low, high),
                           transmittance.z > 0.0 && ray_meets_box(r2, s2, low, high),
                           transmittance.w > 0.0 && ray_meets_box(r3, s3, low, high));
    if !any(meets) {
      node = escape;
      continue;
    }
    let word = bitcast<u32>(bounds.min_left.w);
    let count = word >> BVH_COUNT_SHIFT;
    let first = word & BVH_INDEX_MASK;
    if count == 0u {
      node = first;
      continue;
    }
    for (var k = 0u; k < count; k = k + 1u) {
      let row = bvh_indices[first + k];
      let compact = source_to_compact[row];
      if compact == QUALITY_NOT_IN_SLOT {
        continue;
      }
      let atom = atoms[compact];
      let centre = atom_coordinate(row);
      let radius = abs(atom.radius);
      // One call site for the four rays keeps the hit's visual program
      // compiled once, not once per ray.
      for (var j = 0u; j < 4u; j = j + 1u) {
        if meets[j] && transmittance[j] > 0.0 {
          transmittance[j] = after_sphere(rays[j], atom, centre, radius, transmittance[j]);
        }
      }
    }
    if all(transmittance <= vec4<f32>(0.0)) {
      return vec4<f32>(0.0);
    }
    node = escape;
  }
  return transmittance;
}

// The transmittance a ray keeps past one atom's sphere.
fn after_sphere(ray: ModelRay, atom: AtomRecord, centre: vec3<f32>, radius: f32,
                transmittance: f32) -> f32 {
  let offset = ray.origin - centre;
  let b = dot(offset, ray.direction);
  let c = dot(offset, offset) - radius * radius;
  let discriminant = b * b - c;
  let distance = select(-1.0, -b - sqrt(max(discriminant, 0.0)), discriminant > 0.0);
  if distance > 0.0 && distance < ray.range {
    let hit = ray.origin + ray.direction * distance;
    let normal = (hit - centre) / max(radius, 1.0e-6);
    return after_hit(transmittance,
                     hit_transparency(atom.entity_id, atom_record_color(atom), hit, normal));
  }
  return transmittance;
}

fn bond_word_float(index: u32) -> f32 {
  return bitcast<f32>(quality_bond_data[index]);
}

// An atom's current world position (visual offset included) in model space.
fn bond_end(atom: AtomRecord) -> vec3<f32> {
  return transform_point(model.world_to_model, atom_position(atom_source_row(atom)));
}

// The transmittance a ray keeps past one bond's capsule.
fn after_capsule(ray: ModelRay, atom_a: AtomRecord, atom_b: AtomRecord, a: vec3<f32>,
                 b: vec3<f32>, radius: f32, transmittance: f32) -> f32 {
  let distance = ray_capsule(ray.direction, a - ray.origin, b - ray.origin, radius);
  if distance > 0.0 && distance < ray.range {
    let hit = ray.origin + ray.direction * distance;
    let axis = b - a;
    let along = clamp(dot(hit - a, axis) / max(dot(axis, axis), AXIS_EPSILON_SQ), 0.0, 1.0);
    let entity = select(atom_a.entity_id, atom_b.entity_id, along >= 0.5);
    let color = mix(atom_record_color(atom_a), atom_record_color(atom_b), along);
    let radial = hit - (a + along * axis);
    let normal = radial / max(length(radial), 1.0e-6);
    return after_hit(transmittance, hit_transparency(entity, color, hit, normal));
  }
  return transmittance;
}

// The bonds of the slot along the four rays: the same shared walk over the
// packed bond hierarchy, whose boxes need no padding (so are nested as
// built).
fn trace_bonds(r0: ModelRay, r1: ModelRay, r2: ModelRay, r3: ModelRay,
               start: vec4<f32>) -> vec4<f32> {
  var transmittance = start;
  let nodes = visual_counts.bond_bvh_nodes;
  let indices = visual_counts.bond_bvh_indices;
  if nodes == 0u || indices < nodes {
    return transmittance;
  }
  let index_base = BOND_NODE_WORDS * nodes;
  let leaves = indices - nodes;
  let record_base = index_base + indices;
  let s0 = r0.origin * r0.inverse;
  let s1 = r1.origin * r1.inverse;
  let s2 = r2.origin * r2.inverse;
  let s3 = r3.origin * r3.inverse;
  let rays = array<ModelRay, 4>(r0, r1, r2, r3);
  var node = 0u;
  for (var steps = 0u; steps < nodes && node != QUALITY_TRAVERSAL_END && node < nodes;
       steps = steps + 1u) {
    let at = BOND_NODE_WORDS * node;
    let escape = quality_bond_data[index_base + leaves + node];
    let low = vec3<f32>(bond_word_float(at), bond_word_float(at + 1u), bond_word_float(at + 2u));
    let high = vec3<f32>(bond_word_float(at + 4u), bond_word_float(at + 5u),
                         bond_word_float(at + 6u));
    let meets = vec4<bool>(transmittance.x > 0.0 && ray_meets_box(r0, s0, low, high),
                           transmittance.y > 0.0 && ray_meets_box(r1, s1, low, high),
                           transmittance.z > 0.0 && ray_meets_box(r2, s2, low, high),
                           transmittance.w > 0.0 && ray_meets_box(r3, s3, low, high));
    if !any(meets) {
      node = escape;
      continue;
    }
    let word = quality_bond_data[at + 3u];
    let count = word >> BVH_COUNT_SHIFT;
    let first = word & BVH_INDEX_MASK;
    if count == 0u {
      node = first;
      continue;
    }
    for (var k = 0u; k < count; k = k + 1u) {
      let record = record_base + BOND_RECORD_WORDS * quality_bond_data[index_base + first + k];
      let atom_a = atoms[quality_bond_data[record]];
      let atom_b = atoms[quality_bond_data[record + 1u]];
      let radius = abs(bond_word_float(record + 2u));
      let a = bond_end(atom_a);
      let b = bond_end(atom_b);
      for (var j = 0u; j < 4u; j = j + 1u) {
        if meets[j] && transmittance[j] > 0.0 {
          transmittance[j] = after_capsule(rays[j], atom_a, atom_b, a, b, radius,
                                           transmittance[j]);
        }
      }
    }
    if all(transmittance <= vec4<f32>(0.0)) {
      return vec4<f32>(0.0);
    }
    node = escape;
  }
  return transmittance;
}

// The light that passes four rays from `origin` (world space; directions
// and ranges in world units) past the slot's atoms and bonds; a ray that
// starts at 0 is not traced and stays 0.
fn trace_transmittance(origin: vec3<f32>, directions: mat4x3<f32>, ranges: vec4<f32>,
                       start: vec4<f32>) -> vec4<f32> {
  let r0 = model_ray(origin, directions[0], ranges.x);
  let r1 = model_ray(origin, directions[1], ranges.y);
  let r2 = model_ray(origin, directions[2], ranges.z);
  let r3 = model_ray(origin, directions[3], ranges.w);
  let through_atoms = trace_atoms(r0, r1, r2, r3, start);
  if all(through_atoms <= vec4<f32>(0.0)) {
    return vec4<f32>(0.0);
  }
  return trace_bonds(r0, r1, r2, r3, through_atoms);
}

struct TangentFrame {
  t: vec3<f32>,
  b: vec3<f32>,
}

fn tangent_frame(n: vec3<f32>) -> TangentFrame {
  let axis = select(vec3<f32>(0.0, 0.0, 1.0), vec3<f32>(0.0, 1.0, 0.0), abs(n.z) > 0.9);
  let t = normalize(cross(axis, n));
  return TangentFrame(t, cross(n, t));
}

// Ray i of a pixel: its ambient direction (cosine-weighted about the
// normal) and its key-light direction (a square jitter scaled by the light's
// angular size; the light itself when unlit).
fn ray_directions(p: vec2<u32>, i: u32, normal: vec3<f32>, frame_n: TangentFrame,
                  light: vec3<f32>, frame_l: TangentFrame, spread: f32,
                  lit: bool) -> mat2x3<f32> {
  let stream = i * RAY_STREAM_STEP;
  let r = quality_random(p, AMBIENT_STREAM ^ stream);
  let radius = sqrt(r.x);
  let angle = TWO_PI * r.y;
  let ambient_direction = normalize(frame_n.t * (radius * cos(angle)) +
                                    frame_n.b * (radius * sin(angle)) +
                                    normal * sqrt(max(0.0, 1.0 - r.x)));
  var light_direction = light;
  if lit {
    let l = 2.0 * quality_random(p, LIGHT_STREAM ^ stream) - vec2<f32>(1.0);
    light_direction = normalize(light + (frame_l.t * l.x + frame_l.b * l.y) * spread);
  }
  return mat2x3<f32>(ambient_direction, light_direction);
}

@fragment
fn fs_quality_ao(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let size = vec2<i32>(textureDimensions(depth_texture));
  let pixel = clamp(vec2<i32>(floor(in.position.xy)), vec2<i32>(0), size - vec2<i32>(1));
  let depth = textureLoad(depth_texture, pixel, 0);
  // Background: a zero fraction leaves the target as it is.
  if depth <= 0.0 {
    return vec4<f32>(0.0);
  }
  let view = view_position(pixel, size, depth);
  let view_normal = decode_octahedral(textureLoad(normal_texture, pixel, 0).xy);
  let normal = normalize(camera_world_direction(view_normal));
  let origin = camera_world_position(view) + normal * RAY_ORIGIN_OFFSET;
  let frame_n = tangent_frame(normal);

  // No key light, or one of no strength, occludes nothing.
  let strength = frame.lighting[3].w;
  let light_view = frame.lighting[4].xyz;
  let lit = strength > 0.0 && dot(light_view, light_view) > 1.0e-10;
  var light = vec3<f32>(0.0, 0.0, 1.0);
  if lit {
    light = normalize(camera_world_direction(light_view));
  }
  let frame_l = tangent_frame(light);
  let spread = frame.lighting[5].w;

  let rays = select(INTERACTIVE_RAYS, PUBLICATION_RAYS, frame.temporal.z > 0.5);
  let p = vec2<u32>(pixel);
  var ambient = 0.0;
  var direct = 0.0;
  // Two ambient rays and their two key-light rays share one walk (rays is
  // even); without a light the key-light rays start at 0 and are not traced.
  let light_start = select(0.0, 1.0, lit);
  for (var i = 0u; i < rays; i = i + 2u) {
    let first = ray_directions(p, i, normal, frame_n, light, frame_l, spread, lit);
    let second = ray_directions(p, i + 1u, normal, frame_n, light, frame_l, spread, lit);
    let passed = trace_transmittance(
        origin, mat4x3<f32>(first[0], first[1], second[0], second[1]),
        vec4<f32>(AO_DISTANCE, SHADOW_DISTANCE, AO_DISTANCE, SHADOW_DISTANCE),
        vec4<f32>(1.0, light_start, 1.0, light_start));
    // Summed ray by ray, in the rays' order.
    ambient = ambient + 1.0 - passed.x;
    ambient = ambient + 1.0 - passed.z;
    if lit {
      direct = direct + 1.0 - passed.y;
      direct = direct + 1.0 - passed.w;
    }
  }
  let count = f32(rays);
  return vec4<f32>(ambient / count * AO_STRENGTH, direct / count * max(strength, 0.0), 0.0, 0.0);
}
