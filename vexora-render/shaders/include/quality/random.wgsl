// The random pairs of the traced occlusion: a pixel, the frame's sample
// index (`frame.temporal.w`) and a stream number seed an integer hash, so a
// sample index repeats its rays exactly and another gives other noise.

fn quality_hash(value: u32) -> u32 {
  var x = value;
  x = x ^ (x >> 16u);
  x = x * 0x7FEB352Du;
  x = x ^ (x >> 15u);
  x = x * 0x846CA68Bu;
  x = x ^ (x >> 16u);
  return x;
}

// Two values in [0, 1) with 24 bits each.
fn quality_random(pixel: vec2<u32>, stream: u32) -> vec2<f32> {
  let sample_index = u32(frame.temporal.w);
  let seed = (pixel.x * 0x9E3779B9u) ^ (pixel.y * 0x85EBCA6Bu) ^
             (sample_index * 0xC2B2AE35u) ^ stream;
  let first = quality_hash(seed);
  let second = quality_hash(first ^ 0x68BC21EBu);
  return vec2<f32>(f32(first & 0xFFFFFFu), f32(second & 0xFFFFFFu)) / 16777216.0;
}
