// The full-screen triangle shared by every full-screen pass: three vertices
// that cover the image, with uv (0, 0) at the top left and (1, 1) at the
// bottom right, since image rows run downwards while device y points up.
struct FullscreenVarying {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
}

@vertex
fn vs_fullscreen(@builtin(vertex_index) index: u32) -> FullscreenVarying {
  let u = f32((index << 1u) & 2u);
  let v = f32(index & 2u);
  var out: FullscreenVarying;
  out.position = vec4<f32>(2.0 * u - 1.0, 2.0 * v - 1.0, 0.0, 1.0);
  out.uv = vec2<f32>(u, 1.0 - v);
  return out;
}
