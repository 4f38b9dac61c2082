// VisualProgramTable: the visual programs of the bound core store, interned
// once each, and their instructions in one GPU buffer "visual program
// instructions". The buffer exists even when no program does, so bind
// groups can always name it; each replacement raises the generation so that
// those bind groups are rebuilt. Generic over the device type D.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/representation/visual/program.hpp"
#include "vexora/render/error.hpp"

namespace vexora::render {

// One 32-byte GPU instruction.
using VisualInstructionWords = std::array<std::uint32_t, 8>;

inline constexpr std::uint64_t kVisualInstructionBytes = 32;
inline constexpr std::uint64_t kEmptyVisualInstructionBytes = 256;

template <class D>
struct VisualProgramTable {
  std::optional<std::uint64_t> identity;  // the store it was built for
  std::vector<std::shared_ptr<const core::visual::VisualProgram>> programs;
  std::vector<VisualInstructionWords> instructions;
  std::optional<typename D::Buffer> buffer;
  std::uint64_t capacity = 0;  // bytes
  std::uint64_t generation = 0;

  // Adds the program and its instructions once; true when the instruction
  // list changed. The GPU instruction encoding belongs to the visual-program
  // evaluation, which is not built: until it is, nothing is added and the
  // table reports no change.
  RenderResult<bool> intern(const std::shared_ptr<const core::visual::VisualProgram>& program) {
    (void)program;
    return false;
  }

  // Forgets the programs of another store.
  void reset_for(std::uint64_t store) {
    programs.clear();
    instructions.clear();
    identity = store;
  }
};

}  // namespace vexora::render
