// Light-space helpers of the shadow casters. Light view space looks down
// -Z: every shadow ray starts on the plane z = 0 and travels towards -Z, so
// a hit at ray parameter t lies at light-view z = -t. The light view is a
// rigid transform, so world rays are its rigid images and keep their t.
// The including shader declares `frame`.

// A caster's hit z at or above this (z >= 0) is behind the light plane.
const SHADOW_NO_HIT: f32 = 1.0;

fn shadow_affine(m: mat4x4<f32>, p: vec3<f32>) -> vec3<f32> {
  return m[0].xyz * p.x + m[1].xyz * p.y + m[2].xyz * p.z + m[3].xyz;
}

// World -> light view.
fn shadow_view_position(world: vec3<f32>) -> vec3<f32> {
  return shadow_affine(frame.shadow_view, world);
}

// Light view -> world.
fn shadow_world_position(view: vec3<f32>) -> vec3<f32> {
  return shadow_affine(frame.shadow_inv_view, view);
}

// The world origin of the shadow ray through light-space (x, y).
fn shadow_world_origin(xy: vec2<f32>) -> vec3<f32> {
  return shadow_world_position(vec3<f32>(xy, 0.0));
}

// The world direction of every shadow ray; unit length, the view being
// rigid.
fn shadow_world_direction() -> vec3<f32> {
  return -frame.shadow_inv_view[2].xyz;
}

// A light-view direction in world space.
fn shadow_world_vector(view: vec3<f32>) -> vec3<f32> {
  let m = frame.shadow_inv_view;
  return m[0].xyz * view.x + m[1].xyz * view.y + m[2].xyz * view.z;
}

fn shadow_clip(view: vec3<f32>) -> vec4<f32> {
  return frame.shadow_projection * vec4<f32>(view, 1.0);
}

// The map depth of the light-view point (xy, z): projected z / w.
fn shadow_depth(xy: vec2<f32>, z: f32) -> f32 {
  let clip = shadow_clip(vec3<f32>(xy, z));
  return clip.z / clip.w;
}

// Rotation of `v` by the unit quaternion `q` (xyz, w).
fn shadow_rotate(q: vec4<f32>, v: vec3<f32>) -> vec3<f32> {
  let t = 2.0 * cross(q.xyz, v);
  return v + q.w * t + cross(q.xyz, t);
}

// The symmetric tensor with diagonal primary.xyz, m01 = primary.w,
// m02 = off.x and m12 = off.y, applied to `v`.
fn shadow_inverse_tensor_apply(primary: vec4<f32>, off: vec4<f32>, v: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(primary.x * v.x + primary.w * v.y + off.x * v.z,
                   primary.w * v.x + primary.y * v.y + off.y * v.z,
                   off.x * v.x + off.y * v.y + primary.z * v.z);
}

// The light-view z where the shadow ray through `xy` first meets the sphere
// at light-view `center`, or SHADOW_NO_HIT. A light plane inside the sphere
// hits its far side; a sphere wholly behind the plane casts nothing.
fn shadow_sphere_hit_z(xy: vec2<f32>, center: vec3<f32>, radius: f32) -> f32 {
  let d = xy - center.xy;
  let distance_sq = dot(d, d);
  let radius_sq = radius * radius;
  if distance_sq > radius_sq {
    return SHADOW_NO_HIT;
  }
  let root = sqrt(max(radius_sq - distance_sq, 0.0));
  let front = center.z + root;
  let hit = select(center.z - root, front, front < 0.0);
  return select(SHADOW_NO_HIT, hit, hit < 0.0);
}
