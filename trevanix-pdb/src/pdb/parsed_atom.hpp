// What one ATOM or HETATM line says before it is read in order: its
// identifier texts, its numbers and its element. Making it touches nothing
// but the line, so lines may be parsed side by side and read one by one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "trevanix/core/coords/coordinate_block.hpp"
#include "trevanix/core/io/format.hpp"
#include "trevanix/pdb/pdb/variant_fields.hpp"

namespace trevanix::pdb {

struct ParsedAtom {
  // Trimmed texts borrowed from the line.
  std::string_view name;
  std::string_view alt_loc;
  std::string_view res_name;
  std::string_view chain;
  std::string_view ins_code;
  // Absent when the residue number is empty or does not decode.
  std::optional<std::int64_t> res_number;
  // Absent unless all three coordinates read as finite floats.
  std::optional<core::Point3> position;
  std::optional<float> occupancy;
  std::optional<float> b_factor;
  // 0 when the serial is absent or does not fit.
  std::uint32_t serial = 0;
  // The element the element columns name, or else the one the name
  // suggests (0 without inference or when none fits).
  std::uint8_t element = 0;
  bool element_named = false;
  VariantFields extras;

  friend bool operator==(const ParsedAtom&, const ParsedAtom&) = default;
};

// Parses an ATOM or HETATM line of the given dialect.
ParsedAtom parse_atom(std::string_view line, core::Format dialect, bool infer_elements);

}  // namespace trevanix::pdb
