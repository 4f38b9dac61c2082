// Module "analytic semantic labels": the decluttered label records drawn as
// screen-space quads in pixels. Each of the three pipelines draws every
// record and sends the vertices of the other two kinds outside the clip
// volume. Glyphs are distance fields of the built-in font, guides
// anti-aliased strokes, markers analytic shapes; all go through weighted
// blended transparency and write the label's row and page token for
// picking.
#include "frame.wgsl"
#include "label/records.wgsl"
#include "material/environment.wgsl"
#include "material/transparency.wgsl"
#include "tonemap/curves.wgsl"

@group(2) @binding(0) var<storage, read> labels: array<LabelRecord>;

const LABEL_DEPTH_BIAS: f32 = 1.0e-5;
const ENTITY_ROW_MASK: u32 = 0x0FFFFFFFu;
// The dark rim around glyphs, so text reads on light and dark alike.
const HALO_COLOR: vec3<f32> = vec3<f32>(0.012, 0.018, 0.021);
// The rim around dark text.
const LIGHT_HALO_COLOR: vec3<f32> = vec3<f32>(0.93, 0.95, 0.96);
// Set in the high mask word of glyphs without a colour of the caller's.
const LABEL_BACKDROP_COLOR_BIT: u32 = 0x100u;
// How far a light text colour is darkened when the backdrop is light: its
// hue stays and it reads like ink.
const LABEL_DARK_SCALE: f32 = 0.04;

struct LabelVarying {
  @builtin(position) position: vec4<f32>,
  // Glyph and marker: pixels from the centre (y down). Guide: unused.
  @location(0) local: vec2<f32>,
  @location(1) @interpolate(flat) color: vec4<f32>,
  // entity id, page token, mask bits 0-31 or shape, mask bits 32-34
  @location(2) @interpolate(flat) words: vec4<u32>,
  // Guide: both end points in framebuffer pixels (y down). Marker: radius.
  @location(3) @interpolate(flat) segment: vec4<f32>,
  // Guide: both end depths and the stroke width.
  @location(4) @interpolate(flat) extra: vec4<f32>,
}

struct LabelOutput {
  @location(0) accumulation: vec4<f32>,
  @location(1) revealage: f32,
  @location(2) entity: u32,
  @location(3) page: u32,
  @builtin(frag_depth) depth: f32,
}

fn culled() -> LabelVarying {
  var out: LabelVarying;
  out.position = vec4<f32>(2.0, 2.0, 2.0, 1.0);
  return out;
}

// The framebuffer pixel (y down) and depth of a world point; w <= 0 when it
// lies behind the camera.
fn project(p: vec3<f32>) -> vec4<f32> {
  let clip = frame.view_proj * vec4<f32>(p, 1.0);
  let ndc = clip.xyz / clip.w;
  let pixel = vec2<f32>((ndc.x * 0.5 + 0.5) * frame.viewport.x,
                        (0.5 - ndc.y * 0.5) * frame.viewport.y);
  return vec4<f32>(pixel, ndc.z, clip.w);
}

fn pixel_position(pixel: vec2<f32>, depth: f32) -> vec4<f32> {
  let ndc = vec2<f32>(pixel.x / frame.viewport.x * 2.0 - 1.0,
                      1.0 - pixel.y / frame.viewport.y * 2.0);
  return vec4<f32>(ndc, depth, 1.0);
}

fn biased_depth(depth: f32) -> f32 {
  return clamp(depth + LABEL_DEPTH_BIAS, 0.0, 1.0);
}

// A quad centred on `centre` (framebuffer pixels) reaching `half` each way.
fn centred_quad(record: LabelRecord, vertex: u32, centre: vec2<f32>, half: vec2<f32>,
                depth: f32) -> LabelVarying {
  let corner = quad_corner(vertex) * 2.0 - 1.0;
  let local = corner * half;
  var out: LabelVarying;
  out.position = pixel_position(centre + local, depth);
  out.local = local;
  out.color = record.color;
  out.words = vec4<u32>(record.metadata.x, record.metadata.y, record.metadata.w,
                        bitcast<u32>(record.end_offset.z));
  out.segment = vec4<f32>(record.start_size.w, 0.0, 0.0, 0.0);
  out.extra = vec4<f32>(0.0);
  return out;
}

fn label_output(color: vec3<f32>, alpha: f32, depth: f32, words: vec4<u32>) -> LabelOutput {
  let oit = weighted_transparency(color, alpha, depth);
  var out: LabelOutput;
  out.accumulation = oit.accumulation;
  out.revealage = oit.revealage;
  out.depth = oit.depth;
  out.entity = words.x & ENTITY_ROW_MASK;
  out.page = words.y;
  return out;
}

@vertex
fn vs_label_glyph(@builtin(vertex_index) vertex: u32,
                  @builtin(instance_index) instance: u32) -> LabelVarying {
  let record = labels[instance];
  if record.metadata.z != LABEL_GLYPH {
    return culled();
  }
  let anchor = project(record.start_size.xyz);
  if anchor.w <= 0.0 {
    return culled();
  }
  // The offset points up; framebuffer rows run down.
  let centre = anchor.xy + vec2<f32>(record.end_offset.x, -record.end_offset.y);
  let half = vec2<f32>(record.start_size.w, record.end_offset.w) * 0.5 + vec2<f32>(2.5);
  return centred_quad(record, vertex, centre, half, biased_depth(anchor.z));
}

// The luminance a scene-linear colour is shown at, at `uv`: the tonemap's
// exposure, tone curve and display adjustment, without bloom.
fn displayed_luminance(color: vec3<f32>, uv: vec2<f32>) -> f32 {
  let toned = tone_curve(color * frame.atmosphere[1].w, frame.atmosphere[3].z);
  let shown = display_adjust(toned, uv, frame.atmosphere[3].x, frame.atmosphere[2].w,
                             frame.atmosphere[3].y);
  return dot(shown, TONEMAP_LUMA);
}

fn contrast_ratio(a: f32, b: f32) -> f32 {
  return (max(a, b) + 0.05) / (min(a, b) + 0.05);
}

@fragment
fn fs_label_glyph(in: LabelVarying) -> LabelOutput {
  let d = glyph_distance(in.local, in.words.z, in.words.w);
  let fill = 1.0 - smoothstep(-0.15, 0.55, d);
  let halo = 1.0 - smoothstep(0.75, 1.65, d);
  let coverage = max(fill, 0.82 * halo);
  if coverage <= 0.001 {
    discard;
  }
  var text = in.color.rgb;
  var rim = HALO_COLOR;
  var ink = fill;
  // Text in the renderer's own (light) colours turns dark where that reads
  // better on the backdrop at this pixel; the rim then turns light, so the
  // text still stands out over molecules. A caller's colour is kept.
  if (in.words.w & LABEL_BACKDROP_COLOR_BIT) != 0u {
    let uv = in.position.xy / max(frame.viewport.xy, vec2<f32>(1.0));
    let backdrop = displayed_luminance(background(uv), uv);
    let dark = text * LABEL_DARK_SCALE;
    if contrast_ratio(displayed_luminance(dark, uv), backdrop) >
       contrast_ratio(displayed_luminance(text, uv), backdrop) {
      text = dark;
      rim = LIGHT_HALO_COLOR;
      // The font's cells leave a third of a pixel between them, where the
      // fill is about half: a light rim showing there would break dark
      // strokes into dots, so the ink takes the gaps.
      ink = min(fill * 2.0, 1.0);
    }
  }
  let color = mix(rim, text, ink);
  return label_output(color, in.color.a * coverage, in.position.z, in.words);
}

@vertex
fn vs_label_guide(@builtin(vertex_index) vertex: u32,
                  @builtin(instance_index) instance: u32) -> LabelVarying {
  let record = labels[instance];
  if record.metadata.z != LABEL_GUIDE {
    return culled();
  }
  let a = project(record.start_size.xyz);
  let b = project(record.end_offset.xyz);
  if a.w <= 0.0 || b.w <= 0.0 {
    return culled();
  }
  let width = record.start_size.w;
  let grow = width + 2.0;
  let span = b.xy - a.xy;
  let span_length = length(span);
  var along = vec2<f32>(1.0, 0.0);
  if span_length > 1.0e-6 {
    along = span / span_length;
  }
  let across = vec2<f32>(-along.y, along.x);
  let corner = quad_corner(vertex);
  let base = mix(a.xy - along * grow, b.xy + along * grow, corner.x);
  let pixel = base + across * grow * (corner.y * 2.0 - 1.0);
  var out: LabelVarying;
  out.position = pixel_position(pixel, biased_depth(mix(a.z, b.z, corner.x)));
  out.local = vec2<f32>(0.0);
  out.color = record.color;
  out.words = vec4<u32>(record.metadata.x, record.metadata.y, 0u, 0u);
  out.segment = vec4<f32>(a.xy, b.xy);
  out.extra = vec4<f32>(a.z, b.z, width, 0.0);
  return out;
}

@fragment
fn fs_label_guide(in: LabelVarying) -> LabelOutput {
  let a = in.segment.xy;
  let axis = in.segment.zw - a;
  let p = in.position.xy;
  let t = clamp(dot(p - a, axis) / max(dot(axis, axis), 1.0e-6), 0.0, 1.0);
  let distance = length(p - (a + axis * t));
  let width = in.extra.z;
  if distance >= width + 1.0 {
    discard;
  }
  var coverage = 1.0;
  if distance > width {
    coverage = 1.0 - smoothstep(width, width + 1.0, distance);
  }
  if coverage <= 0.001 {
    discard;
  }
  let depth = biased_depth(mix(in.extra.x, in.extra.y, t));
  return label_output(in.color.rgb, in.color.a * coverage, depth, in.words);
}

@vertex
fn vs_label_marker(@builtin(vertex_index) vertex: u32,
                   @builtin(instance_index) instance: u32) -> LabelVarying {
  let record = labels[instance];
  if record.metadata.z != LABEL_MARKER {
    return culled();
  }
  let anchor = project(record.start_size.xyz);
  if anchor.w <= 0.0 {
    return culled();
  }
  let half = vec2<f32>(record.start_size.w + 2.0);
  return centred_quad(record, vertex, anchor.xy, half, biased_depth(anchor.z));
}

@fragment
fn fs_label_marker(in: LabelVarying) -> LabelOutput {
  let r = in.segment.x;
  let p = in.local;
  var coverage = 0.0;
  if in.words.z == 1u {
    coverage = 1.0 - smoothstep(-0.5, 0.75, abs(p.x) + abs(p.y) - r);
  } else if in.words.z == 2u {
    // A plus sign: two bars 1.6 px thick reaching r from the centre.
    let q = abs(p);
    let horizontal = max(q.x - r, q.y - 0.8);
    let vertical = max(q.y - r, q.x - 0.8);
    coverage = 1.0 - smoothstep(-0.5, 0.75, min(horizontal, vertical));
  } else {
    let d = length(p);
    if r - 0.5 > 0.0 && d <= r - 0.5 {
      coverage = 1.0;
    } else if d > r + 0.75 {
      coverage = 0.0;
    } else {
      coverage = 1.0 - smoothstep(-0.5, 0.75, d - r);
    }
  }
  if coverage <= 0.001 {
    discard;
  }
  return label_output(in.color.rgb, in.color.a * coverage, in.position.z, in.words);
}
