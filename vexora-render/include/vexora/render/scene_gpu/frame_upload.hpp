// FrameUploadWorkspace: the staging of the per-sample frame-uniform block
// through a one-ticket upload ring, with the block's own slot in a residency
// machine and a bounded list of upload commands. Built once with the engine;
// the GPU scene stages every sample's block through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <span>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/gpu/residency/paged_arena.hpp"
#include "vexora/gpu/residency/upload_ring.hpp"
#include "vexora/render/engine/config.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/residency_machine.hpp"

namespace vexora::render {

// The size of the frame-uniform block.
inline constexpr std::uint64_t kFrameUniformsBytes = 1040;
// Offsets of two of its fields that other code addresses directly.
inline constexpr std::uint64_t kFrameUniformsViewport = 448;
inline constexpr std::uint64_t kFrameUniformsLighting = 912;

// The frame-uniform key in the residency machine: all ones.
inline constexpr std::uint64_t kFrameUniformKey = ~std::uint64_t{0};

struct FrameUploadCommand {
  std::uint64_t ticket = 0;
  std::uint64_t offset = 0;  // in the staging ring
  std::uint64_t bytes = 0;

  friend bool operator==(const FrameUploadCommand&, const FrameUploadCommand&) = default;
};

class FrameUploadWorkspace {
 public:
  template <class T>
  using Result = trevanix::core::Result<T, RenderError>;

  // Validates the upload limits, lays out the aligned frame-uniform region,
  // places it in a paged arena and gives it a residency slot (ReadyCpu).
  static Result<FrameUploadWorkspace> build(const EngineConfig& config);

  // The block's size rounded up to the upload alignment: the size of the
  // "frame uniforms" buffer and of the staging ring.
  std::uint64_t aligned_bytes() const { return aligned_; }
  const gpu::UploadRingConfig& ring_config() const { return ring_config_; }
  // Absent until the first upload.
  const std::optional<gpu::UploadRing>& ring() const { return ring_; }
  const gpu::ArenaAllocation& allocation() const { return allocation_; }
  const gpu::PagedArena& arena() const { return arena_; }
  const ResidencyMachine& residency() const { return residency_; }
  const ResidencyTicket& slot() const { return slot_; }
  const std::vector<FrameUploadCommand>& commands() const { return commands_; }
  std::size_t command_capacity() const { return command_capacity_; }
  std::uint64_t upload_counter() const { return upload_counter_; }
  // Refusals counted by the ring (zero before it exists).
  std::uint64_t refused_uploads() const;
  std::uint64_t refused_bytes() const;
  std::uint64_t writes() const { return writes_; }

  // Called by the front end before each sample: a new epoch for the ring
  // and an empty command list.
  void reset_for_sample();

  // Stages one block, calling `write(bytes)` with the staged bytes when it
  // is time to copy them into the GPU buffer. On failure the GPU buffer
  // keeps the previous block.
  template <class Write>
  Result<void> upload(std::span<const std::byte, kFrameUniformsBytes> block, Write&& write) {
    auto staged = stage(block);
    if (!staged.ok()) return trevanix::core::err(std::move(staged).error());
    write(ring_->staged(staged.value().ticket));
    ++writes_;
    return finish(staged.value());
  }

  // Replaces the residency machine's slot state; tests of the lifecycle use
  // it to put the slot where an owner would have.
  ResidencyMachine& residency_for_testing() { return residency_; }

 private:
  struct Staged {
    gpu::UploadTicket ticket;
    bool moved_to_uploading = false;
  };
  explicit FrameUploadWorkspace(gpu::PagedArena arena)
      : arena_(std::move(arena)), residency_(0) {}

  Result<Staged> stage(std::span<const std::byte, kFrameUniformsBytes> block);
  Result<void> finish(const Staged& staged);

  std::uint64_t aligned_ = 0;
  gpu::UploadRingConfig ring_config_;
  std::optional<gpu::UploadRing> ring_;
  gpu::PagedArena arena_;
  gpu::ArenaAllocation allocation_;
  ResidencyMachine residency_;
  ResidencyTicket slot_;
  std::vector<FrameUploadCommand> commands_;
  std::size_t command_capacity_ = 0;
  std::uint64_t upload_counter_ = 0;
  std::uint64_t writes_ = 0;
};

}  // namespace vexora::render
