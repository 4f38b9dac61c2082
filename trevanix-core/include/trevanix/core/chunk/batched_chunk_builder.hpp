// BatchedChunkBuilder: a chunk builder that may take its atoms in batches,
// each batch's whole chunks built on the pool. The result is what pushing
// every atom in turn gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trevanix/core/chunk/atom_input.hpp"
#include "trevanix/core/chunk/chunk_builder.hpp"

namespace trevanix::core {

class BatchedChunkBuilder {
 public:
  // Atoms per batch: some thirty whole chunks for the pool, while the
  // batch's copy of its atoms (a few megabytes) stays small beside the
  // structure.
  static constexpr std::size_t kBatchAtoms = std::size_t{1} << 17;

  // From now on, atoms wait in a batch when `on` and the pool has more than
  // one thread. A batch costs a copy of every atom, so a reader turns this
  // on only for inputs of many atoms. Turning it off gives the batch over.
  void set_batching(bool on);
  void push(const AtomInput& atom) {
    if (!batching_) {
      builder_.push(atom);
      return;
    }
    batch_.push_back(atom);
    if (batch_.size() == kBatchAtoms) flush();
  }
  // Gives the waiting atoms to the builder.
  void flush();
  // The builder, holding every atom pushed so far.
  ChunkBuilder& builder() {
    flush();
    return builder_;
  }

 private:
  ChunkBuilder builder_;
  bool batching_ = false;
  std::vector<AtomInput> batch_;
  // The batch's residues, gathered at each flush for the builder.
  std::vector<std::uint32_t> residues_;
};

}  // namespace trevanix::core
