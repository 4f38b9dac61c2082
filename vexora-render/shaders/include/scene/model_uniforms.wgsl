// A placed structure's transforms and picking page tokens (240 bytes), bound
// at group 2 binding 2 by the atom, bond and ribbon programs alike.
struct ModelUniforms {
  model_to_world: mat4x4<f32>,
  world_to_model: mat4x4<f32>,
  previous_model_to_world: mat4x4<f32>,
  // picking page tokens by entity kind: 0-3, 4-7, 8 and three empty
  pick_pages_a: vec4<u32>,
  pick_pages_b: vec4<u32>,
  pick_pages_c: vec4<u32>,
}
