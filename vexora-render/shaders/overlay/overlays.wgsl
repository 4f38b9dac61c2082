// Module "screen overlays": text, colour legends, scale bars and axis triads
// drawn over the tonemapped image in stable pixels, with straight alpha.
// Overlay pixels count from the bottom-left corner, y up. Each of the four
// pipelines draws every record and sends the vertices of the other kinds
// outside the clip volume.
#include "frame.wgsl"
#include "label/records.wgsl"

struct OverlayRecord {
  anchor: vec4<f32>,    // xy: fraction of the viewport, zw: pixels
  geometry: vec4<f32>,
  color_a: vec4<f32>,
  color_b: vec4<f32>,
  metadata: vec4<u32>,  // kind; glyph mask low and high, or world axis
}

@group(2) @binding(0) var<storage, read> overlays: array<OverlayRecord>;

const OVERLAY_GLYPH: u32 = 0u;
const OVERLAY_GRADIENT: u32 = 1u;
const OVERLAY_SCALE_BAR: u32 = 2u;
const OVERLAY_AXIS: u32 = 3u;
// The glyph box in font units: five cells across, seven down.
const FONT_BOX: vec2<f32> = vec2<f32>(8.75, 13.65);

struct OverlayVarying {
  @builtin(position) position: vec4<f32>,
  // Glyph: font units from the box centre (y down). Line: (along, across).
  @location(0) local: vec2<f32>,
  @location(1) color: vec4<f32>,
  @location(2) @interpolate(flat) mask: vec2<u32>,
}

fn overlay_culled() -> OverlayVarying {
  var out: OverlayVarying;
  out.position = vec4<f32>(2.0, 2.0, 2.0, 1.0);
  return out;
}

fn overlay_origin(record: OverlayRecord) -> vec2<f32> {
  return record.anchor.xy * frame.viewport.xy + record.anchor.zw;
}

fn overlay_position(pixel: vec2<f32>) -> vec4<f32> {
  return vec4<f32>(2.0 * pixel / frame.viewport.xy - 1.0, 0.0, 1.0);
}

@vertex
fn vs_overlay_glyph(@builtin(vertex_index) vertex: u32,
                    @builtin(instance_index) instance: u32) -> OverlayVarying {
  let record = overlays[instance];
  if record.metadata.x != OVERLAY_GLYPH {
    return overlay_culled();
  }
  let corner = quad_corner(vertex);
  var out: OverlayVarying;
  out.position = overlay_position(overlay_origin(record) + (corner - 0.5) * record.geometry.xy);
  // Row 0 at the top of the box.
  out.local = vec2<f32>(corner.x - 0.5, 0.5 - corner.y) * FONT_BOX;
  out.color = record.color_a;
  out.mask = record.metadata.yz;
  return out;
}

@fragment
fn fs_overlay_glyph(in: OverlayVarying) -> @location(0) vec4<f32> {
  let d = glyph_distance(in.local, in.mask.x, in.mask.y);
  let coverage = 1.0 - smoothstep(-0.15, 0.65, d);
  if coverage <= 0.001 {
    discard;
  }
  return vec4<f32>(in.color.rgb, in.color.a * coverage);
}

@vertex
fn vs_overlay_gradient(@builtin(vertex_index) vertex: u32,
                       @builtin(instance_index) instance: u32) -> OverlayVarying {
  let record = overlays[instance];
  if record.metadata.x != OVERLAY_GRADIENT {
    return overlay_culled();
  }
  let corner = quad_corner(vertex);
  var out: OverlayVarying;
  out.position = overlay_position(overlay_origin(record) + corner * record.geometry.xy);
  out.local = corner;
  out.color = mix(record.color_a, record.color_b, corner.x);
  out.mask = vec2<u32>(0u);
  return out;
}

@fragment
fn fs_overlay_gradient(in: OverlayVarying) -> @location(0) vec4<f32> {
  return in.color;
}

// A bar from the origin along `direction` for `length` pixels, `thickness`
// across and centred on the origin.
fn overlay_bar(record: OverlayRecord, vertex: u32, direction: vec2<f32>, length: f32,
               thickness: f32) -> OverlayVarying {
  let corner = quad_corner(vertex);
  let across = vec2<f32>(-direction.y, direction.x);
  let pixel = overlay_origin(record) + direction * (corner.x * length) +
              across * ((corner.y - 0.5) * thickness);
  var out: OverlayVarying;
  out.position = overlay_position(pixel);
  out.local = vec2<f32>(corner.x, corner.y - 0.5);
  out.color = record.color_a;
  out.mask = vec2<u32>(0u);
  return out;
}

@vertex
fn vs_overlay_scale(@builtin(vertex_index) vertex: u32,
                    @builtin(instance_index) instance: u32) -> OverlayVarying {
  let record = overlays[instance];
  if record.metadata.x != OVERLAY_SCALE_BAR {
    return overlay_culled();
  }
  // World length to pixels at the reference depth of the frame.
  var pixels = record.geometry.x * frame.proj[0][0] * frame.viewport.x;
  if frame.projection_kind.x > 0.5 {
    pixels = pixels * 0.5;
  } else {
    pixels = pixels / max(2.0 * frame.illustration.w, 1.0e-4);
  }
  return overlay_bar(record, vertex, vec2<f32>(1.0, 0.0), pixels, record.geometry.y);
}

@vertex
fn vs_overlay_axis(@builtin(vertex_index) vertex: u32,
                   @builtin(instance_index) instance: u32) -> OverlayVarying {
  let record = overlays[instance];
  if record.metadata.x != OVERLAY_AXIS {
    return overlay_culled();
  }
  // The world axis seen from the camera: a column of the view matrix. One
  // pointing at the viewer has no screen direction and is drawn along +x.
  let axis = frame.view[min(record.metadata.y, 2u)].xy;
  var direction = vec2<f32>(1.0, 0.0);
  let squared = dot(axis, axis);
  if squared > 1.0e-10 {
    direction = axis / sqrt(squared);
  }
  return overlay_bar(record, vertex, direction, record.geometry.x, record.geometry.y);
}

@fragment
fn fs_overlay_line(in: OverlayVarying) -> @location(0) vec4<f32> {
  let alpha = in.color.a * (1.0 - smoothstep(0.42, 0.5, abs(in.local.y)));
  return vec4<f32>(in.color.rgb, alpha);
}
