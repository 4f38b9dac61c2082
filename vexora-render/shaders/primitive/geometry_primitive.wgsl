// Module "geometry_primitive": the analytic primitive table drawn as
// six-vertex impostors, one instance per record, so that the instance index
// is the record index. Each fragment meets the exact shape with the camera
// ray in world space: ellipsoids by their inverse world tensor, boxes by
// slabs, polygon prisms by half-planes and particles by the shape the
// pipeline's PARTICLE_SHAPE_KIND fixes. The opaque entries write the
// G-buffer and keep only records of alpha 0.999 and above; the transparent
// entries draw the rest.
#include "frame.wgsl"
#include "material/payload.wgsl"
#include "material/shading_frame.wgsl"
#include "material/shade.wgsl"
#include "material/transparency.wgsl"
#include "transparency/opaque_scene.wgsl"
#include "intersect/interval.wgsl"
#include "intersect/quad.wgsl"
#include "intersect/quaternion.wgsl"
#include "intersect/motion.wgsl"
#include "primitive/types.wgsl"

override PARTICLE_SHAPE_KIND: u32 = 0u;

#include "primitive/stage.wgsl"

@group(2) @binding(0) var<storage, read> primitives: array<PrimitiveGpu>;
@group(2) @binding(1) var<storage, read> previous_centers: array<vec4<f32>>;

@vertex
fn vs_primitive(@builtin(vertex_index) vertex: u32,
                @builtin(instance_index) instance: u32) -> PrimitiveVarying {
  var out = primitive_vertex(vertex, primitives[instance].center_radius);
  if primitive_is_provoking(vertex) {
    let record = primitives[instance];
    var previous = record.center_radius.xyz;
    if record.inverse_cross.w > 0.5 {
      previous = previous_centers[instance].xyz;
    }
    primitive_flat(&out, record, previous);
  }
  return out;
}

@fragment
fn fs_primitive_ellipsoid(in: PrimitiveVarying) -> PrimitiveGbuffer {
  return primitive_gbuffer(in, primitive_ellipsoid_hit(in, primitive_ray(in)));
}

@fragment
fn fs_primitive_box(in: PrimitiveVarying) -> PrimitiveGbuffer {
  return primitive_gbuffer(in, primitive_box_hit(in, primitive_ray(in)));
}

@fragment
fn fs_primitive_polygon(in: PrimitiveVarying) -> PrimitiveGbuffer {
  return primitive_gbuffer(in, primitive_polygon_hit(in, primitive_ray(in)));
}

@fragment
fn fs_primitive_particle(in: PrimitiveVarying) -> PrimitiveGbuffer {
  return primitive_gbuffer(in, primitive_particle_hit(in, primitive_ray(in)));
}

@fragment
fn fs_primitive_ellipsoid_transparent(in: PrimitiveVarying) -> OitOutput {
  return primitive_transparent(in, primitive_ellipsoid_hit(in, primitive_ray(in)));
}

@fragment
fn fs_primitive_box_transparent(in: PrimitiveVarying) -> OitOutput {
  return primitive_transparent(in, primitive_box_hit(in, primitive_ray(in)));
}

@fragment
fn fs_primitive_polygon_transparent(in: PrimitiveVarying) -> OitOutput {
  return primitive_transparent(in, primitive_polygon_hit(in, primitive_ray(in)));
}

@fragment
fn fs_primitive_particle_transparent(in: PrimitiveVarying) -> OitOutput {
  return primitive_transparent(in, primitive_particle_hit(in, primitive_ray(in)));
}
