// The "_struct_conn" category: one row per bond, each partner named by its
// label identifiers and, so that partners outside polymers (ligands, waters,
// ions, glycans: no label sequence number) can be found again, by its
// author identifiers too. Rows are numbered by the writer and all carry the
// connection type of the options.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "trevanix/bcif/writer/encoded_category.hpp"
#include "trevanix/bcif/writer/integer_column.hpp"
#include "trevanix/bcif/writer/projection_reason.hpp"
#include "trevanix/bcif/writer/text_column.hpp"
#include "trevanix/bcif/writer/write_options.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::bcif::writer::connections {

// One partner of a bond, with the texts its row needs; the texts borrow
// from the structure the bond was read from.
struct Endpoint {
  const core::StructureData* data = nullptr;
  std::uint32_t atom = 0;
  std::uint32_t residue = 0;
  std::uint32_t chain = 0;
  std::string_view chain_label;
  std::string_view component;
  std::string_view atom_name;
};

// The partner `atom` of bond `bond` (endpoint number 1 or 2), or why it
// cannot be named: no chunk holds the atom, or it lacks a residue, a chain
// label, a component or an atom name (checked in that order).
core::Result<Endpoint, ProjectionReason> endpoint(const core::StructureData& data, std::uint32_t atom,
                                                  std::uint64_t bond, std::uint8_t endpoint_number);

// The column builders of one partner: the label items, then the author items.
class EndpointColumns {
 public:
  static constexpr std::size_t kColumns = 9;

  EndpointColumns(std::uint8_t partner, std::uint64_t expected_rows);

  void push(const Endpoint& partner);

  // The columns in order; the first builder finding is returned.
  EncodeResult<std::vector<document::EncodedColumn>> finish() &&;

 private:
  TextColumnBuilder label_asym_id_;
  IntegerColumnBuilder label_seq_id_;
  TextColumnBuilder label_comp_id_;
  TextColumnBuilder label_atom_id_;
  TextColumnBuilder label_alt_id_;
  TextColumnBuilder auth_asym_id_;
  IntegerColumnBuilder auth_seq_id_;
  TextColumnBuilder auth_comp_id_;
  TextColumnBuilder ins_code_;
};

// The structures whose bond tables are written, in order: the members of a
// ragged ensemble (whose own table holds no bonds), else the structure.
std::vector<core::Structure> bond_sources(const core::Structure& structure);

bool has_bonds(const core::Structure& structure);

// Every bond, by index counted across the sources: both atoms exist, then
// partner 1 and partner 2 can be named.
std::optional<ProjectionReason> check_bonds(const core::Structure& structure);

// The category, or none without bonds. For a ragged ensemble the rows are
// the union of the members' bonds, one per distinct pair of partners.
EncodeResult<std::optional<EncodedCategory>> encode(const core::Structure& structure,
                                                    const CifWriteOptions& options);

}  // namespace trevanix::bcif::writer::connections
