// Module "density volumes": one representation of a stored scalar grid,
// ray marched inside the proxy box of the grid in the weighted blended
// transparency pass. The vertex stage covers the projected box with one
// quad; the fragment stage walks the view ray through the crop box, cut by
// the clip planes and the opaque depth, in one of five modes chosen per
// pipeline: direct and medium integration, isosurface and liquid surface,
// slice. Density is read with textureLoad and manual trilinear weights: the
// 32-bit float formats are not filterable on every device.
#include "frame.wgsl"
#include "material/payload.wgsl"
#include "material/shade.wgsl"
#include "material/transparency.wgsl"
#include "transparency/opaque_scene.wgsl"
#include "volume/proxy_ray.wgsl"

struct VolumeUniforms {
  voxel_to_world: mat4x4<f32>,
  world_to_voxel: mat4x4<f32>,
  dimensions: vec4<u32>,
  empty_space_dimensions: vec4<u32>,
  scalar: vec4<f32>,
  sampling: vec4<f32>,
  transfer_values: array<vec4<f32>, 8>,
  transfer_colors: array<vec4<f32>, 8>,
  transfer_meta: vec4<u32>,
  clip_planes: array<vec4<f32>, 4>,
  clip_meta: vec4<u32>,
  crop_minimum: vec4<u32>,
  crop_maximum: vec4<u32>,
  slice_plane: vec4<f32>,
  material: vec4<f32>,
}

struct SparseBrickPage {
  origin_lo_mip: vec4<u32>,
  origin_hi_valid: vec4<u32>,
  slot_shape: vec4<u32>,
  generation_kind: vec4<u32>,
}

struct SparseBrickUniforms {
  table: vec4<u32>,
  stored_shape: vec4<u32>,
  interior_shape: vec4<u32>,
}

@group(2) @binding(0) var density_texture: texture_3d<f32>;
@group(2) @binding(1) var<uniform> volume: VolumeUniforms;
@group(2) @binding(2) var empty_space_bounds_texture: texture_3d<f32>;
@group(2) @binding(3) var<storage, read> sparse_brick_pages: array<SparseBrickPage>;
@group(2) @binding(4) var<uniform> sparse_bricks: SparseBrickUniforms;

const VOLUME_RENDER_DIRECT: u32 = 0u;
const VOLUME_RENDER_ISOSURFACE: u32 = 1u;
const VOLUME_RENDER_MEDIUM: u32 = 2u;
const VOLUME_RENDER_SLICE: u32 = 3u;
const VOLUME_RENDER_LIQUID: u32 = 4u;

override VOLUME_RENDER_MODE: u32 = 0u;
override VOLUME_CLIPPING_ENABLED: bool = true;
override VOLUME_SPARSE_BRICKS: bool = false;

const VOLUME_MIN_STEP: f32 = 1.0e-4;
const VOLUME_OPACITY_EPSILON: f32 = 1.0e-4;
const VOLUME_TERMINATION_ALPHA: f32 = 0.985;
const VOLUME_REPRESENTATIVE_ALPHA: f32 = 0.18;
const VOLUME_MAX_STEPS: u32 = 768u;
const MEDIUM_LIGHT_VIEW: vec3<f32> = vec3<f32>(-0.41941323, 0.57918970, 0.69902205);

// Finiteness on the bit pattern: a compiler may fold `x != x` away.
fn volume_finite(x: f32) -> bool {
  return (bitcast<u32>(x) & 0x7f800000u) != 0x7f800000u;
}

fn volume_grid_upper() -> vec3<f32> {
  return vec3<f32>(volume.dimensions.xyz) - vec3<f32>(1.0);
}

@vertex
fn vs_volume(@builtin(vertex_index) vertex: u32) -> VolumeVsOut {
  return volume_proxy_vertex(vertex, volume.voxel_to_world, volume.world_to_voxel,
                             volume_grid_upper());
}

// The interval of the ray inside the crop box, the kept sides of the clip
// planes, in front of the eye and before the opaque scene.
fn volume_interval(ray: VolumeRay, position: vec4<f32>) -> vec2<f32> {
  return volume_clipped_interval(ray, position, vec3<f32>(volume.crop_minimum.xyz),
                                 vec3<f32>(volume.crop_maximum.xyz) - vec3<f32>(1.0),
                                 VOLUME_CLIPPING_ENABLED, volume.clip_planes, volume.clip_meta.x);
}

// --- Sampling ---

// FNV-1a over the words of a brick key.
fn volume_fnv(hash: u32, word: u32) -> u32 {
  return (hash ^ word) * 16777619u;
}

fn sparse_scalar_texel(texel_in: vec3<i32>) -> f32 {
  let texel = vec3<u32>(max(texel_in, vec3<i32>(0)));
  let mip = sparse_bricks.table.y;
  let mip_texel = texel >> vec3<u32>(min(mip, 31u));
  let interior = max(sparse_bricks.interior_shape.xyz, vec3<u32>(1u));
  let origin = (mip_texel / interior) * interior;
  var hash = 2166136261u;
  hash = volume_fnv(hash, origin.x);
  hash = volume_fnv(hash, 0u);
  hash = volume_fnv(hash, origin.y);
  hash = volume_fnv(hash, 0u);
  hash = volume_fnv(hash, origin.z);
  hash = volume_fnv(hash, 0u);
  hash = volume_fnv(hash, mip);
  let mask = sparse_bricks.table.x;
  var index = hash & mask;
  // At most one probe per entry the table holds, whatever the mask says: a
  // mask of 0xFFFFFFFF would otherwise wrap the counter and never end.
  let entries = arrayLength(&sparse_brick_pages);
  let probes = select(mask + 1u, entries, mask >= entries);
  for (var probe = 0u; probe < probes; probe = probe + 1u) {
    if index >= entries {
      return 0.0;
    }
    let page = sparse_brick_pages[index];
    if page.origin_hi_valid.w == 0u {
      return 0.0;
    }
    if all(page.origin_lo_mip.xyz == origin) && all(page.origin_hi_valid.xyz == vec3<u32>(0u)) &&
       page.origin_lo_mip.w == mip {
      let halo = page.generation_kind.z;
      let local = mip_texel - origin + vec3<u32>(halo);
      let z = page.slot_shape.x * sparse_bricks.stored_shape.z + local.z;
      return textureLoad(density_texture, vec3<i32>(vec3<u32>(local.xy, z)), 0).r;
    }
    index = (index + 1u) & mask;
  }
  return 0.0;
}

// A texel of the grid; values that are not finite count as 0.
fn volume_texel(c: vec3<i32>) -> f32 {
  var value: f32;
  if VOLUME_SPARSE_BRICKS {
    value = sparse_scalar_texel(c);
  } else {
    value = textureLoad(density_texture, c, 0).r;
  }
  return select(0.0, value, volume_finite(value));
}

struct VolumeSample {
  value: f32,
  gradient: vec3<f32>,  // in voxel space
}

// Value and gradient of the trilinear interpolation from one 8-texel load.
fn volume_sample(p: vec3<f32>) -> VolumeSample {
  let dims = vec3<i32>(volume.dimensions.xyz);
  let q = clamp(p, vec3<f32>(0.0), volume_grid_upper());
  let lower = min(vec3<i32>(floor(q)), dims - vec3<i32>(2));
  let f = q - vec3<f32>(lower);
  let c000 = volume_texel(lower);
  let c100 = volume_texel(lower + vec3<i32>(1, 0, 0));
  let c010 = volume_texel(lower + vec3<i32>(0, 1, 0));
  let c110 = volume_texel(lower + vec3<i32>(1, 1, 0));
  let c001 = volume_texel(lower + vec3<i32>(0, 0, 1));
  let c101 = volume_texel(lower + vec3<i32>(1, 0, 1));
  let c011 = volume_texel(lower + vec3<i32>(0, 1, 1));
  let c111 = volume_texel(lower + vec3<i32>(1, 1, 1));
  let x00 = mix(c000, c100, f.x);
  let x10 = mix(c010, c110, f.x);
  let x01 = mix(c001, c101, f.x);
  let x11 = mix(c011, c111, f.x);
  let y0 = mix(x00, x10, f.y);
  let y1 = mix(x01, x11, f.y);
  let value = mix(y0, y1, f.z);
  let dx = mix(mix(c100 - c000, c110 - c010, f.y), mix(c101 - c001, c111 - c011, f.y), f.z);
  let dy = mix(x10 - x00, x11 - x01, f.z);
  let dz = y1 - y0;
  return VolumeSample(value, vec3<f32>(dx, dy, dz));
}

fn density_at(p: vec3<f32>) -> f32 {
  return volume_sample(p).value;
}

// The view-space normal facing down the gradient.
fn gradient_normal(p: vec3<f32>) -> vec3<f32> {
  let g = volume_sample(p).gradient;
  let world = transpose(volume_linear(volume.world_to_voxel)) * -g;
  let view = volume_linear(frame.view) * world;
  let length2 = dot(view, view);
  if length2 <= 1.0e-10 {
    return vec3<f32>(0.0, 0.0, 1.0);
  }
  return view * inverseSqrt(length2);
}

// --- Transfer function ---

// (rgb, opacity) at a density; fewer than two points act as two.
fn volume_transfer(density: f32) -> vec4<f32> {
  let count = clamp(volume.transfer_meta.x, 2u, 8u);
  if density < volume.transfer_values[0].x {
    return vec4<f32>(0.0);
  }
  for (var i = 1u; i < count; i = i + 1u) {
    let upper = volume.transfer_values[i];
    if density <= upper.x {
      let lower = volume.transfer_values[i - 1u];
      let amount = clamp((density - lower.x) / max(upper.x - lower.x, VOLUME_RAY_EPSILON), 0.0, 1.0);
      let color = mix(volume.transfer_colors[i - 1u].rgb, volume.transfer_colors[i].rgb, amount);
      return vec4<f32>(color, mix(lower.y, upper.y, amount));
    }
  }
  return vec4<f32>(volume.transfer_colors[count - 1u].rgb, volume.transfer_values[count - 1u].y);
}

fn volume_opacity_maximum(a: f32, b: f32) -> f32 {
  var most = max(volume_transfer(a).a, volume_transfer(b).a);
  let count = clamp(volume.transfer_meta.x, 2u, 8u);
  for (var i = 0u; i < count; i = i + 1u) {
    let point = volume.transfer_values[i];
    if point.x >= a && point.x <= b {
      most = max(most, point.y);
    }
  }
  return most;
}

// --- Empty-space skipping ---

struct VolumeCell {
  exit: f32,
  bounds: vec2<f32>,  // minimum, maximum
}

fn volume_cell(ray: VolumeRay, t: f32) -> VolumeCell {
  let p = ray.voxel_origin + ray.voxel_direction * t;
  let cells = vec3<i32>(volume.empty_space_dimensions.xyz);
  let cell = clamp(vec3<i32>(floor(max(p, vec3<f32>(0.0)) / 8.0)), vec3<i32>(0), cells - vec3<i32>(1));
  let lower = vec3<f32>(cell * 8);
  let upper = min(lower + vec3<f32>(8.0), vec3<f32>(volume.dimensions.xyz));
  let exit = volume_slab(ray, lower, upper).y;
  return VolumeCell(exit, textureLoad(empty_space_bounds_texture, cell, 0).rg);
}

fn volume_iso_skippable(cell: VolumeCell) -> bool {
  let level = volume.scalar.z;
  return level < cell.bounds.x || level > cell.bounds.y;
}

fn volume_integration_skippable(cell: VolumeCell) -> bool {
  return volume_opacity_maximum(cell.bounds.x, cell.bounds.y) <= 1.0e-5;
}

fn volume_step() -> f32 {
  return max(volume.sampling.z * volume.sampling.y, VOLUME_MIN_STEP);
}

// --- Medium lighting ---

fn volume_transmittance(start: vec3<f32>, light_step: vec3<f32>) -> f32 {
  let samples = select(2u, 6u, frame.temporal.y > 0.5);
  let upper = volume_grid_upper();
  var q = start;
  var depth = 0.0;
  for (var k = 0u; k < samples; k = k + 1u) {
    q = q + light_step;
    if any(q < vec3<f32>(0.0)) || any(q > upper) {
      break;
    }
    depth = depth + volume_transfer(volume_texel(vec3<i32>(round(q)))).a * volume.sampling.x;
  }
  return exp(-0.55 * depth);
}

struct MediumLight {
  voxel_step: vec3<f32>,
  phase: f32,
}

fn medium_light(ray: VolumeRay) -> MediumLight {
  let world = normalize(volume_linear(frame.inv_view) * MEDIUM_LIGHT_VIEW);
  let voxel = volume_linear(volume.world_to_voxel) * world;
  let step = voxel / max(length(voxel), sqrt(VOLUME_RAY_EPSILON)) * max(2.0 * volume.sampling.y, 0.5);
  let g = 0.22;
  let cosine = dot(-ray.world_direction, world);
  let base = max(1.0 + g * g - 2.0 * g * cosine, 0.0);
  let denominator = max(4.0 * 3.14159265 * base * sqrt(base), 1.0e-4);
  return MediumLight(step, (1.0 - g * g) / denominator * 12.0);
}

// --- Integration (direct and medium) ---

struct VolumeIntegral {
  color: vec3<f32>,  // premultiplied
  alpha: f32,
  representative: f32,
}

fn volume_integrate(ray: VolumeRay, interval: vec2<f32>, position: vec4<f32>) -> VolumeIntegral {
  let step = volume_step();
  let extinction = volume.sampling.x * step / max(volume.sampling.z, VOLUME_MIN_STEP);
  let medium = VOLUME_RENDER_MODE == VOLUME_RENDER_MEDIUM;
  var light = MediumLight(vec3<f32>(0.0), 0.0);
  if medium {
    light = medium_light(ray);
  }
  var t = interval.x + volume_jitter(position) * step;
  var color = vec3<f32>(0.0);
  var alpha = 0.0;
  var representative = interval.x;
  var found = false;
  var cell_exit = -VOLUME_DISTANCE_INFINITY;
  for (var i = 0u; i < VOLUME_MAX_STEPS; i = i + 1u) {
    if t > interval.y || alpha >= VOLUME_TERMINATION_ALPHA {
      break;
    }
    if t >= cell_exit {
      let cell = volume_cell(ray, t);
      cell_exit = cell.exit;
      if volume_integration_skippable(cell) {
        if t >= interval.y {
          break;
        }
        t = min(max(t + step, cell.exit + 1.0e-3), interval.y);
        continue;
      }
    }
    let p = ray.voxel_origin + ray.voxel_direction * t;
    let transfer = volume_transfer(density_at(p));
    if transfer.a > VOLUME_OPACITY_EPSILON {
      let a = 1.0 - exp(-transfer.a * extinction);
      let contribution = (1.0 - alpha) * a;
      var radiance = transfer.rgb;
      if medium {
        radiance = transfer.rgb * (0.12 + light.phase * volume_transmittance(p, light.voxel_step));
      }
      color = color + contribution * radiance;
      let before = alpha;
      alpha = alpha + contribution;
      if !found && before < VOLUME_REPRESENTATIVE_ALPHA && alpha >= VOLUME_REPRESENTATIVE_ALPHA {
        representative = t;
        found = true;
      }
    }
    t = t + step;
  }
  return VolumeIntegral(color, alpha, representative);
}

// --- Isosurface (isosurface and liquid) ---

struct VolumeHit {
  t: f32,
  found: bool,
}

fn volume_level_value(ray: VolumeRay, t: f32) -> f32 {
  return density_at(ray.voxel_origin + ray.voxel_direction * t) - volume.scalar.z;
}

fn volume_isosurface(ray: VolumeRay, interval: vec2<f32>) -> VolumeHit {
  let step = volume_step();
  var previous = interval.x;
  var previous_value = volume_level_value(ray, previous);
  if previous_value >= 0.0 {
    return VolumeHit(previous, true);
  }
  var t = min(previous + step, interval.y);
  for (var i = 0u; i < VOLUME_MAX_STEPS; i = i + 1u) {
    let cell = volume_cell(ray, previous);
    if volume_iso_skippable(cell) {
      if previous >= interval.y {
        break;
      }
      previous = min(max(previous + step, cell.exit + 1.0e-3), interval.y);
      previous_value = volume_level_value(ray, previous);
      t = min(previous + step, interval.y);
      continue;
    }
    let value = volume_level_value(ray, t);
    if value == 0.0 {
      return VolumeHit(t, true);
    }
    if (previous_value >= 0.0) != (value >= 0.0) {
      let inside = previous_value >= 0.0;
      var low = previous;
      var high = t;
      for (var k = 0u; k < 8u; k = k + 1u) {
        let middle = 0.5 * (low + high);
        if (volume_level_value(ray, middle) >= 0.0) == inside {
          low = middle;
        } else {
          high = middle;
        }
      }
      return VolumeHit(0.5 * (low + high), true);
    }
    if t >= interval.y {
      break;
    }
    previous = t;
    previous_value = value;
    t = min(previous + step, interval.y);
  }
  return VolumeHit(0.0, false);
}

@fragment
fn fs_volume(in: VolumeVsOut) -> OitOutput {
  let ray = volume_ray(in);
  let interval = volume_interval(ray, in.position);
  if interval.x >= interval.y {
    discard;
  }

  if VOLUME_RENDER_MODE == VOLUME_RENDER_SLICE {
    let plane = volume.slice_plane;
    let s = dot(plane.xyz, ray.world_direction);
    let t = -(dot(plane.xyz, ray.world_origin) + plane.w) / select(s, 1.0, abs(s) <= VOLUME_RAY_EPSILON);
    let p = ray.voxel_origin + ray.voxel_direction * t;
    let transfer = volume_transfer(density_at(p));
    let opacity = clamp(transfer.a * volume.sampling.x, 0.0, 1.0);
    if abs(s) <= VOLUME_RAY_EPSILON || t < interval.x || t > interval.y ||
       opacity <= VOLUME_OPACITY_EPSILON {
      discard;
    }
    return weighted_transparency(transfer.rgb, opacity,
                                 volume_depth(ray.world_origin + ray.world_direction * t));
  }

  if VOLUME_RENDER_MODE == VOLUME_RENDER_ISOSURFACE || VOLUME_RENDER_MODE == VOLUME_RENDER_LIQUID {
    let hit = volume_isosurface(ray, interval);
    if !hit.found {
      discard;
    }
    let world = ray.world_origin + ray.world_direction * hit.t;
    let normal = gradient_normal(ray.voxel_origin + ray.voxel_direction * hit.t);
    var color = volume_transfer(volume.scalar.z).rgb;
    if VOLUME_RENDER_MODE == VOLUME_RENDER_LIQUID {
      let toward_eye = -normalize(volume_linear(frame.view) * ray.world_direction);
      let rim = pow(1.0 - max(dot(normal, toward_eye), 0.0), 3.0);
      color = mix(color, vec3<f32>(0.86, 0.96, 1.0), rim * 0.24);
    }
    let view_position = volume_view_position(world);
    let lit = shade_molecule(color, normal, volume.material.x, material_payload(volume.material),
                             view_position, oit_occlusion(in.position));
    return weighted_transparency(lit, volume.scalar.w, volume_depth(world));
  }

  let integral = volume_integrate(ray, interval, in.position);
  if integral.alpha <= VOLUME_OPACITY_EPSILON {
    discard;
  }
  let base = integral.color / integral.alpha;
  let world = ray.world_origin + ray.world_direction * integral.representative;
  let depth = volume_depth(world);
  if VOLUME_RENDER_MODE == VOLUME_RENDER_MEDIUM {
    return weighted_transparency(base, integral.alpha, depth);
  }
  let normal = gradient_normal(ray.voxel_origin + ray.voxel_direction * integral.representative);
  let lit = shade_molecule(base, normal, volume.material.x, material_payload(volume.material),
                           volume_view_position(world), oit_occlusion(in.position));
  return weighted_transparency(lit, integral.alpha, depth);
}
