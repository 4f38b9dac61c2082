// VisualProgramTable: the visual programs of the bound core store, interned
// once each, and their instructions in one GPU buffer "visual program
// instructions". The buffer exists even when no program does, so bind
// groups can always name it; each replacement raises the generation so that
// those bind groups are rebuilt. Generic over the device type D.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/representation/visual/program.hpp"
#include "vexora/render/error.hpp"
#include "vexora/gpu/error.hpp"

namespace vexora::render {

// One 32-byte GPU instruction.
using VisualInstructionWords = std::array<std::uint32_t, 8>;

inline constexpr std::uint64_t kVisualInstructionBytes = 32;
inline constexpr std::uint64_t kEmptyVisualInstructionBytes = 256;
inline constexpr std::uint64_t kVisualInstructionIndexLimit = 0xffffffffull;

// The GPU form of one builder instruction, as the arena stores it.
inline VisualInstructionWords visual_instruction_words(const core::visual::Instruction& from) {
  const auto gpu = core::visual::VisualInstructionGpu::from(from);
  VisualInstructionWords out{};
  std::memcpy(out.data(), &gpu, sizeof(out));
  return out;
}

struct ResidentProgram {
  std::shared_ptr<const core::visual::VisualProgram> program;
  std::uint32_t instruction_base = 0;
};

template <class D>
struct VisualProgramTable {
  std::optional<std::uint64_t> identity;  // the store it was built for
  std::vector<ResidentProgram> programs;  // pairwise unequal
  std::vector<VisualInstructionWords> instructions;
  std::vector<VisualInstructionWords> scratch;
  std::optional<typename D::Buffer> buffer;
  std::uint64_t capacity = 0;  // bytes
  std::uint64_t generation = 0;

  // Appends the program and its instructions unless an equal program is
  // resident; true when it was appended.
  RenderResult<bool> intern(const std::shared_ptr<const core::visual::VisualProgram>& program) {
    using trevanix::core::err;
    if (!program || instruction_base(*program)) return false;
    if (instructions.size() > kVisualInstructionIndexLimit) {
      return err(RenderError::gpu(gpu::GpuError::resource_limit(
          std::string("visual program instruction index"), kVisualInstructionIndexLimit)));
    }
    scratch.clear();
    for (const auto& instruction : program->instructions()) {
      scratch.push_back(visual_instruction_words(instruction));
    }
    const auto base = static_cast<std::uint32_t>(instructions.size());
    instructions.insert(instructions.end(), scratch.begin(), scratch.end());
    programs.push_back(ResidentProgram{program, base});
    return true;
  }

  // The base of the first resident program equal to `program`.
  std::optional<std::uint32_t> instruction_base(const core::visual::VisualProgram& program) const {
    for (const ResidentProgram& resident : programs) {
      if (*resident.program == program) return resident.instruction_base;
    }
    return std::nullopt;
  }

  // Forgets the programs of another store.
  void reset_for(std::uint64_t store) {
    programs.clear();
    instructions.clear();
    identity = store;
  }
};

}  // namespace vexora::render
