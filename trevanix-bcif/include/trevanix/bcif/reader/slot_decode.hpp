// The atom_site columns that have slots, decoded into their slots: one
// after another, or side by side on the data-parallel pool when the
// category is large enough to pay for waking it. Both ways give the same
// slots and the same finding, charged to the file's budget in the same
// order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trevanix/bcif/codec/value_budget.hpp"
#include "trevanix/bcif/container/direct_file.hpp"
#include "trevanix/bcif/reader/atom_columns.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"

namespace trevanix::bcif {

// One column to decode, in file order, and the slot it fills.
struct SlotJob {
  const DirectColumn* column = nullptr;
  std::size_t slot = 0;
  bool float_slot = false;
};

// How the columns are decoded. `Auto` takes the pool only for a category
// of kSideBySideRows rows or more, and only when it may use more than one
// thread.
enum class SlotDecoding : std::uint8_t { Auto, OneAfterAnother, SideBySide };

inline constexpr std::uint64_t kSideBySideRows = std::uint64_t{1} << 16;

// Decodes every job's column for `rows` rows into its slot of `columns`,
// drawing from `budget` job by job in order, as DecodedColumn::decode does.
// Returns the first failure in job order (the decoder's finding or the
// budget's); the slots of that job and of every later one stay empty.
std::optional<core::Diagnostic> decode_slots(const std::vector<SlotJob>& jobs, std::uint64_t rows,
                                             std::uint64_t output_bound, codec::ValueBudget& budget,
                                             AtomColumns& columns, SlotDecoding how = SlotDecoding::Auto);

// Whether Auto decodes `jobs` columns of `rows` rows side by side.
bool decodes_side_by_side(std::size_t jobs, std::uint64_t rows);

}  // namespace trevanix::bcif
