// The depth tie-break of coincident analytic surfaces.

const STABLE_DEPTH_ONE_BITS: u32 = 0x3f800000u;

// Raises the depth's bit pattern by (entity id & 3), capped at 1.0, so that
// exactly coincident surfaces (duplicate atoms) resolve by id whatever the
// draw order the culling's compaction left; a surface moves by at most three
// representable depths.
fn stable_entity_depth(depth: f32, entity_id: u32) -> f32 {
  let bits = bitcast<u32>(clamp(depth, 0.0, 1.0));
  return bitcast<f32>(min(bits + (entity_id & 3u), STABLE_DEPTH_ONE_BITS));
}
