// The proxy quad and the view ray shared by the voxel-grid programs
// (density volumes, categorical segmentations): the vertex stage covers the
// projected box of a grid with one quad; the fragment stage normalises the
// interpolated ray, cuts it to a voxel box, the kept sides of the clip
// planes, the space in front of the eye and before the opaque scene.
// Every routine takes the grid's placement as arguments, so each program
// keeps its own uniform record.
#include "frame.wgsl"
#include "transparency/opaque_scene.wgsl"

const VOLUME_RAY_EPSILON: f32 = 1.0e-7;
const VOLUME_DISTANCE_INFINITY: f32 = 1.0e20;
const VOLUME_HASH_SCALE: f32 = 1.0 / 16777216.0;

struct VolumeVsOut {
  @builtin(position) position: vec4<f32>,
  @location(0) world_origin: vec3<f32>,
  @location(1) world_vector: vec3<f32>,
  @location(2) voxel_origin: vec3<f32>,
  @location(3) voxel_vector: vec3<f32>,
  @location(4) view_z: vec2<f32>,  // view z of the near point, and of (far - near)
}

struct VolumeRay {
  world_origin: vec3<f32>,
  world_direction: vec3<f32>,
  voxel_origin: vec3<f32>,
  voxel_direction: vec3<f32>,
  voxel_inverse: vec3<f32>,
  view_z_origin: f32,
  view_z_slope: f32,
}

fn volume_point(m: mat4x4<f32>, p: vec3<f32>) -> vec3<f32> {
  return (m * vec4<f32>(p, 1.0)).xyz;
}

fn volume_linear(m: mat4x4<f32>) -> mat3x3<f32> {
  return mat3x3<f32>(m[0].xyz, m[1].xyz, m[2].xyz);
}

// A point of NDC xy at device depth z, in world space; the w of the
// unprojection keeps its sign, floored in magnitude.
fn volume_unproject_view(ndc: vec2<f32>, z: f32) -> vec3<f32> {
  let p = frame.inv_proj * vec4<f32>(ndc, z, 1.0);
  let w = select(-1.0, 1.0, p.w >= 0.0) * max(abs(p.w), VOLUME_RAY_EPSILON);
  return p.xyz / w;
}

// The quad corner `vertex` of the projected box [0, upper] of a grid placed
// by voxel_to_world, with the ray through it in world and voxel space.
fn volume_proxy_vertex(vertex: u32, voxel_to_world: mat4x4<f32>, world_to_voxel: mat4x4<f32>,
                       upper: vec3<f32>) -> VolumeVsOut {
  // 1. The projected box [0, upper]; the whole screen when a corner is
  // behind the eye.
  var low = vec2<f32>(1.0e30);
  var high = vec2<f32>(-1.0e30);
  var behind = false;
  for (var i = 0u; i < 8u; i = i + 1u) {
    let pick = vec3<bool>((i & 1u) != 0u, (i & 2u) != 0u, (i & 4u) != 0u);
    let world = volume_point(voxel_to_world, select(vec3<f32>(0.0), upper, pick));
    let clip = frame.view_proj * vec4<f32>(world, 1.0);
    if clip.w <= 0.0 {
      behind = true;
    } else {
      low = min(low, clip.xy / clip.w);
      high = max(high, clip.xy / clip.w);
    }
  }
  if behind {
    low = vec2<f32>(-1.0);
    high = vec2<f32>(1.0);
  }
  low = clamp(low, vec2<f32>(-1.0), vec2<f32>(1.0));
  high = clamp(high, vec2<f32>(-1.0), vec2<f32>(1.0));

  // 2, 3. Reversed depth: 1 is the near plane.
  var corners = array<vec2<f32>, 6>(vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 0.0), vec2<f32>(0.0, 1.0),
                                    vec2<f32>(0.0, 1.0), vec2<f32>(1.0, 0.0), vec2<f32>(1.0, 1.0));
  let ndc = mix(low, high, corners[min(vertex, 5u)]);
  let near_view = volume_unproject_view(ndc, 1.0);
  let far_view = volume_unproject_view(ndc, 0.0);
  let near_world = volume_point(frame.inv_view, near_view);
  let far_world = volume_point(frame.inv_view, far_view);
  let near_voxel = volume_point(world_to_voxel, near_world);
  let far_voxel = volume_point(world_to_voxel, far_world);

  var out: VolumeVsOut;
  out.position = vec4<f32>(ndc, 0.0, 1.0);
  out.world_origin = near_world;
  out.world_vector = far_world - near_world;
  out.voxel_origin = near_voxel;
  out.voxel_vector = far_voxel - near_voxel;
  out.view_z = vec2<f32>(near_view.z, far_view.z - near_view.z);
  return out;
}

fn volume_safe_inverse(d: vec3<f32>) -> vec3<f32> {
  let tiny = select(vec3<f32>(-1.0e-20), vec3<f32>(1.0e-20), d >= vec3<f32>(0.0));
  return vec3<f32>(1.0) / select(d, tiny, abs(d) < vec3<f32>(1.0e-20));
}

fn volume_ray(in: VolumeVsOut) -> VolumeRay {
  // t is the world distance in both spaces.
  let inverse_length = 1.0 / sqrt(max(dot(in.world_vector, in.world_vector), VOLUME_RAY_EPSILON));
  let voxel_direction = in.voxel_vector * inverse_length;
  return VolumeRay(in.world_origin, in.world_vector * inverse_length, in.voxel_origin,
                   voxel_direction, volume_safe_inverse(voxel_direction), in.view_z.x,
                   in.view_z.y * inverse_length);
}

// Slab test in voxel space: (near, far), empty when near >= far.
fn volume_slab(ray: VolumeRay, lower: vec3<f32>, upper: vec3<f32>) -> vec2<f32> {
  let a = (lower - ray.voxel_origin) * ray.voxel_inverse;
  let b = (upper - ray.voxel_origin) * ray.voxel_inverse;
  let near = min(a, b);
  let far = max(a, b);
  return vec2<f32>(max(max(near.x, near.y), near.z), min(min(far.x, far.y), far.z));
}

// How far along the ray the opaque scene is; "infinitely" without one.
fn volume_opaque_distance(ray: VolumeRay, position: vec4<f32>) -> f32 {
  let pixel = vec2<i32>(floor(position.xy));
  let depth = textureLoad(oit_depth_texture, pixel, 0);
  // View space looks down -z: the distance forward grows as z falls.
  let forward_slope = -ray.view_z_slope;
  if depth <= 0.0 || forward_slope <= VOLUME_RAY_EPSILON {
    return VOLUME_DISTANCE_INFINITY;
  }
  let size = vec2<f32>(textureDimensions(oit_depth_texture));
  let ndc = vec2<f32>(position.x / size.x * 2.0 - 1.0, 1.0 - position.y / size.y * 2.0);
  let opaque = volume_unproject_view(ndc, depth);
  return (ray.view_z_origin - opaque.z) / forward_slope;
}

// The interval of the ray inside the voxel box [lower, upper], the kept
// sides of the first `count` clip planes (when clipping), in front of the
// eye and before the opaque scene.
fn volume_clipped_interval(ray: VolumeRay, position: vec4<f32>, lower: vec3<f32>,
                           upper: vec3<f32>, clipping: bool, planes: array<vec4<f32>, 4>,
                           count: u32) -> vec2<f32> {
  var interval = volume_slab(ray, lower, upper);
  if clipping {
    for (var i = 0u; i < min(count, 4u); i = i + 1u) {
      let plane = planes[i];
      let d = dot(plane.xyz, ray.world_origin) + plane.w;
      let s = dot(plane.xyz, ray.world_direction);
      if s > VOLUME_RAY_EPSILON {
        interval.x = max(interval.x, -d / s);
      } else if s < -VOLUME_RAY_EPSILON {
        interval.y = min(interval.y, -d / s);
      } else if d < 0.0 {
        interval = vec2<f32>(1.0, 0.0);
      }
    }
  }
  interval.x = max(interval.x, 0.0);
  interval.y = min(interval.y, volume_opaque_distance(ray, position));
  return interval;
}

// Where a ray march starts within its first step, as a fraction of the
// step: a hash of the pixel and the sample count, so that accumulated
// samples cover the whole step.
fn volume_jitter(position: vec4<f32>) -> f32 {
  let px = u32(position.x);
  let py = u32(position.y);
  var h = px * 1664525u + py * 1013904223u + u32(frame.temporal.w) * 747796405u;
  h = (h ^ (h >> 16u)) * 2246822519u;
  h = h ^ (h >> 13u);
  return f32(h & 0xFFFFFFu) * VOLUME_HASH_SCALE;
}

fn volume_depth(world: vec3<f32>) -> f32 {
  let clip = frame.view_proj * vec4<f32>(world, 1.0);
  return clip.z / clip.w;
}

fn volume_view_position(world: vec3<f32>) -> vec3<f32> {
  return volume_point(frame.view, world);
}
