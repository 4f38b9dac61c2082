// The display side of the frame: tone curves, display adjustments, gamut
// conversion, transfer encodings and the presentation coverage. Pure
// functions of their arguments.
const TONEMAP_LUMA: vec3<f32> = vec3<f32>(0.2126, 0.7152, 0.0722);

// 0 fitted ACES, 1 Reinhard, 2 none.
fn tone_curve(x: vec3<f32>, tag: f32) -> vec3<f32> {
  if tag < 0.5 {
    return clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), vec3<f32>(0.0), vec3<f32>(1.0));
  }
  if tag < 1.5 {
    let y = max(x, vec3<f32>(0.0));
    return y / (vec3<f32>(1.0) + y);
  }
  return max(x, vec3<f32>(0.0));
}

// Saturation and contrast about the 0.18 grey pivot, then the vignette.
fn display_adjust(color: vec3<f32>, uv: vec2<f32>, saturation: f32, contrast: f32,
                  vignette: f32) -> vec3<f32> {
  let l = dot(color, TONEMAP_LUMA);
  var c = mix(vec3<f32>(l), color, saturation);
  c = clamp((c - vec3<f32>(0.18)) * contrast + vec3<f32>(0.18), vec3<f32>(0.0), vec3<f32>(1.0));
  let q = uv * 2.0 - vec2<f32>(1.0);
  let v = smoothstep(0.25, 1.35, dot(q, q));
  return c * (1.0 - v * vignette);
}

// 0 Rec. 709 (unchanged), 1 Display P3, 2 Rec. 2020.
fn display_gamut(c: vec3<f32>, tag: f32) -> vec3<f32> {
  if tag < 0.5 {
    return c;
  }
  if tag < 1.5 {
    return vec3<f32>(dot(vec3<f32>(0.8225927, 0.1775330, 0.0), c),
                     dot(vec3<f32>(0.0331990, 0.9667835, 0.0), c),
                     dot(vec3<f32>(0.0170853, 0.0723957, 0.9103015), c));
  }
  return vec3<f32>(dot(vec3<f32>(0.627404, 0.329283, 0.043313), c),
                   dot(vec3<f32>(0.069097, 0.919540, 0.011362), c),
                   dot(vec3<f32>(0.016391, 0.088013, 0.895595), c));
}

fn srgb_encode(v: f32) -> f32 {
  if v <= 0.0031308 {
    return 12.92 * v;
  }
  return 1.055 * pow(v, 1.0 / 2.4) - 0.055;
}

// SMPTE ST 2084 of a scene-linear value whose 1.0 is `peak` nits.
fn pq_encode(v: f32, peak: f32) -> f32 {
  let m1 = 2610.0 / 16384.0;
  let m2 = 2523.0 / 32.0;
  let c1 = 3424.0 / 4096.0;
  let c2 = 2413.0 / 128.0;
  let c3 = 2392.0 / 128.0;
  let n = pow(max(v, 0.0) * peak / 10000.0, m1);
  return pow((c1 + c2 * n) / (1.0 + c3 * n), m2);
}

fn hlg_encode(v: f32) -> f32 {
  let p = max(v, 0.0);
  if p <= 1.0 / 12.0 {
    return sqrt(3.0 * p);
  }
  return 0.17883277 * log(max(12.0 * p - 0.28466892, 1.0e-6)) + 0.55991073;
}

// 0 sRGB, 1 linear, 2 PQ, 3 HLG; per channel.
fn display_transfer(c: vec3<f32>, tag: f32, peak: f32) -> vec3<f32> {
  if tag < 0.5 {
    return vec3<f32>(srgb_encode(c.x), srgb_encode(c.y), srgb_encode(c.z));
  }
  if tag < 1.5 {
    return max(c, vec3<f32>(0.0));
  }
  if tag < 2.5 {
    return vec3<f32>(pq_encode(c.x, peak), pq_encode(c.y, peak), pq_encode(c.z, peak));
  }
  return vec3<f32>(hlg_encode(c.x), hlg_encode(c.y), hlg_encode(c.z));
}

// How much of a pixel the subject or an opaque backdrop covers. `depth` is
// reversed: the cleared background is 0.
fn presentation_coverage(backdrop_top: f32, backdrop_bottom: f32, uv_y: f32, depth: f32,
                         revealage: f32, translucent: bool) -> f32 {
  let backdrop = mix(backdrop_top, backdrop_bottom, smoothstep(0.0, 1.0, uv_y));
  if backdrop >= 1.0 {
    return 1.0;
  }
  var subject = select(0.0, 1.0, depth > 0.0);
  if translucent {
    subject = max(subject, 1.0 - clamp(revealage, 0.0, 1.0));
  }
  return subject + (1.0 - subject) * backdrop;
}
