// The thin-lens model of the depth of field: view depth from a raw depth,
// the signed circle of confusion, and the aperture's gather taps shaped by
// its blades. Library functions only: the callers pass the frame values.

const DOF_TAP_COUNT: u32 = 32u;
// A tile whose largest circle of confusion decodes below this radius in
// pixels is left sharp.
const DOF_SHARP_RADIUS: f32 = 0.5;
const DOF_TWO_PI: f32 = 6.283185307179586;

// Tap i lies at radius 0.72 sqrt((i + 0.5) / 32) and angle i times the
// golden angle (2.399963229728653), so that the taps fill the disc evenly;
// z is the angle of the point itself (its atan2, in [-pi, pi]), stored so
// that shaping the taps needs no inverse trigonometry per pixel.
var<private> DOF_TAPS: array<vec3<f32>, 32> = array<vec3<f32>, 32>(
    vec3<f32>(0.09000000, 0.00000000, 0.00000000),
    vec3<f32>(-0.11494443, 0.10529852, 2.39996323),
    vec3<f32>(0.01759409, -0.20047555, -1.48325885),
    vec3<f32>(0.14488001, 0.18897032, 0.91670438),
    vec3<f32>(-0.26587264, -0.04702913, -2.96651770),
    vec3<f32>(0.25185778, -0.16021130, -0.56655447),
    vec3<f32>(-0.08424150, 0.31337417, 1.83340876),
    vec3<f32>(-0.16065767, -0.30933657, -2.04981331),
    vec3<f32>(0.34856288, 0.12729461, 0.35014992),
    vec3<f32>(-0.36262160, 0.14968492, 2.75011315),
    vec3<f32>(0.17480757, -0.37355363, -1.13310893),
    vec3<f32>(0.12917835, 0.41184093, 1.26685430),
    vec3<f32>(-0.38934504, -0.22563341, -2.61636778),
    vec3<f32>(0.45674606, -0.10041434, -0.21640455),
    vec3<f32>(-0.27874501, 0.39648609, 2.18355868),
    vec3<f32>(-0.06439655, -0.49694374, -1.69966340),
    vec3<f32>(0.39533167, 0.33318595, 0.70029983),
    vec3<f32>(-0.53199250, 0.02199956, 3.10026306),
    vec3<f32>(0.38804769, -0.38615928, -0.78295902),
    vec3<f32>(-0.02596189, 0.56144989, 1.61700421),
    vec3<f32>(-0.36922862, -0.44245929, -2.26621786),
    vec3<f32>(0.58489891, 0.07869732, 0.13374537),
    vec3<f32>(-0.49558366, 0.34481420, 2.53370860),
    vec3<f32>(0.13542196, -0.60196420, -1.34951348),
    vec3<f32>(0.31322395, 0.54661756, 1.05044975),
    vec3<f32>(-0.61232286, -0.19534769, -2.83277233),
    vec3<f32>(0.59479373, -0.27480979, -0.43280910),
    vec3<f32>(-0.25767951, 0.61571200, 1.96715413),
    vec3<f32>(-0.22997328, -0.63938431, -1.91606795),
    vec3<f32>(0.61193422, 0.32161547, 0.48389528),
    vec3<f32>(-0.67970495, 0.17916804, 2.88385851),
    vec3<f32>(0.38634898, -0.60086144, -0.99936356)
);

// The view depth (positive distance along the view axis) of pixel `pixel`
// (integer coordinates, rows downwards) with raw depth `raw`: the z and w
// rows of the inverse projection applied to the pixel centre's clip point.
// Whatever the sign convention of w, the result is positive and at least
// 1e-4.
fn dof_view_depth(inv_proj: mat4x4<f32>, viewport: vec4<f32>, pixel: vec2<f32>, raw: f32) -> f32 {
  let scale = vec2<f32>(2.0, -2.0) * viewport.zw;
  let bias = vec2<f32>(-1.0, 1.0) + 0.5 * scale;
  let clip = vec4<f32>(pixel * scale + bias, raw, 1.0);
  let z = dot(vec4<f32>(inv_proj[0].z, inv_proj[1].z, inv_proj[2].z, inv_proj[3].z), clip);
  let w = dot(vec4<f32>(inv_proj[0].w, inv_proj[1].w, inv_proj[2].w, inv_proj[3].w), clip);
  return max(-z * sign(w) / max(abs(w), 1.0e-4), 1.0e-4);
}

// The signed circle-of-confusion radius in pixels of a point at view depth
// `depth`: negative in front of the focus plane (near field), positive
// behind it, cut to the largest radius `optics.z`. `width` is the image
// width in pixels.
fn dof_coc(depth: f32, optics: vec4<f32>, width: f32) -> f32 {
  let focus = max(optics.x, 1.0e-4);
  let largest = max(optics.z, 0.0);
  return clamp((1.0 - focus / depth) * optics.y * width * 0.5, -largest, largest);
}

// The factor that moves a tap at angle `angle` from the unit disc onto the
// regular polygon of `blades` sides (at least 3) inscribed in it: the
// polygon's inner radius over the distance to its edge along that angle.
// The factor never exceeds 1, so a shaped tap stays inside the disc.
fn dof_polygon_scale(angle: f32, blades: f32) -> f32 {
  let n = max(blades, 3.0);
  let sector = DOF_TWO_PI / n;
  let half = 0.5 * sector;
  let shifted = angle + half;
  let local = shifted - floor(shifted / sector) * sector - half;
  return cos(half) / max(cos(local), 0.25);
}

// Tap i shaped by the aperture's blades, in units of the gather radius.
fn dof_tap(i: u32, blades: f32) -> vec2<f32> {
  let tap = DOF_TAPS[i];
  return tap.xy * dof_polygon_scale(tap.z, blades);
}
