/*
 * Appends floats to JSON text as one bracketed list without spaces; an empty span gives `[]`.
 */
#include "vexora/api/json/fixed_array.hpp"

#include "vexora/api/json/float_text.hpp"

namespace vexora::api {

void write_f32_array(std::string& out, std::span<const float> values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    write_f32(out, values[i]);
  }
  out += ']';
}

}  // namespace vexora::api
