// Module "generic analytic points": the visible points of a generic point
// batch as flat discs or analytic spheres, six vertices per point from the
// batch's cull output. The picked identity is the batch's own page and the
// point's row. Translucent batches go through the weighted blended
// transparency targets instead of the G-buffer.
#include "frame.wgsl"
#include "material/payload.wgsl"
#include "material/shading_frame.wgsl"
#include "intersect/interval.wgsl"
#include "intersect/quad.wgsl"
#include "intersect/depth.wgsl"
#include "material/shade.wgsl"
#include "material/transparency.wgsl"
#include "transparency/opaque_scene.wgsl"
#include "visual/generic_fragment.wgsl"

struct GenericPointConfig {
  source: vec4<u32>,
  picking: vec4<u32>,
  timeline: vec4<f32>,
}

@group(2) @binding(0) var<storage, read> start_positions: array<u32>;
@group(2) @binding(1) var<storage, read> cull_output: array<u32>;
@group(2) @binding(2) var<uniform> point_config: GenericPointConfig;
@group(2) @binding(3) var<storage, read> visual_properties: array<u32>;
@group(2) @binding(4) var<storage, read> visual_results: array<u32>;
@group(2) @binding(5) var<uniform> visual_config: VisualConfig;
@group(2) @binding(6) var<uniform> visual_fragment_program: VisualFragmentProgram;
@group(2) @binding(7) var<storage, read> end_positions: array<u32>;

struct GenericPointVertex {
  @builtin(position) position: vec4<f32>,
  @location(0) ray_xy: vec2<f32>,
  @location(1) @interpolate(flat) centre_radius: vec4<f32>,
  @location(2) @interpolate(flat) color: vec4<f32>,
  // row, page token, shape
  @location(3) @interpolate(flat) identity: vec3<u32>,
}

struct GenericPointOutput {
  @location(0) albedo_material: vec4<f32>,
  @location(1) normal_roughness: vec4<f32>,
  @location(2) entity_id: u32,
  @location(3) resident_page: u32,
  @location(4) motion: vec2<f32>,
  @builtin(frag_depth) depth: f32,
}

fn read_start(row: u32) -> vec3<f32> {
  let i = row * 3u;
  return vec3<f32>(bitcast<f32>(start_positions[i]), bitcast<f32>(start_positions[i + 1u]),
                   bitcast<f32>(start_positions[i + 2u]));
}

fn read_end(row: u32) -> vec3<f32> {
  let i = row * 3u;
  return vec3<f32>(bitcast<f32>(end_positions[i]), bitcast<f32>(end_positions[i + 1u]),
                   bitcast<f32>(end_positions[i + 2u]));
}

fn generic_point_position(row: u32) -> vec3<f32> {
  return mix(read_start(row), read_end(row), point_config.timeline.x);
}

fn perspective_projection() -> bool {
  return frame.projection_kind.x < 0.5;
}

@vertex
fn vs_generic_point(@builtin(vertex_index) vertex: u32,
                    @builtin(instance_index) instance: u32) -> GenericPointVertex {
  // The 16-byte draw arguments come first: four words.
  let row = cull_output[4u + instance];
  // (visible, softness / 8, radius / 4, width / 4), as culling read it.
  let geometry = unpack4x8unorm(visual_result_word(row, VISUAL_RESULT_GEOMETRY,
                                                   pack4x8unorm(visual_config.uniform_geometry)));
  let world = generic_point_position(row) + visual_result_offset(row);
  let centre = (frame.view * vec4<f32>(world, 1.0)).xyz;
  let radius = bitcast<f32>(point_config.source.y) * geometry.z * 4.0;
  let shape = point_config.source.w;
  var half_extent = vec2<f32>(radius);
  if shape == 1u && perspective_projection() {
    half_extent = sphere_quad_half_extent(centre, radius);
  }
  let plane = centre.xy + quad_corner(vertex) * half_extent;
  var out: GenericPointVertex;
  out.position = frame.proj * vec4<f32>(plane, centre.z, 1.0);
  out.ray_xy = plane;
  out.centre_radius = vec4<f32>(centre, radius);
  let base = visual_uniform_base_color(unpack4x8unorm(point_config.source.z));
  out.color = unpack4x8unorm(visual_result_word(row, VISUAL_RESULT_COLOR, pack4x8unorm(base)));
  if geometry.x <= 0.5 {
    // Hidden by the program: no fragment.
    out.color.a = 0.0;
  }
  out.identity = vec3<u32>(row, point_config.picking.x, shape);
  return out;
}

struct PointSurface {
  hit: bool,
  position: vec3<f32>,
  normal: vec3<f32>,
}

fn generic_point_surface(in: GenericPointVertex) -> PointSurface {
  var s: PointSurface;
  s.hit = false;
  let centre = in.centre_radius.xyz;
  let radius = in.centre_radius.w;
  if in.identity.z == 0u {
    let d = (in.ray_xy - centre.xy) / radius;
    s.hit = dot(d, d) <= 1.0;
    s.position = centre;
    s.normal = vec3<f32>(0.0, 0.0, 1.0);
    return s;
  }
  var origin = vec3<f32>(0.0);
  var direction = vec3<f32>(in.ray_xy, centre.z);
  if !perspective_projection() {
    origin = vec3<f32>(in.ray_xy, 0.0);
    direction = vec3<f32>(0.0, 0.0, -1.0);
  }
  let t = ray_sphere(direction, centre - origin, radius);
  if !(t > 0.0) {
    return s;
  }
  s.hit = true;
  s.position = origin + direction * t;
  s.normal = normalize(s.position - centre);
  return s;
}

// The row's appearance at one surface point: its result lanes, then the
// fragment-stage program where the pipeline runs it.
fn generic_point_fragment(in: GenericPointVertex, surface: PointSurface) -> VisualFragmentResult {
  return generic_visual_fragment(in.identity.x, in.color, generic_world_position(surface.position),
                                 generic_world_normal(surface.normal));
}

@fragment
fn fs_generic_point(in: GenericPointVertex) -> GenericPointOutput {
  let surface = generic_point_surface(in);
  if !surface.hit {
    discard;
  }
  let visual = generic_point_fragment(in, surface);
  if !visual.visible || visual.color.a <= 0.0 {
    discard;
  }
  var out: GenericPointOutput;
  out.albedo_material =
      vec4<f32>(visual.color.rgb + visual.emission, generic_gbuffer_payload(visual));
  out.normal_roughness = vec4<f32>(
      encode_shading_frame(surface.normal, canonical_tangent(surface.normal)), visual.roughness);
  out.entity_id = in.identity.x;
  out.resident_page = in.identity.y;
  out.motion = vec2<f32>(0.0);
  out.depth = stable_entity_depth(view_depth(surface.position), in.identity.x);
  return out;
}

@fragment
fn fs_generic_point_transparent(in: GenericPointVertex) -> OitOutput {
  let surface = generic_point_surface(in);
  if !surface.hit {
    discard;
  }
  let visual = generic_point_fragment(in, surface);
  if !visual.visible || visual.color.a <= 1.0e-4 {
    discard;
  }
  return generic_transparent_sample(visual, surface.position, surface.normal, in.position);
}
