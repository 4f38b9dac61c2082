// Visual programs on indexed ribbon and caller-mesh geometry.
//
// Besides what "visual/ribbon_common.wgsl" needs, the including shader
// provides `material_payload(roughness, specular, model, strength) -> f32`.
#include "visual/ribbon_common.wgsl"

fn ribbon_visual_material(result: VisualFragmentResult) -> f32 {
  return material_payload(result.roughness, result.specular, ribbon_uniforms.material.z,
                          result.material_strength);
}

fn ribbon_visual_gbuffer_material(result: VisualFragmentResult) -> f32 {
  return ribbon_visual_material(result) + select(0.0, 8.0, result.emission_enabled);
}
