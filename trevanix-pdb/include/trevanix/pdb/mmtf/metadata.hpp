// What an MMTF file says that the structure record has no place for, kept
// with the structure as the extension value "trevanix.mmtf.metadata.v1".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/structure/extension.hpp"
#include "trevanix/core/structure/structure.hpp"

namespace trevanix::pdb::mmtf {

inline constexpr std::string_view kMetadataKey = "trevanix.mmtf.metadata.v1";

struct MmtfGroupMetadata {
  std::string group_name;
  std::vector<std::string> atom_names;
  std::optional<std::vector<std::string>> element_symbols;
  std::string single_letter_code;
  std::string chem_comp_type;

  friend bool operator==(const MmtfGroupMetadata&, const MmtfGroupMetadata&) = default;
};

struct MmtfEntityMetadata {
  std::string description;
  std::string entity_type;
  std::string sequence;

  friend bool operator==(const MmtfEntityMetadata&, const MmtfEntityMetadata&) = default;
};

// The optional per-atom, per-group and per-chain fields, in set order.
enum class MmtfOptionalField : std::uint8_t {
  BFactorList,
  OccupancyList,
  AtomIdList,
  AltLocList,
  InsCodeList,
  SequenceIndexList,
  ChainNameList,
  EntityList,
};

class MmtfMetadata : public core::ExtensionValueOf<MmtfMetadata> {
 public:
  std::optional<std::string> space_group;
  std::vector<MmtfGroupMetadata> group_types;
  std::vector<MmtfEntityMetadata> entities;
  // The optional fields present in the file, in enumeration order.
  std::vector<MmtfOptionalField> optional_fields;

  // Field by field: the extension base has no comparison, so a defaulted
  // one would be deleted.
  friend bool operator==(const MmtfMetadata& a, const MmtfMetadata& b) {
    return a.space_group == b.space_group && a.group_types == b.group_types &&
           a.entities == b.entities && a.optional_fields == b.optional_fields;
  }
};

// A new structure whose record is a copy of the given one with the metadata
// stored under kMetadataKey, replacing any value there.
core::Structure attach_mmtf_metadata(MmtfMetadata metadata, const core::Structure& structure);

}  // namespace trevanix::pdb::mmtf
