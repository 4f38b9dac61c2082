// The visual programs of paged relation chunks. A chunk brings its program
// with it rather than through the core store, so its instructions and
// parameters go to two arenas of their own ("paged visual instructions",
// "paged visual parameters"), interned so that chunks of one program and
// one set of values share them. Each chunk occurrence with a visual
// descriptor keeps a visual slot whose configuration addresses its program
// and parameters in those arenas, and its attribute columns, in 32-bit
// words, in the buffer they are resident in.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexora/core/representation/visual/program.hpp"
#include "vexora/render/engine/attribute_materialization.hpp"
#include "vexora/render/engine/paged_relation.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/visual_program_table.hpp"
#include "vexora/render/scene_gpu/visual_slot.hpp"

namespace vexora::render {

inline constexpr std::string_view kPagedVisualArena = "paged relation visual arena";
inline constexpr std::uint64_t kPagedVisualArenaLimit = 256;
inline constexpr std::size_t kPagedVisualColumnLimit = 4;
// Column offsets and sizes travel as u32 word counts.
inline constexpr std::uint64_t kPagedColumnByteLimit = std::uint64_t{1} << 34;

inline RenderError paged_visual_arena_error() {
  return RenderError::gpu(
      gpu::GpuError::resource_limit(std::string(kPagedVisualArena), kPagedVisualArenaLimit));
}

// Where a chunk's columns are read: no column at all, the resident
// attribute arena, or the materialized timeline blends. A chunk's columns
// must all lie in one of them: the cull stream binds one property buffer.
enum class PagedPropertySource : std::uint8_t { None = 0, Resident = 1, Materialized = 2 };

// The property words of a chunk's visual configuration.
struct PagedVisualColumns {
  std::array<std::uint32_t, 4> offsets{};  // words
  std::array<std::uint32_t, 4> layouts{};  // stride in words | physical kind << 8
  PagedPropertySource source = PagedPropertySource::None;
};

// The columns of `descriptor`, resolved through `resolve` (a key to an
// optional VisualAttributeColumn). None when a column is not resident or
// the columns lie in different buffers; fails on more than four columns or
// a column beyond what u32 words address.
template <class Resolve>
RenderResult<std::optional<PagedVisualColumns>> paged_visual_columns(
    const ChunkVisualDescriptor& descriptor, const Resolve& resolve) {
  using trevanix::core::err;
  if (descriptor.columns.size() > kPagedVisualColumnLimit) return err(paged_visual_arena_error());
  PagedVisualColumns out;
  for (std::size_t i = 0; i < descriptor.columns.size(); ++i) {
    const std::optional<VisualAttributeColumn> column = resolve(descriptor.columns[i].key);
    if (!column) return std::optional<PagedVisualColumns>{};
    if (column->offset >= kPagedColumnByteLimit || column->bytes >= kPagedColumnByteLimit) {
      return err(paged_visual_arena_error());
    }
    const PagedPropertySource source =
        column->materialized ? PagedPropertySource::Materialized : PagedPropertySource::Resident;
    if (out.source != PagedPropertySource::None && out.source != source) {
      return std::optional<PagedVisualColumns>{};
    }
    out.source = source;
    out.offsets[i] = static_cast<std::uint32_t>(column->offset / 4);
    // Three words a row are a vector of three f32, anything else f32 values
    // at the column's stride.
    const std::uint32_t words = std::min<std::uint32_t>(column->value_width / 4, 0xFFu);
    out.layouts[i] = words | (words == 3 ? 2u << 8 : 0u);
  }
  return std::optional<PagedVisualColumns>{out};
}

// One interned set of parameter values of one program.
struct PagedParameterEntry {
  std::shared_ptr<const core::visual::VisualProgram> program;
  std::vector<core::visual::ParameterValue4> values;
  std::uint32_t first = 0;  // in parameter vectors
};

// The interned programs and parameters of paged chunks and the two buffers
// they are uploaded to. Both only grow: a state keeps the bases it was
// synced with even while its chunk is not updated, so nothing interned may
// move. `revision` moves whenever a buffer is recreated or written: the
// cull streams bind the buffers themselves.
template <class D>
struct PagedRelationVisualArenas {
  using Buffer = typename D::Buffer;

  std::vector<ResidentProgram> programs;  // pairwise unequal
  std::vector<PagedParameterEntry> entries;
  std::vector<VisualInstructionWords> instructions;
  std::vector<core::visual::ParameterValue4> parameters;
  std::optional<Buffer> instruction_buffer;  // "paged visual instructions"
  std::optional<Buffer> parameter_buffer;    // "paged visual parameters"
  std::uint64_t instruction_capacity = 0;
  std::uint64_t parameter_capacity = 0;
  std::uint64_t revision = 0;

  // The instruction base of `program`, appended unless an equal program is
  // interned.
  RenderResult<std::uint32_t> intern_program(
      const std::shared_ptr<const core::visual::VisualProgram>& program) {
    auto index = program_index(program);
    if (!index.ok()) return trevanix::core::err(std::move(index).error());
    return programs[index.value()].instruction_base;
  }

  // The first parameter vector of `values` for `program`: an equal program
  // with bit-identical values shares the entry, anything else is appended.
  RenderResult<std::uint32_t> intern_parameters(
      const std::shared_ptr<const core::visual::VisualProgram>& program,
      std::span<const core::visual::ParameterValue4> values) {
    using trevanix::core::err;
    auto index = program_index(program);
    if (!index.ok()) return err(std::move(index).error());
    std::pair<std::uint32_t, std::vector<std::uint32_t>> key{index.value(), {}};
    key.second.reserve(values.size() * 4);
    for (const auto& vector : values) {
      for (float component : vector) key.second.push_back(std::bit_cast<std::uint32_t>(component));
    }
    if (auto found = entry_by_values_.find(key); found != entry_by_values_.end()) {
      return entries[found->second].first;
    }
    if (parameters.size() + values.size() > 0xFFFFFFFFu) return err(paged_visual_arena_error());
    const auto first = static_cast<std::uint32_t>(parameters.size());
    parameters.insert(parameters.end(), values.begin(), values.end());
    entries.push_back(PagedParameterEntry{
        program, std::vector<core::visual::ParameterValue4>(values.begin(), values.end()), first});
    entry_by_values_.emplace(std::move(key), entries.size() - 1);
    return first;
  }

  // Writes the lists to the buffers: an empty list keeps (or makes) a
  // buffer of min(256, limit) bytes so that the bindings always exist; a
  // longer one grows the buffer by the growable policy. Lists only grow, so
  // only what was appended since the last upload is written (all of it into
  // a new buffer).
  template <class Q>
  RenderResult<void> upload(const D& device, Q& queue) {
    auto i = upload_list(device, queue, "paged visual instructions", 32,
                         std::as_bytes(std::span(instructions)), instruction_buffer,
                         instruction_capacity, uploaded_instruction_bytes_);
    if (!i.ok()) return i;
    return upload_list(device, queue, "paged visual parameters", 16,
                       std::as_bytes(std::span(parameters)), parameter_buffer, parameter_capacity,
                       uploaded_parameter_bytes_);
  }

 private:
  RenderResult<std::uint32_t> program_index(
      const std::shared_ptr<const core::visual::VisualProgram>& program) {
    using trevanix::core::err;
    // Equal programs usually share their owner; a miss compares contents.
    if (auto found = program_by_owner_.find(program->owner()); found != program_by_owner_.end()) {
      if (*programs[found->second].program == *program) return found->second;
    }
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (*programs[i].program == *program) return static_cast<std::uint32_t>(i);
    }
    const auto words = program->instructions().size();
    if (instructions.size() + words > 0xFFFFFFFFu) return err(paged_visual_arena_error());
    const auto base = static_cast<std::uint32_t>(instructions.size());
    for (const auto& instruction : program->instructions()) {
      instructions.push_back(visual_instruction_words(instruction));
    }
    programs.push_back(ResidentProgram{program, base});
    const auto index = static_cast<std::uint32_t>(programs.size() - 1);
    program_by_owner_.emplace(program->owner(), index);
    return index;
  }

  template <class Q>
  RenderResult<void> upload_list(const D& device, Q& queue, std::string_view label,
                                 std::uint64_t record, std::span<const std::byte> bytes,
                                 std::optional<Buffer>& buffer, std::uint64_t& capacity,
                                 std::uint64_t& uploaded) {
    using trevanix::core::err;
    constexpr std::uint32_t usage = D::Values::usage_storage | D::Values::usage_copy_dst;
    const std::uint64_t limit = device.max_storage_buffer_binding_size();
    if (bytes.empty()) {
      if (buffer) return {};
      if (limit < record) {
        return err(RenderError::gpu(gpu::GpuError::resource_limit(std::string(label), limit)));
      }
      const std::uint64_t size = std::min<std::uint64_t>(256, limit);
      auto made = device.create_buffer(typename D::BufferDesc{std::string(label), size, usage});
      if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
      buffer.emplace(std::move(made).value());
      capacity = size;
      uploaded = 0;
      ++revision;
      return {};
    }
    if (!buffer || capacity < bytes.size()) {
      std::uint64_t size = 0;
      auto made = grow_detail::create(device, label, bytes.size(), usage, size);
      if (!made.ok()) return err(std::move(made).error());
      buffer.emplace(std::move(made).value());
      capacity = size;
      uploaded = 0;
    } else if (uploaded >= bytes.size()) {
      return {};
    }
    queue.write_buffer(*buffer, uploaded, bytes.subspan(uploaded));
    uploaded = bytes.size();
    ++revision;
    return {};
  }

  std::unordered_map<std::uint64_t, std::uint32_t> program_by_owner_;
  std::map<std::pair<std::uint32_t, std::vector<std::uint32_t>>, std::size_t> entry_by_values_;
  std::uint64_t uploaded_instruction_bytes_ = 0;
  std::uint64_t uploaded_parameter_bytes_ = 0;
};

// The visual state of one chunk occurrence with a visual descriptor. Its
// revision moves whenever what its cull stream binds changes: the slot's
// buffers (the slot's generation) or the buffer its columns lie in.
template <class D>
struct PagedRelationVisualState {
  VisualSlot<D> slot;
  std::shared_ptr<const ChunkVisualDescriptor> descriptor;
  PagedPropertySource properties = PagedPropertySource::None;
  std::uint64_t slot_generation = 0;
  std::uint64_t revision = 0;
};

// The parameter values a chunk's program reads: its defaults, overwritten by
// the descriptor's values where it gives them.
inline std::vector<core::visual::ParameterValue4> paged_parameter_values(
    const core::visual::VisualProgram& program, const ChunkVisualDescriptor& descriptor) {
  const auto defaults = program.parameter_defaults();
  std::vector<core::visual::ParameterValue4> values(defaults.begin(), defaults.end());
  const std::size_t given = std::min(values.size(), descriptor.parameters.size());
  std::copy_n(descriptor.parameters.begin(), given, values.begin());
  return values;
}

}  // namespace vexora::render
