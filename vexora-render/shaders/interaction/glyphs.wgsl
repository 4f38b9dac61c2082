// Pixel-stable analytic molecular interaction glyphs.
// Module "interaction glyphs": every visible row of the interaction glyph
// table becomes one six-vertex quad around its two projected end points; the
// fragment stage resolves a solid, dashed, dotted or spring stroke of
// constant pixel width, an optional chevron at the end point, analytic depth
// and weighted blended transparency, and writes the row's entity id and
// page token for picking. All per-glyph geometry is computed per vertex and
// passed flat.
#include "frame.wgsl"
#include "material/transparency.wgsl"
#include "scene/interaction_row.wgsl"

@group(2) @binding(0) var<storage, read> interactions: array<InteractionGpu>;
@group(2) @binding(1) var<storage, read> visible_interactions: array<u32>;

const AXIS_EPSILON_SQ: f32 = 1.0e-6;
const TAU: f32 = 6.2831853;
const COVERAGE_FEATHER_PIXELS: f32 = 0.75;
const ENTITY_ROW_MASK: u32 = 0x0FFFFFFFu;
// A stroke is cut where it crosses this clip w, so that the perspective
// divide never sees an end point at or behind the eye.
const CLIP_W_EPSILON: f32 = 1.0e-3;

struct InteractionVsOut {
  @builtin(position) position: vec4<f32>,
  @location(0) @interpolate(flat) pixel_start_axis: vec4<f32>,
  @location(1) @interpolate(flat) metrics: vec4<f32>,
  @location(2) @interpolate(flat) style: vec4<f32>,
  @location(3) @interpolate(flat) depth_zw: vec4<f32>,
  @location(4) @interpolate(flat) color: vec4<f32>,
  @location(5) @interpolate(flat) metadata: vec4<u32>,
}

struct InteractionFsOut {
  @location(0) accumulation: vec4<f32>,
  @location(1) revealage: f32,
  @location(2) entity_id: u32,
  @location(3) resident_page: u32,
  @builtin(frag_depth) depth: f32,
}

fn glyph_corner(vertex: u32) -> vec2<f32> {
  let corners = array<vec2<f32>, 6>(vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 0.0),
                                     vec2<f32>(0.0, 1.0), vec2<f32>(0.0, 1.0),
                                     vec2<f32>(1.0, 0.0), vec2<f32>(1.0, 1.0));
  return corners[min(vertex, 5u)];
}

fn hidden_glyph() -> InteractionVsOut {
  var out: InteractionVsOut;
  out.position = vec4<f32>(2.0, 2.0, 2.0, 1.0);
  out.metrics = vec4<f32>(0.0);
  return out;
}

@vertex
fn vs_interaction(@builtin(vertex_index) vertex: u32,
                  @builtin(instance_index) instance: u32) -> InteractionVsOut {
  let row = interactions[visible_interactions[instance]];
  var clip_start = frame.view_proj * vec4<f32>(row.start_width.xyz, 1.0);
  var clip_end = frame.view_proj * vec4<f32>(row.end_period.xyz, 1.0);
  // Keep only the part in front of the eye: the divide would mirror an end
  // point behind it.
  if clip_start.w <= CLIP_W_EPSILON && clip_end.w <= CLIP_W_EPSILON {
    return hidden_glyph();
  }
  if clip_start.w <= CLIP_W_EPSILON {
    let t = (CLIP_W_EPSILON - clip_start.w) / (clip_end.w - clip_start.w);
    clip_start = mix(clip_start, clip_end, t);
  } else if clip_end.w <= CLIP_W_EPSILON {
    let t = (CLIP_W_EPSILON - clip_end.w) / (clip_start.w - clip_end.w);
    clip_end = mix(clip_end, clip_start, t);
  }
  let ndc_start = clip_start.xy / clip_start.w;
  let ndc_end = clip_end.xy / clip_end.w;

  let arrow_size = row.style.w;
  let radius = row.start_width.w * 0.5;
  let extent = (radius + arrow_size * 0.75 + 1.0) * 2.0 * frame.viewport.zw;
  let low = min(ndc_start, ndc_end) - extent;
  let high = max(ndc_start, ndc_end) + extent;
  let corner = glyph_corner(vertex);

  let scale = frame.viewport.xy * vec2<f32>(0.5, -0.5);
  let start_pixel = ndc_start * scale + frame.viewport.xy * 0.5;
  let pixel_axis = (ndc_end - ndc_start) * scale;
  let length_sq = max(dot(pixel_axis, pixel_axis), AXIS_EPSILON_SQ);
  let inverse_length = inverseSqrt(length_sq);
  let anchor_length = length_sq * inverse_length;
  let axis = pixel_axis * inverse_length;

  let start_inset = min(row.animation.y, anchor_length * 0.5);
  let end_inset = min(row.animation.z, max(anchor_length - start_inset, 0.0));
  let visible_length = max(anchor_length - start_inset - end_inset, 0.0);
  let period = max(row.end_period.w, 1.0);
  let phase = (row.style.z + row.animation.x * frame.temporal.w) / period;
  let start_depth = clip_start.z / clip_start.w;
  let end_depth = clip_end.z / clip_end.w;
  let anchor = max(anchor_length, 0.001);

  var out: InteractionVsOut;
  out.position = vec4<f32>(mix(low, high, corner), 0.0, 1.0);
  out.pixel_start_axis = vec4<f32>(start_pixel + axis * start_inset, axis);
  out.metrics = vec4<f32>(visible_length, 1.0 / max(visible_length, 0.001), radius, phase);
  out.style = vec4<f32>(1.0 / period, row.style.y, arrow_size, visible_length / period);
  out.depth_zw = vec4<f32>(start_depth, end_depth - start_depth, start_inset / anchor,
                           visible_length / anchor);
  out.color = vec4<f32>(row.color.rgb, row.color.a * row.style.x);
  var flags = row.metadata.w & 3u;
  if row.animation.w > 0.5 {
    flags = flags | 4u;
  }
  out.metadata = vec4<u32>(row.metadata.x, row.metadata.y, row.metadata.z, flags);
  return out;
}

fn stroke_coverage(distance: f32, radius: f32) -> f32 {
  return 1.0 - smoothstep(max(radius - COVERAGE_FEATHER_PIXELS, 0.0),
                          radius + COVERAGE_FEATHER_PIXELS, distance);
}

@fragment
fn fs_interaction(in: InteractionVsOut) -> InteractionFsOut {
  let stroke_length = in.metrics.x;
  if stroke_length <= 1.0 {
    discard;
  }
  let radius = in.metrics.z;
  let axis = in.pixel_start_axis.zw;
  let relative = in.position.xy - in.pixel_start_axis.xy;
  let raw_along = dot(relative, axis);
  let along = clamp(raw_along * in.metrics.y, 0.0, 1.0);
  let perpendicular = axis.x * relative.y - axis.y * relative.x;
  let period = 1.0 / in.style.x;
  let duty = in.style.y;
  let phase = in.metrics.w;

  let excess = max(max(-raw_along, raw_along - stroke_length), 0.0);
  let cap = stroke_coverage(excess, radius);
  let pattern = in.metadata.z;
  var body = 0.0;
  if pattern == 3u {
    let wave = sin((raw_along / period + phase) * TAU) * radius * 2.2;
    body = stroke_coverage(abs(perpendicular - wave), radius) * cap;
  } else {
    let transverse = stroke_coverage(abs(perpendicular), radius);
    let cell = fract(along * stroke_length / period + phase);
    let edge = COVERAGE_FEATHER_PIXELS / period;
    if pattern == 0u {
      body = transverse * cap;
    } else if pattern == 1u {
      body = transverse * cap * (1.0 - smoothstep(duty - edge, duty + edge, cell));
    } else {
      let dot_radius = radius / period;
      body = transverse * cap *
             (1.0 - smoothstep(max(dot_radius - edge, 0.0), dot_radius + edge, abs(cell - 0.5)));
    }
  }

  var arrow = 0.0;
  let arrow_size = in.style.z;
  if (in.metadata.w & 3u) != 0u {
    let tip = stroke_length - max(arrow_size * 0.72, radius * 2.5);
    let from_tip = tip - raw_along;
    if from_tip >= 0.0 && from_tip <= arrow_size {
      arrow = stroke_coverage(abs(abs(perpendicular) - from_tip * 0.62),
                              max(radius * 0.72, COVERAGE_FEATHER_PIXELS));
    }
  }
  let coverage = max(body, arrow);
  if coverage <= 1.0e-4 {
    discard;
  }
  var depth = in.depth_zw.x + in.depth_zw.y * (in.depth_zw.z + in.depth_zw.w * along);
  if (in.metadata.w & 4u) != 0u {
    depth = 0.0;
  }
  let oit = weighted_transparency(in.color.rgb, in.color.a * coverage, depth);
  var out: InteractionFsOut;
  out.accumulation = oit.accumulation;
  out.revealage = oit.revealage;
  out.entity_id = in.metadata.x & ENTITY_ROW_MASK;
  out.resident_page = in.metadata.y;
  out.depth = depth;
  return out;
}
