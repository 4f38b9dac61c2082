/*
 * Fills the atom-site columns in one walk over a structure: projected rows go to push, and a model
 * that repeats them goes to repeat.
 */
#include "trevanix/bcif/writer/atoms.hpp"

#include <cmath>

#include "trevanix/bcif/writer/row_walk.hpp"

namespace trevanix::bcif::writer::atoms {

// Halves round away from zero; at scale 1000, 1.2346 becomes 1234.6, then 1235, then 1.235.
double round_to(double value, double scale) { return std::round(value * scale) / scale; }

core::Result<AtomSiteRows, ProjectionReason> gather_rows(const core::Structure& structure,
                                                         std::uint64_t row_count) {
  AtomSiteRows rows(row_count);
  const auto failed = walk_rows(
      structure, [&](const AtomRowView& row) { rows.push(row); },
      [&](const WalkModel& model, std::uint64_t repeated) { rows.repeat(model, repeated); });
  if (failed) return core::err(std::move(*failed));
  return rows;
}

}  // namespace trevanix::bcif::writer::atoms
