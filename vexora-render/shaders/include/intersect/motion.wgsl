// Screen-space motion of a surface point between the previous and the
// current frame, in UV units (x to the right, y downwards). The including
// shader declares `frame`.

const MOTION_W_EPSILON: f32 = 1.0e-7;

// Only the clip rows a motion vector needs.
fn clip_xyw(m: mat4x4<f32>, p: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(m[0].x, m[0].y, m[0].w) * p.x + vec3<f32>(m[1].x, m[1].y, m[1].w) * p.y +
         vec3<f32>(m[2].x, m[2].y, m[2].w) * p.z + vec3<f32>(m[3].x, m[3].y, m[3].w);
}

// Zero when either position is at or behind the camera plane.
fn screen_motion_from_clip(current: vec3<f32>, previous: vec3<f32>) -> vec2<f32> {
  if current.z <= MOTION_W_EPSILON || previous.z <= MOTION_W_EPSILON {
    return vec2<f32>(0.0);
  }
  return (previous.xy / previous.z - current.xy / current.z) * vec2<f32>(0.5, -0.5);
}

fn screen_motion(current_world: vec3<f32>, previous_world: vec3<f32>) -> vec2<f32> {
  return screen_motion_from_clip(clip_xyw(frame.view_proj, current_world),
                                 clip_xyw(frame.previous_view_proj, previous_world));
}

// Whether a pass of this frame reads the motion target: the temporal resolve
// when it reprojects history (it has history and is not accumulating one
// still image), and the motion blur with its shutter open. The tests mirror
// those readers' own uniform tests; a writer may skip the arithmetic and
// leave zero when nothing reads it.
fn frame_reads_motion() -> bool {
  let reprojects = !(frame.temporal.x < 0.5) && !(frame.temporal.y > 0.5);
  return reprojects || frame.motion_blur.x > 0.0;
}
