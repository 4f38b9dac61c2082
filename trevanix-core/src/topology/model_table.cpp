/*
 * Appends model rows, each with its number and chain count, and returns the new row's index.
 */
#include "trevanix/core/topology/model_table.hpp"

namespace trevanix::core {

namespace {

constexpr std::uint64_t kModelRowLimit = std::uint64_t{1} << 32;

}  // namespace

Result<std::uint32_t, TableError> ModelTable::push(std::int32_t number, std::uint32_t chains) {
  const std::uint64_t rows = model_num.size();
  // Checked before any column grows, so a refused push changes nothing.
  if (rows >= kModelRowLimit) return err(TableError::index_overflow("model table"));
  first_chain.push_back(0);
  chain_count.push_back(chains);
  model_num.push_back(number);
  return static_cast<std::uint32_t>(rows);
}

}  // namespace trevanix::core
