// The clipping and material record of a cartoon slot or caller mesh,
// byte-exact with the host's RibbonUniforms (144 bytes). The including
// shader declares the binding (group 2, binding 3) as `ribbon_uniforms`.
struct RibbonUniforms {
  // active clip planes, unused zero
  planes: array<vec4<f32>, 4>,
  // plane count, cap flag, extra flag, tube mapping enabled
  metadata: vec4<u32>,
  // roughness, specular, model, strength
  material: vec4<f32>,
  // opacity, 0, 0, 0
  presentation: vec4<f32>,
  // the tube radius mapping when enabled, else zero
  tube_mapping: vec4<f32>,
  // tube radius, 1 when binding 4 holds the slot's posed vertices, 0, 0
  tube: vec4<f32>,
}
