// Lowering of a decoded MMTF file into a structure: the checks that span the
// whole file, the decoding of its binary fields, the base record (entry,
// cell, entities, symbol dictionary), the file-level bonds sorted by model,
// and the model builds. It stops at the first problem and returns only that
// finding.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "trevanix/core/bond/bond_record.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/pdb/mmtf/metadata.hpp"
#include "trevanix/pdb/mmtf/schema.hpp"

namespace trevanix::pdb::mmtf::reader {

template <class T>
using LowerResult = core::Result<T, core::Diagnostic>;

// The file with its binary fields decoded. Per-atom, per-group and
// per-chain lists hold at most one value per atom, group or chain of the
// file; an optional list is absent exactly when its field is. The bond
// endpoints are not kept here: they are read pair by pair from the file's
// field, whose count was checked against numBonds.
struct Decoded {
  File file;
  std::vector<float> x;
  std::vector<float> y;
  std::vector<float> z;
  std::optional<std::vector<float>> b_factors;
  std::optional<std::vector<float>> occupancies;
  std::optional<std::vector<std::int32_t>> atom_ids;
  std::optional<std::vector<std::uint8_t>> alt_locs;
  std::vector<std::int32_t> group_ids;
  std::vector<std::int32_t> group_types;
  std::optional<std::vector<std::uint8_t>> ins_codes;
  std::optional<std::vector<std::int32_t>> sequence_indices;
  std::vector<std::string> chain_ids;
  std::optional<std::vector<std::string>> chain_names;
  // Empty when the field is absent; at most one entry per endpoint pair.
  std::vector<std::int32_t> bond_orders;
  std::vector<std::int32_t> bond_resonances;
};

// One model's first chain, group and atom in the file's numbering, and how
// many of each it has.
struct ModelRange {
  std::uint64_t chain_start = 0;
  std::uint64_t chain_count = 0;
  std::uint64_t group_start = 0;
  std::uint64_t group_count = 0;
  std::uint64_t atom_start = 0;
  std::uint64_t atom_count = 0;

  friend bool operator==(const ModelRange&, const ModelRange&) = default;
};

// A file-level bond between two atoms of one model, by model-local position.
struct GlobalBond {
  std::uint32_t atom_a = 0;
  std::uint32_t atom_b = 0;
  std::optional<core::BondOrder> order;

  friend bool operator==(const GlobalBond&, const GlobalBond&) = default;
};

// "TREVANIX-E1102" with `message` in place of the catalogue text.
core::Diagnostic schema_error(std::string_view message);

// Enters `text` into the record's dictionary; a full dictionary is the
// "TREVANIX-E1901" finding for "identifier dictionary".
LowerResult<core::SymbolId> intern(core::StructureData& record, std::string_view text);

// Places one pair of global atom indices: (model, local a, local b) when
// both lie in the same kept model, none when the pair is to be dropped.
LowerResult<std::optional<std::tuple<std::size_t, std::uint32_t, std::uint32_t>>>
local_bond_endpoints(std::int32_t a, std::int32_t b, std::span<const ModelRange> ranges);

// The order byte of bond k: Aromatic for resonance 1, else orders 1 to 4;
// none otherwise.
std::optional<core::BondOrder> bond_order(std::size_t k, std::span<const std::int32_t> orders,
                                          std::span<const std::int32_t> resonances);

// Appends the file's entities to the record's entity table and maps every
// chain to one of them: the chain-to-entity map, by global chain index.
// Without an entity list, one entity of unknown kind holds every chain.
LowerResult<std::vector<std::uint32_t>> build_entities(const File& file,
                                                       core::StructureData& record);

// The whole lowering: a structure, or the one finding that stopped it.
LowerResult<core::Structure> lower(File file, const core::ReadOptions& options);

}  // namespace trevanix::pdb::mmtf::reader

namespace trevanix::pdb::mmtf {

// The most models an input of `input_bytes` bytes may hold: 1,024 plus one
// per 32 input bytes, saturating. A real model spends far more than 32 bytes
// on its coordinates; an empty one still costs a structure record.
constexpr std::uint64_t model_bound(std::uint64_t input_bytes) { return 1'024 + input_bytes / 32; }

// Gives the allocator's free memory back to the system when the input is
// `input_bytes` long, 1 MB or more; the read calls it on its way. A caller
// about to load a large input calls it first too: the memory of a structure
// read and freed before would otherwise still be held beside the input.
void give_back_free_memory(std::size_t input_bytes);

// Decodes and lowers an MMTF input. A decode failure is reported as its
// "TREVANIX-E1102" finding. The row limit the lowering applies is the
// caller's, narrowed to 65,536 rows plus one per input byte (the BinaryCIF
// reader's atom bound), so no declared count sizes more than the input
// carries; more models than model_bound allows fail with E1901 ("MMTF
// rows", the model count) before the lowering starts.
core::Result<core::Structure, core::Diagnostic> read_mmtf(std::span<const std::uint8_t> input,
                                                          const core::ReadOptions& options);

// The same, calling `release_input` (when set) once the MessagePack is
// decoded: the decoded file owns copies of everything the lowering reads, so
// a caller that owns the bytes frees them before the values are decoded and
// the structure is built. Never called after the read returns.
core::Result<core::Structure, core::Diagnostic> read_mmtf(
    std::span<const std::uint8_t> input, const core::ReadOptions& options,
    const std::function<void()>& release_input);

}  // namespace trevanix::pdb::mmtf
