// Polymer kinds of chains from entity_poly: the file's own word on what kind
// of polymer each entity is.
#pragma once

#include <optional>
#include <string_view>

#include "trevanix/cif/document/document.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/core/topology/polymer_kind.hpp"

namespace trevanix::cif::polymer_kinds {

// The kind an entity_poly.type text names, compared ignoring ASCII case:
// the polypeptide types are Protein, polydeoxyribonucleotide Dna,
// polyribonucleotide Rna and their hybrid NucleicHybrid. Any other type
// says nothing that refines a polymer chain's kind: none.
std::optional<core::PolymerKind> from_type(std::string_view type);

// Sets the polymer kind of every chain whose entity has an entity_poly row
// with a type `from_type` knows. Chains of other entities keep their kind,
// so residue names stay the fallback where the file gives no type. One pass
// over entity_poly and one over the chains; nothing is interned.
void read(const DataBlock& block, core::StructureData& data);

}  // namespace trevanix::cif::polymer_kinds
