// Module "categorical segmentation volumes": one representation of a stored
// grid of integer labels, drawn in the weighted blended transparency pass
// with a colour and opacity per label. The proxy quad, the ray and its
// interval (crop box, clip planes, opaque depth) are those of the density
// volumes. Labels are exact data: each sample reads the nearest texel and
// is never interpolated; a label without a style is transparent. Besides
// the two transparency targets the draw writes which segmentation (source
// id) and which label lie under the pixel, for picking.
#include "frame.wgsl"
#include "material/payload.wgsl"
#include "material/shade.wgsl"
#include "material/transparency.wgsl"
#include "transparency/opaque_scene.wgsl"
#include "volume/proxy_ray.wgsl"

struct SegmentationUniforms {
  voxel_to_world: mat4x4<f32>,
  world_to_voxel: mat4x4<f32>,
  dimensions: vec4<u32>,
  sampling: vec4<f32>,  // opacity scale, step in voxels, voxel size, slice flag
  lookup: vec4<u32>,    // hashed, entry count, largest label, source id
  clip_planes: array<vec4<f32>, 4>,
  clip_meta: vec4<u32>,
  crop_minimum: vec4<u32>,
  crop_maximum: vec4<u32>,
  slice_plane: vec4<f32>,
  material: vec4<f32>,
}

struct SegmentStyle {
  label: u32,
  present: u32,
  opacity: f32,
  padding: u32,
  color: vec4<f32>,
}

struct SparseSegmentPage {
  origin_lo_mip: vec4<u32>,
  origin_hi_valid: vec4<u32>,
  slot_shape: vec4<u32>,
  generation_kind: vec4<u32>,
}

struct SparseSegmentUniforms {
  table: vec4<u32>,
  stored_shape: vec4<u32>,
  interior_shape: vec4<u32>,
}

@group(2) @binding(0) var label_texture: texture_3d<u32>;
@group(2) @binding(1) var<uniform> volume: SegmentationUniforms;
@group(2) @binding(2) var<storage, read> segment_styles: array<SegmentStyle>;
@group(2) @binding(3) var<storage, read> sparse_segment_pages: array<SparseSegmentPage>;
@group(2) @binding(4) var<uniform> sparse_segments: SparseSegmentUniforms;

override SEGMENTATION_SLICE_MODE: bool = false;
override SEGMENTATION_HASH_LOOKUP: bool = false;
override SEGMENTATION_CLIPPING_ENABLED: bool = true;
override SEGMENTATION_SPARSE_BRICKS: bool = false;

const SEGMENT_RAY_EPSILON: f32 = 1.0e-7;
const SEGMENT_INFINITY: f32 = 1.0e20;
const SEGMENT_MIN_STEP: f32 = 1.0e-4;
const SEGMENT_OPACITY_EPSILON: f32 = 1.0e-4;
const SEGMENT_TERMINATION_ALPHA: f32 = 0.985;
const SEGMENT_REPRESENTATIVE_ALPHA: f32 = 0.18;
const SEGMENT_HASH_SCALE: f32 = 1.0 / 16777216.0;
const SEGMENT_MAX_STEPS: u32 = 768u;

struct SegmentationOutput {
  @location(0) accumulation: vec4<f32>,
  @location(1) revealage: f32,
  @location(2) source_id: u32,
  @location(3) label: u32,
  @builtin(frag_depth) depth: f32,
}

@vertex
fn vs_segmentation(@builtin(vertex_index) vertex: u32) -> VolumeVsOut {
  let upper = vec3<f32>(volume.dimensions.xyz) - vec3<f32>(1.0);
  return volume_proxy_vertex(vertex, volume.voxel_to_world, volume.world_to_voxel, upper);
}

// --- Labels ---

// FNV-1a over the words of a brick key.
fn segment_fnv(hash: u32, word: u32) -> u32 {
  return (hash ^ word) * 16777619u;
}

// A label through the sparse page table; 0 where no page holds the texel.
fn sparse_label_texel(texel_in: vec3<i32>) -> u32 {
  let texel = vec3<u32>(max(texel_in, vec3<i32>(0)));
  let mip = sparse_segments.table.y;
  let mip_texel = texel >> vec3<u32>(min(mip, 31u));
  let interior = max(sparse_segments.interior_shape.xyz, vec3<u32>(1u));
  let origin = (mip_texel / interior) * interior;
  var hash = 2166136261u;
  hash = segment_fnv(hash, origin.x);
  hash = segment_fnv(hash, 0u);
  hash = segment_fnv(hash, origin.y);
  hash = segment_fnv(hash, 0u);
  hash = segment_fnv(hash, origin.z);
  hash = segment_fnv(hash, 0u);
  hash = segment_fnv(hash, mip);
  let mask = sparse_segments.table.x;
  var index = hash & mask;
  // At most one probe per entry the table holds, whatever the mask says: a
  // mask of 0xFFFFFFFF would otherwise wrap the counter and never end.
  let entries = arrayLength(&sparse_segment_pages);
  let probes = select(mask + 1u, entries, mask >= entries);
  for (var probe = 0u; probe < probes; probe = probe + 1u) {
    if index >= entries {
      return 0u;
    }
    let page = sparse_segment_pages[index];
    if page.origin_hi_valid.w == 0u {
      return 0u;
    }
    if all(page.origin_lo_mip.xyz == origin) && all(page.origin_hi_valid.xyz == vec3<u32>(0u)) &&
       page.origin_lo_mip.w == mip {
      let local = mip_texel - origin + vec3<u32>(page.generation_kind.z);
      let z = page.slot_shape.x * sparse_segments.stored_shape.z + local.z;
      return textureLoad(label_texture, vec3<i32>(vec3<u32>(local.xy, z)), 0).r;
    }
    index = (index + 1u) & mask;
  }
  return 0u;
}

fn label_texel(c: vec3<i32>) -> u32 {
  if SEGMENTATION_SPARSE_BRICKS {
    return sparse_label_texel(c);
  }
  return textureLoad(label_texture, c, 0).r;
}

// The nearest texel; the ray interval keeps p inside the crop box.
fn label_at(p: vec3<f32>) -> u32 {
  return label_texel(vec3<i32>(round(p)));
}

fn label_at_clamped(p: vec3<f32>) -> u32 {
  let upper = vec3<i32>(volume.dimensions.xyz) - vec3<i32>(1);
  return label_texel(clamp(vec3<i32>(round(p)), vec3<i32>(0), upper));
}

// --- Styles ---

// PCG-RXS-M-XS, as the host builds the hashed table with.
fn hash_label(x: u32) -> u32 {
  var h = x * 747796405u + 2891336453u;
  h = ((h >> ((h >> 28u) + 4u)) ^ h) * 277803737u;
  return (h >> 22u) ^ h;
}

struct SegmentStyleSample {
  found: bool,
  color: vec3<f32>,
  opacity: f32,
}

fn absent_style() -> SegmentStyleSample {
  return SegmentStyleSample(false, vec3<f32>(0.0), 0.0);
}

fn sample_style(label: u32) -> SegmentStyleSample {
  let count = volume.lookup.y;
  if count == 0u {
    return absent_style();
  }
  if SEGMENTATION_HASH_LOOKUP {
    // At most half full: an empty entry ends every miss early.
    let mask = count - 1u;
    var index = hash_label(label) & mask;
    for (var probe = 0u; probe < count; probe = probe + 1u) {
      let entry = segment_styles[index];
      if entry.present == 0u {
        return absent_style();
      }
      if entry.label == label {
        return SegmentStyleSample(true, entry.color.rgb, entry.opacity);
      }
      index = (index + 1u) & mask;
    }
    return absent_style();
  }
  if label > volume.lookup.z {
    return absent_style();
  }
  let entry = segment_styles[label];
  if entry.present == 0u || entry.label != label {
    return absent_style();
  }
  return SegmentStyleSample(true, entry.color.rgb, entry.opacity);
}

// --- Shading ---

// The view-space normal of a label boundary: it points away from the
// label's own voxels, towards the neighbours that differ, as the density
// normal points down its gradient (here the gradient of "same label",
// -(a - b) per axis). Inside a run of equal labels it faces the eye.
fn segment_normal(p: vec3<f32>, label: u32) -> vec3<f32> {
  var gradient = vec3<f32>(0.0);
  for (var axis = 0u; axis < 3u; axis = axis + 1u) {
    var step = vec3<f32>(0.0);
    step[axis] = 1.0;
    let a = select(0.0, 1.0, label_at_clamped(p + step) != label);
    let b = select(0.0, 1.0, label_at_clamped(p - step) != label);
    gradient[axis] = -(a - b);
  }
  let world = transpose(volume_linear(volume.world_to_voxel)) * -gradient;
  let view = volume_linear(frame.view) * world;
  let length2 = dot(view, view);
  if length2 <= 1.0e-10 {
    return vec3<f32>(0.0, 0.0, 1.0);
  }
  return view * inverseSqrt(length2);
}

fn segment_shade(color: vec3<f32>, p: vec3<f32>, label: u32, world: vec3<f32>,
                 position: vec4<f32>) -> vec3<f32> {
  return shade_molecule(color, segment_normal(p, label), volume.material.x,
                        material_payload(volume.material), volume_view_position(world),
                        oit_occlusion(position));
}

fn output_at(color: vec3<f32>, opacity: f32, depth: f32, label: u32) -> SegmentationOutput {
  let blended = weighted_transparency(color, opacity, depth);
  return SegmentationOutput(blended.accumulation, blended.revealage, volume.lookup.w, label,
                            blended.depth);
}

// --- Integration ---

struct SegmentIntegral {
  color: vec3<f32>,  // premultiplied
  alpha: f32,
  representative: f32,
  label: u32,
}

fn segment_integrate(ray: VolumeRay, interval: vec2<f32>, position: vec4<f32>) -> SegmentIntegral {
  let step = max(volume.sampling.z * volume.sampling.y, SEGMENT_MIN_STEP);
  let extinction = volume.sampling.x * step / max(volume.sampling.z, SEGMENT_MIN_STEP);
  var t = interval.x + volume_jitter(position) * step;
  var color = vec3<f32>(0.0);
  var alpha = 0.0;
  var representative = interval.x;
  var representative_label = 0u;
  var found = false;
  // Runs of equal labels along the ray share one lookup.
  var cached = false;
  var cached_label = 0u;
  var style = absent_style();
  for (var i = 0u; i < SEGMENT_MAX_STEPS; i = i + 1u) {
    if t > interval.y || alpha >= SEGMENT_TERMINATION_ALPHA {
      break;
    }
    let label = label_at(ray.voxel_origin + ray.voxel_direction * t);
    if !cached || label != cached_label {
      style = sample_style(label);
      cached_label = label;
      cached = true;
    }
    if style.found && style.opacity > SEGMENT_OPACITY_EPSILON {
      let a = 1.0 - exp(-style.opacity * extinction);
      let contribution = (1.0 - alpha) * a;
      color = color + contribution * style.color;
      let before = alpha;
      alpha = alpha + contribution;
      if !found && before < SEGMENT_REPRESENTATIVE_ALPHA && alpha >= SEGMENT_REPRESENTATIVE_ALPHA {
        representative = t;
        representative_label = label;
        found = true;
      }
    }
    t = t + step;
  }
  return SegmentIntegral(color, alpha, representative, representative_label);
}

@fragment
fn fs_segmentation(in: VolumeVsOut) -> SegmentationOutput {
  let ray = volume_ray(in);
  let interval = volume_clipped_interval(
      ray, in.position, vec3<f32>(volume.crop_minimum.xyz),
      vec3<f32>(volume.crop_maximum.xyz) - vec3<f32>(1.0), SEGMENTATION_CLIPPING_ENABLED,
      volume.clip_planes, volume.clip_meta.x);
  if interval.x >= interval.y {
    discard;
  }

  if SEGMENTATION_SLICE_MODE {
    let plane = volume.slice_plane;
    let s = dot(plane.xyz, ray.world_direction);
    let t = -(dot(plane.xyz, ray.world_origin) + plane.w) / select(s, 1.0, abs(s) <= SEGMENT_RAY_EPSILON);
    let p = ray.voxel_origin + ray.voxel_direction * t;
    let label = label_at(p);
    let style = sample_style(label);
    let opacity = clamp(style.opacity * volume.sampling.x, 0.0, 1.0);
    if abs(s) <= SEGMENT_RAY_EPSILON || t < interval.x || t > interval.y || !style.found ||
       opacity <= SEGMENT_OPACITY_EPSILON {
      discard;
    }
    let world = ray.world_origin + ray.world_direction * t;
    let lit = segment_shade(style.color, p, label, world, in.position);
    return output_at(lit, opacity, volume_depth(world), label);
  }

  let integral = segment_integrate(ray, interval, in.position);
  if integral.alpha <= SEGMENT_OPACITY_EPSILON {
    discard;
  }
  let world = ray.world_origin + ray.world_direction * integral.representative;
  let p = ray.voxel_origin + ray.voxel_direction * integral.representative;
  let lit = segment_shade(integral.color / integral.alpha, p, integral.label, world, in.position);
  return output_at(lit, integral.alpha, volume_depth(world), integral.label);
}
