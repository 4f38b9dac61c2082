// The pass set on lavapipe: what realtime_passes builds and how it fails,
// the clears over a hand-made pool, a VisualPipelineSet's three variants
// with the shared empty group, and empty frames through the frame driver
// (written as PPM images beside the test binary for a look).
#include "vexora/render/engine/realtime_passes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "pass_harness.hpp"
#include "vexora/render/graph/schedule.hpp"
#include "vexora/render/passes/clear_pass.hpp"
#include "vexora/render/passes/frame_context.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render::realtime_passes_test {
namespace {

namespace wg = webgpu;
using testing::hdr_texture;
using testing::read_texels;
using testing::Rgba;

class RealtimePasses : public testing::PassSuite {};

// The override constants of member `m` of a visual set: none for the base
// member, then VISUAL_PROGRAM_ENABLED and VISUAL_FRAGMENT_ENABLED as (1, 0)
// for the entity member and (1, 1) for the fragment member.
void expect_variant_constants(const wg::RenderPipelineDesc& d, std::size_t m) {
  ASSERT_EQ(d.constants.size(), m == 0 ? 0u : 2u);
  if (m == 0) return;
  EXPECT_EQ(d.constants[0].name, "VISUAL_PROGRAM_ENABLED");
  EXPECT_EQ(d.constants[0].value, 1.0);
  EXPECT_EQ(d.constants[1].name, "VISUAL_FRAGMENT_ENABLED");
  EXPECT_EQ(d.constants[1].value, m == 2 ? 1.0 : 0.0);
}

ResolvedRenderPlan plan_with_effects(bool on) {
  ResolvedRenderPlan plan;
  plan.depth_of_field.focus_kind = on ? 0 : -1;
  plan.motion_blur.enabled = on ? 1 : 0;
  plan.bloom.enabled = on ? 1 : 0;
  return plan;
}

TEST_F(RealtimePasses, BuildsItsPassesOnceWithoutTheAbsentEffects) {
  Engine& e = engine();
  for (const bool effects : {false, true}) {
    SCOPED_TRACE(effects);
    std::vector<wg::RenderPipelineDesc> seen;
    // The layouts' handles as each pipeline was made: the layouts move with
    // their passes into the registry afterwards.
    std::vector<std::vector<WGPUBindGroupLayout>> handles;
    const RenderPipelineSeam<wg::WebGpuDevice> seam = [&](wg::RenderPipelineDesc& desc) {
      seen.push_back(desc);
      std::vector<WGPUBindGroupLayout> raw;
      for (const wg::WebGpuBindGroupLayout* layout : desc.bind_group_layouts) {
        raw.push_back(layout == nullptr ? nullptr : layout->raw());
      }
      handles.push_back(std::move(raw));
    };
    const wg::CompilationCounts before = e.device.compilations();
    auto built = realtime_passes(e.device, 0, e.scene, plan_with_effects(effects), &seam);
    ASSERT_TRUE(built.ok()) << built.error().text();
    const PassRegistry<wg::WebGpuDevice>& registry = built.value();
    const wg::CompilationCounts after = e.device.compilations();
    // "geometry_sphere", "paged structure chunks", "geometry_point", "paged
    // structure chunks" again, "implicit molecular surfaces", the three
    // surface field modules, "surface connected components",
    // "geometry_bond", "paged provider bonds", "geometry_cartoon", "cull",
    // "visual program evaluator", "attribute timeline", the two paged
    // programs again for the culling pass, "generic relation culling",
    // "ambient_occlusion", "quality_ao", "occlusion denoise", "lighting",
    // "analytic molecular shadows", "cartoon ribbon shadows", the five
    // geometry modules again for the transparent sets, "label decluttering",
    // "interaction glyphs", "dynamic relation resolver" (16 pipelines),
    // "analytic semantic labels", "weighted
    // transparency composite", "temporal resolve", "tonemap", "screen
    // overlays", "trajectory interpolation", "generic analytic points",
    // "generic point culling", "generic point timeline", "generic analytic
    // points" and "generic analytic instances" again for their transparent
    // pipelines, "generic instance culling",
    // "generic instance timeline", "density volumes", "categorical
    // segmentation volumes", "temporal occupancy accumulation",
    // "geometry_primitive" and "compact ligand pose geometry" twice each
    // (opaque and transparent), "heterogeneous analytic primitive shadows",
    // "compact ligand pose shadows", "fixed-step particle advection",
    // "ribbon poses", and with the effects "thin-lens depth of field",
    // "bloom" and "camera-shutter motion blur".
    EXPECT_EQ(after.shader_modules - before.shader_modules, effects ? 60u : 57u);
    EXPECT_EQ(after.pipelines - before.pipelines, effects ? 221u : 215u);
    EXPECT_TRUE(registry.spheres && registry.points && registry.bonds && registry.cartoons);
    EXPECT_TRUE(registry.cull && registry.ambient_occlusion_pass && registry.ao_denoise_pass);
    EXPECT_TRUE(registry.lighting && registry.temporal_pass && registry.tonemap_pass);
    EXPECT_TRUE(registry.shadow && registry.oit && registry.oit_composite);
    EXPECT_TRUE(registry.trajectory && registry.surfaces && registry.surface_fields);
    EXPECT_TRUE(registry.occupancy.has_value());
    EXPECT_TRUE(registry.labels && registry.overlays);
    EXPECT_TRUE(registry.primitives && registry.particle_motion && registry.ribbon_poses);
    EXPECT_TRUE(registry.shadow->primitives && registry.oit->primitive_set);
    EXPECT_TRUE(registry.oit->generic_point_set.has_value());
    EXPECT_TRUE(registry.primitives->ligand_poses && registry.shadow->ligand_poses &&
                registry.oit->ligand_pose_set);
    EXPECT_TRUE(registry.surface_components.has_value());
    EXPECT_TRUE(registry.cull->attribute_timeline.has_value());
    EXPECT_TRUE(registry.cull->point_timeline.has_value());
    EXPECT_TRUE(registry.cull->paged.has_value());
    EXPECT_TRUE(registry.cull->relations.has_value() && registry.interactions);
    ASSERT_TRUE(registry.relation_resolve.has_value());
    EXPECT_EQ(registry.relation_resolve->pipelines.size(), 16u);
    EXPECT_TRUE(registry.cull->instances.has_value() && registry.generic_instances);
    EXPECT_TRUE(registry.cull->instance_timeline.has_value());
    EXPECT_TRUE(registry.spheres->paged && registry.points->paged && registry.bonds->paged);
    EXPECT_EQ(registry.transparent_opaque_scene_inputs(), &registry.oit->inputs);
    EXPECT_EQ(registry.transparency_composite_inputs(), &registry.oit_composite->inputs);
    EXPECT_EQ(registry.has_bloom(), effects);
    EXPECT_EQ(registry.has_motion_blur(), effects);
    EXPECT_EQ(registry.has_depth_of_field(), effects);
    EXPECT_EQ(registry.depth_of_field_pass.has_value(), effects);
    EXPECT_EQ(registry.bloom_pass.has_value(), effects);
    EXPECT_EQ(registry.motion_blur_pass.has_value(), effects);
    if (effects) {
      EXPECT_EQ(registry.bloom_inputs(), &registry.bloom_pass->inputs);
      EXPECT_EQ(registry.motion_blur_inputs(), &registry.motion_blur_pass->inputs);
      EXPECT_EQ(registry.depth_of_field_tile_inputs(), &registry.depth_of_field_pass->tile_inputs);
      EXPECT_EQ(registry.depth_of_field_gather_inputs(),
                &registry.depth_of_field_pass->gather_inputs);
    } else {
      EXPECT_EQ(registry.bloom_inputs(), nullptr);
      EXPECT_EQ(registry.motion_blur_inputs(), nullptr);
      EXPECT_EQ(registry.depth_of_field_tile_inputs(), nullptr);
      EXPECT_EQ(registry.depth_of_field_gather_inputs(), nullptr);
    }
    EXPECT_EQ(registry.ambient_occlusion_inputs(), &registry.ambient_occlusion_pass->inputs);
    EXPECT_EQ(registry.occlusion_denoise_inputs(), &registry.ao_denoise_pass->inputs);
    EXPECT_NE(registry.deferred_lighting_inputs(), nullptr);
    ASSERT_EQ(seen.size(), effects ? 158u : 152u);
    // The effect pipelines: full-screen, one target replaced, no depth, no
    // constants; depth of field right after the opaque geometry, bloom and
    // motion blur between the temporal resolve and the tonemap.
    struct Effect {
      std::size_t at;
      const char* label;
      const char* fragment;
      std::uint8_t format;
      std::size_t inputs_group;
    };
    if (effects) {
      const std::vector<Effect> effect_pipelines = {
          {54, "depth-of-field tile classification", "fs_classify_dof", 8, 1},
          {55, "depth-of-field bounded gather", "fs_resolve_dof", 5, 2},
          {138, "bloom bright pass", "fs_bloom_bright", 5, 1},
          {139, "bloom horizontal blur", "fs_bloom_horizontal", 5, 1},
          {140, "bloom vertical blur", "fs_bloom_vertical", 5, 1},
          {141, "camera-shutter motion blur", "fs_motion_blur", 5, 1}};
      const WGPUBindGroupLayout bloom = registry.bloom_pass->inputs.raw();
      const std::vector<WGPUBindGroupLayout> own = {
          registry.depth_of_field_pass->tile_inputs.raw(),
          registry.depth_of_field_pass->gather_inputs.raw(),
          bloom,
          bloom,
          bloom,
          registry.motion_blur_pass->inputs.raw()};
      for (std::size_t i = 0; i < effect_pipelines.size(); ++i) {
        const Effect& x = effect_pipelines[i];
        SCOPED_TRACE(x.label);
        const wg::RenderPipelineDesc& d = seen[x.at];
        EXPECT_EQ(d.label, x.label);
        EXPECT_EQ(d.vertex_entry, "vs_fullscreen");
        EXPECT_EQ(d.fragment_entry, x.fragment);
        ASSERT_EQ(d.targets.size(), 1u);
        EXPECT_EQ(d.targets[0].format, x.format);
        EXPECT_EQ(d.targets[0].blend, 0);
        EXPECT_FALSE(d.depth.has_value());
        EXPECT_TRUE(d.constants.empty());
        ASSERT_EQ(handles[x.at].size(), x.inputs_group + 1);
        EXPECT_EQ(d.bind_group_layouts[0], &e.scene.layout(kPerFrameLayout));
        // The gather leaves group 1 to the shared empty layout.
        if (x.inputs_group == 2) {
          EXPECT_EQ(handles[x.at][1], registry.empty->layout.raw());
        }
        EXPECT_EQ(handles[x.at][x.inputs_group], own[i]);
      }
      // The rest is the set without the effects.
      seen.erase(seen.begin() + 138, seen.begin() + 142);
      seen.erase(seen.begin() + 54, seen.begin() + 56);
    }
    // The opaque geometry pipelines come first, each pass's paged pipeline
    // before its sets: G-buffer targets, written greater-or-equal depth;
    // sets of three members bound [per-frame, empty, group 2], the paged
    // pipelines [per-frame, the paged drawing layout] without constants.
    struct Geometry {
      const char* label;
      const char* vertex;
      const char* fragment;
      std::size_t paged_layout = 0;  // 0: a set
    };
    const std::vector<Geometry> geometry = {
        {"paged spacefill spheres", "paged_spacefill_vertex", "paged_spacefill_fragment",
         kPagedChunkDrawingLayout},
        {"sphere impostors", "vs_sphere_opaque", "fs_sphere"},
        {"clipped sphere impostors", "vs_sphere_opaque", "fs_sphere_clipped"},
        {"paged chunk points", "paged_point_vertex", "paged_point_fragment",
         kPagedChunkDrawingLayout},
        {"atom points", "vs_point", "fs_point"},
        {"generic analytic points", "vs_generic_point", "fs_generic_point",
         kGenericPointRenderingLayout},
        {"generic analytic instance spheres", "vs_generic_instance", "fs_generic_instance",
         kGenericAnalyticInstancesLayout},
        {"generic analytic instance spheres with entity visual", "vs_generic_instance",
         "fs_generic_instance", kGenericAnalyticInstancesLayout},
        {"generic analytic instance spheres with fragment visual", "vs_generic_instance",
         "fs_generic_instance", kGenericAnalyticInstancesLayout},
        {"generic analytic instance capsules", "vs_generic_instance", "fs_generic_instance",
         kGenericAnalyticInstancesLayout},
        {"generic analytic instance capsules with entity visual", "vs_generic_instance",
         "fs_generic_instance", kGenericAnalyticInstancesLayout},
        {"generic analytic instance capsules with fragment visual", "vs_generic_instance",
         "fs_generic_instance", kGenericAnalyticInstancesLayout},
        {"transparent generic analytic instance spheres", "vs_generic_instance",
         "fs_generic_instance_transparent", kGenericAnalyticInstancesLayout},
        {"transparent generic analytic instance capsules", "vs_generic_instance",
         "fs_generic_instance_transparent", kGenericAnalyticInstancesLayout},
        {"analytic molecular surfaces", "vs_surface", "fs_surface_union"},
        {"field molecular surfaces", "vs_surface", "fs_surface_grid"},
        {"paged analytic bond capsules", "paged_bond_vertex", "paged_bond_fragment",
         kPagedBondDrawingLayout},
        {"bond capsules", "vs_bond_capsule", "fs_bond_capsule"},
        {"bond wires", "vs_bond_line", "fs_bond_line"},
        {"cartoon ribbons", "vs_cartoon", "fs_cartoon"}};
    const std::vector<std::uint8_t> gbuffer = {5, 5, 9, 9, 6};
    std::size_t at = 0;
    for (const Geometry& g : geometry) {
      const bool set = g.paged_layout == 0 || g.paged_layout == kGenericPointRenderingLayout ||
                       std::string_view(g.label).starts_with("transparent");
      const std::size_t members = set ? 3 : 1;
      for (std::size_t m = 0; m < members; ++m, ++at) {
        ASSERT_LT(at, seen.size());
        const wg::RenderPipelineDesc& d = seen[at];
        EXPECT_EQ(d.label, g.label);
        EXPECT_EQ(d.vertex_entry, g.vertex);
        EXPECT_EQ(d.fragment_entry, g.fragment);
        if (g.paged_layout == kGenericAnalyticInstancesLayout) {
          // The shape twice (the draw's and the ray-cast body's), then the
          // visual variant, from the label or, in the transparent sets, the
          // member. The transparent ones blend into the two transparency
          // targets over the opaque-scene inputs without writing depth.
          const std::string label = g.label;
          const bool transparent = label.starts_with("transparent");
          const std::size_t variant = transparent                          ? m
                                      : label.ends_with("fragment visual") ? 2
                                      : label.ends_with("entity visual")   ? 1
                                                                           : 0;
          const double shape = label.find("capsules") != std::string::npos ? 3.0 : 0.0;
          ASSERT_EQ(d.targets.size(), transparent ? 2u : gbuffer.size());
          ASSERT_TRUE(d.depth.has_value());
          EXPECT_EQ(d.depth->write, !transparent);
          ASSERT_EQ(d.bind_group_layouts.size(), 3u);
          EXPECT_EQ(d.bind_group_layouts[0], &e.scene.layout(kPerFrameLayout));
          EXPECT_EQ(handles[at][1] == registry.empty->layout.raw(), !transparent);
          EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(g.paged_layout));
          ASSERT_EQ(d.constants.size(), 4u);
          EXPECT_EQ(d.constants[0].name, "GENERIC_INSTANCE_SHAPE");
          EXPECT_EQ(d.constants[0].value, shape);
          EXPECT_EQ(d.constants[1].name, "PARTICLE_SHAPE_KIND");
          EXPECT_EQ(d.constants[1].value, shape);
          EXPECT_EQ(d.constants[2].name, "VISUAL_PROGRAM_ENABLED");
          EXPECT_EQ(d.constants[2].value, variant != 0 ? 1.0 : 0.0);
          EXPECT_EQ(d.constants[3].name, "VISUAL_FRAGMENT_ENABLED");
          EXPECT_EQ(d.constants[3].value, variant == 2 ? 1.0 : 0.0);
          continue;
        }
        ASSERT_EQ(d.targets.size(), gbuffer.size());
        for (std::size_t t = 0; t < gbuffer.size(); ++t) {
          EXPECT_EQ(d.targets[t].format, gbuffer[t]) << g.label << " target " << t;
          EXPECT_EQ(d.targets[t].blend, 0);
        }
        ASSERT_TRUE(d.depth.has_value());
        EXPECT_TRUE(d.depth->write);
        EXPECT_EQ(d.depth->compare, kDepthGreaterEqual);
        EXPECT_EQ(d.bind_group_layouts[0], &e.scene.layout(kPerFrameLayout));
        if (g.paged_layout == kGenericPointRenderingLayout) {
          // Group 1 is the shared empty layout; the batch's group is 2. A
          // set: base, entity visual (1, 0), fragment visual (1, 1).
          ASSERT_EQ(d.bind_group_layouts.size(), 3u);
          EXPECT_EQ(handles[at][1], registry.empty->layout.raw());
          EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(g.paged_layout));
          expect_variant_constants(d, m);
          continue;
        }
        if (g.paged_layout != 0) {
          ASSERT_EQ(d.bind_group_layouts.size(), 2u);
          EXPECT_EQ(d.bind_group_layouts[1], &e.scene.layout(g.paged_layout));
          EXPECT_TRUE(d.constants.empty());
          continue;
        }
        ASSERT_EQ(d.bind_group_layouts.size(), 3u);
        EXPECT_EQ(d.bind_group_layouts[2],
                  &e.scene.layout(std::string_view(g.label) == "cartoon ribbons"
                                      ? kCartoonRepresentationLayout
                                      : kPerRepresentationLayout));
        // Base, entity visual (1, 0), fragment visual (1, 1).
        expect_variant_constants(d, m);
      }
    }
    // The analytic primitives close the opaque geometry: the particle
    // shapes but 1, then ellipsoids, boxes and polygons, [per-frame, empty,
    // primitive table], each with the G-buffer targets.
    const std::vector<std::string> primitive_labels = {
        "analytic particles", "analytic particles", "analytic particles", "analytic particles",
        "analytic particles", "analytic particles", "analytic particles", "analytic ellipsoids",
        "analytic boxes",     "analytic polygons"};
    const std::vector<double> particle_shapes = {0, 2, 3, 4, 5, 6, 7};
    for (std::size_t i = 0; i < primitive_labels.size(); ++i, ++at) {
      const wg::RenderPipelineDesc& d = seen[at];
      EXPECT_EQ(d.label, primitive_labels[i]);
      EXPECT_EQ(d.vertex_entry, "vs_primitive");
      EXPECT_EQ(d.targets.size(), gbuffer.size());
      ASSERT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(kPrimitiveTableLayout));
      ASSERT_EQ(d.constants.size(), i < 7 ? 1u : 0u);
      if (i < 7) {
        EXPECT_EQ(d.constants[0].name, "PARTICLE_SHAPE_KIND");
        EXPECT_EQ(d.constants[0].value, particle_shapes[i]);
      }
    }
    // Then the opaque ligand pose spheres and capsules over the pose group.
    for (const auto& [label, shape] : {std::pair{"compact ligand pose spheres", 0.0},
                                       std::pair{"compact ligand pose capsules", 3.0}}) {
      const wg::RenderPipelineDesc& d = seen[at++];
      EXPECT_EQ(d.label, label);
      EXPECT_EQ(d.fragment_entry, "fs_ligand_pose");
      ASSERT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(kCompactLigandPosesLayout));
      ASSERT_EQ(d.constants.size(), 3u);
      EXPECT_EQ(d.constants[0].value, shape);
      EXPECT_EQ(d.constants[1].name, "PARTICLE_SHAPE_KIND");
      EXPECT_EQ(d.constants[1].value, shape);
      EXPECT_EQ(d.constants[2].value, 0.0);
    }
    constexpr std::size_t kAfterGeometry = 54;
    // The occlusion pipelines come before the lighting that reads them:
    // full-screen, one Rgba8Unorm target replaced, per-frame and own inputs.
    struct Occlusion {
      const char* label;
      const char* fragment;
    };
    const std::vector<Occlusion> occlusion = {
        {"molecular ambient occlusion", "fs_ambient_occlusion"},
        {"occlusion denoise", "fs_denoise_occlusion"}};
    for (std::size_t i = 0; i < occlusion.size(); ++i) {
      const wg::RenderPipelineDesc& d = seen[kAfterGeometry + (i == 0 ? 0 : 4)];
      EXPECT_EQ(d.label, occlusion[i].label);
      EXPECT_EQ(d.fragment_entry, occlusion[i].fragment);
      EXPECT_EQ(d.vertex_entry, "vs_fullscreen");
      ASSERT_EQ(d.targets.size(), 1u);
      EXPECT_EQ(d.targets[0].format, 0);
      EXPECT_EQ(d.targets[0].blend, 0);
      EXPECT_FALSE(d.depth.has_value());
      EXPECT_TRUE(d.constants.empty());
      EXPECT_EQ(d.bind_group_layouts.size(), 2u);
    }
    // Between them the traced set: its three members multiply one
    // Rgba8Unorm target (blend mode 3), with per-frame, the occlusion
    // inputs and the quality tracing group.
    for (std::size_t i = 0; i < 3; ++i) {
      const wg::RenderPipelineDesc& d = seen[kAfterGeometry + 1 + i];
      EXPECT_EQ(d.label, "progressive molecular ray-traced occlusion");
      EXPECT_EQ(d.vertex_entry, "vs_fullscreen");
      EXPECT_EQ(d.fragment_entry, "fs_quality_ao");
      ASSERT_EQ(d.targets.size(), 1u);
      EXPECT_EQ(d.targets[0].format, 0);
      EXPECT_EQ(d.targets[0].blend, 3);
      EXPECT_FALSE(d.depth.has_value());
      EXPECT_EQ(d.constants.size(), i == 0 ? 0u : 2u);
      ASSERT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(kQualityTracingLayout));
    }
    EXPECT_EQ(seen[kAfterGeometry + 5].label, "HDR deferred lighting");
    EXPECT_TRUE(seen[kAfterGeometry + 5].constants.empty());
    EXPECT_EQ(seen[kAfterGeometry + 6].label, "HDR point-cloud lighting");
    ASSERT_EQ(seen[kAfterGeometry + 6].constants.size(), 1u);
    EXPECT_EQ(seen[kAfterGeometry + 6].constants[0].name, "MASSIVE_POINTS");
    EXPECT_EQ(seen[kAfterGeometry + 6].constants[0].value, 1.0);
    // The shadow casters: three members each of the sphere and bond sets,
    // depth only (written, greater-or-equal, Depth32Float), no colour.
    for (std::size_t i = 0; i < 6; ++i) {
      const wg::RenderPipelineDesc& d = seen[kAfterGeometry + 7 + i];
      EXPECT_EQ(d.label, i < 3 ? "sphere shadow map" : "bond shadow map");
      EXPECT_EQ(d.vertex_entry, i < 3 ? "vs_shadow_sphere" : "vs_shadow_bond");
      EXPECT_EQ(d.fragment_entry, i < 3 ? "fs_shadow_sphere" : "fs_shadow_bond");
      EXPECT_TRUE(d.targets.empty());
      ASSERT_TRUE(d.depth.has_value());
      EXPECT_TRUE(d.depth->write);
      EXPECT_EQ(d.depth->compare, kDepthGreaterEqual);
      EXPECT_EQ(d.depth->format, wg::WebGpuDevice::Values::format_depth32_float);
      EXPECT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.constants.size(), i % 3 == 0 ? 0u : 2u);
    }
    // The ribbon casters over the cartoon group: the base member without a
    // fragment stage, the visual members discarding what a program hides.
    for (std::size_t i = 0; i < 3; ++i) {
      const wg::RenderPipelineDesc& d = seen[kAfterGeometry + 13 + i];
      EXPECT_EQ(d.label, "ribbon shadow map");
      EXPECT_EQ(d.vertex_entry, "vs_shadow_ribbon");
      EXPECT_EQ(d.fragment_entry,
                i == 0 ? std::nullopt : std::optional<std::string>("fs_shadow_ribbon"));
      EXPECT_TRUE(d.targets.empty());
      ASSERT_TRUE(d.depth.has_value());
      EXPECT_TRUE(d.depth->write);
      EXPECT_EQ(d.depth->compare, kDepthGreaterEqual);
      EXPECT_EQ(d.depth->format, wg::WebGpuDevice::Values::format_depth32_float);
      ASSERT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(kCartoonRepresentationLayout));
      ASSERT_EQ(d.constants.size(), i == 0 ? 0u : 2u);
      if (i != 0) {
        EXPECT_EQ(d.constants[0].name, "VISUAL_PROGRAM_ENABLED");
        EXPECT_EQ(d.constants[0].value, 1.0);
        EXPECT_EQ(d.constants[1].name, "VISUAL_FRAGMENT_ENABLED");
        EXPECT_EQ(d.constants[1].value, i == 2 ? 1.0 : 0.0);
      }
    }
    // The primitive casters, one per caster kind, over the caster group.
    for (std::size_t i = 0; i < 10; ++i) {
      const wg::RenderPipelineDesc& d = seen[kAfterGeometry + 16 + i];
      EXPECT_EQ(d.vertex_entry, "vs_shadow_primitive");
      EXPECT_EQ(d.fragment_entry, "fs_shadow_primitive");
      EXPECT_TRUE(d.targets.empty());
      ASSERT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(kPrimitiveShadowCastersLayout));
      ASSERT_EQ(d.constants.size(), 1u);
      EXPECT_EQ(d.constants[0].name, "SHADOW_PRIMITIVE_KIND");
      EXPECT_EQ(d.constants[0].value, static_cast<double>(i));
    }
    EXPECT_EQ(seen[kAfterGeometry + 21].label, "pentagon primitive shadows");
    EXPECT_EQ(seen[kAfterGeometry + 26].label, "compact ligand sphere shadows");
    EXPECT_EQ(seen[kAfterGeometry + 27].label, "compact ligand capsule shadows");
    EXPECT_EQ(seen[kAfterGeometry + 27].fragment_entry, "fs_shadow_primitive");
    // The transparent sets, three members each: the accumulation added
    // (Rgba16Float) and the revealage multiplied (R8Unorm), depth tested
    // greater-or-equal and never written, [per-frame, opaque-scene inputs,
    // group 2].
    constexpr std::size_t kAfterShadows = kAfterGeometry + 28;
    const std::vector<Geometry> transparent = {
        {"transparent sphere impostors", "vs_sphere_transparent", "fs_sphere_transparent"},
        {"clipped transparent sphere impostors", "vs_sphere_transparent",
         "fs_sphere_transparent_clipped"},
        {"transparent analytic molecular surfaces", "vs_surface", "fs_surface_union_transparent"},
        {"transparent field molecular surfaces", "vs_surface", "fs_surface_grid_transparent"},
        {"transparent atom points", "vs_point_transparent", "fs_point_transparent"},
        {"transparent generic analytic points", "vs_generic_point", "fs_generic_point_transparent"},
        {"transparent bond capsules", "vs_bond_capsule", "fs_bond_capsule_transparent"},
        {"transparent bond wires", "vs_bond_line", "fs_bond_line_transparent"},
        {"transparent cartoon ribbons", "vs_cartoon", "fs_cartoon_transparent"}};
    for (std::size_t i = 0; i < 3 * transparent.size(); ++i) {
      const wg::RenderPipelineDesc& d = seen[kAfterShadows + i];
      const Geometry& g = transparent[i / 3];
      EXPECT_EQ(d.label, g.label);
      EXPECT_EQ(d.vertex_entry, g.vertex);
      EXPECT_EQ(d.fragment_entry, g.fragment);
      ASSERT_EQ(d.targets.size(), 2u);
      EXPECT_EQ(d.targets[0].format, 5);
      EXPECT_EQ(d.targets[0].blend, 2);
      EXPECT_EQ(d.targets[1].format, 8);
      EXPECT_EQ(d.targets[1].blend, 3);
      ASSERT_TRUE(d.depth.has_value());
      EXPECT_FALSE(d.depth->write);
      EXPECT_EQ(d.depth->compare, kDepthGreaterEqual);
      EXPECT_EQ(d.depth->format, wg::WebGpuDevice::Values::format_depth32_float);
      ASSERT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.bind_group_layouts[0], &e.scene.layout(kPerFrameLayout));
      // The pass's own inputs layout, which moved with the registry.
      EXPECT_NE(d.bind_group_layouts[1], nullptr);
      EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(i / 3 == 8   ? kCartoonRepresentationLayout
                                                         : i / 3 == 5 ? kGenericPointRenderingLayout
                                                                      : kPerRepresentationLayout));
      ASSERT_EQ(d.constants.size(), i % 3 == 0 ? 0u : 2u);
      if (i % 3 != 0) {
        EXPECT_EQ(d.constants[1].value, i % 3 == 2 ? 1.0 : 0.0);
      }
    }
    // The density volume pipelines, one per render mode: the transparency
    // targets and depth of the sets above, the density volume group.
    const std::array<const char*, 5> volumes{"direct density volumes", "density isosurfaces",
                                             "participating density media", "density volume slices",
                                             "liquid density surfaces"};
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      const wg::RenderPipelineDesc& d = seen[kAfterShadows + 27 + i];
      EXPECT_EQ(d.label, volumes[i]);
      EXPECT_EQ(d.vertex_entry, "vs_volume");
      EXPECT_EQ(d.fragment_entry, "fs_volume");
      ASSERT_EQ(d.targets.size(), 2u);
      ASSERT_TRUE(d.depth.has_value());
      EXPECT_FALSE(d.depth->write);
      ASSERT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(kDensityVolumeLayout));
      ASSERT_EQ(d.constants.size(), 1u);
      EXPECT_EQ(d.constants[0].name, "VOLUME_RENDER_MODE");
      EXPECT_EQ(d.constants[0].value, static_cast<double>(i));
    }
    // The segmentation pipelines, one per variant (2 x hashed + slice): the
    // transparency targets, then the segment source id and label replaced.
    const std::array<const char*, 4> segmentations{
        "categorical segmentation volumes", "categorical segmentation slices",
        "sparse categorical segmentation volumes", "sparse categorical segmentation slices"};
    for (std::size_t i = 0; i < segmentations.size(); ++i) {
      const wg::RenderPipelineDesc& d = seen[kAfterShadows + 32 + i];
      EXPECT_EQ(d.label, segmentations[i]);
      EXPECT_EQ(d.vertex_entry, "vs_segmentation");
      EXPECT_EQ(d.fragment_entry, "fs_segmentation");
      ASSERT_EQ(d.targets.size(), 4u);
      const std::array<std::uint8_t, 4> formats{5, 8, 9, 9};
      const std::array<std::uint8_t, 4> blends{2, 3, 0, 0};
      for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(d.targets[t].format, formats[t]) << t;
        EXPECT_EQ(d.targets[t].blend, blends[t]) << t;
      }
      ASSERT_TRUE(d.depth.has_value());
      EXPECT_FALSE(d.depth->write);
      ASSERT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(kCategoricalSegmentationLayout));
      ASSERT_EQ(d.constants.size(), 2u);
      EXPECT_EQ(d.constants[0].name, "SEGMENTATION_SLICE_MODE");
      EXPECT_EQ(d.constants[0].value, static_cast<double>(i & 1));
      EXPECT_EQ(d.constants[1].name, "SEGMENTATION_HASH_LOOKUP");
      EXPECT_EQ(d.constants[1].value, static_cast<double>(i >> 1));
    }
    // The transparent primitives after the volumes: the same set with the
    // transparent entries, the transparency targets and the primitive table.
    for (std::size_t i = 0; i < primitive_labels.size(); ++i) {
      const wg::RenderPipelineDesc& d = seen[kAfterShadows + 36 + i];
      EXPECT_EQ(d.label, primitive_labels[i]);
      ASSERT_TRUE(d.fragment_entry.has_value());
      EXPECT_TRUE(d.fragment_entry->ends_with("_transparent"));
      EXPECT_EQ(d.targets.size(), 2u);
      ASSERT_TRUE(d.depth.has_value());
      EXPECT_FALSE(d.depth->write);
      ASSERT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(kPrimitiveTableLayout));
    }
    EXPECT_EQ(seen[kAfterShadows + 46].label, "compact ligand pose spheres");
    EXPECT_EQ(seen[kAfterShadows + 47].fragment_entry, "fs_ligand_pose_transparent");
    // The interaction glyphs, then the label pipelines: the two transparency
    // targets and the entity and structure ids replaced, depth tested and
    // never written, [per-frame, empty, their table].
    {
      const wg::RenderPipelineDesc& d = seen[kAfterShadows + 48];
      EXPECT_EQ(d.label, "interaction glyphs");
      EXPECT_EQ(d.vertex_entry, "vs_interaction");
      EXPECT_EQ(d.fragment_entry, "fs_interaction");
      ASSERT_EQ(d.targets.size(), 4u);
      const std::array<std::uint8_t, 4> formats{5, 8, 9, 9};
      const std::array<std::uint8_t, 4> blends{2, 3, 0, 0};
      for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(d.targets[t].format, formats[t]) << t;
        EXPECT_EQ(d.targets[t].blend, blends[t]) << t;
      }
      ASSERT_TRUE(d.depth.has_value());
      EXPECT_FALSE(d.depth->write);
      EXPECT_EQ(d.depth->compare, kDepthGreaterEqual);
      ASSERT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(kInteractionGlyphTableLayout));
    }
    const std::vector<Geometry> labels = {
        {"semantic label glyphs", "vs_label_glyph", "fs_label_glyph"},
        {"semantic label guides", "vs_label_guide", "fs_label_guide"},
        {"semantic label markers", "vs_label_marker", "fs_label_marker"}};
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const wg::RenderPipelineDesc& d = seen[kAfterShadows + 49 + i];
      EXPECT_EQ(d.label, labels[i].label);
      EXPECT_EQ(d.vertex_entry, labels[i].vertex);
      EXPECT_EQ(d.fragment_entry, labels[i].fragment);
      ASSERT_EQ(d.targets.size(), 4u);
      const std::array<std::uint8_t, 4> formats{5, 8, 9, 9};
      const std::array<std::uint8_t, 4> blends{2, 3, 0, 0};
      for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(d.targets[t].format, formats[t]) << t;
        EXPECT_EQ(d.targets[t].blend, blends[t]) << t;
      }
      ASSERT_TRUE(d.depth.has_value());
      EXPECT_FALSE(d.depth->write);
      EXPECT_EQ(d.depth->compare, kDepthGreaterEqual);
      EXPECT_TRUE(d.constants.empty());
      ASSERT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.bind_group_layouts[0], &e.scene.layout(kPerFrameLayout));
      EXPECT_NE(d.bind_group_layouts[1], nullptr);  // the empty group's
      EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(kVisibleLabelsLayout));
    }
    // The composite: one Rgba16Float target replaced, no depth, group 0
    // absent.
    const wg::RenderPipelineDesc& composite = seen[kAfterShadows + 52];
    EXPECT_EQ(composite.label, "weighted transparency composite");
    EXPECT_EQ(composite.vertex_entry, "vs_fullscreen");
    EXPECT_EQ(composite.fragment_entry, "fs_oit_composite");
    ASSERT_EQ(composite.targets.size(), 1u);
    EXPECT_EQ(composite.targets[0].format, 5);
    EXPECT_EQ(composite.targets[0].blend, 0);
    EXPECT_FALSE(composite.depth.has_value());
    EXPECT_TRUE(composite.constants.empty());
    ASSERT_EQ(composite.bind_group_layouts.size(), 2u);
    EXPECT_EQ(composite.bind_group_layouts[0], nullptr);
    EXPECT_NE(composite.bind_group_layouts[1], nullptr);
    EXPECT_EQ(seen[kAfterShadows + 53].label, "temporal HDR resolve");
    // Off-screen the tonemap writes format 0 (Rgba8Unorm); pipeline i has
    // the tags (i / 4, i % 4).
    for (std::size_t i = 0; i < 12; ++i) {
      const wg::RenderPipelineDesc& d = seen[kAfterShadows + 54 + i];
      EXPECT_EQ(d.label, "HDR tonemap");
      ASSERT_EQ(d.targets.size(), 1u);
      EXPECT_EQ(d.targets[0].format, 0);
      EXPECT_EQ(d.targets[0].blend, 0);
      EXPECT_FALSE(d.depth.has_value());
      EXPECT_EQ(d.vertex_entry, "vs_fullscreen");
      ASSERT_EQ(d.constants.size(), 2u);
      EXPECT_EQ(d.constants[0].name, "PRESENTATION_GAMUT_TAG");
      EXPECT_EQ(d.constants[0].value, static_cast<double>(i / 4));
      EXPECT_EQ(d.constants[1].name, "PRESENTATION_TRANSFER_TAG");
      EXPECT_EQ(d.constants[1].value, static_cast<double>(i % 4));
    }
    // The overlays last: straight alpha over the output format, no depth.
    const std::vector<Geometry> overlays = {
        {"overlay glyphs", "vs_overlay_glyph", "fs_overlay_glyph"},
        {"overlay gradients", "vs_overlay_gradient", "fs_overlay_gradient"},
        {"overlay scale bars", "vs_overlay_scale", "fs_overlay_line"},
        {"overlay axes", "vs_overlay_axis", "fs_overlay_line"}};
    for (std::size_t i = 0; i < overlays.size(); ++i) {
      const wg::RenderPipelineDesc& d = seen[kAfterShadows + 66 + i];
      EXPECT_EQ(d.label, overlays[i].label);
      EXPECT_EQ(d.vertex_entry, overlays[i].vertex);
      EXPECT_EQ(d.fragment_entry, overlays[i].fragment);
      ASSERT_EQ(d.targets.size(), 1u);
      EXPECT_EQ(d.targets[0].format, 0);
      EXPECT_EQ(d.targets[0].blend, 1);
      EXPECT_FALSE(d.depth.has_value());
      ASSERT_EQ(d.bind_group_layouts.size(), 3u);
      EXPECT_EQ(d.bind_group_layouts[2], &e.scene.layout(kScreenOverlaysLayout));
    }
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(RealtimePasses, TheConcurrentBuildMakesWhatTheBuildInOrderMakes) {
  // Passes split into pieces that any thread of the build may take: none may
  // be left out or made twice. A seam builds in order.
  Engine& e = engine();
  const auto made = [&](const RenderPipelineSeam<wg::WebGpuDevice>* seam) {
    const wg::CompilationCounts before = e.device.compilations();
    auto built = realtime_passes(e.device, 0, e.scene, ResolvedRenderPlan{}, seam);
    EXPECT_TRUE(built.ok()) << built.error().text();
    const wg::CompilationCounts after = e.device.compilations();
    return std::make_pair(after.shader_modules - before.shader_modules,
                          after.pipelines - before.pipelines);
  };
  const RenderPipelineSeam<wg::WebGpuDevice> in_order = [](wg::RenderPipelineDesc&) {};
  const auto concurrent = made(nullptr);
  const auto ordered = made(&in_order);
  EXPECT_EQ(concurrent.second, ordered.second);
  EXPECT_GT(concurrent.second, 0u);
  // The concurrent build compiles each module text once. The build in order
  // compiles 13 of them again: the transparent sets of the sphere, point,
  // bond, cartoon, surface, generic point, generic instance, primitive and
  // ligand pose passes compose the text of their opaque set, the sphere,
  // point and culling passes the one paged chunk program, the bond and
  // culling passes the one paged bond program, and the primitive shadows
  // the analytic shadow text.
  EXPECT_EQ(ordered.first, 57u);
  EXPECT_EQ(concurrent.first, 44u);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(RealtimePasses, APipelineFailureEndsConstructionAndKeepsNothing) {
  Engine& e = engine();
  struct Case {
    std::string label;
    std::size_t nth;       // among the pipelines of that label
    bool effects = false;  // built with depth of field, motion blur and bloom
  };
  const std::vector<Case> cases = {
      {"sphere impostors", 0},
      {"clipped sphere impostors", 2},
      {"atom points", 1},
      {"bond wires", 0},
      {"cartoon ribbons", 2},
      {"molecular ambient occlusion", 0},
      {"progressive molecular ray-traced occlusion", 1},
      {"occlusion denoise", 0},
      {"HDR deferred lighting", 0},
      {"HDR point-cloud lighting", 0},
      {"sphere shadow map", 0},
      {"bond shadow map", 2},
      {"ribbon shadow map", 0},
      {"ribbon shadow map", 2},
      {"analytic particles", 9},
      {"hexagon primitive shadows", 0},
      {"compact ligand capsule shadows", 0},
      {"clipped transparent sphere impostors", 1},
      {"semantic label guides", 0},
      {"weighted transparency composite", 0},
      {"temporal HDR resolve", 0},
      {"HDR tonemap", 6},
      {"HDR tonemap", 11},
      {"overlay axes", 0},
      {"depth-of-field bounded gather", 0, true},
      {"bloom vertical blur", 0, true},
      {"camera-shutter motion blur", 0, true},
  };
  // A pipeline made during construction, with the pass-list step that made it.
  struct Made {
    std::string label;
    std::size_t step = 0;
  };
  // Builds from step `first` on with the `nth` pipeline of the case's label
  // (counted from that step) failing, checks that construction ends there and
  // keeps nothing, and adds what was made to `made`.
  const auto fails_at = [&](const Case& c, std::size_t first, std::size_t nth,
                            std::vector<Made>* made) {
    SCOPED_TRACE(c.label + " " + std::to_string(c.nth) + " from step " + std::to_string(first));
    std::size_t step = 0;
    std::size_t seen = 0;
    std::vector<std::string> later;
    bool failed = false;
    const RenderPipelineSeam<wg::WebGpuDevice> seam = [&](wg::RenderPipelineDesc& desc) {
      if (made != nullptr) made->push_back({desc.label, step});
      if (failed) later.push_back(desc.label);
      if (desc.label == c.label && seen++ == nth) {
        desc.fragment_entry = "fs_missing";
        failed = true;
      }
    };
    const std::uint64_t bytes = e.device.memory()->total_bytes.load();
    auto built = realtime_passes_from(e.device, 0, e.scene, plan_with_effects(c.effects), &seam,
                                      first, &step);
    ASSERT_FALSE(built.ok());
    const std::string text = built.error().text();
    EXPECT_EQ(text.rfind("shader compilation failed in \"" + c.label + "\": ", 0), 0u) << text;
    // Nothing is made after the failure, and nothing made before it stays.
    EXPECT_TRUE(later.empty());
    EXPECT_EQ(e.device.memory()->total_bytes.load(), bytes);
    EXPECT_EQ(wg::testing::check_text(e.device), "ok");
  };
  // Per plan, the last case fails a build of the whole list: the passes of
  // every step before it are released. Its build also says which step makes
  // each earlier case's pipeline, so those cases build from that step on:
  // what they check is the same (the failure ends construction, names its
  // pipeline, keeps nothing), without compiling every step before it again.
  for (const bool effects : {false, true}) {
    std::vector<const Case*> of_plan;
    for (const Case& c : cases) {
      if (c.effects == effects) of_plan.push_back(&c);
    }
    ASSERT_FALSE(of_plan.empty());
    std::vector<Made> made;
    fails_at(*of_plan.back(), 0, of_plan.back()->nth, &made);
    for (std::size_t i = 0; i + 1 < of_plan.size(); ++i) {
      const Case& c = *of_plan[i];
      // The step that made the case's pipeline and its place among that
      // step's pipelines of the label; a case the whole-list build did not
      // reach builds from the start.
      std::size_t first = 0;
      std::size_t nth = c.nth;
      std::size_t count = 0;
      for (const Made& m : made) {
        if (m.label == c.label && count++ == c.nth) first = m.step;
      }
      for (const Made& m : made) {
        if (count > c.nth && m.label == c.label && m.step < first) --nth;
      }
      fails_at(c, first, nth, nullptr);
    }
  }
}

TEST_F(RealtimePasses, FrameInputsOfTheBuiltPassesOnly) {
  // The pool binds the groups of the passes that exist. Each effect reads
  // the latest HDR image written before it: one group over an effect's
  // image, or the history pair when no effect ran before it. A planned
  // effect whose pass is missing writes nothing, so the later stages read
  // past it.
  Engine& e = engine();
  struct Case {
    const char* name;
    bool dof;  // planned; motion blur and bloom always are
    bool drop_dof, drop_blur, drop_bloom;
    std::size_t gather, blur_groups, bloom_groups, tonemap;
  };
  const std::vector<Case> cases = {
      {"every effect", true, false, false, false, 2, 1, 3, 1},
      {"motion blur without depth of field", false, false, false, false, 0, 2, 3, 1},
      {"bloom after a missing motion blur", false, false, true, false, 0, 0, 4, 2},
      {"depth of field before missing passes", true, false, true, true, 2, 0, 0, 1},
      {"planned, no passes", true, true, true, true, 0, 0, 0, 2},
  };
  std::optional<PassRegistry<wg::WebGpuDevice>> built[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedRenderPlan plan = plan_with_effects(true);
    plan.depth_of_field.focus_kind = c.dof ? 0 : -1;
    // Passes are dropped only after every case that needs them.
    std::optional<PassRegistry<wg::WebGpuDevice>>& registry = built[c.dof ? 1 : 0];
    if (!registry) {
      auto made = realtime_passes(e.device, 0, e.scene, plan);
      ASSERT_TRUE(made.ok()) << made.error().text();
      registry.emplace(std::move(made).value());
    }
    if (c.drop_dof) registry->depth_of_field_pass.reset();
    if (c.drop_blur) registry->motion_blur_pass.reset();
    if (c.drop_bloom) registry->bloom_pass.reset();
    const std::vector<PassNode> nodes = realtime_nodes(plan, PassRecordTable{});
    auto order = schedule(nodes);
    ASSERT_TRUE(order.ok());
    const std::vector<TransientResourceDesc> resources = realtime_resources();
    const SlotAssignment slots = assign_slots(nodes, order.value(), resources);
    auto pool = create_pool(e.device, slots, resources, 8, 8);
    ASSERT_TRUE(pool.ok()) << pool.error().text();
    ASSERT_TRUE(pool.value().has_slot(22));  // the graph's motion-blurred image
    const auto bindings = build_frame_bindings(e.device, pool.value(), resources.size(), *registry);
    ASSERT_TRUE(bindings.has_value());
    EXPECT_TRUE(bindings->deferred_lighting.has_value());
    EXPECT_EQ(bindings->temporal_groups.size(), 4u);
    EXPECT_TRUE(bindings->ambient_occlusion.has_value());
    EXPECT_TRUE(bindings->occlusion_denoise.has_value());
    EXPECT_TRUE(bindings->transparent_opaque_scene.has_value());
    EXPECT_TRUE(bindings->transparency_composite.has_value());
    EXPECT_EQ(bindings->depth_of_field_tile.has_value(), c.gather > 0);
    EXPECT_EQ(bindings->depth_of_field_gather.size(), c.gather);
    EXPECT_EQ(bindings->motion_blur.size(), c.blur_groups);
    EXPECT_EQ(bindings->bloom.size(), c.bloom_groups);
    EXPECT_EQ(bindings->tonemap.size(), c.tonemap);
    EXPECT_EQ(wg::testing::check_text(e.device), "ok");
  }
}

// A pool with textures for `ids` only, `size` square.
TransientPool<wg::WebGpuDevice> pool_of(const wg::WebGpuDevice& device,
                                        const std::vector<ResourceId>& ids, std::uint32_t size) {
  const std::vector<TransientResourceDesc> table = realtime_resources();
  TransientPool<wg::WebGpuDevice> pool;
  pool.slot_of.assign(table.size(), kNoSlot);
  pool.width = pool.height = size;
  for (ResourceId id : ids) {
    wg::WebGpuTexture texture = wg::testing::make_texture(
        device,
        {std::string(table[id].name), size, size, 1,
         wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::COPY_SRC, table[id].format, 0});
    wg::WebGpuTextureView view = device.create_texture_view(texture);
    pool.slot_of[id] = static_cast<std::uint32_t>(pool.textures.size());
    pool.textures.push_back({std::move(texture), std::move(view)});
  }
  return pool;
}

// Fills every colour texture of the pool with 7 (ids) or 0.5 (floats) and
// depth with 0.75, so that a clear shows.
void soil(Engine& e, const TransientPool<wg::WebGpuDevice>& pool) {
  const std::vector<TransientResourceDesc> table = realtime_resources();
  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  for (ResourceId id = 0; id < pool.slot_of.size(); ++id) {
    if (!pool.has_slot(id)) continue;
    const wg::WebGpuTextureView& view = *pool.view(id);
    if (table[id].format == transient_format::Depth32Float) {
      wg::WebGpuRenderPass pass = encoder.begin_render_pass(
          wg::RenderPassDesc{"soil",
                             {},
                             wg::DepthAttachment{std::cref(view), wg::Clear<float>{0.75f}, false},
                             std::nullopt});
    } else {
      const double v = table[id].format == transient_format::R32Uint ? 7.0 : 0.5;
      wg::WebGpuRenderPass pass = encoder.begin_render_pass(wg::RenderPassDesc{
          "soil",
          {wg::ColorAttachment{std::cref(view), wg::Clear<wg::Color>{{v, v, v, v}}}},
          std::nullopt,
          std::nullopt});
    }
  }
  e.queue.submit(std::move(encoder));
}

void record_with(Engine& e, const TransientPool<wg::WebGpuDevice>& pool, RecordFn fn) {
  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  const wg::WebGpuTextureView& any = pool.textures.front().view;
  FrameContext context{{encoder, e.scene, e.registry, nullptr, pool, &any, 0, 0, 0, false}};
  fn(context);
  e.queue.submit(std::move(encoder));
}

std::vector<std::uint32_t> words_of(Engine& e, const TransientPool<wg::WebGpuDevice>& pool,
                                    ResourceId id, std::uint32_t texel) {
  const std::vector<std::byte> bytes =
      read_texels(e, pool.textures[pool.slot_of[id]].texture, texel);
  std::vector<std::uint32_t> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

TEST_F(RealtimePasses, ClearGbufferClearsAllSixTargetsOrNone) {
  Engine& e = engine();
  const std::vector<ResourceId> all = {0, 1, 2, 3, 4, 14};
  {
    TransientPool<wg::WebGpuDevice> pool = pool_of(e.device, all, 4);
    soil(e, pool);
    record_with(e, pool, &ClearPass::record);
    const std::uint32_t none = 0xFFFFFFFFu;
    EXPECT_EQ(words_of(e, pool, 3, 4), std::vector<std::uint32_t>(16, none));
    EXPECT_EQ(words_of(e, pool, 4, 4), std::vector<std::uint32_t>(16, none));
    EXPECT_EQ(words_of(e, pool, 0, 4), std::vector<std::uint32_t>(16, 0u));  // depth 0.0
    EXPECT_EQ(words_of(e, pool, 14, 4), std::vector<std::uint32_t>(16, 0u));
    EXPECT_EQ(words_of(e, pool, 1, 8), std::vector<std::uint32_t>(32, 0u));
    // (0, 0, 1, 1) in half floats: 0x0000, 0x0000, 0x3C00, 0x3C00.
    const std::vector<std::uint32_t> normal = words_of(e, pool, 2, 8);
    for (std::size_t i = 0; i < normal.size(); i += 2) {
      ASSERT_EQ(normal[i], 0u);
      ASSERT_EQ(normal[i + 1], 0x3C003C00u);
    }
  }
  for (ResourceId missing : all) {
    SCOPED_TRACE(missing);
    std::vector<ResourceId> present;
    for (ResourceId id : all) {
      if (id != missing) present.push_back(id);
    }
    TransientPool<wg::WebGpuDevice> pool = pool_of(e.device, present, 4);
    soil(e, pool);
    record_with(e, pool, &ClearPass::record);
    if (missing != 3) {
      EXPECT_EQ(words_of(e, pool, 3, 4), std::vector<std::uint32_t>(16, 7u));
    }
    if (missing != 0) {
      EXPECT_EQ(words_of(e, pool, 0, 4), std::vector<std::uint32_t>(16, 0x3F400000u));  // 0.75
    }
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST_F(RealtimePasses, SegmentIdClear) {
  Engine& e = engine();
  struct Case {
    const char* name;
    std::vector<ResourceId> ids;
    bool massive_points;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"both targets", {19, 20}, false, 0xFFFFFFFFu},
      {"massive points only", {19, 20}, true, 7u},
      {"one target", {19}, false, 7u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransientPool<wg::WebGpuDevice> pool = pool_of(e.device, c.ids, 4);
    soil(e, pool);
    // One drawn opaque Points slot of 2^17 atoms makes the scene massive.
    if (c.massive_points) {
      GpuSlot<wg::WebGpuDevice> points;
      points.kind = core::RepresentationKind::Points;
      points.draw_state = 1;
      points.atom_count = 131072;
      e.scene.slots.push_back(std::move(points));
    }
    ASSERT_EQ(e.scene.is_massive_points_only(), c.massive_points);
    record_with(e, pool, &ClearPass::segment_ids);
    if (c.massive_points) e.scene.slots.pop_back();
    for (ResourceId id : c.ids) {
      EXPECT_EQ(words_of(e, pool, id, 4), std::vector<std::uint32_t>(16, c.expected));
    }
  }
}

TEST_F(RealtimePasses, VisualPipelineSetVariantsDifferOnlyInTheirConstants) {
  Engine& e = engine();
  const std::string wgsl = R"(
#include "frame.wgsl"
#include "fullscreen.wgsl"
override VISUAL_PROGRAM_ENABLED: bool = false;
override VISUAL_FRAGMENT_ENABLED: bool = false;
struct Tint { value: vec4<f32> }
@group(2) @binding(0) var<uniform> tint: Tint;
@fragment fn fs_probe(in: FullscreenVarying) -> @location(0) vec4<f32> {
  return vec4<f32>(select(0.0, 1.0, VISUAL_PROGRAM_ENABLED),
                   select(0.0, 1.0, VISUAL_FRAGMENT_ENABLED), tint.value.z,
                   frame.viewport.x / 16.0);
}
)";
  auto composed = shaders::compose(wgsl);
  ASSERT_TRUE(composed.ok());
  auto module = e.device.create_shader_module({"visual probe", std::move(composed).value()});
  ASSERT_TRUE(module.ok()) << module.error().text();
  const wg::WebGpuBindGroupLayout group2 = e.device.create_bind_group_layout(
      {"group2: visual probe", {{0, wg::ShaderStage::FRAGMENT, 0, 0}}});
  const PipelineMaker<wg::WebGpuDevice> maker{e.device, nullptr};
  const EmptyGroup<wg::WebGpuDevice>& empty = *e.registry.empty;
  auto set = VisualPipelineSet<wg::WebGpuDevice>::build(
      maker, {"visual probe",
              &module.value(),
              "vs_fullscreen",
              "fs_probe",
              {&e.scene.layout(1), &empty.layout, &group2},
              {{0, 0}},
              std::nullopt});
  ASSERT_TRUE(set.ok()) << set.error().text();
  const float tint[4] = {0, 0, 0.5f, 0};
  const wg::WebGpuBuffer buffer = wg::testing::make_buffer(
      e.device, 16, wg::BufferUsage::UNIFORM | wg::BufferUsage::COPY_DST, "tint");
  e.queue.write_buffer(buffer, 0, wg::testing::bytes_of(tint, 16));
  const wg::WebGpuBindGroup group = e.device.create_bind_group(
      {"visual probe", std::cref(group2), {{0, wg::BufferBinding{buffer}}}});
  testing::write_frame(e, testing::frame_block(8, 8));
  struct Case {
    VisualVariant variant;
    std::uint8_t program, fragment;
  };
  for (const Case& c : std::vector<Case>{{VisualVariant::Base, 0, 0},
                                         {VisualVariant::Entity, 255, 0},
                                         {VisualVariant::Fragment, 255, 255}}) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    wg::WebGpuTexture target = wg::testing::make_texture(
        e.device,
        {"probe", 2, 2, 1, wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::COPY_SRC, 0, 0});
    wg::WebGpuTextureView view = e.device.create_texture_view(target);
    wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    {
      wg::WebGpuRenderPass pass = encoder.begin_render_pass(wg::RenderPassDesc{
          "probe",
          {wg::ColorAttachment{std::cref(view), wg::Clear<wg::Color>{{0, 0, 0, 0}}}},
          std::nullopt,
          std::nullopt});
      pass.set_pipeline(set.value()[c.variant]);
      pass.set_bind_group(0, e.scene.per_frame);
      pass.set_bind_group(1, empty.group);
      pass.set_bind_group(2, group);
      pass.draw(3, 0, 1);
    }
    e.queue.submit(std::move(encoder));
    const std::vector<std::byte> bytes = read_texels(e, target, 4);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), c.program);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1]), c.fragment);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[2]), 128);  // group 2 was read
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[3]), 128);  // group 0 was read
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// Writes the image as a PPM (colour) and a PGM (alpha) into the directory
// named by VX_TEST_IMAGE_DIR, when it is set, for a look.
void save(const testing::RenderedImage& image, const std::string& name) {
  const char* dir = std::getenv("VX_TEST_IMAGE_DIR");
  if (dir == nullptr) return;
  std::ofstream colour(std::string(dir) + "/" + name + ".ppm", std::ios::binary);
  std::ofstream alpha(std::string(dir) + "/" + name + "_alpha.pgm", std::ios::binary);
  colour << "P6\n" << image.width << " " << image.height << "\n255\n";
  alpha << "P5\n" << image.width << " " << image.height << "\n255\n";
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    colour.write(reinterpret_cast<const char*>(image.pixels.data() + i), 3);
    alpha.write(reinterpret_cast<const char*>(image.pixels.data() + i + 3), 1);
  }
}

std::uint8_t byte_at(const testing::RenderedImage& image, std::uint32_t x, std::uint32_t y,
                     std::uint32_t c) {
  return static_cast<std::uint8_t>(image.pixels[(std::size_t{y} * image.width + x) * 4 + c]);
}

TEST_F(RealtimePasses, AnEmptySceneShowsTheBackdrop) {
  Engine& e = engine();
  const ResolvedRenderPlan saved = e.plan;
  const core::Scene scene;
  constexpr std::uint32_t kSize = 64;
  const math::Camera camera = testing::empty_scene_camera(1.0f);

  auto image = testing::render_image(e, scene, camera, kSize, kSize);
  ASSERT_TRUE(image.ok()) << image.error().text();
  save(image.value(), "empty_scene_default");
  const testing::RenderedImage& lit = image.value();
  ASSERT_EQ(lit.pixels.size(), std::size_t{kSize} * kSize * 4);
  bool pool_shows = false;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      ASSERT_EQ(byte_at(lit, x, y, 3), 255) << x << ", " << y;
      for (std::uint32_t c = 0; c < 3; ++c) {
        // The light pool sits on the vertical centre line. The samples'
        // sub-pixel jitter reprojects the history a little off the pixel,
        // which may move one side's rounding by a step.
        ASSERT_NEAR(byte_at(lit, x, y, c), byte_at(lit, kSize - 1 - x, y, c), 1) << x << ", " << y;
      }
    }
    pool_shows = pool_shows || byte_at(lit, kSize / 2, y, 1) != byte_at(lit, 0, y, 1);
  }
  EXPECT_TRUE(pool_shows);

  // Without the pool and the tone curve the rows at the ends are the
  // backdrop colours themselves.
  e.plan.backdrop.pool_strength = 0.0f;
  e.plan.presentation.tone_mapper = 2;
  auto plain = testing::render_image(e, scene, camera, kSize, kSize);
  e.plan = saved;
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  save(plain.value(), "empty_scene_plain");
  const core::Rgba8 top = saved.backdrop.top;
  const core::Rgba8 bottom = saved.backdrop.bottom;
  for (std::uint32_t x = 0; x < kSize; ++x) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(byte_at(plain.value(), x, 0, 0), top.r, 2);
    EXPECT_NEAR(byte_at(plain.value(), x, 0, 1), top.g, 2);
    EXPECT_NEAR(byte_at(plain.value(), x, 0, 2), top.b, 2);
    EXPECT_NEAR(byte_at(plain.value(), x, kSize - 1, 0), bottom.r, 2);
    EXPECT_NEAR(byte_at(plain.value(), x, kSize - 1, 1), bottom.g, 2);
    EXPECT_NEAR(byte_at(plain.value(), x, kSize - 1, 2), bottom.b, 2);
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

TEST(FramingCamera, TheBoundsFitTheView) {
  struct Case {
    std::array<float, 6> bounds;
    float aspect;
  };
  const std::vector<Case> cases = {
      {{-1, -1, -1, 1, 1, 1}, 1.0f},
      {{10, 20, -5, 14, 21, 3}, 1.5f},
      {{10, 20, -5, 14, 21, 3}, 0.5f},
      {{2, 2, 2, 2, 2, 2}, 1.0f},
  };
  for (const Case& c : cases) {
    const math::Camera camera = testing::framing_camera(c.bounds, c.aspect);
    const math::Vec3 centre{0.5f * (c.bounds[0] + c.bounds[3]), 0.5f * (c.bounds[1] + c.bounds[4]),
                            0.5f * (c.bounds[2] + c.bounds[5])};
    EXPECT_EQ(camera.target.x, centre.x);
    EXPECT_EQ(camera.target.y, centre.y);
    EXPECT_EQ(camera.target.z, centre.z);
    // Every corner lies inside the frustum with room to spare.
    ASSERT_NE(camera.projection.perspective(), nullptr);
    const math::Projection::Perspective& p = *camera.projection.perspective();
    const float tan_y = std::tan(0.5f * p.fov_y);
    for (int corner = 0; corner < 8; ++corner) {
      const float x = c.bounds[(corner & 1) ? 3 : 0] - camera.eye.x;
      const float y = c.bounds[(corner & 2) ? 4 : 1] - camera.eye.y;
      const float depth = camera.eye.z - c.bounds[(corner & 4) ? 5 : 2];
      EXPECT_GT(depth, p.near);
      EXPECT_LT(depth, p.far);
      EXPECT_LT(std::fabs(y), depth * tan_y);
      EXPECT_LT(std::fabs(x), depth * tan_y * p.aspect);
    }
  }
  // Inverted bounds frame the unit sphere at the origin.
  const math::Camera fallback = testing::framing_camera({1, 1, 1, -1, -1, -1}, 1.0f);
  EXPECT_EQ(fallback.target.z, 0.0f);
  EXPECT_GT(fallback.eye.z, 1.0f);
}

}  // namespace
}  // namespace vexora::render::realtime_passes_test
