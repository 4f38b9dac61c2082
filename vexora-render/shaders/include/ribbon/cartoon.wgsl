// The stages of the cartoon ribbon program without their entry points: the
// vertex pulled through the index buffer and taken to both poses (as the
// image's pose program stored it, or deformed here), its clip distances and
// motion, and the fragment's visual resolution. The mesh bindings are those
// of "ribbon/mesh".
//
// The including shader declares `frame` and carries the
// `// {{visual_program}}` line with the ladder and interpreter includes.
#include "ribbon/mesh.wgsl"
#include "ribbon/deform.wgsl"
#include "visual/ribbon_common.wgsl"
#include "material/library.wgsl"
#include "intersect/motion.wgsl"

// What the vertex stage hands on, before it meets the stage interface.
struct CartoonVertex {
  clip: vec4<f32>,
  // view normal, curve parameter (the ring's sample number)
  normal_curve: vec4<f32>,
  color: vec4<f32>,
  view_position: vec3<f32>,
  motion: vec2<f32>,
  entity_id: u32,
  clip_distances: vec4<f32>,
}

const MAX_CLIP_PLANES: u32 = 4u;
// Rings of eight vertices: vertex id >> 3 is the spline sample.
const PROFILE_SIDES_SHIFT: u32 = 3u;
const CARTOON_ROW_MASK: u32 = 0x0fffffffu;

// Signed distances to the active planes; inactive ones stay +1 so that the
// fragment test never discards by them.
fn cartoon_clip_distances(world: vec3<f32>) -> vec4<f32> {
  var planes = ribbon_uniforms.planes;
  var distances = vec4<f32>(1.0);
  let count = min(ribbon_uniforms.metadata.x, MAX_CLIP_PLANES);
  for (var k = 0u; k < count; k++) {
    distances[k] = dot(planes[k].xyz, world) + planes[k].w;
  }
  return distances;
}

// The vertex of draw index `draw_index`: the draw is not indexed, the
// program fetches the index itself.
fn cartoon_vertex(draw_index: u32) -> CartoonVertex {
  return cartoon_vertex_of(ribbon_indices[draw_index]);
}

fn cartoon_vertex_of(vertex_id: u32) -> CartoonVertex {
  let v = ribbon_vertices[vertex_id];
  let posed = ribbon_posed(vertex_id, v.position, v.normal);
  let offset = ribbon_visual_offset(v.entity_id);
  let model_position = posed.position + offset;
  let model_normal = posed.normal;
  let previous_position = posed.previous_position + offset;

  let world = (model.model_to_world * vec4<f32>(model_position, 1.0)).xyz;
  let view = (frame.view * vec4<f32>(world, 1.0)).xyz;
  let previous_world = (model.previous_model_to_world * vec4<f32>(previous_position, 1.0)).xyz;

  // The inverse transpose of the model transform, normalised once after the
  // whole transform so that a scaled model keeps unit view normals.
  let world_normal = ribbon_world_normal(model_normal);
  let view_rotation = mat3x3<f32>(frame.view[0].xyz, frame.view[1].xyz, frame.view[2].xyz);
  let view_normal = view_rotation * world_normal;
  let view_length2 = dot(view_normal, view_normal);
  let unit_normal = select(view_normal, view_normal * inverseSqrt(view_length2),
                           view_length2 > 0.0);

  var out: CartoonVertex;
  out.clip = frame.view_proj * vec4<f32>(world, 1.0);
  out.normal_curve = vec4<f32>(unit_normal, f32(vertex_id >> PROFILE_SIDES_SHIFT));
  out.color = unpack4x8unorm(v.color);
  out.view_position = view;
  out.motion = screen_motion(world, previous_world);
  out.entity_id = v.entity_id;
  out.clip_distances = cartoon_clip_distances(world);
  return out;
}

// Caps lie in their plane, so their interpolated distances are rounding
// noise around 0 of either sign; a strict test would discard about half of
// them. The tolerance is the one the cap builder takes a point to lie in a
// plane with, far below a pixel of any ribbon.
const CARTOON_CLIP_TOLERANCE: f32 = 1e-4;

fn cartoon_clipped(distances: vec4<f32>) -> bool {
  return min(min(distances.x, distances.y), min(distances.z, distances.w)) <
         -CARTOON_CLIP_TOLERANCE;
}

// The visual resolution of a fragment from its view-space values (no screen
// derivatives, so a compute harness can run it).
fn cartoon_visual(entity_id: u32, color: vec4<f32>, view_position: vec3<f32>,
                  view_normal: vec3<f32>) -> VisualFragmentResult {
  let world = (frame.inv_view * vec4<f32>(view_position, 1.0)).xyz;
  let world_normal = (frame.inv_view * vec4<f32>(view_normal, 0.0)).xyz;
  let local = (model.world_to_model * vec4<f32>(world, 1.0)).xyz;
  return ribbon_visual(entity_id, color, local, world, world_normal);
}

// The ribbon payload admits the anisotropic model, which needs the tangent
// along the ribbon.
fn cartoon_material_payload(result: VisualFragmentResult) -> f32 {
  return ribbon_material_payload(vec4<f32>(result.roughness, result.specular,
                                           ribbon_uniforms.material.z, result.material_strength));
}

fn cartoon_gbuffer_payload(result: VisualFragmentResult) -> f32 {
  return cartoon_material_payload(result) + select(0.0, 8.0, result.emission_enabled);
}

// The resident page of an entity: the model's page token of its kind (the
// id's top four bits).
fn cartoon_pick_page(entity_id: u32) -> u32 {
  let kind = entity_id >> 28u;
  // Selects rather than an indexed local array, which a device running
  // lanes in lock-step would spill to memory for every fragment.
  let lane = kind & 3u;
  let word = kind >> 2u;
  let group = select(select(model.pick_pages_c, model.pick_pages_b, word == 1u),
                     model.pick_pages_a, word == 0u);
  let page = select(select(select(group.w, group.z, lane == 2u), group.y, lane == 1u), group.x,
                    lane == 0u);
  return select(0xffffffffu, page, kind < 12u);
}
