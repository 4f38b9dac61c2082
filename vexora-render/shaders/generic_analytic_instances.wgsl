// Module "generic analytic instances": every part of the visible instances
// of one rigid instance batch, six vertices per part. A sphere pipeline and
// a capsule pipeline each walk their own indirect draw, whose instance
// count is visible instances x parts of that kind; each part is ray-cast
// exactly. The picked identity is the batch's template-part page and the
// row instance x parts per instance + part.
#include "frame.wgsl"
#include "material/payload.wgsl"
#include "material/shading_frame.wgsl"
#include "intersect/interval.wgsl"
#include "intersect/quad.wgsl"
#include "intersect/depth.wgsl"
#include "intersect/quaternion.wgsl"
#include "material/shade.wgsl"
#include "material/transparency.wgsl"
#include "transparency/opaque_scene.wgsl"
#include "visual/generic_fragment.wgsl"

const GENERIC_INSTANCE_SPHERE: u32 = 0u;
const GENERIC_INSTANCE_CAPSULE: u32 = 3u;

override GENERIC_INSTANCE_SHAPE: u32 = GENERIC_INSTANCE_SPHERE;
// The body the ray-cast intersects: 0 sphere, 3 spherocylinder; always the
// draw's shape.
override PARTICLE_SHAPE_KIND: u32 = GENERIC_INSTANCE_SPHERE;

struct GenericInstanceConfig {
  counts: vec4<u32>,
  picking_style: vec4<u32>,
  bounds: vec4<f32>,
}

struct RigidInstance {
  translation_scale: vec4<f32>,
  orientation: vec4<f32>,
}

struct GenericCapsule {
  center_length: vec4<f32>,
  orientation: vec4<f32>,
  radius_reserved: vec4<f32>,
}

@group(2) @binding(5) var<storage, read> template_spheres: array<vec4<f32>>;
@group(2) @binding(6) var<storage, read> template_capsules: array<GenericCapsule>;
@group(2) @binding(7) var<storage, read> transforms: array<RigidInstance>;
@group(2) @binding(8) var<storage, read> cull_output: array<u32>;
@group(2) @binding(9) var<uniform> instance_config: GenericInstanceConfig;
@group(2) @binding(10) var<storage, read> visual_properties: array<u32>;
@group(2) @binding(11) var<storage, read> visual_results: array<u32>;
@group(2) @binding(12) var<uniform> visual_config: VisualConfig;
@group(2) @binding(13) var<uniform> visual_fragment_program: VisualFragmentProgram;
@group(2) @binding(14) var<storage, read> frame_start: array<RigidInstance>;
@group(2) @binding(15) var<storage, read> frame_end: array<RigidInstance>;

struct GenericInstanceVertex {
  @builtin(position) position: vec4<f32>,
  @location(0) ray_xy: vec2<f32>,
  // view-space centre, radius
  @location(1) @interpolate(flat) centre_radius: vec4<f32>,
  // view-space half axis of a capsule (zero for a sphere)
  @location(2) @interpolate(flat) half_axis: vec4<f32>,
  @location(3) @interpolate(flat) color: vec4<f32>,
  // entity row, page token, instance row, flat part
  @location(4) @interpolate(flat) metadata: vec4<u32>,
}

struct GenericInstanceOutput {
  @location(0) albedo_material: vec4<f32>,
  @location(1) normal_roughness: vec4<f32>,
  @location(2) entity_id: u32,
  @location(3) resident_page: u32,
  @location(4) motion: vec2<f32>,
  @builtin(frag_depth) depth: f32,
}

// Hamilton product a b: rotate by b, then by a.
fn quaternion_mul(a: vec4<f32>, b: vec4<f32>) -> vec4<f32> {
  return vec4<f32>(a.w * b.xyz + b.w * a.xyz + cross(a.xyz, b.xyz), a.w * b.w - dot(a.xyz, b.xyz));
}

fn sampled_instance(row: u32) -> RigidInstance {
  if instance_config.bounds.z < 0.5 {
    return transforms[instance_config.picking_style.z + row];
  }
  let start = frame_start[instance_config.picking_style.w + row];
  let end = frame_end[bitcast<u32>(instance_config.bounds.w) + row];
  // q and -q are one rotation: blend towards the nearer of the two.
  var end_orientation = end.orientation;
  if dot(start.orientation, end_orientation) < 0.0 {
    end_orientation = -end_orientation;
  }
  let t = instance_config.bounds.y;
  var out: RigidInstance;
  out.translation_scale = mix(start.translation_scale, end.translation_scale, t);
  out.orientation = normalize(mix(start.orientation, end_orientation, t));
  return out;
}

fn perspective_projection() -> bool {
  return frame.projection_kind.x < 0.5;
}

@vertex
fn vs_generic_instance(@builtin(vertex_index) vertex: u32,
                       @builtin(instance_index) instance: u32) -> GenericInstanceVertex {
  let capsule = GENERIC_INSTANCE_SHAPE == GENERIC_INSTANCE_CAPSULE;
  let topology = max(select(instance_config.counts.y, instance_config.counts.z, capsule), 1u);
  let slot = instance / topology;
  let part = instance % topology;
  // Two 16-byte draw arguments come first: eight words.
  let row = cull_output[8u + slot];
  let placed = sampled_instance(row);
  // (visible, softness / 8, radius / 4, width / 4), as culling read it.
  let geometry = unpack4x8unorm(visual_result_word(row, VISUAL_RESULT_GEOMETRY,
                                                   pack4x8unorm(visual_config.uniform_geometry)));
  let scale = placed.translation_scale.w * geometry.z * 4.0;
  var local_centre: vec3<f32>;
  var local_orientation = vec4<f32>(0.0, 0.0, 0.0, 1.0);
  var radius: f32;
  var half_length = 0.0;
  var flat_part = part;
  if capsule {
    let c = template_capsules[part];
    local_centre = c.center_length.xyz;
    local_orientation = c.orientation;
    radius = c.radius_reserved.x * scale;
    half_length = c.center_length.w * scale * 0.5;
    flat_part = part + instance_config.counts.y;
  } else {
    let s = template_spheres[part];
    local_centre = s.xyz;
    radius = s.w * scale;
  }
  let world = placed.translation_scale.xyz + visual_result_offset(row) +
              rotate_vector(placed.orientation, local_centre * scale);
  let orientation = quaternion_mul(placed.orientation, local_orientation);
  let axis = rotate_vector(orientation, vec3<f32>(0.0, 0.0, 1.0)) * half_length;
  let centre = (frame.view * vec4<f32>(world, 1.0)).xyz;
  let bound = half_length + radius;
  var half_extent = vec2<f32>(bound);
  if perspective_projection() {
    half_extent = sphere_quad_half_extent(centre, bound);
  }
  let plane = centre.xy + quad_corner(vertex) * half_extent;
  let base = visual_uniform_base_color(unpack4x8unorm(instance_config.picking_style.y));
  var color = unpack4x8unorm(visual_result_word(row, VISUAL_RESULT_COLOR, pack4x8unorm(base)));
  if geometry.x <= 0.5 {
    // Hidden by the program: no fragment.
    color.a = 0.0;
  }
  if VISUAL_PROGRAM_ENABLED && PARTICLE_SHAPE_KIND != GENERIC_INSTANCE_SHAPE {
    // Unreachable by construction: both constants name the draw's shape.
    color = vec4<f32>(0.0);
  }
  var out: GenericInstanceVertex;
  out.position = frame.proj * vec4<f32>(plane, centre.z, 1.0);
  out.ray_xy = plane;
  out.centre_radius = vec4<f32>(centre, radius);
  out.half_axis = vec4<f32>((frame.view * vec4<f32>(axis, 0.0)).xyz, 0.0);
  out.color = color;
  out.metadata = vec4<u32>(row * instance_config.counts.w + flat_part,
                           instance_config.picking_style.x, row, flat_part);
  return out;
}

struct PartHit {
  hit: bool,
  position: vec3<f32>,
  normal: vec3<f32>,
}

fn part_hit(in: GenericInstanceVertex) -> PartHit {
  var h: PartHit;
  h.hit = false;
  var origin = vec3<f32>(0.0);
  let centre = in.centre_radius.xyz;
  var direction = vec3<f32>(in.ray_xy, centre.z);
  if !perspective_projection() {
    origin = vec3<f32>(in.ray_xy, 0.0);
    direction = vec3<f32>(0.0, 0.0, -1.0);
  }
  let a = centre - in.half_axis.xyz;
  let b = centre + in.half_axis.xyz;
  var t: f32;
  if PARTICLE_SHAPE_KIND == GENERIC_INSTANCE_CAPSULE {
    t = ray_capsule(direction, a - origin, b - origin, in.centre_radius.w);
  } else {
    t = ray_sphere(direction, centre - origin, in.centre_radius.w);
  }
  if !(t > 0.0) {
    return h;
  }
  h.hit = true;
  h.position = origin + direction * t;
  // The nearest point of the axis segment (the centre for a sphere).
  let axis = b - a;
  let axis_sq = dot(axis, axis);
  var nearest = centre;
  if axis_sq > 0.0 {
    nearest = a + axis * clamp(dot(h.position - a, axis) / axis_sq, 0.0, 1.0);
  }
  h.normal = normalize(h.position - nearest);
  return h;
}

// The instance's appearance at one surface point of a part: the
// instance row's result lanes, then the fragment-stage program where the
// pipeline runs it.
fn generic_instance_fragment(in: GenericInstanceVertex, h: PartHit) -> VisualFragmentResult {
  return generic_visual_fragment(in.metadata.z, in.color, generic_world_position(h.position),
                                 generic_world_normal(h.normal));
}

@fragment
fn fs_generic_instance(in: GenericInstanceVertex) -> GenericInstanceOutput {
  let h = part_hit(in);
  if !h.hit {
    discard;
  }
  let visual = generic_instance_fragment(in, h);
  if !visual.visible || visual.color.a <= 0.0 {
    discard;
  }
  let entity = in.metadata.x & 0x0FFFFFFFu;
  var out: GenericInstanceOutput;
  out.albedo_material =
      vec4<f32>(visual.color.rgb + visual.emission, generic_gbuffer_payload(visual));
  out.normal_roughness =
      vec4<f32>(encode_shading_frame(h.normal, canonical_tangent(h.normal)), visual.roughness);
  out.entity_id = entity;
  out.resident_page = in.metadata.y;
  out.motion = vec2<f32>(0.0);
  out.depth = stable_entity_depth(view_depth(h.position), entity);
  return out;
}

@fragment
fn fs_generic_instance_transparent(in: GenericInstanceVertex) -> OitOutput {
  let h = part_hit(in);
  if !h.hit {
    discard;
  }
  let visual = generic_instance_fragment(in, h);
  if !visual.visible || visual.color.a <= 1.0e-4 {
    discard;
  }
  return generic_transparent_sample(visual, h.position, h.normal, in.position);
}
