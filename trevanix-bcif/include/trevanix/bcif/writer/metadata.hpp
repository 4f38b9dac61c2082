// The descriptive categories that open a data block: entry, title, method,
// resolution, cell, entities with their sequences, and the reference
// sequences with their alignments. A category is written only when the
// structure holds its source data; none is ever written empty.
#pragma once

#include <vector>

#include "trevanix/bcif/writer/encoded_category.hpp"
#include "trevanix/bcif/writer/integer_encoding.hpp"
#include "trevanix/core/structure/structure.hpp"

namespace trevanix::bcif::writer::metadata {

// "_entry", "_struct", "_exptl", "_refine", "_cell", "_entity",
// "_entity_poly_seq", "_struct_ref", "_struct_ref_seq", those that apply, in
// that order. The first builder finding is returned.
EncodeResult<std::vector<EncodedCategory>> encode(const core::Structure& structure);

// value rounded to four decimals, halves away from zero.
double round_4(double value);

}  // namespace trevanix::bcif::writer::metadata
