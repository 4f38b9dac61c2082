// Categories ("protein", "water", "backbone", ...) and chirality labels:
// what they select and which structure data they need. Component kinds and
// polymer atom roles come from the "component_kind" and "polymer_atom_role"
// annotations; chain polymer kinds and entity kinds add to them. An atom
// without a usable component kind falls back on its component name, because
// no reader records component kinds and several record no polymer or entity
// kinds at all.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/language/category.hpp"

namespace trevanix::query {

// The required data is checked before the domain is looked at.
core::Result<core::AtomSelection, core::Diagnostic> evaluate_category(
    const core::StructureData& structure, Category category, const core::AtomSelection& domain);

// Atoms whose "chirality" symbol equals the text, ASCII case ignored.
core::Result<core::AtomSelection, core::Diagnostic> evaluate_chirality(
    const core::StructureData& structure, std::string_view text, const core::AtomSelection& domain);

// Both atoms of every aromatic bond, ascending, without repeats.
std::vector<std::uint32_t> aromatic_bond_atoms(const core::StructureData& structure);

// The standard component-name classes the name fallback uses.
enum class ComponentClass : std::uint8_t { Other, AminoAcid, Nucleotide, Water };
ComponentClass component_class(std::string_view name);

}  // namespace trevanix::query
