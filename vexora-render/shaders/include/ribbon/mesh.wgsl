// The indexed triangle mesh of a ribbon or caller mesh as its programs
// bind it in group 2: 0 the vertices, 1 the indices (three per triangle,
// fetched by the draw's vertex index: the draw itself is not indexed), 2
// the model transforms of the owner structure.
#include "scene/model_uniforms.wgsl"

struct RibbonVertex {
  position: vec3<f32>,
  entity_id: u32,
  normal: vec3<f32>,
  // RGBA8 unorm, red in the lowest byte
  color: u32,
}

@group(2) @binding(0) var<storage, read> ribbon_vertices: array<RibbonVertex>;
@group(2) @binding(1) var<storage, read> ribbon_indices: array<u32>;
@group(2) @binding(2) var<uniform> model: ModelUniforms;

// The model-space normal through the inverse transpose of the model
// transform into world space, not normalised.
fn ribbon_world_normal(model_normal: vec3<f32>) -> vec3<f32> {
  let world_to_model = mat3x3<f32>(model.world_to_model[0].xyz, model.world_to_model[1].xyz,
                                   model.world_to_model[2].xyz);
  return transpose(world_to_model) * model_normal;
}
