// The label records, byte-exact with the host's LabelGpu, LabelHeaderGpu and
// LabelCountsGpu, and the glyph cells of the built-in 5 x 7 font.
struct LabelRecord {
  // Glyph: world anchor, width. Guide: world start, stroke width. Marker:
  // world anchor, radius in pixels.
  start_size: vec4<f32>,
  // Glyph: pixel offset (y up), mask bits 32-34 as raw bits, height.
  // Guide: world end point.
  end_offset: vec4<f32>,
  color: vec4<f32>,
  // Entity id, page token, kind (0 glyph, 1 guide, 2 marker), glyph mask
  // bits 0-31 or marker shape.
  metadata: vec4<u32>,
}

struct LabelHeader {
  anchor_width: vec4<f32>,
  bounds: vec4<f32>,
  range: vec4<u32>,
}

struct LabelCounts {
  header_count: u32,
  source_count: u32,
  occupancy_count: u32,
  padding: u32,
}

struct LabelDrawArgs {
  vertex_count: u32,
  instance_count: u32,
  first_vertex: u32,
  first_instance: u32,
}

const LABEL_GLYPH: u32 = 0u;
const LABEL_GUIDE: u32 = 1u;
const LABEL_MARKER: u32 = 2u;

// The signed distance, in font units, from `p` (x right, y down, origin at
// the glyph centre) to the ink of the 35-bit mask (low: bits 0-31, high:
// bits 32-34). Cells lie 1.75 apart across and 1.95 down; each inked cell
// is a box reaching (0.72, 0.82) from its centre. Stops once inside.
fn glyph_distance(p: vec2<f32>, low: u32, high: u32) -> f32 {
  var best = 1.0e6;
  for (var row = 0u; row < 7u; row = row + 1u) {
    let first = row * 5u;
    var bits: u32;
    if first + 5u <= 32u {
      bits = (low >> first) & 31u;
    } else if first >= 32u {
      bits = (high >> (first - 32u)) & 31u;
    } else {
      bits = ((low >> first) | (high << (32u - first))) & 31u;
    }
    for (var b = 0u; b < 5u; b = b + 1u) {
      if (bits & (1u << b)) == 0u {
        continue;
      }
      let centre = vec2<f32>((2.0 - f32(b)) * 1.75, (f32(row) - 3.0) * 1.95);
      let q = abs(p - centre) - vec2<f32>(0.72, 0.82);
      let d = length(max(q, vec2<f32>(0.0))) + min(max(q.x, q.y), 0.0);
      best = min(best, d);
      if best <= -0.15 {
        return best;
      }
    }
  }
  return best;
}

// The corner of the six-vertex quad: (0,0), (1,0), (0,1), (0,1), (1,0), (1,1).
fn quad_corner(vertex: u32) -> vec2<f32> {
  let corners = array<vec2<f32>, 6>(vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 0.0),
                                     vec2<f32>(0.0, 1.0), vec2<f32>(0.0, 1.0),
                                     vec2<f32>(1.0, 0.0), vec2<f32>(1.0, 1.0));
  return corners[vertex % 6u];
}
