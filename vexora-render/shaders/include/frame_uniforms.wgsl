// The per-frame uniform block, byte-exact with the host's FrameUniforms
// (1,040 bytes); programs that bind it elsewhere than group 0 include this.
struct FrameUniforms {
  view: mat4x4<f32>,
  inv_view: mat4x4<f32>,
  proj: mat4x4<f32>,
  view_proj: mat4x4<f32>,
  inv_proj: mat4x4<f32>,
  reprojection: mat4x4<f32>,
  previous_view_proj: mat4x4<f32>,
  viewport: vec4<f32>,
  temporal: vec4<f32>,
  illustration: vec4<f32>,
  npr: vec4<f32>,
  optics: vec4<f32>,
  motion_blur: vec4<f32>,
  projection_kind: vec4<f32>,
  shadow_view: mat4x4<f32>,
  shadow_inv_view: mat4x4<f32>,
  shadow_projection: mat4x4<f32>,
  shadow_view_proj: mat4x4<f32>,
  atmosphere: array<vec4<f32>, 6>,
  lighting: array<vec4<f32>, 8>,
}
