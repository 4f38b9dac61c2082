// The representation uniforms of a slot (group 2, binding 9) and the
// clipping routines that read them. Planes keep the side where
// dot(n, p) + d >= 0, in world space.
struct RepresentationUniforms {
  surface: vec4<f32>,
  grid_min: vec4<f32>,
  grid_cell: vec4<f32>,
  options: vec4<u32>,
  grid_size: vec4<u32>,
  // point size, pattern spacing, pattern line width, radius scale or line width
  visual: vec4<f32>,
  clip_planes: array<vec4<f32>, 4>,
  // plane count, cap flag
  clip_meta: vec4<u32>,
  overlay_world_to_voxel: mat4x4<f32>,
  overlay_domain: vec4<f32>,
  overlay_colors: array<vec4<f32>, 3>,
  overlay_size: vec4<u32>,
  overlay_visual: vec4<f32>,
  // roughness, specular, material model, model strength
  material: vec4<f32>,
  // opacity
  presentation: vec4<f32>,
}

@group(2) @binding(9) var<uniform> representation: RepresentationUniforms;

const CLIP_MAX_PLANES: u32 = 4u;
const CLIP_EPSILON: f32 = 1.0e-7;
const CLIP_NO_PLANE: u32 = 0xffffffffu;

// The interval left of a ray after the planes, with the plane it enters by.
struct ClipInterval {
  interval: vec2<f32>,
  entry_plane: u32,
}

// The hit an analytic interval resolves to under clipping.
struct ClipHit {
  valid: bool,
  t: f32,
  cap: bool,
  plane: u32,
}

fn clip_plane_count() -> u32 {
  return min(representation.clip_meta.x, CLIP_MAX_PLANES);
}

fn clip_point_visible(world: vec3<f32>) -> bool {
  for (var i = 0u; i < clip_plane_count(); i = i + 1u) {
    let plane = representation.clip_planes[i];
    if dot(plane.xyz, world) + plane.w < 0.0 {
      return false;
    }
  }
  return true;
}

fn clip_ray_interval(origin: vec3<f32>, dir: vec3<f32>, interval: vec2<f32>) -> ClipInterval {
  var out = ClipInterval(interval, CLIP_NO_PLANE);
  if interval.x > interval.y {
    return out;
  }
  for (var i = 0u; i < clip_plane_count(); i = i + 1u) {
    let plane = representation.clip_planes[i];
    let den = dot(plane.xyz, dir);
    let distance = dot(plane.xyz, origin) + plane.w;
    if den > CLIP_EPSILON {
      let crossing = -distance / den;
      if crossing > out.interval.x {
        out.interval.x = crossing;
        out.entry_plane = i;
      }
    } else if den < -CLIP_EPSILON {
      out.interval.y = min(out.interval.y, -distance / den);
    } else if distance < 0.0 {
      out.interval = vec2<f32>(1.0, 0.0);
    }
    if out.interval.x > out.interval.y {
      out.interval = vec2<f32>(1.0, 0.0);
      return out;
    }
  }
  return out;
}

// The front shell, a cap on the entry plane (solid cuts) or the rear shell
// of a view-space ray's analytic interval, or a miss. `to_world` is the
// affine view-to-world transform; the ray parameter is kept.
fn clip_primitive_hit(origin: vec3<f32>, dir: vec3<f32>, interval: vec2<f32>,
                      to_world: mat4x4<f32>) -> ClipHit {
  var hit = ClipHit(false, -1.0, false, CLIP_NO_PLANE);
  if !(interval.x <= interval.y) || interval.y <= 0.0 {
    return hit;
  }
  if clip_plane_count() == 0u {
    hit.valid = true;
    hit.t = select(interval.y, interval.x, interval.x > 0.0);
    return hit;
  }
  let world_origin = (to_world * vec4<f32>(origin, 1.0)).xyz;
  let world_dir = (to_world * vec4<f32>(dir, 0.0)).xyz;
  let clipped = clip_ray_interval(world_origin, world_dir, interval);
  if !(clipped.interval.x <= clipped.interval.y) || clipped.interval.y <= 0.0 {
    return hit;
  }
  if interval.x > 0.0 && clipped.interval.x <= interval.x {
    hit.valid = true;
    hit.t = interval.x;
    return hit;
  }
  if representation.clip_meta.y != 0u && clipped.entry_plane != CLIP_NO_PLANE &&
      clipped.interval.x > 0.0 {
    hit.valid = true;
    hit.t = clipped.interval.x;
    hit.cap = true;
    hit.plane = clipped.entry_plane;
    return hit;
  }
  if interval.y <= clipped.interval.y {
    hit.valid = true;
    hit.t = interval.y;
  }
  return hit;
}

// The view-space normal of a cap: the negated plane normal.
fn clip_cap_normal(plane: u32, view: mat4x4<f32>) -> vec3<f32> {
  let n = representation.clip_planes[min(plane, CLIP_MAX_PLANES - 1u)].xyz;
  return normalize((view * vec4<f32>(-n, 0.0)).xyz);
}
