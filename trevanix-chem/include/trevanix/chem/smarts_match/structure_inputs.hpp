// The parts of a matcher graph and of the required-data check that come
// from a structure's bond table and atom annotations.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "trevanix/chem/smarts_match/graph.hpp"
#include "trevanix/chem/smarts_match/required_data.hpp"
#include "trevanix/core/annotation/atom_annotations.hpp"
#include "trevanix/core/bond/bond_table.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/core/symbol/symbol_id.hpp"

namespace trevanix::chem::smarts_match {

using SymbolText = std::function<std::optional<std::string_view>(core::SymbolId)>;

// Charge, aromaticity and chirality of each atom from the annotations
// "formalcharge" (integers fitting a signed byte), "aromatic" (booleans)
// and "chirality" (symbols "R", "S", "mixed"); only present values count.
void annotate_graph_atoms(std::span<GraphAtom> atoms, const core::AtomAnnotations& annotations,
                          const SymbolText& text_of);

// The graph over `atoms` with the table's bonds, its four columns read in
// step up to the shortest.
Graph graph_from_bonds(std::vector<GraphAtom> atoms, const core::BondTable& bonds);

StructureDataPresent structure_data_present(const core::BondTable& bonds,
                                            const core::AtomAnnotations& annotations);

// The matcher graph of a structure: one atom per index below its atom count
// (element from the chunk holding it, 0 when none does), its annotations and
// its bond table.
Graph graph_from_structure(const core::StructureData& structure);

// The first data the pattern needs that the structure lacks: "resolved
// connectivity", then "CCD aromaticity", "CCD formal charges", "CCD
// stereochemistry"; none when nothing is missing.
std::optional<std::string_view> validate_structure_data(const core::StructureData& structure,
                                                        const SmartsPattern& pattern);

}  // namespace trevanix::chem::smarts_match
