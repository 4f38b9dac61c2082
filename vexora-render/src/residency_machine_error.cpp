/*
 * Describes why a residency step was refused, as a kind plus the values its message needs. Each
 * factory fills only the fields that text() reads for that kind, so the two must change together.
 * Refused transitions share one kind and are told apart by a second, nested case.
 */
#include "vexora/render/residency_machine_error.hpp"

namespace vexora::render {

// The delivered id goes first and the expected one second, the order in which text() prints them.
ResidencyMachineError ResidencyMachineError::wrong_dataset(std::uint64_t delivered,
                                                           std::uint64_t expected) {
  ResidencyMachineError e(Kind::WrongDataset);
  e.first_ = delivered;
  e.second_ = expected;
  return e;
}

// Shares the two number fields with wrong_dataset; the kind decides how they are worded. Delivered
// 7 against expected 9 reads "delivered chunk is 7, expected 9".
ResidencyMachineError ResidencyMachineError::wrong_chunk(std::uint64_t delivered,
                                                         std::uint64_t expected) {
  ResidencyMachineError e(Kind::WrongChunk);
  e.first_ = delivered;
  e.second_ = expected;
  return e;
}

// Keeps both footprints whole, so that the message can print them side by side.
ResidencyMachineError ResidencyMachineError::footprint_mismatch(
    const core::ChunkFootprint& delivered, const core::ChunkFootprint& requested) {
  ResidencyMachineError e(Kind::FootprintMismatch);
  e.delivered_ = delivered;
  e.requested_ = requested;
  return e;
}

// Here the first number is a generation, not an id, and the second is not used by the message.
ResidencyMachineError ResidencyMachineError::stale_completion(std::uint64_t generation) {
  ResidencyMachineError e(Kind::StaleCompletion);
  e.first_ = generation;
  return e;
}

// Takes the required phase before the found one; swapping them would still compile, as both have
// the same type, but would reverse the message.
ResidencyMachineError ResidencyMachineError::wrong_phase(core::ResidencyPhase required,
                                                         core::ResidencyPhase found) {
  ResidencyMachineError e(Kind::Transition);
  e.transition_ = TransitionCase::WrongPhase;
  e.required_ = required;
  e.found_ = found;
  return e;
}

// The argument is the budget's name, not an amount: "upload" yields "residency transition exceeds
// the upload budget".
ResidencyMachineError ResidencyMachineError::over_budget(std::string_view budget) {
  ResidencyMachineError e(Kind::Transition);
  e.transition_ = TransitionCase::OverBudget;
  e.budget_ = budget;
  return e;
}

ResidencyMachineError ResidencyMachineError::generation_exhausted() {
  ResidencyMachineError e(Kind::Transition);
  e.transition_ = TransitionCase::GenerationExhausted;
  return e;
}

std::string ResidencyMachineError::text() const {
  switch (kind_) {
    case Kind::WrongDataset:
      return "delivered chunk belongs to dataset " + std::to_string(first_) + ", expected " +
             std::to_string(second_);
    case Kind::WrongChunk:
      return "delivered chunk is " + std::to_string(first_) + ", expected " +
             std::to_string(second_);
    case Kind::FootprintMismatch:
      return "delivered chunk footprint " + core::debug_text(delivered_) +
             " differs from requested " + core::debug_text(requested_);
    case Kind::StaleCompletion:
      return "stale residency completion for generation " + std::to_string(first_);
    case Kind::Transition:
      // The nested switch returns for each listed case; a value outside them breaks out and
      // reaches the empty string at the end.
      switch (transition_) {
        case TransitionCase::WrongPhase:
          return "residency transition requires " + std::string(core::debug_text(required_)) +
                 ", found " + std::string(core::debug_text(found_));
        case TransitionCase::OverBudget:
          return "residency transition exceeds the " + std::string(budget_) + " budget";
        case TransitionCase::GenerationExhausted:
          return "residency ticket generation is exhausted";
      }
      break;
  }
  return {};
}

}  // namespace vexora::render
