// ModelTable: one row per model; each covers a run of the chain table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trevanix/core/column/shared_column.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/topology/table_error.hpp"

namespace trevanix::core {

// Columns are shared copy-on-write: copying a table copies references, and a
// push to a shared column copies that column first. The row count is the
// length of `model_num`.
struct ModelTable {
  SharedColumn<std::uint32_t> first_chain;
  SharedColumn<std::uint32_t> chain_count;
  SharedColumn<std::int32_t> model_num;

  std::size_t len() const { return model_num.size(); }
  bool is_empty() const { return len() == 0; }

  // Appends a model and returns its index. Every model starts at chain 0:
  // the chains of a structure belong to all of its models (a ragged
  // ensemble gives each model a structure of its own).
  Result<std::uint32_t, TableError> push(std::int32_t number, std::uint32_t chains);
};

}  // namespace trevanix::core
