/*
 * Empties the upload scratch vectors after use, keeping their storage for reuse unless its
 * capacity has passed a fixed limit.
 */
#include "vexora/render/scene_gpu/upload_scratch.hpp"

#include <limits>

namespace vexora::render {

namespace {

template <class T>
void empty_or_free(std::vector<T>& values, bool over_limit) {
  if (over_limit) {
    // Swapping with a temporary gives the storage back; clear() alone would leave the capacity as
    // it was.
    std::vector<T>().swap(values);
  } else {
    values.clear();
  }
}

}  // namespace

void UploadScratch::release() {
  constexpr std::uint64_t kRecord = sizeof(core::AtomGpu);
  const std::uint64_t atoms = atom_records.capacity();
  // A byte size that would overflow is over the limit too.
  const bool atoms_over = atoms > std::numeric_limits<std::uint64_t>::max() / kRecord ||
                          atoms * kRecord > kAtomScratchByteLimit;
  empty_or_free(atom_records, atoms_over);
  empty_or_free(bond_records, bond_records.capacity() > kBondScratchLimit);
  empty_or_free(indices, indices.capacity() > kIndexScratchLimit);
}

}  // namespace vexora::render
