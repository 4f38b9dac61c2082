/*
 * Writes a source topology out as one line of readable text, with its atoms, bonds and three
 * offset arrays in a fixed order. Both the record lists and the offset arrays go through
 * append_list, which handles brackets and separators while a callback writes each item.
 */
#include "vexora/core/structure/source.hpp"

namespace vexora::core {

namespace {

// The callback must append to the same string as out. Separators go before each item except the
// first, so 1, 2 gives "[1, 2]" and an empty list gives "[]".
template <class T, class F>
void append_list(std::string& out, std::span<const T> values, F&& item) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    item(values[i]);
  }
  out += ']';
}

void append_offsets(std::string& out, const SharedArray<std::uint32_t>& array) {
  append_list(out, view(array), [&](std::uint32_t v) { out += std::to_string(v); });
}

}  // namespace

std::string debug_text(const SourceTopology& topology) {
  std::string out = "SourceTopology { atoms: ";
  append_list(out, view(topology.atoms), [&](const SourceAtom& a) {
    out += "SourceAtom { element: " + std::to_string(a.element) +
           ", residue: " + std::to_string(a.residue) + " }";
  });
  out += ", bonds: ";
  append_list(out, view(topology.bonds), [&](const SourceBond& b) {
    out += "SourceBond { atoms: [" + std::to_string(b.atoms[0]) + ", " +
           std::to_string(b.atoms[1]) + "], aromatic: " + (b.aromatic ? "true" : "false") + " }";
  });
  out += ", residue_atom_start: ";
  append_offsets(out, topology.residue_atom_start);
  out += ", chain_residue_start: ";
  append_offsets(out, topology.chain_residue_start);
  out += ", model_chain_start: ";
  append_offsets(out, topology.model_chain_start);
  out += " }";
  return out;
}

}  // namespace vexora::core
