// How the passes make their GPU objects: modules from the embedded shader
// tree, render pipelines through one maker (with a seam that tests use to
// make a chosen pipeline fail), the G-buffer target set, full-screen
// pipelines and the VisualPipelineSet of every visual-program family.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/render/engine/build_queue.hpp"
#include "vexora/render/engine/graph_setup.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/shaders/shader_library.hpp"

namespace vexora::render {

// Called with every render pipeline's descriptor before it is made; tests
// use it to make one pipeline fail. Empty in the engine.
template <class D>
using RenderPipelineSeam = std::function<void(typename D::RenderPipelineDesc&)>;

template <class D>
struct PipelineMaker {
  const D& device;
  const RenderPipelineSeam<D>* seam = nullptr;
  // Inside the device's concurrent creation: the queue its threads share,
  // which `together` hands independent pieces to.
  BuildQueue* queue = nullptr;

  // Runs independent pieces of a pass, each returning whether it made what
  // it makes. With a queue they run at once on the construction's threads,
  // each to its end; without, one after another in the order given, and
  // none after the first that fails, so that a failure is the first in
  // order and nothing is made after it.
  template <class... Pieces>
  void together(Pieces&&... pieces) const {
    if (queue == nullptr) {
      (void)(... && pieces());
      return;
    }
    const std::array<BuildQueue::Task, sizeof...(Pieces)> tasks{
        BuildQueue::Task([&pieces] { (void)pieces(); })...};
    queue->together(tasks);
  }

  // `together` of piece(0) ... piece(count - 1).
  template <class Piece>
  void together_each(std::size_t count, const Piece& piece) const {
    if (queue == nullptr) {
      for (std::size_t i = 0; i < count && piece(i); ++i) {
      }
      return;
    }
    std::vector<BuildQueue::Task> tasks;
    tasks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) tasks.emplace_back([&piece, i] { (void)piece(i); });
    queue->together(tasks);
  }

  // The composed text of a file below shaders/, compiled under `label`.
  RenderResult<typename D::ShaderModule> module(const std::string& label,
                                                std::string_view path) const {
    auto text = shaders::compose_file(path);
    if (!text.ok()) {
      return trevanix::core::err(RenderError::gpu(
          gpu::GpuError::shader_compilation(label, text.error().text())));
    }
    auto made = device.create_shader_module({label, std::move(text).value()});
    if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
    return std::move(made).value();
  }

  RenderResult<typename D::Pipeline> render(typename D::RenderPipelineDesc desc) const {
    if (seam != nullptr && *seam) (*seam)(desc);
    auto made = device.create_render_pipeline(desc);
    if (!made.ok()) return trevanix::core::err(RenderError::gpu(std::move(made).error()));
    return std::move(made).value();
  }
};

// What one piece of a `together` made: empty until the piece ran.
template <class T>
using Piece = std::optional<RenderResult<T>>;

// Keeps a piece's result (or an error in its place); whether it made its
// object.
template <class T, class Made>
bool keep_piece(Piece<T>& piece, Made&& made) {
  piece.emplace(std::forward<Made>(made));
  return piece->ok();
}

// The first error among pieces, in the order given. Pieces run one after
// another stop at the first failure, so those after it are empty.
template <class... T>
std::optional<RenderError> first_failure(Piece<T>&... pieces) {
  std::optional<RenderError> failure;
  (
      [&] {
        if (!failure && pieces && !pieces->ok()) failure.emplace(std::move(*pieces).error());
      }(),
      ...);
  return failure;
}

// The descriptor records of a device's render pipelines.
template <class D>
using ColorTargetOf =
    typename decltype(std::declval<typename D::RenderPipelineDesc>().targets)::value_type;
template <class D>
using DepthStateOf =
    typename decltype(std::declval<typename D::RenderPipelineDesc>().depth)::value_type;
template <class D>
using ConstantOf =
    typename decltype(std::declval<typename D::RenderPipelineDesc>().constants)::value_type;

namespace blend_mode {
inline constexpr std::uint8_t kReplace = 0;
// Zero times the source plus one minus the source times the target, alpha
// alike: outputs multiply into what the target holds.
inline constexpr std::uint8_t kMultiplicative = 3;
}  // namespace blend_mode

inline constexpr std::uint8_t kDepthGreaterEqual = 0;

// The five G-buffer colour targets, all replaced: albedo-material and
// normal-roughness (Rgba16Float), entity and structure id (R32Uint), screen
// motion (Rg16Float).
template <class D>
std::vector<ColorTargetOf<D>> gbuffer_targets() {
  using F = typename D::Values;
  return {{blend_mode::kReplace, F::format_rgba16_float},
          {blend_mode::kReplace, F::format_rgba16_float},
          {blend_mode::kReplace, F::format_r32_uint},
          {blend_mode::kReplace, F::format_r32_uint},
          {blend_mode::kReplace, F::format_rg16_float}};
}

// Depth write on, greater-or-equal (reversed depth), Depth32Float.
template <class D>
DepthStateOf<D> gbuffer_depth() {
  return {true, kDepthGreaterEqual, D::Values::format_depth32_float};
}

// A full-screen pipeline: "vs_fullscreen", one replaced target, no depth.
template <class D>
RenderResult<typename D::Pipeline> fullscreen_pipeline(
    const PipelineMaker<D>& maker, std::string label,
    std::vector<const typename D::BindGroupLayout*> layouts, const typename D::ShaderModule& module,
    std::string fragment, std::uint8_t format,
    std::vector<ConstantOf<D>> constants = {}) {
  return maker.render(typename D::RenderPipelineDesc{std::move(label),
                                                     std::move(layouts),
                                                     std::cref(module),
                                                     "vs_fullscreen",
                                                     {{blend_mode::kReplace, format}},
                                                     std::move(constants),
                                                     std::move(fragment),
                                                     std::nullopt});
}

// What the three pipelines of a visual-program family share.
template <class D>
struct VisualPipelineDesc {
  std::string label;
  const typename D::ShaderModule* module = nullptr;
  std::string vertex;
  std::string fragment;
  // [group0: per-frame, empty, the family's group 2]
  std::vector<const typename D::BindGroupLayout*> layouts;
  std::vector<ColorTargetOf<D>> targets;
  std::optional<DepthStateOf<D>> depth;
};

enum class VisualVariant : std::uint8_t { Base = 0, Entity = 1, Fragment = 2 };

// The three render pipelines of one visual-program family, differing only
// in VISUAL_PROGRAM_ENABLED and VISUAL_FRAGMENT_ENABLED: the base variant
// leaves both at the shader's default, the entity variant sets (1, 0), the
// fragment variant (1, 1). The module must declare both constants.
template <class D>
struct VisualPipelineSet {
  std::array<typename D::Pipeline, 3> pipelines;

  const typename D::Pipeline& operator[](VisualVariant v) const {
    return pipelines[static_cast<std::size_t>(v)];
  }

  static RenderResult<VisualPipelineSet> build(const PipelineMaker<D>& maker,
                                               const VisualPipelineDesc<D>& desc) {
    auto make = [&](std::vector<ConstantOf<D>> constants) {
      return maker.render(typename D::RenderPipelineDesc{
          desc.label, desc.layouts, std::cref(*desc.module), desc.vertex, desc.targets,
          std::move(constants), desc.fragment, desc.depth});
    };
    using Made = RenderResult<typename D::Pipeline>;
    std::optional<Made> base;
    std::optional<Made> entity;
    std::optional<Made> fragment;
    // The three compile independently; at once, the set takes as long as
    // the slowest instead of the sum.
    maker.together(
        [&] { return base.emplace(make({})).ok(); },
        [&] {
          return entity
              .emplace(make({{"VISUAL_PROGRAM_ENABLED", 1.0}, {"VISUAL_FRAGMENT_ENABLED", 0.0}}))
              .ok();
        },
        [&] {
          return fragment
              .emplace(make({{"VISUAL_PROGRAM_ENABLED", 1.0}, {"VISUAL_FRAGMENT_ENABLED", 1.0}}))
              .ok();
        });
    if (!base->ok()) return trevanix::core::err(std::move(*base).error());
    if (!entity->ok()) return trevanix::core::err(std::move(*entity).error());
    if (!fragment->ok()) return trevanix::core::err(std::move(*fragment).error());
    return VisualPipelineSet{
        {std::move(*base).value(), std::move(*entity).value(), std::move(*fragment).value()}};
  }
};

// The layout that fills an empty place of a layout list, and the group set
// there before drawing: the implementation takes no null layout, and a
// draw needs every group of its pipeline's layout set.
template <class D>
struct EmptyGroup {
  typename D::BindGroupLayout layout;
  typename D::BindGroup group;

  static EmptyGroup create(const D& device) {
    typename D::BindGroupLayout layout = device.create_bind_group_layout({"empty group", {}});
    typename D::BindGroup group = device.create_bind_group({"empty group", std::cref(layout), {}});
    return EmptyGroup{std::move(layout), std::move(group)};
  }
};

}  // namespace vexora::render
