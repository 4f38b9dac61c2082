/*
 * Decodes the top-level MMTF record from MessagePack into a File. decode_mmtf_file looks at the
 * first token and hands over to the map or the array reader. Both pass each value's header to
 * read_field, which selects the value reader and the slot by the field's index in FILE_KEYS. The
 * first failure ends the decode, and its error is returned in place of a File.
 */
#include <bitset>

#include "mmtf/value_readers.hpp"
#include "trevanix/core/diagnostic/code.hpp"
#include "trevanix/pdb/mmtf/schema.hpp"

namespace trevanix::pdb::mmtf {

using namespace detail;

// The order is fixed by three uses: an index here is also the position in the array form, the
// index in is_required and the case in read_field. For example, "numAtoms" is entry 9, and case 9
// fills num_atoms. Moving a key means changing the others with it.
const std::array<std::string_view, kFileFieldCount> FILE_KEYS = {
    "mmtfVersion",       "mmtfProducer",      "structureId",   "title",
    "unitCell",          "spaceGroup",        "experimentalMethods",
    "resolution",        "numBonds",          "numAtoms",      "numGroups",
    "numChains",         "numModels",         "groupList",     "bondAtomList",
    "bondOrderList",     "bondResonanceList", "xCoordList",    "yCoordList",
    "zCoordList",        "bFactorList",       "atomIdList",    "altLocList",
    "occupancyList",     "groupIdList",       "groupTypeList", "insCodeList",
    "sequenceIndexList", "chainIdList",       "chainNameList", "groupsPerChain",
    "chainsPerModel",    "entityList"};

namespace {

constexpr std::string_view kFileExpected = "struct File";
// The 33 is written out by hand and has to stay equal to kFileFieldCount.
constexpr std::string_view kFileLength = "struct File with 33 elements";

// Sixteen fields are required; the others may be absent.
constexpr bool is_required(std::size_t index) {
  switch (index) {
    // chainIdList (28) is required while chainNameList (29) is not, and of the bond fields only
    // numBonds (8) is.
    case 0: case 1: case 8: case 9: case 10: case 11: case 12: case 13:
    case 17: case 18: case 19: case 24: case 25: case 28: case 30: case 31: return true;
    default: return false;
  }
}

template <class T>
DecodeResult<void> assign(DecodeResult<T> value, T& slot) {
  // On failure the slot is left as it was and the error is passed on.
  if (!value) return err(std::move(value).error());
  slot = std::move(*value);
  return {};
}

// Chosen for optional slots: the overload above needs the value and the slot to give the same T,
// which an optional slot does not.
template <class T>
DecodeResult<void> assign(DecodeResult<T> value, std::optional<T>& slot) {
  if (!value) return err(std::move(value).error());
  slot = std::move(*value);
  return {};
}

// Reads field `index` whose value header is `head`. A nil value leaves an
// optional field absent.
DecodeResult<void> read_field(mp::Reader& r, File& f, std::size_t index, const mp::Token& head) {
  // Nil has no content after its header, so nothing is left to read. For a required field the nil
  // goes on to the field's own reader.
  if (!is_required(index) && head.kind == mp::Kind::Nil) return {};
  switch (index) {
    case 0: return assign(read_text(r, head), f.mmtf_version);
    case 1: return assign(read_text(r, head), f.mmtf_producer);
    case 2: return assign(read_text(r, head), f.structure_id);
    case 3: return assign(read_text(r, head), f.title);
    case 4: return assign(read_f32_list(r, head), f.unit_cell);
    case 5: return assign(read_text(r, head), f.space_group);
    case 6: return assign(read_text_list(r, head), f.experimental_methods);
    case 7: return assign(read_f32(r, head), f.resolution);
    case 8: return assign(read_i32(r, head), f.num_bonds);
    case 9: return assign(read_i32(r, head), f.num_atoms);
    case 10: return assign(read_i32(r, head), f.num_groups);
    case 11: return assign(read_i32(r, head), f.num_chains);
    case 12: return assign(read_i32(r, head), f.num_models);
    case 13: return assign(read_mmtf_group_list(r, head), f.group_list);
    case 14: return assign(read_binary(r, head), f.bond_atom_list);
    case 15: return assign(read_binary(r, head), f.bond_order_list);
    case 16: return assign(read_binary(r, head), f.bond_resonance_list);
    case 17: return assign(read_binary(r, head), f.x_coord_list);
    case 18: return assign(read_binary(r, head), f.y_coord_list);
    case 19: return assign(read_binary(r, head), f.z_coord_list);
    case 20: return assign(read_binary(r, head), f.b_factor_list);
    case 21: return assign(read_binary(r, head), f.atom_id_list);
    case 22: return assign(read_binary(r, head), f.alt_loc_list);
    case 23: return assign(read_binary(r, head), f.occupancy_list);
    case 24: return assign(read_binary(r, head), f.group_id_list);
    case 25: return assign(read_binary(r, head), f.group_type_list);
    case 26: return assign(read_binary(r, head), f.ins_code_list);
    case 27: return assign(read_binary(r, head), f.sequence_index_list);
    case 28: return assign(read_binary(r, head), f.chain_id_list);
    case 29: return assign(read_binary(r, head), f.chain_name_list);
    case 30: return assign(read_i32_list(r, head), f.groups_per_chain);
    case 31: return assign(read_i32_list(r, head), f.chains_per_model);
    case 32: {
      auto list = read_mmtf_entity_list(r, head);
      if (!list) return err(std::move(list).error());
      f.entity_list = std::move(*list);
      return {};
    }
    default: return {};
  }
}

}  // namespace

DecodeResult<File> read_mmtf_file_map(mp::Reader& r, std::uint32_t entries) {
  File f;
  std::bitset<kFileFieldCount> set;
  for (std::uint32_t e = 0; e < entries; ++e) {
    auto index = resolve_key(r, FILE_KEYS);
    if (!index) return err(std::move(index).error());
    if (!index->has_value()) {
      // The value of an unknown key has to be consumed, or the next round would take it for a key.
      if (auto skipped = r.skip(); !skipped) return err(std::move(skipped).error());
      continue;
    }
    const std::size_t i = **index;
    // Checked before the value is read, so a repeated key is refused whatever it holds.
    if (set.test(i)) return err(mp::duplicate_field(FILE_KEYS[i]));
    auto head = r.next();
    if (!head) return err(std::move(head).error());
    if (auto read = read_field(r, f, i, *head); !read) return err(std::move(read).error());
    // Set for a nil value too: an optional field given as nil and then given again is a duplicate.
    set.set(i);
  }
  r.leave();
  // Keys may come in any order, so required ones are checked only after the last entry. The first
  // gap in FILE_KEYS order is reported: an empty map names "mmtfVersion".
  for (std::size_t i = 0; i < kFileFieldCount; ++i) {
    if (is_required(i) && !set.test(i)) return err(mp::missing_field(FILE_KEYS[i]));
  }
  return f;
}

DecodeResult<File> read_mmtf_file_array(mp::Reader& r, std::uint32_t elements) {
  File f;
  for (std::size_t i = 0; i < kFileFieldCount; ++i) {
    // The last required field is 31, so 32 elements decode with entityList absent, while 31
    // elements fail at field 31.
    if (i >= elements) {
      // An element list that ends early leaves the optional fields absent
      // but cannot leave out a required one.
      if (is_required(i)) return err(mp::invalid_length(i, kFileLength));
      continue;
    }
    auto head = r.next();
    if (!head) return err(std::move(head).error());
    if (auto read = read_field(r, f, i, *head); !read) return err(std::move(read).error());
  }
  // Tested only after the known fields are read, so an error in one of them is reported ahead of
  // the surplus length.
  if (elements > kFileFieldCount) return err(mp::incorrect_array_length(kFileFieldCount));
  r.leave();
  return f;
}

DecodeResult<File> decode_mmtf_file(std::span<const std::uint8_t> input) {
  mp::Reader r(input);
  auto head = r.next();
  if (!head) return err(std::move(head).error());
  switch (head->kind) {
    case mp::Kind::Map: return read_mmtf_file_map(r, head->count);
    case mp::Kind::Array: return read_mmtf_file_array(r, head->count);
    // A binary value fails on both paths; its content only decides which error is given.
    case mp::Kind::Bin:
      // The array form over the value's bytes: field 0 must be text, so the
      // first byte fails as an integer, and no byte fails as too short.
      if (head->bytes.empty()) return err(mp::invalid_length(0, kFileLength));
      return err(type_error(byte_token(head->bytes[0]), mp::expected::kString));
    default: return err(type_error(*head, kFileExpected));
  }
}

// The message is the same for each decode failure; the decoder's own text, which tells them apart,
// goes into the context.
core::Diagnostic decode_error_finding(const DecodeError& error) {
  return core::Diagnostic(core::Code::E(1102))
      .with_message("MMTF MessagePack could not be decoded")
      .with_context("decoder", error.text);
}

}  // namespace trevanix::pdb::mmtf
