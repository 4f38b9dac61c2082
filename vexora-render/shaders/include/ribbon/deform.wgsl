// The transport of a built ribbon ring to the current (or previous) pose:
// every vertex with a deformation record is carried along a Catmull-Rom
// span through four coordinate rows, rotated by the arc that takes the
// span's built tangent to its current one and scaled by the tube radius
// mapping. Shared by the colour and shadow programs of ribbons and by the
// program that poses a slot's vertices once per image, which bind group 2
// the same way: 3 the ribbon uniforms, 4 and 5 the current and previous
// coordinates, 6 the deformation records, 7 the coordinates the mesh was
// built from, 13 the radius-mapping source values. While a slot's uniforms
// say its vertices are posed (tube.y set), binding 4 of the drawing group
// holds those posed vertices instead of the coordinates.
#include "scene/ribbon_uniforms.wgsl"

struct RibbonDeformation {
  // coordinate rows p0..p3; x = RIBBON_STATIC for a vertex drawn as built
  controls: vec4<u32>,
  // t, bits of the left and right radius-source rows, unused
  parameter: vec4<f32>,
}

struct RibbonDeformed {
  position: vec3<f32>,
  normal: vec3<f32>,
  enabled: bool,
}

const RIBBON_STATIC: u32 = 0xffffffffu;
const RIBBON_NO_SOURCE: u32 = 0xffffffffu;
const RIBBON_TANGENT_EPSILON: f32 = 1.0e-12;
const RIBBON_MIN_RADIUS: f32 = 1.0e-6;
const RIBBON_FLOAT_MAX: f32 = 3.402823e38;

@group(2) @binding(3) var<uniform> ribbon_uniforms: RibbonUniforms;
@group(2) @binding(4) var<storage, read> ribbon_coordinates: array<f32>;
@group(2) @binding(5) var<storage, read> ribbon_previous_coordinates: array<f32>;
@group(2) @binding(6) var<storage, read> ribbon_deformations: array<RibbonDeformation>;
@group(2) @binding(7) var<storage, read> ribbon_base_coordinates: array<f32>;
@group(2) @binding(13) var<storage, read> ribbon_radius_sources: array<f32>;

// Not NaN, not infinite and not above the largest value the mapping takes;
// NaN is told by its bits, since a device may fold NaN comparisons away.
fn ribbon_finite(value: f32) -> bool {
  let magnitude = bitcast<u32>(value) & 0x7fffffffu;
  return magnitude < 0x7f800000u && bitcast<f32>(magnitude) <= RIBBON_FLOAT_MAX;
}

fn ribbon_current_point(row: u32) -> vec3<f32> {
  let i = 3u * row;
  return vec3<f32>(ribbon_coordinates[i], ribbon_coordinates[i + 1u], ribbon_coordinates[i + 2u]);
}

fn ribbon_previous_point(row: u32) -> vec3<f32> {
  let i = 3u * row;
  return vec3<f32>(ribbon_previous_coordinates[i], ribbon_previous_coordinates[i + 1u],
                   ribbon_previous_coordinates[i + 2u]);
}

fn ribbon_base_point(row: u32) -> vec3<f32> {
  let i = 3u * row;
  return vec3<f32>(ribbon_base_coordinates[i], ribbon_base_coordinates[i + 1u],
                   ribbon_base_coordinates[i + 2u]);
}

fn ribbon_catmull_position(p0: vec3<f32>, p1: vec3<f32>, p2: vec3<f32>, p3: vec3<f32>,
                           t: f32) -> vec3<f32> {
  let t2 = t * t;
  let t3 = t2 * t;
  return 0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t2 +
                (-p0 + 3.0 * p1 - 3.0 * p2 + p3) * t3);
}

fn ribbon_catmull_tangent(p0: vec3<f32>, p1: vec3<f32>, p2: vec3<f32>, p3: vec3<f32>,
                          t: f32) -> vec3<f32> {
  return 0.5 * ((p2 - p0) + (4.0 * p0 - 10.0 * p1 + 8.0 * p2 - 2.0 * p3) * t +
                (-3.0 * p0 + 9.0 * p1 - 9.0 * p2 + 3.0 * p3) * (t * t));
}

// The unit quaternion (xyz, w) turning unit `reference` onto unit `tangent`.
// Opposite directions have no unique arc: a half turn about an axis normal
// to `reference`, seeded by its smallest component so the axis never
// degenerates.
fn ribbon_rotation_arc(reference: vec3<f32>, tangent: vec3<f32>) -> vec4<f32> {
  let c = clamp(dot(reference, tangent), -1.0, 1.0);
  if c < -0.999999 {
    let a = abs(reference);
    var seed = vec3<f32>(0.0, 0.0, 1.0);
    if a.x <= a.y && a.x <= a.z {
      seed = vec3<f32>(1.0, 0.0, 0.0);
    } else if a.y <= a.z {
      seed = vec3<f32>(0.0, 1.0, 0.0);
    }
    return vec4<f32>(normalize(cross(reference, seed)), 0.0);
  }
  return normalize(vec4<f32>(cross(reference, tangent), 1.0 + c));
}

fn ribbon_rotate(q: vec4<f32>, v: vec3<f32>) -> vec3<f32> {
  let t = 2.0 * cross(q.xyz, v);
  return v + q.w * t + cross(q.xyz, t);
}

struct RibbonRadiusSource {
  value: f32,
  valid: bool,
}

fn ribbon_radius_source(row: u32) -> RibbonRadiusSource {
  if row == RIBBON_NO_SOURCE || row >= arrayLength(&ribbon_radius_sources) {
    return RibbonRadiusSource(0.0, false);
  }
  let value = ribbon_radius_sources[row];
  return RibbonRadiusSource(value, ribbon_finite(value));
}

// The tube radius at the vertex: the mapped value of its two sources
// (interpolated along the span), or the built radius when mapping is off or
// neither source holds a finite value.
fn ribbon_mapped_radius(d: RibbonDeformation) -> f32 {
  let fallback = max(ribbon_uniforms.tube.x, RIBBON_MIN_RADIUS);
  if ribbon_uniforms.metadata.w == 0u {
    return fallback;
  }
  let left = ribbon_radius_source(bitcast<u32>(d.parameter.y));
  let right = ribbon_radius_source(bitcast<u32>(d.parameter.z));
  var value = 0.0;
  if left.valid && right.valid {
    value = left.value + (right.value - left.value) * d.parameter.x;
  } else if left.valid {
    value = left.value;
  } else if right.valid {
    value = right.value;
  } else {
    return fallback;
  }
  let domain = ribbon_uniforms.tube_mapping.xy;
  let radii = ribbon_uniforms.tube_mapping.zw;
  let amount = clamp((value - domain.x) / (domain.y - domain.x), 0.0, 1.0);
  return radii.x + amount * (radii.y - radii.x);
}

fn ribbon_unit_or(v: vec3<f32>, fallback: vec3<f32>) -> vec3<f32> {
  let length2 = dot(v, v);
  if length2 > RIBBON_TANGENT_EPSILON {
    return v * inverseSqrt(length2);
  }
  return fallback;
}

// What a deformation takes from the built pose alone: the span's built
// centre and unit tangent at the vertex, and the radius scale.
struct RibbonReference {
  centre: vec3<f32>,
  tangent: vec3<f32>,
  scale: f32,
}

fn ribbon_reference(d: RibbonDeformation) -> RibbonReference {
  let r0 = ribbon_base_point(d.controls.x);
  let r1 = ribbon_base_point(d.controls.y);
  let r2 = ribbon_base_point(d.controls.z);
  let r3 = ribbon_base_point(d.controls.w);
  let t = d.parameter.x;
  let centre = ribbon_catmull_position(r0, r1, r2, r3, t);
  let tangent = ribbon_unit_or(ribbon_catmull_tangent(r0, r1, r2, r3, t),
                               vec3<f32>(0.0, 0.0, 1.0));
  let scale = ribbon_mapped_radius(d) / max(ribbon_uniforms.tube.x, RIBBON_MIN_RADIUS);
  return RibbonReference(centre, tangent, scale);
}

// The built vertex carried along the span through p0..p3 of one pose.
fn ribbon_pose(d: RibbonDeformation, reference: RibbonReference, p0: vec3<f32>, p1: vec3<f32>,
               p2: vec3<f32>, p3: vec3<f32>, base_position: vec3<f32>,
               base_normal: vec3<f32>) -> RibbonDeformed {
  let t = d.parameter.x;
  let centre = ribbon_catmull_position(p0, p1, p2, p3, t);
  let tangent = ribbon_unit_or(ribbon_catmull_tangent(p0, p1, p2, p3, t), reference.tangent);
  let rotation = ribbon_rotation_arc(reference.tangent, tangent);
  let position =
      centre + ribbon_rotate(rotation, base_position - reference.centre) * reference.scale;
  // A degenerate cross-section keeps its zero normal instead of a NaN.
  let turned = ribbon_rotate(rotation, base_normal);
  let normal = ribbon_unit_or(turned, turned);
  return RibbonDeformed(position, normal, true);
}

fn ribbon_pose_current(d: RibbonDeformation, reference: RibbonReference,
                       base_position: vec3<f32>, base_normal: vec3<f32>) -> RibbonDeformed {
  return ribbon_pose(d, reference, ribbon_current_point(d.controls.x),
                     ribbon_current_point(d.controls.y), ribbon_current_point(d.controls.z),
                     ribbon_current_point(d.controls.w), base_position, base_normal);
}

fn ribbon_pose_previous(d: RibbonDeformation, reference: RibbonReference,
                        base_position: vec3<f32>, base_normal: vec3<f32>) -> RibbonDeformed {
  return ribbon_pose(d, reference, ribbon_previous_point(d.controls.x),
                     ribbon_previous_point(d.controls.y), ribbon_previous_point(d.controls.z),
                     ribbon_previous_point(d.controls.w), base_position, base_normal);
}

// The built vertex (`base_position`, `base_normal`) carried to the current
// pose, or to the previous one when `previous` is set.
fn ribbon_deform(vertex_id: u32, base_position: vec3<f32>, base_normal: vec3<f32>,
                 previous: bool) -> RibbonDeformed {
  let d = ribbon_deformations[vertex_id];
  if d.controls.x == RIBBON_STATIC {
    return RibbonDeformed(base_position, base_normal, false);
  }
  let reference = ribbon_reference(d);
  if previous {
    return ribbon_pose_previous(d, reference, base_position, base_normal);
  }
  return ribbon_pose_current(d, reference, base_position, base_normal);
}

struct RibbonPoses {
  current: RibbonDeformed,
  previous: RibbonDeformed,
}

// Both poses of a vertex, as two calls of `ribbon_deform` give them, with
// the record read and the built pose evaluated once.
fn ribbon_deform_poses(vertex_id: u32, base_position: vec3<f32>,
                       base_normal: vec3<f32>) -> RibbonPoses {
  let d = ribbon_deformations[vertex_id];
  if d.controls.x == RIBBON_STATIC {
    let unchanged = RibbonDeformed(base_position, base_normal, false);
    return RibbonPoses(unchanged, unchanged);
  }
  let reference = ribbon_reference(d);
  return RibbonPoses(ribbon_pose_current(d, reference, base_position, base_normal),
                     ribbon_pose_previous(d, reference, base_position, base_normal));
}

// A vertex where this image draws it: the current position and normal and
// the previous position, the built ones where the record is static.
struct RibbonPosed {
  position: vec3<f32>,
  normal: vec3<f32>,
  previous_position: vec3<f32>,
}

// Floats of one vertex in a posed-vertex buffer: position, normal,
// previous position.
const RIBBON_POSED_FLOATS: u32 = 9u;

// Whether binding 4 holds the slot's posed vertices. A uniform test, so
// that a device running lanes in lock-step branches over the deformation
// rather than evaluating it under a mask.
fn ribbon_poses_cached() -> bool {
  return ribbon_uniforms.tube.y != 0.0;
}

// What `ribbon_deform_poses` gives the drawn vertex: the one evaluation the
// pose program stores and the drawing programs otherwise make themselves.
fn ribbon_posed_of(vertex_id: u32, base_position: vec3<f32>,
                   base_normal: vec3<f32>) -> RibbonPosed {
  let poses = ribbon_deform_poses(vertex_id, base_position, base_normal);
  return RibbonPosed(select(base_position, poses.current.position, poses.current.enabled),
                     select(base_normal, poses.current.normal, poses.current.enabled),
                     select(base_position, poses.previous.position, poses.previous.enabled));
}

// The stored pose of a vertex; only while `ribbon_poses_cached()`.
fn ribbon_cached_pose(vertex_id: u32) -> RibbonPosed {
  let i = RIBBON_POSED_FLOATS * vertex_id;
  return RibbonPosed(
      vec3<f32>(ribbon_coordinates[i], ribbon_coordinates[i + 1u], ribbon_coordinates[i + 2u]),
      vec3<f32>(ribbon_coordinates[i + 3u], ribbon_coordinates[i + 4u],
                ribbon_coordinates[i + 5u]),
      vec3<f32>(ribbon_coordinates[i + 6u], ribbon_coordinates[i + 7u],
                ribbon_coordinates[i + 8u]));
}

// The drawn vertex, stored or evaluated.
fn ribbon_posed(vertex_id: u32, base_position: vec3<f32>, base_normal: vec3<f32>) -> RibbonPosed {
  if ribbon_poses_cached() {
    return ribbon_cached_pose(vertex_id);
  }
  return ribbon_posed_of(vertex_id, base_position, base_normal);
}
