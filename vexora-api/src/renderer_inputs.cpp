/*
 * Converts between the names of renderer inputs and their kinds, with one constant table per input
 * type serving both directions: parsing searches the table for a name, and name lookup indexes it.
 */
#include "vexora/api/renderer_inputs.hpp"

#include <array>
#include <cstddef>
#include <string>

namespace vexora::api {
namespace {

using trevanix::core::err;

// The position of a name becomes its Kind value in parse_input, so both tables must keep the order
// of their enums.
constexpr std::array<std::string_view, 7> kScalarNames = {
    "time", "camera_distance", "entity_index", "base_opacity", "roughness", "specular",
    "material_strength"};
constexpr std::array<std::string_view, 4> kVectorNames = {"local_position", "world_position",
                                                          "normal", "view_direction"};

template <class Input, std::size_t N>
trevanix::core::Result<Input, Error> parse_input(std::string_view name, std::string_view what,
                                           const std::array<std::string_view, N>& names) {
  // The match is exact and case-sensitive; "normal" sits at position 2 of the vector table and so
  // becomes kind 2.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return Input{static_cast<typename Input::Kind>(i)};
  }
  std::string text = "unknown " + std::string(what) + " '" + std::string(name) +
                     "'; the renderer exposes ";
  // Reached only when no name matched; the list comes from the table, so it follows changes there.
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  return err(Error::invalid_spec(std::move(text)));
}

}  // namespace

std::string_view ScalarInput::name() const { return kScalarNames[index()]; }
std::string_view VectorInput::name() const { return kVectorNames[index()]; }

trevanix::core::Result<ScalarInput, Error> ScalarInput::parse(std::string_view name) {
  return parse_input<ScalarInput>(name, "scalar input", kScalarNames);
}

trevanix::core::Result<VectorInput, Error> VectorInput::parse(std::string_view name) {
  return parse_input<VectorInput>(name, "vector input", kVectorNames);
}

}  // namespace vexora::api
