// Clip planes on the GPU: the active count, the visibility of a point, the
// clipping of a ray interval, the hit of an analytic primitive with optional
// caps, and the normal of a cap. Planes are world-space (normal xyz, offset
// w) with the kept side n·p + w >= 0; `clip_meta` is (plane count, cap flag,
// 0, 0). The planes are passed by value so that representation and ribbon
// uniforms share the routines.

const CLIP_MAX_PLANES: u32 = 4u;
const CLIP_EPSILON: f32 = 1.0e-7;
const CLIP_NO_PLANE: u32 = 0xffffffffu;

// [t0, t1] after clipping and the plane the ray entered through last
// (CLIP_NO_PLANE when the start did not move); `valid` is false once the
// interval is empty.
struct ClipInterval {
  t0: f32,
  t1: f32,
  entry_plane: u32,
  valid: bool,
}

// A primitive's hit: its ray parameter, and for a cap the plane it lies in.
struct ClipHit {
  t: f32,
  plane: u32,
  cap: bool,
  hit: bool,
}

fn clip_active_count(clip_meta: vec4<u32>) -> u32 {
  return min(clip_meta.x, CLIP_MAX_PLANES);
}

fn clip_point_visible(planes: array<vec4<f32>, 4>, clip_meta: vec4<u32>, p: vec3<f32>) -> bool {
  // Indexed through a local copy: some compilers refuse a dynamic index
  // into an array value.
  var local = planes;
  let count = clip_active_count(clip_meta);
  for (var k = 0u; k < count; k++) {
    if dot(local[k].xyz, p) + local[k].w < 0.0 {
      return false;
    }
  }
  return true;
}

fn clip_interval(planes: array<vec4<f32>, 4>, clip_meta: vec4<u32>, origin: vec3<f32>,
                 direction: vec3<f32>, t_start: f32, t_end: f32) -> ClipInterval {
  var result = ClipInterval(t_start, t_end, CLIP_NO_PLANE, t_start <= t_end);
  if !result.valid {
    return result;
  }
  var local = planes;
  let count = clip_active_count(clip_meta);
  for (var k = 0u; k < count; k++) {
    let plane = local[k];
    let denominator = dot(plane.xyz, direction);
    let distance = dot(plane.xyz, origin) + plane.w;
    if denominator > CLIP_EPSILON {
      let crossing = -distance / denominator;
      if crossing > result.t0 {
        result.t0 = crossing;
        result.entry_plane = k;
      }
    } else if denominator < -CLIP_EPSILON {
      result.t1 = min(result.t1, -distance / denominator);
    } else if distance < 0.0 {
      // Parallel to a plane and outside it: nothing of the ray is kept.
      result.valid = false;
      return result;
    }
    if !(result.t0 <= result.t1) {
      result.valid = false;
      return result;
    }
  }
  return result;
}

// The visible hit of an analytic primitive whose ray (origin and direction
// in the space `to_world` maps from, affine) enters it at interval.x and
// leaves at interval.y: the front shell while the planes keep it, else a
// cap where the clipped ray starts (caps on), else the rear shell while it
// survives, else a miss.
fn clip_primitive_hit(planes: array<vec4<f32>, 4>, clip_meta: vec4<u32>,
                      to_world: mat4x4<f32>, origin: vec3<f32>, direction: vec3<f32>,
                      interval: vec2<f32>) -> ClipHit {
  let miss = ClipHit(0.0, CLIP_NO_PLANE, false, false);
  if !(interval.x <= interval.y && interval.y > 0.0) {
    return miss;
  }
  if clip_active_count(clip_meta) == 0u {
    return ClipHit(select(interval.y, interval.x, interval.x > 0.0), CLIP_NO_PLANE, false, true);
  }
  // Affine, so ray parameters are the same in both spaces.
  let world_origin = (to_world * vec4<f32>(origin, 1.0)).xyz;
  let world_direction = (to_world * vec4<f32>(direction, 0.0)).xyz;
  let clipped =
      clip_interval(planes, clip_meta, world_origin, world_direction, interval.x, interval.y);
  if !clipped.valid {
    return miss;
  }
  if interval.x > 0.0 && clipped.t0 <= interval.x {
    return ClipHit(interval.x, CLIP_NO_PLANE, false, true);
  }
  if clip_meta.y != 0u && clipped.entry_plane != CLIP_NO_PLANE && clipped.t0 > 0.0 {
    return ClipHit(clipped.t0, clipped.entry_plane, true, true);
  }
  if interval.y <= clipped.t1 {
    return ClipHit(interval.y, CLIP_NO_PLANE, false, true);
  }
  return miss;
}

// A cap faces out of the kept side: its normal is the negated plane normal
// in view space. Other hits keep their analytic normal.
fn clip_hit_normal(planes: array<vec4<f32>, 4>, hit: ClipHit, view: mat4x4<f32>,
                   analytic_normal: vec3<f32>) -> vec3<f32> {
  if !hit.cap {
    return analytic_normal;
  }
  var local = planes;
  return normalize((view * vec4<f32>(-local[min(hit.plane, CLIP_MAX_PLANES - 1u)].xyz, 0.0)).xyz);
}
