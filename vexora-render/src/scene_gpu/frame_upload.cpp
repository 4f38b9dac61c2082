/*
 * Stages a fixed-size frame uniform block through an upload ring and tracks its residency. The
 * build step checks the configuration and claims an arena range and residency slot 0. Staging
 * reserves, writes and commits a ticket and records a command for it, and finishing submits and
 * retires that ticket. The ring is created by the first staging call, so finishing has to follow a
 * successful one. Resetting for a sample opens a new epoch and empties the command list, but
 * leaves the residency slot as it was.
 */
#include "vexora/render/scene_gpu/frame_upload.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace vexora::render {
namespace {

using trevanix::core::err;

RenderError refused(std::string_view reason) { return RenderError::residency(reason); }

constexpr std::string_view kBudgetExhausted = "frame uniform upload budget exhausted";

// The command list grows to its capacity on demand beyond this; a large
// configured capacity must not cost memory up front.
constexpr std::size_t kEagerCommands = 1024;

}  // namespace

FrameUploadWorkspace::Result<FrameUploadWorkspace> FrameUploadWorkspace::build(
    const EngineConfig& config) {
  const gpu::UploadRingConfig limits{config.upload_capacity, config.upload_tickets,
                                     config.upload_epoch_budget, config.upload_in_flight_budget,
                                     config.upload_alignment};
  // Has to come before the rounding below, which is right only for a power-of-two alignment.
  if (!limits.valid()) return err(refused("invalid frame upload configuration"));
  // The alignment is a power of two; 1,040 + alignment - 1 cannot overflow.
  const std::uint64_t mask = config.upload_alignment - 1;
  // Rounds the block up to the next multiple of the alignment. With an alignment of 256, (1040 +
  // 255) & ~255 gives 1280.
  const std::uint64_t aligned = (kFrameUniformsBytes + mask) & ~mask;
  if (aligned > config.upload_capacity) {
    return err(refused("frame uniform exceeds the configured upload budget"));
  }
  auto arena = gpu::PagedArena::create(config.arena_page_size, config.arena_page_count);
  if (!arena.ok()) return err(refused("invalid workspace configuration"));

  FrameUploadWorkspace workspace(std::move(arena).value());
  workspace.aligned_ = aligned;
  // The ring gets room for one aligned block and one ticket, and both budgets are cut to at most
  // one block, however much the configuration allows.
  workspace.ring_config_ = gpu::UploadRingConfig{
      aligned, 1, std::min(config.upload_epoch_budget, kFrameUniformsBytes),
      std::min(config.upload_in_flight_budget, kFrameUniformsBytes), config.upload_alignment};

  auto allocation = workspace.arena_.allocate(kFrameUniformsBytes);
  if (!allocation.ok()) return err(refused("frame uniform does not fit the paged arena"));
  workspace.allocation_ = allocation.value();

  if (config.residency_slots == 0) {
    return err(refused("residency machine has no frame-uniform slot"));
  }
  try {
    // Both counts are clamped before the cast, so a large 64-bit setting cannot wrap to a small
    // one where size_t is 32 bits. Both statements may allocate, and the handlers turn a failure
    // into an error result.
    workspace.residency_ = ResidencyMachine(static_cast<std::size_t>(
        std::min<std::uint64_t>(config.residency_slots, std::numeric_limits<std::size_t>::max())));
    workspace.commands_.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(config.upload_command_capacity, kEagerCommands)));
  } catch (const std::bad_alloc&) {
    return err(refused("invalid workspace configuration"));
  } catch (const std::length_error&) {
    return err(refused("invalid workspace configuration"));
  }
  // The first free slot of a fresh machine is slot 0.
  ResidencySlot& slot = workspace.residency_.slot(0);
  slot = ResidencySlot{kFrameUniformKey,   workspace.allocation_.offset, kFrameUniformsBytes,
                       kFrameUniformsBytes, kFrameUniformsBytes,          1,
                       core::ResidencyPhase::Requested};
  // ReadyCpu is the phase that stage looks for before it moves the slot to Uploading.
  slot.phase = core::ResidencyPhase::ReadyCpu;
  // Repeats the slot's index, key and generation. Stage compares key and generation before it
  // touches the slot, so the three values here must match those written above.
  workspace.slot_ = ResidencyTicket{0, kFrameUniformKey, 1};
  workspace.command_capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(
      config.upload_command_capacity, std::numeric_limits<std::size_t>::max()));
  return workspace;
}

// The ring keeps the count, so the answer is 0 until the first stage call has created it.
std::uint64_t FrameUploadWorkspace::refused_uploads() const {
  return ring_ ? ring_->refused_reservations() : 0;
}

std::uint64_t FrameUploadWorkspace::refused_bytes() const {
  return ring_ ? ring_->refused_bytes() : 0;
}

void FrameUploadWorkspace::reset_for_sample() {
  // Before the first stage call there is no ring and so no epoch to open.
  if (ring_) ring_->begin_epoch();
  commands_.clear();
}

FrameUploadWorkspace::Result<FrameUploadWorkspace::Staged> FrameUploadWorkspace::stage(
    std::span<const std::byte, kFrameUniformsBytes> block) {
  if (!ring_) {
    auto made = gpu::UploadRing::create(ring_config_);
    // The configuration was validated when the workspace was built.
    if (!made.ok()) return err(refused("invalid frame upload configuration"));
    ring_.emplace(std::move(made).value());
  }
  gpu::UploadRing& ring = *ring_;

  // Budget and reservation: the ring refuses (and counts) an exhausted epoch,
  // a full ticket ring and an occupied span beyond its capacity; arithmetic
  // overflow is refused without counting.
  auto reserved = ring.reserve(kFrameUniformsBytes);
  if (!reserved.ok()) return err(refused(kBudgetExhausted));
  const gpu::UploadTicket ticket = reserved.value();

  if (!ring.write(ticket, block).ok()) {
    return err(refused("frame uniform staging range became stale"));
  }
  if (!ring.commit(ticket).ok()) return err(refused("frame uniform staging commit failed"));

  // Compared with the configured limit, not the vector's capacity, because at most 1,024 commands
  // were reserved up front.
  if (commands_.size() >= command_capacity_) {
    // Abandoning also advances the ring's tail over abandoned tickets.
    (void)ring.abandon(ticket);
    return err(refused("frame command scratch exhausted"));
  }
  commands_.push_back(FrameUploadCommand{ticket.ticket, ticket.offset, ticket.bytes});

  // The flag stays false when the slot has already left ReadyCpu, for example through an earlier
  // upload. It tells finish whether this call owns the move to residency.
  Staged staged{ticket, false};
  if (slot_.index < residency_.size()) {
    ResidencySlot& slot = residency_.slot(slot_.index);
    if (slot.key == slot_.key && slot.generation == slot_.generation &&
        slot.phase == core::ResidencyPhase::ReadyCpu) {
      slot.phase = core::ResidencyPhase::Uploading;
      staged.moved_to_uploading = true;
    }
  }

  if (ring.staged(ticket).size() != kFrameUniformsBytes) {
    return err(refused("frame uniform staging range is invalid"));
  }
  return staged;
}

FrameUploadWorkspace::Result<void> FrameUploadWorkspace::finish(const Staged& staged) {
  gpu::UploadRing& ring = *ring_;
  // Numbers the submissions. At the 64-bit maximum it goes on to 1, so 0 is not used after a wrap.
  // It advances even when the submit below is refused.
  upload_counter_ = upload_counter_ == std::numeric_limits<std::uint64_t>::max()
                        ? 1
                        : upload_counter_ + 1;
  auto submitted = ring.submit(staged.ticket, upload_counter_);
  if (!submitted.ok()) {
    if (submitted.error() == gpu::UploadError::InFlightBudget) {
      return err(refused("frame uniform in-flight budget exhausted"));
    }
    return err(refused("frame uniform staging range became stale"));
  }
  // writeBuffer copies the data before it returns, so the upload is done.
  if (ring.retire(upload_counter_) != 1) {
    return err(refused("frame uniform upload did not retire"));
  }
  // The short circuit matters: the residency machine is asked to complete the move only when this
  // upload began it.
  if (staged.moved_to_uploading && !residency_.resident(slot_)) {
    return err(refused("frame uniform lifecycle rejected residency"));
  }
  return {};
}

}  // namespace vexora::render
