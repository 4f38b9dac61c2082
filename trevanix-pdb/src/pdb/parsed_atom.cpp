#include "parsed_atom.hpp"

#include <cmath>
#include <limits>

#include "read_state.hpp"
#include "trevanix/core/element/element.hpp"
#include "trevanix/pdb/pdb/hybrid36.hpp"
#include "trevanix/pdb/pdb/text_field.hpp"

namespace trevanix::pdb {
namespace {

std::optional<float> real_as_float(std::string_view text) {
  const auto value = parse_real(text);
  if (!value) return std::nullopt;
  return static_cast<float>(*value);
}

}  // namespace

ParsedAtom parse_atom(std::string_view line, core::Format dialect, bool infer_elements) {
  AtomFields f;
  atom_fields(line, dialect, f);
  ParsedAtom p;
  p.name = f.name;
  p.alt_loc = f.alt_loc;
  p.res_name = f.res_name;
  p.chain = f.chain;
  p.ins_code = f.ins_code;
  p.name_key = short_text_key(p.name);
  p.res_name_key = short_text_key(p.res_name);
  p.chain_key = short_text_key(p.chain);
  if (!f.res_num.empty()) p.res_number = hybrid36::codec::decode(f.res_num, 4);

  const auto x = parse_real(f.x);
  const auto y = parse_real(f.y);
  const auto z = parse_real(f.z);
  if (x && y && z) {
    const core::Point3 position{static_cast<float>(*x), static_cast<float>(*y),
                                static_cast<float>(*z)};
    // "nan", "inf" and values beyond the float range parse, but a recorded
    // position must be finite: such a line is read like an unreadable one.
    if (std::isfinite(position[0]) && std::isfinite(position[1]) && std::isfinite(position[2])) {
      p.position = position;
    }
  }
  p.occupancy = real_as_float(f.occupancy);
  p.b_factor = real_as_float(f.b_factor);

  const auto serial = hybrid36::codec::decode(f.serial, 5);
  if (serial && *serial >= 0 && *serial <= std::numeric_limits<std::uint32_t>::max()) {
    p.serial = static_cast<std::uint32_t>(*serial);
  }

  if (const auto known = core::Element::from_symbol(f.element)) {
    p.element = known->z;
    p.element_named = true;
  } else if (infer_elements) {
    p.element = infer_element(f.name_field);
  }
  p.extras = f.extras;
  return p;
}

}  // namespace trevanix::pdb
