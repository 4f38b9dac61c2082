// AsymEntity: the entity a struct_asym id belongs to, as the atom lowering
// uses it to give chains their entities.
#pragma once

#include <cstdint>

#include "trevanix/core/symbol/symbol_id.hpp"
#include "trevanix/core/topology/row_index.hpp"

namespace trevanix::cif {

struct AsymEntity {
  core::SymbolId asym = 0;       // struct_asym.id
  core::EntityIndex entity = 0;  // row of the entity table

  friend bool operator==(const AsymEntity&, const AsymEntity&) = default;
};

}  // namespace trevanix::cif
