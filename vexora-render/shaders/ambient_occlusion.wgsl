// Module "ambient_occlusion": the deterministic screen-space occlusion of
// the pass "molecular ambient occlusion". Red is the ambient visibility
// from twelve fixed depth taps, green the key light's visibility from a
// short contact-shadow ray marched in screen space; 1 means unoccluded.
#include "frame.wgsl"
#include "fullscreen.wgsl"
#include "deferred/reconstruct.wgsl"
#include "material/shading_frame.wgsl"

@group(1) @binding(0) var depth_texture: texture_depth_2d;
@group(1) @binding(1) var normal_texture: texture_2d<f32>;

const AO_BIAS: f32 = 0.08;
const AO_MIN_DISTANCE: f32 = 0.4;
const AO_MIN_DISTANCE_SQ: f32 = 0.16;
const AO_MAX_DISTANCE: f32 = 6.0;
const AO_MAX_DISTANCE_SQ: f32 = 36.0;
const AO_DISTANCE_EPSILON_SQ: f32 = 1.0e-10;
const AO_STRENGTH: f32 = 0.42;
const AO_MIN_VISIBILITY: f32 = 0.18;
const CONTACT_STEPS: i32 = 6;
const CONTACT_ORIGIN_OFFSET: f32 = 0.22;
const CONTACT_STEP_LENGTH: f32 = 0.72;
const CONTACT_MIN_SEPARATION: f32 = 0.10;
const CONTACT_MAX_SEPARATION: f32 = 1.8;

const AO_TAP_COUNT: i32 = 12;
const AO_TAPS = array<vec2<i32>, 12>(
  vec2<i32>(2, 0), vec2<i32>(-2, 0), vec2<i32>(0, 2), vec2<i32>(0, -2),
  vec2<i32>(3, 3), vec2<i32>(-3, 3), vec2<i32>(3, -3), vec2<i32>(-3, -3),
  vec2<i32>(7, 2), vec2<i32>(-7, 2), vec2<i32>(2, 7), vec2<i32>(2, -7));

// The taps are summed, not averaged: a crevice closed on every side reaches
// the floor, while one raised neighbour darkens only a little.
fn ambient_visibility(pixel: vec2<i32>, size: vec2<i32>, centre: vec3<f32>,
                      normal: vec3<f32>) -> f32 {
  let last = size - vec2<i32>(1);
  var occlusion = 0.0;
  for (var i = 0; i < AO_TAP_COUNT; i = i + 1) {
    let tap = clamp(pixel + AO_TAPS[i], vec2<i32>(0), last);
    let depth = textureLoad(depth_texture, tap, 0);
    if depth <= 0.0 {
      continue;
    }
    let delta = view_position(tap, size, depth) - centre;
    let distance_sq = dot(delta, delta);
    let facing = dot(normal, delta);
    // Rejected before any square root: too far, behind the surface, or
    // within the bias cone of the tangent plane (a flat surface lies there).
    if distance_sq >= AO_MAX_DISTANCE_SQ || facing <= 0.0 ||
        facing * facing <= AO_BIAS * AO_BIAS * max(distance_sq, AO_DISTANCE_EPSILON_SQ) {
      continue;
    }
    let distance = sqrt(distance_sq);
    let horizon = facing / distance - AO_BIAS;
    var range = 1.0;
    if distance_sq > AO_MIN_DISTANCE_SQ {
      range = 1.0 - smoothstep(AO_MIN_DISTANCE, AO_MAX_DISTANCE, distance);
    }
    occlusion = occlusion + horizon * range;
  }
  return max(1.0 - AO_STRENGTH * occlusion, AO_MIN_VISIBILITY);
}

// The key light's visibility: the ray is projected once and advanced
// linearly in clip space; a step that lands a little behind the depth
// buffer's surface is in its shadow, one far behind it is not (the surface
// may be a thin object in front).
fn contact_shadow(size: vec2<i32>, centre: vec3<f32>, normal: vec3<f32>) -> f32 {
  let strength = frame.lighting[3].w;
  let light = frame.lighting[4].xyz;
  let light_sq = dot(light, light);
  if strength <= 0.0 || light_sq <= AO_DISTANCE_EPSILON_SQ {
    return 1.0;
  }
  let stride = light * (CONTACT_STEP_LENGTH / sqrt(light_sq));
  let start = centre + normal * CONTACT_ORIGIN_OFFSET + stride;
  let clip_start = (frame.proj * vec4<f32>(start, 1.0)).xyw;
  let clip_stride = (frame.proj * vec4<f32>(stride, 0.0)).xyw;
  let last = size - vec2<i32>(1);
  for (var i = 0; i < CONTACT_STEPS; i = i + 1) {
    let along = f32(i);
    let clip = clip_start + clip_stride * along;
    if clip.z <= VIEW_W_EPSILON {
      continue;
    }
    let ndc = clip.xy / clip.z;
    let uv = vec2<f32>(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
    if any(uv < vec2<f32>(0.0)) || any(uv > vec2<f32>(1.0)) {
      continue;
    }
    let tap = clamp(vec2<i32>(floor(uv * vec2<f32>(size))), vec2<i32>(0), last);
    let depth = textureLoad(depth_texture, tap, 0);
    if depth <= 0.0 {
      continue;
    }
    let separation = view_depth_z(tap, size, depth) - (start.z + stride.z * along);
    if separation > CONTACT_MIN_SEPARATION && separation < CONTACT_MAX_SEPARATION {
      return 1.0 - strength;
    }
  }
  return 1.0;
}

@fragment
fn fs_ambient_occlusion(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let size = vec2<i32>(textureDimensions(depth_texture));
  let pixel = clamp(vec2<i32>(floor(in.position.xy)), vec2<i32>(0), size - vec2<i32>(1));
  let depth = textureLoad(depth_texture, pixel, 0);
  if depth <= 0.0 {
    return vec4<f32>(1.0);
  }
  let centre = view_position(pixel, size, depth);
  let normal = decode_octahedral(textureLoad(normal_texture, pixel, 0).xy);
  return vec4<f32>(ambient_visibility(pixel, size, centre, normal),
                   contact_shadow(size, centre, normal), 1.0, 1.0);
}
