// Arrays of a fixed length N of one scalar type (vectors, domains, colours),
// read from text or from a held value and written back. Text refusals:
// anything but an array "invalid type: ..., expected {expected}", a short
// array "invalid length {i}, expected {expected}", a long one "trailing
// characters"; held refusals are the same but a long array gives "invalid
// length {n}, expected N elements in sequence".
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/struct_form.hpp"
#include "vexora/api/json/value.hpp"

namespace vexora::api {

// `read_item()` reads one element and returns JsonResult<T>.
template <class T, std::size_t N, class ReadItem>
JsonResult<std::array<T, N>> read_fixed_array_json(JsonReader& reader, std::string_view expected,
                                                   ReadItem&& read_item) {
  std::array<T, N> values{};
  auto r = read_tuple(TextIn{reader}, N, expected, expected,
                      [&](std::size_t i, TextIn) -> JsonResult<void> {
                        auto item = read_item();
                        if (!item) return trevanix::core::err(std::move(item).error());
                        values[i] = *item;
                        return {};
                      });
  if (!r) return trevanix::core::err(std::move(r).error());
  return values;
}

// `held_item(const JsonValue&)` reads one element and returns JsonResult<T>.
// A long array is refused before its elements are read.
template <class T, std::size_t N, class HeldItem>
JsonResult<std::array<T, N>> held_fixed_array(const JsonValue& value, std::string_view expected,
                                              HeldItem&& held_item) {
  std::array<T, N> values{};
  auto r = read_tuple(
      HeldIn{value}, N, expected, expected,
      [&](std::size_t i, HeldIn source) -> JsonResult<void> {
        auto item = held_item(source.value);
        if (!item) return trevanix::core::err(std::move(item).error());
        values[i] = *item;
        return {};
      },
      LongArray::before_elements);
  if (!r) return trevanix::core::err(std::move(r).error());
  return values;
}

// "[a,b,...]" in canonical f32 text.
void write_f32_array(std::string& out, std::span<const float> values);

}  // namespace vexora::api
