// The six-vertex screen quad of an impostor and the extent a perspective
// sphere needs. Triangles (0, 1, 2) and (3, 4, 5); indices above 5 read
// corner 5.

// Floor of depth and of the tangent-cone denominator.
const SPHERE_MIN_DISTANCE_SQ: f32 = 1.0e-8;
// The largest (radius / depth)^2 the quad extent uses: a camera inside or
// touching a sphere still gets a finite quad.
const SPHERE_MAX_RATIO_SQ: f32 = 0.9801;

fn quad_uv(vertex: u32) -> vec2<f32> {
  let corners = array<vec2<f32>, 6>(vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 0.0),
                                    vec2<f32>(0.0, 1.0), vec2<f32>(0.0, 1.0),
                                    vec2<f32>(1.0, 0.0), vec2<f32>(1.0, 1.0));
  return corners[min(vertex, 5u)];
}

fn quad_corner(vertex: u32) -> vec2<f32> {
  return quad_uv(vertex) * 2.0 - 1.0;
}

// The view-plane half extent, per axis, of the quad that holds the
// silhouette of a sphere at view-space `center`: the silhouette is an
// ellipse shifted away from the axis, so the bound adds that shift to the
// tangent-cone span.
fn sphere_quad_half_extent(center: vec3<f32>, radius: f32) -> vec2<f32> {
  let depth = max(-center.z, SPHERE_MIN_DISTANCE_SQ);
  let depth_sq = depth * depth;
  let radius_sq = min(radius * radius, depth_sq * SPHERE_MAX_RATIO_SQ);
  let r = sqrt(radius_sq);
  let den = max(depth_sq - radius_sq, SPHERE_MIN_DISTANCE_SQ);
  let shift = abs(center.xy) * radius_sq / den;
  let span = depth * r * sqrt(center.xy * center.xy + vec2<f32>(den)) / den;
  return shift + span;
}
