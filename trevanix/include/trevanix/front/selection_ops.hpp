// Reading and combining the selections the structure module makes: the atom
// indices and coordinates they name in their structure, whether a structure
// has moved on since, and the set operations between two selections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "trevanix/core/structure/structure.hpp"
#include "trevanix/front/structure_handle.hpp"

namespace trevanix::selection {

// The selected atoms in ascending order, keeping only those below the atom
// count of the selection's own structure.
std::vector<std::uint32_t> indices(const Selection& selection);

// How many atoms `indices` lists, counted from the set's representation
// without listing them.
std::size_t index_count(const Selection& selection);

// The first atoms `indices` lists, as many as `out` holds, written to
// `out`; returns how many were written. Sized by `index_count`, this is how
// a caller fills memory it owns (an array handed to Python) without listing
// into a vector and copying.
std::size_t write_indices(const Selection& selection, std::span<std::uint32_t> out);

// x, y, z of each selected atom in the coordinates of `model`, three floats
// per atom in ascending atom order. A single block serves model 0 only,
// dense coordinates one frame per model, ragged coordinates none; without
// coordinates for the model the result is empty. Atoms the block does not
// hold are skipped, so the result may name fewer atoms than are selected.
std::vector<float> coordinates(const Selection& selection, std::uint32_t model);

// Whether the structure's coordinate generation differs from the one the
// selection recorded. Identities are not compared: an edited copy that kept
// the generation is not stale.
bool is_stale_for(const Selection& selection, const core::Structure& structure);

// Set operations on the atoms. The result is bound to the left operand's
// structure and generation; the operands are not checked to share them.
Selection intersection(const Selection& left, const Selection& right);
Selection union_of(const Selection& left, const Selection& right);
Selection difference(const Selection& left, const Selection& right);

}  // namespace trevanix::selection
