/*
 * Completes an upload by moving its slot from Uploading to Resident and adding it to the running
 * totals, provided the ticket still matches the slot.
 */
#include "vexora/render/residency_machine.hpp"

#include <limits>

namespace vexora::render {

namespace {

// Unsigned addition wraps, so a sum below an operand reveals overflow and the maximum is returned
// instead.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

bool ResidencyMachine::resident(const ResidencyTicket& ticket) {
  if (ticket.index >= slots_.size()) return false;
  ResidencySlot& slot = slots_[ticket.index];
  // The generation tells a reused slot from the one the ticket was issued for. The phase test
  // makes a repeated call return false, so the bytes are not counted twice.
  if (slot.key != ticket.key || slot.generation != ticket.generation ||
      slot.phase != core::ResidencyPhase::Uploading) {
    return false;
  }
  slot.phase = core::ResidencyPhase::Resident;
  transitions_ = saturating_add(transitions_, 1);
  resident_count_ = saturating_add(resident_count_, 1);
  resident_bytes_ = saturating_add(resident_bytes_, slot.bytes);
  return true;
}

}  // namespace vexora::render
