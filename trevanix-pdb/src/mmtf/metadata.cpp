/*
 * Attaches MMTF metadata to a clone of a structure, as a shared constant object under
 * kMetadataKey, and leaves the given structure unchanged.
 */
#include "trevanix/pdb/mmtf/metadata.hpp"

#include <memory>

#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::pdb::mmtf {

core::Structure attach_mmtf_metadata(MmtfMetadata metadata, const core::Structure& structure) {
  core::StructureData record = structure.data().clone();
  record.extensions.insert(kMetadataKey, std::make_shared<const MmtfMetadata>(std::move(metadata)));
  return core::Structure(std::move(record));
}

}  // namespace trevanix::pdb::mmtf
