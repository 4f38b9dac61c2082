// ResidencyMachineError: a delivery or phase change that the residency
// lifecycle refuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vexora/core/dataset/chunk_footprint.hpp"
#include "vexora/core/dataset/residency_phase.hpp"

namespace vexora::render {

class ResidencyMachineError {
 public:
  enum class Kind : std::uint8_t {
    WrongDataset = 0,
    WrongChunk = 1,
    FootprintMismatch = 2,
    StaleCompletion = 3,
    Transition = 4,
  };
  // The three ways a transition is refused.
  enum class TransitionCase : std::uint8_t {
    WrongPhase = 0,
    OverBudget = 1,
    GenerationExhausted = 2,
  };

  static ResidencyMachineError wrong_dataset(std::uint64_t delivered, std::uint64_t expected);
  static ResidencyMachineError wrong_chunk(std::uint64_t delivered, std::uint64_t expected);
  static ResidencyMachineError footprint_mismatch(const core::ChunkFootprint& delivered,
                                                  const core::ChunkFootprint& requested);
  static ResidencyMachineError stale_completion(std::uint64_t generation);
  static ResidencyMachineError wrong_phase(core::ResidencyPhase required,
                                           core::ResidencyPhase found);
  // budget: a fixed phrase naming the budget, e.g. "host".
  static ResidencyMachineError over_budget(std::string_view budget);
  static ResidencyMachineError generation_exhausted();

  Kind kind() const { return kind_; }
  TransitionCase transition_case() const { return transition_; }  // Transition only

  std::string text() const;

  friend bool operator==(const ResidencyMachineError&, const ResidencyMachineError&) = default;

 private:
  explicit ResidencyMachineError(Kind kind) : kind_(kind) {}

  Kind kind_;
  TransitionCase transition_ = TransitionCase::WrongPhase;
  // Delivered and expected dataset or chunk; the generation in first_.
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
  core::ChunkFootprint delivered_;
  core::ChunkFootprint requested_;
  core::ResidencyPhase required_ = core::ResidencyPhase::Absent;
  core::ResidencyPhase found_ = core::ResidencyPhase::Absent;
  std::string_view budget_;
};

}  // namespace vexora::render
