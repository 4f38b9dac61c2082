// The environment light (sky, horizon, ground about the view's y axis) and
// the backdrop behind the scene. Both read the per-frame lighting and
// atmosphere words; colours arrive scene-linear.

// The light pool's horizontal centre in image uv. The frame uniforms carry
// only its vertical position (atmosphere[3].w); the pool sits on the
// image's vertical centre line.
const LIGHT_POOL_CENTRE_X: f32 = 0.5;

fn environment_radiance(d: vec3<f32>) -> vec3<f32> {
  let up = clamp(d.y, -1.0, 1.0);
  let horizon = frame.lighting[1].rgb;
  if up >= 0.0 {
    return mix(horizon, frame.lighting[0].rgb, smoothstep(0.0, 0.55, up));
  }
  return mix(horizon, frame.lighting[2].rgb, smoothstep(0.0, 0.6, -up));
}

fn environment_irradiance(n: vec3<f32>) -> vec3<f32> {
  return (environment_radiance(n) * 0.9 + frame.lighting[1].rgb * 0.35) * frame.lighting[0].w;
}

// uv (0, 0) is the top left of the image.
fn background(uv: vec2<f32>) -> vec3<f32> {
  let gradient = mix(frame.atmosphere[0].rgb, frame.atmosphere[1].rgb, smoothstep(0.0, 1.0, uv.y));
  var offset = uv - vec2<f32>(LIGHT_POOL_CENTRE_X, frame.atmosphere[3].w);
  offset.x = offset.x * (frame.viewport.x / max(frame.viewport.y, 1.0));
  let pool = 1.0 - smoothstep(0.0, 0.95, length(offset));
  return gradient + pool * pool * frame.atmosphere[2].rgb * frame.atmosphere[0].w;
}
