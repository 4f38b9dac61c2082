// Colour schemes of atoms on the GPU: palette, property ramp, appearance
// mapping, and the fragment colour a visual program starts from.
//
// The including shader declares `visual_properties` (array<u32>),
// `visual_config`, `visual_results`, `visual_counts` (with `visual_enabled`)
// and `representation` (with `presentation`: x opacity factor; the slot
// programs take it from "scene/representation.wgsl").
#include "scene/atom_record.wgsl"
#include "visual/program_types.wgsl"

struct ColorUniforms {
  // 0-2 ramp colours; 3 (low, middle, high, missing RGBA8 as float bits);
  // 4-8 secondary structure; 9-16 categorical
  palette: array<vec4<f32>, 17>,
  // scheme, packed uniform colour, property column offset, column stride
  selector: vec4<u32>,
  // domain low, high; opacity at low, at high
  appearance: vec4<f32>,
  // softness at low, at high; opacity and softness of a missing value
  softness: vec4<f32>,
}

@group(2) @binding(18) var<uniform> color_uniforms: ColorUniforms;

const COLOR_SCHEME_ELEMENT: u32 = 0u;
const COLOR_SCHEME_CHAIN: u32 = 1u;
const COLOR_SCHEME_RESIDUE: u32 = 2u;
const COLOR_SCHEME_SECONDARY: u32 = 3u;
const COLOR_SCHEME_PROPERTY: u32 = 4u;
const COLOR_SCHEME_UNIFORM: u32 = 5u;

fn color_palette(row: u32) -> vec4<f32> {
  return color_uniforms.palette[min(row, 16u)];
}

fn atom_record_color(atom: AtomRecord) -> vec4<f32> {
  return unpack4x8unorm(atom.color);
}

// The column value of an atom row; missing (NaN) without a column.
fn color_property_sample(atom_index: u32) -> f32 {
  let offset = color_uniforms.selector.z;
  if offset == 0u {
    return visual_nan(bitcast<f32>(offset));
  }
  return bitcast<f32>(visual_properties[offset + atom_index * color_uniforms.selector.w]);
}

// The three-stop ramp: NaN takes the missing colour; the middle stop belongs
// to the lower segment; a value at or below a segment's start takes its
// first colour and one at or above its end the second, so infinities take
// the end colours and a zero-length segment divides by nothing.
fn color_ramp(value: f32) -> vec4<f32> {
  let stops = color_palette(3u);
  if visual_is_nan(value) {
    return unpack4x8unorm(bitcast<u32>(stops.w));
  }
  let upper = value > stops.y;
  let start = select(stops.x, stops.y, upper);
  let end = select(stops.y, stops.z, upper);
  let first = color_palette(select(0u, 1u, upper));
  let second = color_palette(select(1u, 2u, upper));
  var t = 0.0;
  if value <= start {
    t = 0.0;
  } else if value >= end {
    t = 1.0;
  } else {
    t = min((value - start) / (end - start), 1.0);
  }
  return first * (1.0 - t) + second * t;
}

fn atom_scheme_color(semantic: u32, atom_index: u32, element_color: vec4<f32>) -> vec4<f32> {
  switch color_uniforms.selector.x {
    case 1u: { return color_palette(9u + ((semantic >> 10u) & 7u)); }
    case 2u: { return color_palette(9u + (((semantic >> 13u) & 7u) * 5u) % 8u); }
    case 3u: { return color_palette(4u + ((semantic >> 16u) & 7u)); }
    case 4u: { return color_ramp(color_property_sample(atom_index)); }
    case 5u: { return unpack4x8unorm(color_uniforms.selector.y); }
    default: { return element_color; }
  }
}

// (opacity, softness in pixels) of an atom.
fn atom_appearance(semantic: u32, atom_index: u32) -> vec2<f32> {
  let domain = color_uniforms.appearance;
  if !(domain.x < domain.y) {
    return vec2<f32>(1.0, f32(semantic >> 24u) * 8.0 / 255.0);
  }
  let value = color_property_sample(atom_index);
  if visual_is_nan(value) {
    return color_uniforms.softness.zw;
  }
  let t = clamp((value - domain.x) / (domain.y - domain.x), 0.0, 1.0);
  return vec2<f32>(domain.z * (1.0 - t) + domain.w * t,
                   color_uniforms.softness.x * (1.0 - t) + color_uniforms.softness.y * t);
}

fn atom_fragment_color(element: vec4<f32>, semantic: u32, entity_id: u32) -> vec4<f32> {
  let row = entity_id & VISUAL_ENTITY_MASK;
  var color = atom_scheme_color(semantic, row, element);
  color.a = color.a * atom_appearance(semantic, row).x * representation.presentation.x;
  if visual_counts.visual_enabled != 0u {
    color = visual_uniform_base_color(color);
    if (visual_config.result_layout.x & VISUAL_RESULT_COLOR) != 0u {
      color = unpack4x8unorm(visual_result_word(row, VISUAL_RESULT_COLOR, 0u));
    }
  }
  return color;
}
