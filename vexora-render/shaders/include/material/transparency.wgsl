// The output of every transparent entry point: weighted blended
// transparency, where nearer fragments (larger reversed depth) weigh more.
struct OitOutput {
  @location(0) accumulation: vec4<f32>,
  @location(1) revealage: f32,
  @builtin(frag_depth) depth: f32,
}

fn transparency_weight(alpha: f32, depth: f32) -> f32 {
  let near = 0.15 + depth;
  return clamp(alpha * alpha * alpha * 3000.0 * near * near * near, 0.01, 3000.0);
}

fn weighted_transparency(color: vec3<f32>, opacity: f32, depth: f32) -> OitOutput {
  let alpha = clamp(opacity, 0.0, 1.0);
  let weight = transparency_weight(alpha, depth);
  var out: OitOutput;
  out.accumulation = vec4<f32>(color * alpha, alpha) * weight;
  out.revealage = alpha;
  out.depth = depth;
  return out;
}
