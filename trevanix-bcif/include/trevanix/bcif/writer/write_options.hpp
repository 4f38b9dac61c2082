// The options of one BinaryCIF write. The structure front door always
// passes the defaults.
#pragma once

#include <optional>
#include <string>

namespace trevanix::bcif::writer {

struct CifWriteOptions {
  // Used as the block header in place of the entry id.
  std::optional<std::string> block_id;
  // `_struct_conn.conn_type_id` of every written bond.
  std::optional<std::string> connection_type;
  // Allows the writer to number struct_conn rows itself.
  bool generated_connection_ids = false;
  // Writes the bonds inferred from distances too. Off, only the bonds of
  // the structure's source are written: a reader infers the rest again, and
  // a structure writes the same bytes as before any were inferred.
  bool inferred_bonds = false;

  CifWriteOptions with_block_id(std::string id) const {
    CifWriteOptions out = *this;
    out.block_id = std::move(id);
    return out;
  }
  friend bool operator==(const CifWriteOptions&, const CifWriteOptions&) = default;
};

}  // namespace trevanix::bcif::writer
