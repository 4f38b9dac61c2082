/*
 * Turns a structure's elements, annotation columns and bond table into a Graph. Atoms receive
 * their element from the chunks, then charge, aromaticity and chirality from the annotations, and
 * are moved into the graph with the bonds last. A value that is absent or unusable is recorded as
 * unknown instead of being given a default meaning. A separate check tells whether the structure
 * has the columns a pattern needs.
 */
#include "trevanix/chem/smarts_match/structure_inputs.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <variant>

namespace trevanix::chem::smarts_match {

namespace {

// Null covers both a missing annotation and one whose column holds another type, so callers need a
// single test.
template <class T>
const core::AnnotationColumn<T>* column_of(const core::AtomAnnotations& annotations,
                                           std::string_view name) {
  const core::AtomAnnotation* annotation = annotations.get(name);
  return annotation == nullptr ? nullptr : std::get_if<core::AnnotationColumn<T>>(annotation);
}

// Gives a value only when it is marked Present; an index too large for the column's 32-bit key
// counts as absent.
template <class T>
std::optional<T> present_value(const core::AnnotationColumn<T>& column, std::size_t atom) {
  if (atom > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const auto value = column.get(static_cast<std::uint32_t>(atom));
  if (!value || value->second != core::Presence::Present) return std::nullopt;
  return value->first;
}

}  // namespace

void annotate_graph_atoms(std::span<GraphAtom> atoms, const core::AtomAnnotations& annotations,
                          const SymbolText& text_of) {
  const auto* charges = column_of<std::int64_t>(annotations, "formalcharge");
  const auto* aromatic = column_of<bool>(annotations, "aromatic");
  const auto* chirality = column_of<core::SymbolId>(annotations, "chirality");
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    GraphAtom& atom = atoms[i];
    // Everything is reset first, so values from an earlier call cannot survive where a column has
    // no entry. charge_known separates a real charge of 0 from a missing one.
    atom.charge_known = false;
    atom.charge = 0;
    atom.aromatic = kAromaticUnknown;
    atom.chirality = kChiralityUnknown;
    if (charges != nullptr) {
      const auto value = present_value(*charges, i);
      // The range test comes before the narrowing cast: a stored 200 stays unknown instead of
      // wrapping to -56.
      if (value && *value >= std::numeric_limits<std::int8_t>::min() &&
          *value <= std::numeric_limits<std::int8_t>::max()) {
        atom.charge_known = true;
        atom.charge = static_cast<std::int8_t>(*value);
      }
    }
    if (aromatic != nullptr) {
      if (const auto value = present_value(*aromatic, i)) {
        atom.aromatic = *value ? kAromaticYes : kAromaticNo;
      }
    }
    if (chirality != nullptr) {
      if (const auto id = present_value(*chirality, i)) {
        // Without a resolver, or for a symbol it cannot resolve, text is empty and equals none of
        // the labels, so chirality stays unknown.
        const std::optional<std::string_view> text = text_of ? text_of(*id) : std::nullopt;
        if (text == "R") {
          atom.chirality = kChiralityR;
        } else if (text == "S") {
          atom.chirality = kChiralityS;
        } else if (text == "mixed") {
          atom.chirality = kChiralityMixed;
        }
      }
    }
  }
}

Graph graph_from_bonds(std::vector<GraphAtom> atoms, const core::BondTable& bonds) {
  // Provenance is not passed on, but a row must have it to count. Taking the minimum also keeps
  // first(count) within each column.
  const std::size_t count = std::min({bonds.atom_a().size(), bonds.atom_b().size(),
                                      bonds.order().size(), bonds.provenance().size()});
  return Graph::build(std::move(atoms), bonds.atom_a().first(count),
                      bonds.atom_b().first(count), bonds.order().first(count));
}

StructureDataPresent structure_data_present(const core::BondTable& bonds,
                                            const core::AtomAnnotations& annotations) {
  // The flags are filled by position, so their order has to follow the struct's fields; swapped
  // booleans would still compile. A column counts as present even if some atoms have no value in
  // it.
  return StructureDataPresent{bonds.available(), annotations.get("aromatic") != nullptr,
                              annotations.get("formalcharge") != nullptr,
                              annotations.get("chirality") != nullptr};
}

Graph graph_from_structure(const core::StructureData& structure) {
  const std::uint32_t n = structure.atom_count();
  std::vector<GraphAtom> atoms(n);
  for (const core::AtomChunk& chunk : structure.chunk_list()) {
    // Chunks follow each other without overlap, so each atom is read once.
    const std::uint32_t end = std::min(chunk.atoms.end, n);
    for (std::uint32_t atom = chunk.atoms.start; atom < end; ++atom) {
      const auto z = chunk.element_at(atom - chunk.atoms.start);
      // An atom with no element, or a number above the maximum, keeps the default element of
      // GraphAtom.
      if (z && *z <= core::kMaxAtomicNumber) atoms[atom].element = core::Element{*z};
    }
  }
  // Has to happen before the atoms are moved into the graph below.
  annotate_graph_atoms(atoms, structure.annotations,
                       [&](core::SymbolId id) { return structure.resolve(id); });
  return graph_from_bonds(std::move(atoms), structure.bonds);
}

std::optional<std::string_view> validate_structure_data(const core::StructureData& structure,
                                                        const SmartsPattern& pattern) {
  return required_structure_data(pattern,
                                 structure_data_present(structure.bonds, structure.annotations));
}

}  // namespace trevanix::chem::smarts_match
