// One atom of a read structure in reader-neutral form, for comparing what
// two readers make of the same entry in two formats.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace cross_format {

using trevanix::core::ModelSnapshot;
using trevanix::core::Structure;

// Every field is optional, so a value that a reader leaves out stays distinct from an empty string
// or a zero. Strings are owned copies, so a view stays usable after the structure it came from is
// gone.
struct AtomView {
  std::optional<std::string> name;
  std::optional<std::uint8_t> element;
  std::optional<std::string> alt;
  std::optional<std::string> component;
  std::optional<std::string> label_asym_id;
  std::optional<std::string> auth_asym_id;
  std::optional<std::int32_t> auth_seq_id;
  std::optional<std::int32_t> label_seq_id;
  std::optional<std::string> ins_code;
  std::optional<std::uint32_t> atom_site_id;
  std::optional<float> occupancy;
  std::optional<float> b_factor;
  std::optional<std::array<float, 3>> position;
};

inline std::optional<std::string> text(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// The model's atoms in file order, with the model's own positions.
inline std::vector<AtomView> atoms_of(const ModelSnapshot& snapshot) {
  const Structure& s = snapshot.structure;
  const auto& data = s.data();
  const auto chunks = data.chunk_list();
  // Coordinates depend on the snapshot's model number, while the other fields come from the
  // structure alone.
  const auto positions = s.model_positions(snapshot.model);
  std::vector<AtomView> out;
  out.reserve(s.atom_count());
  for (std::uint32_t i = 0; i < s.atom_count(); ++i) {
    const trevanix::core::AtomRef atom = s.atom(i);
    AtomView v;
    v.name = text(atom.name());
    v.alt = text(atom.alt_label());
    v.component = text(atom.component_name());
    v.occupancy = atom.occupancy();
    v.b_factor = atom.b_factor();
    // Chunk columns are indexed from the chunk's first atom, not the structure's: atom 130 in a
    // chunk starting at 100 reads entry 30. An atom with no chunk keeps its element and identifier
    // empty.
    if (const auto chunk = trevanix::core::chunk_of(chunks, i)) {
      const auto& c = chunks[*chunk];
      v.element = c.element_at(i - c.atoms.start);
      if (c.atom_site_id) v.atom_site_id = c.atom_site_id->get(i - c.atoms.start);
    }
    // Missing or short coordinates leave the position empty instead of reading past the end.
    if (positions && i < positions->size()) {
      const auto p = (*positions)[i];
      v.position = std::array<float, 3>{p[0], p[1], p[2]};
    }
    if (const auto residue = atom.residue()) {
      const auto& residues = data.topology.residues;
      // Topology columns are indexed by residue across the structure, and the same index finds the
      // chain that holds the residue. Without a residue the chain fields stay empty too.
      const std::uint32_t r = residue->index();
      v.auth_seq_id = residues.auth_seq_id[r].get();
      v.label_seq_id = residues.label_seq_id[r].get();
      v.ins_code = text(residue->ins_code());
      if (const auto chain = data.topology.chains.containing(r)) {
        const trevanix::core::ChainRef c = s.chain(*chain);
        v.label_asym_id = text(c.label());
        v.auth_asym_id = text(c.auth_label());
      }
    }
    out.push_back(std::move(v));
  }
  return out;
}

// Every model of a read structure, in model order.
inline std::vector<ModelSnapshot> models_of(const Structure& s) {
  std::vector<ModelSnapshot> out;
  // No model count is asked for: the loop ends at the first index without a snapshot, so it relies
  // on models being numbered from 0 without gaps.
  for (std::uint32_t m = 0;; ++m) {
    auto snapshot = s.model_snapshot(m);
    if (!snapshot) break;
    out.push_back(std::move(*snapshot));
  }
  return out;
}

// The position's bits: equal floats of different bits (0 and -0) differ.
inline std::optional<std::array<std::uint32_t, 3>> position_bits(const AtomView& atom) {
  if (!atom.position) return std::nullopt;
  const auto& p = *atom.position;
  // +0 gives 00000000 and -0 gives 80000000, although == calls them equal.
  return std::array<std::uint32_t, 3>{std::bit_cast<std::uint32_t>(p[0]),
                                      std::bit_cast<std::uint32_t>(p[1]),
                                      std::bit_cast<std::uint32_t>(p[2])};
}

// Gives the text for failure messages. The `if constexpr` chain keeps just the branch that fits T,
// since std::to_string would not compile for a string or an array.
template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "<none>";
  if constexpr (std::is_same_v<T, std::string>) {
    return "\"" + *v + "\"";
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return std::to_string(static_cast<int>(*v));
  } else if constexpr (std::is_same_v<T, std::array<float, 3>>) {
    char buf[96];
    // Nine significant digits are enough to tell two different floats apart. Three numbers of at
    // most 15 characters plus punctuation stay well under 96 bytes.
    std::snprintf(buf, sizeof buf, "(%.9g, %.9g, %.9g)", (*v)[0], (*v)[1], (*v)[2]);
    return buf;
  } else if constexpr (std::is_same_v<T, std::array<std::uint32_t, 3>>) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "bits (%08x, %08x, %08x)", (*v)[0], (*v)[1], (*v)[2]);
    return buf;
  } else {
    return std::to_string(*v);
  }
}

}  // namespace cross_format
