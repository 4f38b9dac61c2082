// The reference sequences (struct_ref) and their alignments (struct_ref_seq)
// of an mmCIF entry, carried as a structure extension so that a writer can
// give them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/structure/extension.hpp"

namespace trevanix::core {

// One struct_ref row.
struct ReferenceSequence {
  std::string id;
  std::string entity_id;
  std::optional<std::string> db_name;
  std::optional<std::string> db_code;
  std::optional<std::string> pdbx_db_accession;
  std::optional<std::string> pdbx_seq_one_letter_code;

  friend bool operator==(const ReferenceSequence&, const ReferenceSequence&) = default;
};

// One struct_ref_seq row.
struct ReferenceAlignment {
  std::string align_id;
  std::string ref_id;
  std::int32_t seq_align_beg = 0;
  std::int32_t seq_align_end = 0;
  std::int32_t db_align_beg = 0;
  std::int32_t db_align_end = 0;
  std::vector<std::string> pdbx_strand_id;

  friend bool operator==(const ReferenceAlignment&, const ReferenceAlignment&) = default;
};

struct SequenceReferences : ExtensionValueOf<SequenceReferences> {
  static constexpr std::string_view kKey = "trevanix.sequence.references.v1";

  std::vector<ReferenceSequence> sequences;    // file row order
  std::vector<ReferenceAlignment> alignments;  // file row order

  friend bool operator==(const SequenceReferences& a, const SequenceReferences& b) {
    return a.sequences == b.sequences && a.alignments == b.alignments;
  }
};

// Keys of the extensions written by other readers.
inline constexpr std::string_view kPdbHeadersKey = "trevanix.pdb.headers.v1";
inline constexpr std::string_view kMmtfMetadataKey = "trevanix.mmtf.metadata.v1";

}  // namespace trevanix::core
