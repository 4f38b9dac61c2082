/*
 * Wording and length checks for structs given as sequences, with a field lookup by key.
 */
#include "vexora/api/json/struct_form.hpp"

namespace vexora::api {

std::string struct_with_elements(std::string_view name, std::size_t count) {
  return std::string(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

// Linear search; an unknown key gives `shape.fields.size()`, so callers must compare before
// indexing.
std::size_t struct_field_index(const StructShape& shape, std::string_view key) {
  std::size_t field = 0;
  while (field < shape.fields.size() && shape.fields[field] != key) ++field;
  return field;
}

// Too few elements are reported against the named struct, too many against a sequence of `count`;
// equal counts pass.
JsonResult<void> held_struct_length(std::size_t found, std::size_t count, std::string_view name) {
  if (found < count) {
    return trevanix::core::err(
        json_error(json_text::invalid_length(found, struct_with_elements(name, count))));
  }
  if (found > count) {
    return trevanix::core::err(
        json_error(json_text::invalid_length(found, json_text::in_sequence(count))));
  }
  return {};
}

}  // namespace vexora::api
