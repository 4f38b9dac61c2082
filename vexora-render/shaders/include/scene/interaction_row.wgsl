// One row of the interaction glyph table (96 bytes): edges, guides and
// relations alike. The glyph program draws it, the relation resolver writes
// its points and the relation culling copies and lists it.
struct InteractionGpu {
  start_width: vec4<f32>,
  end_period: vec4<f32>,
  color: vec4<f32>,
  metadata: vec4<u32>,
  style: vec4<f32>,
  animation: vec4<f32>,
}
