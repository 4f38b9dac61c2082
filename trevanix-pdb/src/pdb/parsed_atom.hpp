// What one ATOM or HETATM line says before it is read in order: its
// identifier texts, its numbers and its element. Making it touches nothing
// but the line, so lines may be parsed side by side and read one by one.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "trevanix/core/coords/coordinate_block.hpp"
#include "trevanix/core/io/format.hpp"
#include "trevanix/pdb/pdb/variant_fields.hpp"

namespace trevanix::pdb {

// The bytes of a text of up to eight bytes as one word, zero past its end:
// how the reader's memo of recent identifiers compares them. 0 for longer
// texts, which the memo does not hold.
inline std::uint64_t short_text_key(std::string_view text) {
  std::uint64_t key = 0;
  // An empty view may carry no pointer, which memcpy must not be given.
  if (!text.empty() && text.size() <= 8) std::memcpy(&key, text.data(), text.size());
  return key;
}

struct ParsedAtom {
  // Trimmed texts borrowed from the line.
  std::string_view name;
  std::string_view alt_loc;
  std::string_view res_name;
  std::string_view chain;
  std::string_view ins_code;
  // short_text_key of the identifiers nearly every line repeats.
  std::uint64_t name_key = 0;
  std::uint64_t res_name_key = 0;
  std::uint64_t chain_key = 0;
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
