// ResidencyMachine: the lifecycle of resident payloads, slot by slot. Owners
// move a slot through Requested, ReadyCpu and Uploading themselves; the
// machine only completes uploads, against a ticket that must still name the
// slot's current payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexora/core/dataset/residency_phase.hpp"

namespace vexora::render {

struct ResidencySlot {
  std::uint64_t key = 0;
  std::uint64_t offset = 0;
  // The payload's size on the host and its size on the GPU.
  std::uint64_t host_size = 0;
  std::uint64_t gpu_size = 0;
  // What the slot adds to the resident bytes when it becomes resident.
  std::uint64_t bytes = 0;
  std::uint64_t generation = 0;
  core::ResidencyPhase phase = core::ResidencyPhase::Absent;

  friend bool operator==(const ResidencySlot&, const ResidencySlot&) = default;
};

// Names one payload of one slot; a ticket of an earlier payload (another key
// or generation) no longer completes anything.
struct ResidencyTicket {
  std::size_t index = 0;
  std::uint64_t key = 0;
  std::uint64_t generation = 0;
};

class ResidencyMachine {
 public:
  // slot_count Absent slots.
  explicit ResidencyMachine(std::size_t slot_count) : slots_(slot_count) {}

  std::size_t size() const { return slots_.size(); }
  // Owners change phases before Resident directly on the slot.
  ResidencySlot& slot(std::size_t index) { return slots_[index]; }
  const ResidencySlot& slot(std::size_t index) const { return slots_[index]; }

  // Completes an upload: true and the slot Resident when the ticket's slot
  // exists, holds the ticket's key and generation and is Uploading;
  // otherwise false and nothing changes.
  bool resident(const ResidencyTicket& ticket);

  // All three saturate at the largest u64.
  std::uint64_t transitions() const { return transitions_; }
  std::uint64_t resident_count() const { return resident_count_; }
  std::uint64_t resident_bytes() const { return resident_bytes_; }

 private:
  std::vector<ResidencySlot> slots_;
  std::uint64_t transitions_ = 0;
  std::uint64_t resident_count_ = 0;
  std::uint64_t resident_bytes_ = 0;
};

}  // namespace vexora::render
