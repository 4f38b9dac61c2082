// The decoded records of an MMTF file: the top-level File with its group
// types and entities, as plain owned values. Decoding interprets nothing:
// binary fields stay as the bytes the file stores, and no count or list is
// compared with another here; the lowering does that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/bcif/msgpack/error.hpp"
#include "trevanix/bcif/msgpack/reader.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::pdb::mmtf {

// The decode error: one text, shown as the "decoder" context of the finding.
using DecodeError = bcif::msgpack::Error;
template <class T>
using DecodeResult = core::Result<T, DecodeError>;

// A binary field exactly as stored: the 12-byte codec header and payload.
using BinaryField = std::vector<std::uint8_t>;

// One group type: the template that every group of that type points to.
struct Group {
  std::vector<std::int32_t> formal_charge_list;
  std::vector<std::string> atom_name_list;
  std::optional<std::vector<std::string>> element_list;
  std::vector<std::int32_t> bond_atom_list;
  std::vector<std::int32_t> bond_order_list;
  std::vector<std::int32_t> bond_resonance_list;
  std::string group_name;
  std::string single_letter_code;
  std::string chem_comp_type;

  friend bool operator==(const Group&, const Group&) = default;
};

struct Entity {
  std::vector<std::int32_t> chain_index_list;
  std::string description;
  std::string type;
  std::string sequence;

  friend bool operator==(const Entity&, const Entity&) = default;
};

// The top-level record, fields in the file's declared order (which is also
// the element order of the array form and the meaning of integer keys).
struct File {
  std::string mmtf_version;
  std::string mmtf_producer;
  std::optional<std::string> structure_id;
  std::optional<std::string> title;
  std::optional<std::vector<float>> unit_cell;
  std::optional<std::string> space_group;
  std::optional<std::vector<std::string>> experimental_methods;
  std::optional<float> resolution;
  std::int32_t num_bonds = 0;
  std::int32_t num_atoms = 0;
  std::int32_t num_groups = 0;
  std::int32_t num_chains = 0;
  std::int32_t num_models = 0;
  std::vector<Group> group_list;
  std::optional<BinaryField> bond_atom_list;
  std::optional<BinaryField> bond_order_list;
  std::optional<BinaryField> bond_resonance_list;
  BinaryField x_coord_list;
  BinaryField y_coord_list;
  BinaryField z_coord_list;
  std::optional<BinaryField> b_factor_list;
  std::optional<BinaryField> atom_id_list;
  std::optional<BinaryField> alt_loc_list;
  std::optional<BinaryField> occupancy_list;
  BinaryField group_id_list;
  BinaryField group_type_list;
  std::optional<BinaryField> ins_code_list;
  std::optional<BinaryField> sequence_index_list;
  BinaryField chain_id_list;
  std::optional<BinaryField> chain_name_list;
  std::vector<std::int32_t> groups_per_chain;
  std::vector<std::int32_t> chains_per_model;
  std::optional<std::vector<Entity>> entity_list;

  friend bool operator==(const File&, const File&) = default;
};

inline constexpr std::size_t kFileFieldCount = 33;
// The keys of File's fields by index.
extern const std::array<std::string_view, kFileFieldCount> FILE_KEYS;

// Decodes one MessagePack value from the start of `input` (trailing bytes
// are ignored). Texts and binary values are copied out.
DecodeResult<File> decode_mmtf_file(std::span<const std::uint8_t> input);

// The two top-level forms, given the header's entry or element count; the
// reader stands just after that header.
DecodeResult<File> read_mmtf_file_map(bcif::msgpack::Reader& reader, std::uint32_t entries);
DecodeResult<File> read_mmtf_file_array(bcif::msgpack::Reader& reader, std::uint32_t elements);

// The lists of nested records, given the header of the field's value.
DecodeResult<std::vector<Group>> read_mmtf_group_list(bcif::msgpack::Reader& reader,
                                                     const bcif::msgpack::Token& head);
// None for a nil value.
DecodeResult<std::optional<std::vector<Entity>>> read_mmtf_entity_list(
    bcif::msgpack::Reader& reader, const bcif::msgpack::Token& head);

// The one finding a decode failure becomes: "TREVANIX-E1102" with the
// message "MMTF MessagePack could not be decoded" and the error's text as
// its "decoder" context.
core::Diagnostic decode_error_finding(const DecodeError& error);

}  // namespace trevanix::pdb::mmtf
