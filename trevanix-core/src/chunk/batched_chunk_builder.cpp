/*
 * Hands a batch of waiting atoms to the chunk builder in one call, which can build whole chunks in
 * parallel.
 */
#include "trevanix/core/chunk/batched_chunk_builder.hpp"

#include "trevanix/core/parallel/pool_threads.hpp"

namespace trevanix::core {

void BatchedChunkBuilder::set_batching(bool on) {
  const bool batching = on && usable_pool_threads() > 1;
  // Atoms still waiting go to the builder before batching stops.
  if (!batching) flush();
  batching_ = batching;
  if (batching_) batch_.reserve(kBatchAtoms);
}

void BatchedChunkBuilder::flush() {
  if (batch_.empty()) return;
  residues_.resize(batch_.size());
  for (std::size_t i = 0; i < batch_.size(); ++i) residues_[i] = batch_[i].residue;
  builder_.push_side_by_side(residues_, [this](std::uint32_t i) { return batch_[i]; });
  batch_.clear();
}

}  // namespace trevanix::core
