// Module "quality_ao": the progressive ray-traced occlusion of one
// representation slot, drawn full-screen with the multiplicative blend into
// "ambient visibility and contact shadow". The output is the occluded
// fraction (red ambient, green key light); the target, cleared to 1, keeps
// one minus it, so the slots of a frame combine as products and a pixel
// that no slot occludes stays 1. The rays change with the frame's sample
// index; the temporal accumulation averages their noise away.
//
// Rays walk the slot's atom hierarchy and then its bond hierarchy without a
// stack (escape links), eight rays of a pixel in one walk of the atoms (the
// key-light rays together, the ambient rays together), and each ray stops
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
  let local = transform_point(model.world_to_model, origin);
  let inverse = vec3<f32>(1.0) / safe;
  return ModelRay(local, d, inverse, range * scale);
}

// Four rays from one origin that walk together.
struct RayQuad {
  rays: array<ModelRay, 4>,
  ranges: vec4<f32>,
}

fn ray_quad(origin: vec3<f32>, directions: mat4x3<f32>, ranges: vec4<f32>) -> RayQuad {
  let r0 = model_ray(origin, directions[0], ranges.x);
  let r1 = model_ray(origin, directions[1], ranges.y);
  let r2 = model_ray(origin, directions[2], ranges.z);
  let r3 = model_ray(origin, directions[3], ranges.w);
  return RayQuad(array<ModelRay, 4>(r0, r1, r2, r3),
                 vec4<f32>(r0.range, r1.range, r2.range, r3.range));
}

// Whether the ray meets the box within its range; the box is given
// relative to the ray's origin, which every ray of a walk shares, so that
// each slab is one multiply and the rays keep fewer values live through
// the walk. The slab distances are finite (the inverse direction is, and so
// is the box), so the nearer and farther of two are picked by a compare:
// the NaN-aware min and max cost the CPU device a further compare and blend
// each. Rounding here only moves the box's edges by far less than its
// margin: the same atoms are met.
fn ray_meets_box(ray: ModelRay, low: vec3<f32>, high: vec3<f32>) -> bool {
  let t0 = low * ray.inverse;
  let t1 = high * ray.inverse;
  let near_t = select(t1, t0, t0 < t1);
  let far_t = select(t0, t1, t0 < t1);
  let near_xy = select(near_t.y, near_t.x, near_t.x > near_t.y);
  let near = select(near_t.z, near_xy, near_xy > near_t.z);
  let far_xy = select(far_t.y, far_t.x, far_t.x < far_t.y);
  let far = select(far_t.z, far_xy, far_xy < far_t.z);
  return near <= far && far >= 0.0 && near <= ray.range;
}

// Whether the ray meets a box of the bond hierarchy within its range. Those
// boxes hold their capsules with no margin, so the slabs keep the
// arithmetic the hits were always decided with.
fn ray_meets_tight_box(ray: ModelRay, low: vec3<f32>, high: vec3<f32>) -> bool {
  let scaled = ray.origin * ray.inverse;
  let t0 = low * ray.inverse - scaled;
  let t1 = high * ray.inverse - scaled;
  let near_t = min(t0, t1);
  let far_t = max(t0, t1);
  let near = max(max(near_t.x, near_t.y), near_t.z);
  let far = min(min(far_t.x, far_t.y), far_t.z);
  return near <= far && far >= 0.0 && near <= ray.range;
}

fn quad_meets_tight_box(q: RayQuad, transmittance: vec4<f32>, low: vec3<f32>,
                        high: vec3<f32>) -> vec4<bool> {
  return vec4<bool>(transmittance.x > 0.0 && ray_meets_tight_box(q.rays[0], low, high),
                    transmittance.y > 0.0 && ray_meets_tight_box(q.rays[1], low, high),
                    transmittance.z > 0.0 && ray_meets_tight_box(q.rays[2], low, high),
                    transmittance.w > 0.0 && ray_meets_tight_box(q.rays[3], low, high));
}

// Which rays of a quad, still carrying light, meet the box (relative to
// their shared origin).
fn quad_meets_box(q: RayQuad, transmittance: vec4<f32>, low: vec3<f32>,
                  high: vec3<f32>) -> vec4<bool> {
  return vec4<bool>(transmittance.x > 0.0 && ray_meets_box(q.rays[0], low, high),
                    transmittance.y > 0.0 && ray_meets_box(q.rays[1], low, high),
                    transmittance.z > 0.0 && ray_meets_box(q.rays[2], low, high),
                    transmittance.w > 0.0 && ray_meets_box(q.rays[3], low, high));
}

// The distance at which each ray of a quad enters a sphere, -1 where it
// misses: `offset` is the shared origin minus the centre, `c` its squared
// length minus the squared radius.
fn quad_sphere_distances(q: RayQuad, offset: vec3<f32>, c: f32) -> vec4<f32> {
  let b = vec4<f32>(dot(offset, q.rays[0].direction), dot(offset, q.rays[1].direction),
                    dot(offset, q.rays[2].direction), dot(offset, q.rays[3].direction));
  let discriminant = b * b - vec4<f32>(c);
  return select(vec4<f32>(-1.0), -b - sqrt(max(discriminant, vec4<f32>(0.0))),
                discriminant > vec4<f32>(0.0));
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

// What is left of the light of eight rays: quad `a` in x..w, then quad `b`.
struct Passed {
  a: vec4<f32>,
  b: vec4<f32>,
}

// The atoms of the slot along eight rays from one point (two quads): the
// walk over the structure's atom hierarchy, boxes grown by box_growth.
// Returns the transmittance left of each, 0 once it falls to the cut-off; a
// ray that starts at 0 is not traced.
//
// The rays share one walk: a node is read once for all and entered when
// any ray meets its box, and a leaf's atoms are read once and tested
// against each ray that meets the leaf's box. A grown child box lies within
// its grown parent box (its padding and coordinates are no larger), so a
// ray meets a leaf's box only if it meets every box above it: each ray
// meets the same leaves, in the same table order, as a walk of its own.
fn trace_atoms(a: RayQuad, b: RayQuad, start: Passed) -> Passed {
  var ta = start.a;
  var tb = start.b;
  let nodes = visual_counts.atom_bvh_nodes;
  let indices = visual_counts.atom_bvh_indices;
  if nodes == 0u || indices < nodes {
    return start;
  }
  let leaves = indices - nodes;
  let rays = array<ModelRay, 8>(a.rays[0], a.rays[1], a.rays[2], a.rays[3], b.rays[0],
                                b.rays[1], b.rays[2], b.rays[3]);
  var node = 0u;
  // A well-formed walk visits each node at most once; the bound keeps a
  // damaged table from looping.
  for (var steps = 0u; steps < nodes && node != QUALITY_TRAVERSAL_END && node < nodes;
       steps = steps + 1u) {
    let bounds = bvh_nodes[node];
    let escape = bvh_indices[leaves + node];
    let pad = vec3<f32>(box_growth(bounds));
    let low = bounds.min_left.xyz - pad - a.rays[0].origin;
    let high = bounds.max_radius.xyz + pad - a.rays[0].origin;
    let meets_a = quad_meets_box(a, ta, low, high);
    let meets_b = quad_meets_box(b, tb, low, high);
    if !any(meets_a) && !any(meets_b) {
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
      let centre = atom_coordinate(row);
      let radius = abs(atoms[compact].radius);
      // All rays share their origin, so the offset is worked out once; each
      // ray's distance is the one its own test gives.
      let offset = a.rays[0].origin - centre;
      let c = dot(offset, offset) - radius * radius;
      let da = quad_sphere_distances(a, offset, c);
      let db = quad_sphere_distances(b, offset, c);
      let hits_a = meets_a & (ta > vec4<f32>(0.0)) & (da > vec4<f32>(0.0)) & (da < a.ranges);
      let hits_b = meets_b & (tb > vec4<f32>(0.0)) & (db > vec4<f32>(0.0)) & (db < b.ranges);
      if any(hits_a) || any(hits_b) {
        // One call site for the eight rays keeps the hit's visual program
        // compiled once, not once per ray.
        for (var j = 0u; j < 8u; j = j + 1u) {
          let in_a = j < 4u;
          let m = j & 3u;
          if select(hits_b[m], hits_a[m], in_a) {
            let passed = after_hit(select(tb[m], ta[m], in_a),
                                   sphere_transparency(rays[j], select(db[m], da[m], in_a),
                                                       compact, centre, radius));
            if in_a {
              ta[m] = passed;
            } else {
              tb[m] = passed;
            }
          }
        }
      }
    }
    if all(ta <= vec4<f32>(0.0)) && all(tb <= vec4<f32>(0.0)) {
      return Passed(vec4<f32>(0.0), vec4<f32>(0.0));
    }
    node = escape;
  }
  return Passed(ta, tb);
}

// How much light passes a ray's hit on an atom's sphere at `distance`.
fn sphere_transparency(ray: ModelRay, distance: f32, compact: u32, centre: vec3<f32>,
                       radius: f32) -> f32 {
  let hit = ray.origin + ray.direction * distance;
  let normal = (hit - centre) / max(radius, 1.0e-6);
  let atom = atoms[compact];
  return hit_transparency(atom.entity_id, atom_record_color(atom), hit, normal);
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
fn trace_bonds(q: RayQuad, start: vec4<f32>) -> vec4<f32> {
  var transmittance = start;
  let nodes = visual_counts.bond_bvh_nodes;
  let indices = visual_counts.bond_bvh_indices;
  if nodes == 0u || indices < nodes || all(start <= vec4<f32>(0.0)) {
    return transmittance;
  }
  let index_base = BOND_NODE_WORDS * nodes;
  let leaves = indices - nodes;
  let record_base = index_base + indices;
  let rays = q.rays;
  var node = 0u;
  for (var steps = 0u; steps < nodes && node != QUALITY_TRAVERSAL_END && node < nodes;
       steps = steps + 1u) {
    let at = BOND_NODE_WORDS * node;
    let escape = quality_bond_data[index_base + leaves + node];
    let low = vec3<f32>(bond_word_float(at), bond_word_float(at + 1u), bond_word_float(at + 2u));
    let high = vec3<f32>(bond_word_float(at + 4u), bond_word_float(at + 5u),
                         bond_word_float(at + 6u));
    let meets = quad_meets_tight_box(q, transmittance, low, high);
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

// The light that passes eight rays from `origin` (world space; directions
// and ranges in world units, two quads) past the slot's atoms and bonds; a
// ray that starts at 0 is not traced and stays 0.
fn trace_transmittance(origin: vec3<f32>, directions_a: mat4x3<f32>,
                       directions_b: mat4x3<f32>, ranges_a: vec4<f32>, ranges_b: vec4<f32>,
                       start: Passed) -> Passed {
  let a = ray_quad(origin, directions_a, ranges_a);
  let b = ray_quad(origin, directions_b, ranges_b);
  let through_atoms = trace_atoms(a, b, start);
  if all(through_atoms.a <= vec4<f32>(0.0)) && all(through_atoms.b <= vec4<f32>(0.0)) {
    return Passed(vec4<f32>(0.0), vec4<f32>(0.0));
  }
  // The bond walk takes a quad at a time; one call keeps the hit's visual
  // program compiled once.
  let quads = array<RayQuad, 2>(a, b);
  let starts = array<vec4<f32>, 2>(through_atoms.a, through_atoms.b);
  var through: array<vec4<f32>, 2>;
  for (var i = 0u; i < 2u; i = i + 1u) {
    through[i] = trace_bonds(quads[i], starts[i]);
  }
  return Passed(through[0], through[1]);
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

// Ambient ray i of a pixel: cosine-weighted about the normal.
fn ambient_direction(p: vec2<u32>, i: u32, normal: vec3<f32>, frame_n: TangentFrame) -> vec3<f32> {
  let r = quality_random(p, AMBIENT_STREAM ^ (i * RAY_STREAM_STEP));
  let radius = sqrt(r.x);
  let angle = TWO_PI * r.y;
  return normalize(frame_n.t * (radius * cos(angle)) + frame_n.b * (radius * sin(angle)) +
                   normal * sqrt(max(0.0, 1.0 - r.x)));
}

// Key-light ray i of a pixel: a square jitter scaled by the light's angular
// size.
fn light_direction(p: vec2<u32>, i: u32, light: vec3<f32>, frame_l: TangentFrame,
                   spread: f32) -> vec3<f32> {
  let l = 2.0 * quality_random(p, LIGHT_STREAM ^ (i * RAY_STREAM_STEP)) - vec2<f32>(1.0);
  return normalize(light + (frame_l.t * l.x + frame_l.b * l.y) * spread);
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
  // The key-light rays of a pixel leave in nearly one direction and meet
  // nearly the same boxes, so they share walks: the light rays first, then
  // the ambient rays, eight to a walk. A ray's transmittance does not depend
  // on which rays share its walk. Without a light there are no light rays.
  var directions: array<vec3<f32>, 16>;
  var ranges: array<f32, 16>;
  var traced = 0u;
  if lit {
    for (var i = 0u; i < rays; i = i + 1u) {
      directions[traced] = light_direction(p, i, light, frame_l, spread);
      ranges[traced] = SHADOW_DISTANCE;
      traced = traced + 1u;
    }
  }
  for (var i = 0u; i < rays; i = i + 1u) {
    directions[traced] = ambient_direction(p, i, normal, frame_n);
    ranges[traced] = AO_DISTANCE;
    traced = traced + 1u;
  }
  var passed: array<f32, 16>;
  for (var w = 0u; w < traced; w = w + 8u) {
    // A slot past the last ray (zero direction) starts at 0: not traced.
    let k = vec4<u32>(w, w + 1u, w + 2u, w + 3u);
    let through = trace_transmittance(
        origin,
        mat4x3<f32>(directions[w], directions[w + 1u], directions[w + 2u], directions[w + 3u]),
        mat4x3<f32>(directions[w + 4u], directions[w + 5u], directions[w + 6u],
                    directions[w + 7u]),
        vec4<f32>(ranges[w], ranges[w + 1u], ranges[w + 2u], ranges[w + 3u]),
        vec4<f32>(ranges[w + 4u], ranges[w + 5u], ranges[w + 6u], ranges[w + 7u]),
        Passed(select(vec4<f32>(0.0), vec4<f32>(1.0), k < vec4<u32>(traced)),
               select(vec4<f32>(0.0), vec4<f32>(1.0), k + vec4<u32>(4u) < vec4<u32>(traced))));
    for (var i = 0u; i < 4u; i = i + 1u) {
      passed[w + i] = through.a[i];
      passed[w + 4u + i] = through.b[i];
    }
  }
  // Summed ray by ray, in the rays' order.
  let ambient_first = select(0u, rays, lit);
  var ambient = 0.0;
  var direct = 0.0;
  for (var i = 0u; i < rays; i = i + 1u) {
    ambient = ambient + 1.0 - passed[ambient_first + i];
    if lit {
      direct = direct + 1.0 - passed[i];
    }
  }
  let count = f32(rays);
  return vec4<f32>(ambient / count * AO_STRENGTH, direct / count * max(strength, 0.0), 0.0, 0.0);
}
