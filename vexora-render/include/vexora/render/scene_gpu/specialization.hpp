// Pipeline specialisation: once per image, every slot's pipeline families
// get their keys, and each requested key of a slot's visual program is
// either compiled into a render pipeline whose shader holds the program as
// straight-line code, or recorded as refused or failed, in the GPU scene's
// SpecializedPipelines. A key without a compiled pipeline leaves the slot on
// its base pipeline, which gives the same pixels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "vexora/gpu/device.hpp"
#include "vexora/gpu/error.hpp"
#include "vexora/render/passes/frame_input_layout.hpp"
#include "vexora/render/scene_gpu/gpu_scene.hpp"
#include "vexora/render/shaders/shader_library.hpp"
#include "vexora/render/shaders/visual_emission.hpp"

namespace vexora::render {

// The outcome byte recorded with a key that has no pipeline: refused by the
// emission check, or failed to compile.
inline constexpr std::uint8_t kEmissionRefused = 1;
inline constexpr std::uint8_t kCompilationFailed = 2;

inline constexpr std::size_t kAmbientOcclusionFamily = 11;
inline constexpr std::size_t kAmbientOcclusionRayQueryFamily = 12;

using FamilyRequests = std::array<bool, kPipelineFamilies.size()>;

// The families a slot draws with, by the slot's state. The ray-query
// occlusion family is never requested here.
template <class D>
FamilyRequests requested_families(const GpuSlot<D>& slot) {
  using K = core::RepresentationKind;
  FamilyRequests r{};
  if (slot.draw_state == 0 || slot.translucent != 0) return r;
  const bool atoms = slot.atom_count > 0;
  const bool bonds = slot.bond_count > 0;
  const K kind = slot.kind;
  const bool wire = (slot.flags & 1u) != 0;
  const bool clipped = (slot.flags & 2u) != 0;
  const bool grid = (slot.flags & 4u) != 0;
  const bool as_spheres = (slot.flags & 8u) != 0;
  const bool sphere_kind = kind == K::Spacefill || kind == K::BallAndStick ||
                           kind == K::Licorice || kind == K::Beads || as_spheres;
  r[0] = atoms && sphere_kind && !clipped;
  r[1] = atoms && sphere_kind && clipped;
  r[2] = bonds && !wire;
  r[3] = bonds && wire;
  r[4] = atoms && kind == K::Points && slot.atom_records != nullptr &&
         slot.draw_bind_group.has_value();
  const bool cartoon_kind = kind == K::Cartoon || kind == K::Trace || kind == K::Tube ||
                            kind == K::Rocket || kind == K::Twister || kind == K::PaperChain;
  r[5] = cartoon_kind && slot.cartoon_index_count > 0 && slot.ribbon.indices.has_value() &&
         slot.ribbon.bind_group.has_value();
  const bool surface = atoms && kind == K::Surface && !as_spheres &&
                       slot.surface_data != nullptr && slot.draw_bind_group.has_value();
  r[6] = surface && !grid;
  r[7] = surface && grid;
  r[8] = r[0] || r[1];
  r[9] = r[2] || r[3];
  r[10] = r[5];
  r[kAmbientOcclusionFamily] = atoms && (kind == K::Spacefill || kind == K::BallAndStick ||
                                         kind == K::Licorice || kind == K::Surface);
  return r;
}

// The family whose base a family compiles with: the device is opened
// without ray queries, and the ray-query occlusion source does not compile
// without them, so that family takes the plain occlusion source and layouts.
inline std::size_t compiled_family(std::size_t family) {
  return family == kAmbientOcclusionRayQueryFamily ? kAmbientOcclusionFamily : family;
}

// What settling reads of a slot's visual program.
struct SpecializationProgram {
  std::uint64_t identity = 0;
  std::span<const core::visual::Instruction> instructions;
};

// The module of `base` with the unit of `program`, then its pipeline with
// the base's layouts and state and both visual overrides on.
template <class D>
gpu::GpuResult<typename D::Pipeline> compile_specialization(
    const GpuScene<D>& scene, const D& device, const SpecializationBase& base,
    std::span<const core::visual::Instruction> program) {
  const std::string label(base.generated_label);
  auto text = shaders::generated_source(base.base_source, program);
  if (!text.ok()) {
    return trevanix::core::err(gpu::GpuError::shader_compilation(label, text.error()));
  }
  auto composed = shaders::compose(text.value());
  if (!composed.ok()) {
    return trevanix::core::err(gpu::GpuError::shader_compilation(label, composed.error().text()));
  }
  auto module = device.create_shader_module({label, std::move(composed).value()});
  if (!module.ok()) return trevanix::core::err(module.error());

  typename D::RenderPipelineDesc desc{std::string(base.pipeline_label),
                                      {},
                                      std::cref(module.value()),
                                      std::string(base.vertex_entry),
                                      {},
                                      {},
                                      std::nullopt,
                                      std::nullopt};
  // A frame-input group gets a layout of the same entries as the pass's
  // own, which the frame's input groups are compatible with.
  std::optional<typename D::BindGroupLayout> inputs;
  if (base.frame_input_group != 0 && !base.frame_inputs.empty()) {
    inputs.emplace(frame_input_layout(device, "group" + std::to_string(base.frame_input_group) +
                                                  ": " + label + " frame inputs",
                                      base.frame_inputs, realtime_resources()));
  }
  for (std::size_t g = 0; g < base.group_count; ++g) {
    if (inputs && g == base.frame_input_group) {
      desc.bind_group_layouts.push_back(&*inputs);
      continue;
    }
    desc.bind_group_layouts.push_back(base.layouts[g] == 0 ? nullptr
                                                           : &scene.layout(base.layouts[g]));
  }
  for (std::uint8_t format : base.color_formats) {
    desc.targets.push_back({base.blend, format});
  }
  desc.constants.push_back({"VISUAL_PROGRAM_ENABLED", 1.0});
  desc.constants.push_back({"VISUAL_FRAGMENT_ENABLED", 1.0});
  if (!base.fragment_entry.empty()) desc.fragment_entry = std::string(base.fragment_entry);
  if (base.depth) {
    desc.depth.emplace();
    desc.depth->write = base.depth_write;
    desc.depth->compare = base.depth_compare;
  }
  return device.create_render_pipeline(desc);
}

// Settles one slot with its program (none: every key without
// specialisation).
template <class D>
RenderResult<void> settle_slot_specializations(GpuScene<D>& scene, const D& device,
                                               std::span<const SpecializationBase> bases,
                                               GpuSlot<D>& slot,
                                               std::optional<SpecializationProgram> program) {
  for (SpecializationKey& key : slot.specializations) key = SpecializationKey{};
  if (!program.has_value() || program->instructions.empty()) return {};
  const FamilyRequests requested = requested_families(slot);
  const std::optional<std::string> refusal = shaders::emission_refusal(program->instructions);
  auto& cache = scene.pipelines;
  for (std::size_t family = 0; family < requested.size(); ++family) {
    if (!requested[family]) continue;
    SpecializationKey key{std::string(kPipelineFamilies[family]), program->identity,
                          kSpecializedForm};
    if (refusal.has_value()) {
      cache.record_not_compiled(key, kEmissionRefused, *refusal);
    } else {
      const std::uint64_t use = cache.advance_use();
      if (!cache.mark_used(key, use) && !cache.is_not_compiled(key)) {
        const SpecializationBase* base = nullptr;
        for (const SpecializationBase& b : bases) {
          if (b.family == compiled_family(family)) base = &b;
        }
        // A family without a base pipeline draws nothing, so it has
        // nothing to specialise; its key stays unresolved.
        if (base != nullptr) {
          auto pipeline = compile_specialization(scene, device, *base, program->instructions);
          if (pipeline.ok()) {
            cache.insert_compiled(key, std::move(pipeline).value(), use);
          } else if (pipeline.error().kind() == gpu::GpuError::Kind::ShaderCompilation) {
            cache.record_not_compiled(key, kCompilationFailed,
                                      RenderError::gpu(pipeline.error()).text());
          } else {
            // A pending device error or a lost device belongs to the
            // image, not to this key: it is returned unchanged and the key
            // is tried again by a later image.
            return trevanix::core::err(RenderError::gpu(pipeline.error()));
          }
        }
      }
    }
    slot.specializations[family] = std::move(key);
  }
  return {};
}

template <class D>
RenderResult<void> GpuScene<D>::settle_specializations(const D& device,
                                                       std::span<const SpecializationBase> bases) {
  for (GpuSlot<D>& slot : slots) {
    std::optional<SpecializationProgram> program;
    if (slot.visual_program != nullptr) {
      program = SpecializationProgram{slot.visual_program->fingerprint(),
                                      slot.visual_program->instructions()};
    }
    auto settled = settle_slot_specializations(*this, device, bases, slot, program);
    if (!settled.ok()) return settled;
  }
  return {};
}

}  // namespace vexora::render
