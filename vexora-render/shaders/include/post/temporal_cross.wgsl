// The cross of a pixel in the current HDR frame: the edge-directed spatial
// fallback and the neighbourhood bounds the history is clamped to.
const TEMPORAL_LUMA: vec3<f32> = vec3<f32>(0.2126, 0.7152, 0.0722);
const TEMPORAL_EDGE_THRESHOLD: f32 = 0.025;

struct TemporalCross {
  fallback: vec3<f32>,
  minimum: vec3<f32>,
  maximum: vec3<f32>,
}

fn temporal_luma(c: vec3<f32>) -> f32 {
  return dot(c, TEMPORAL_LUMA);
}

// Smooths along an edge: across the stronger gradient the pair of the other
// axis is blended in, by at most 0.16.
fn temporal_fallback(centre: vec3<f32>, north: vec3<f32>, south: vec3<f32>, west: vec3<f32>,
                     east: vec3<f32>) -> vec3<f32> {
  let h = abs(temporal_luma(west) - temporal_luma(east));
  let v = abs(temporal_luma(north) - temporal_luma(south));
  let e = max(h, v);
  if e < TEMPORAL_EDGE_THRESHOLD {
    return centre;
  }
  let pair = select((north + south) * 0.5, (west + east) * 0.5, v > h);
  return mix(centre, pair, min(0.18 * e, 0.16));
}
