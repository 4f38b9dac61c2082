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
#include "vexora/api/json/value.hpp"

namespace vexora::api {

// `read_item()` reads one element and returns JsonResult<T>.
template <class T, std::size_t N, class ReadItem>
JsonResult<std::array<T, N>> read_fixed_array_json(JsonReader& reader, std::string_view expected,
                                                   ReadItem&& read_item) {
  const auto c = reader.peek_value();
  if (!c) return trevanix::core::err(c.error());
  if (*c != '[') return trevanix::core::err(reader.invalid_type(expected));
  if (auto r = reader.enter_array(); !r) return trevanix::core::err(std::move(r).error());
  std::array<T, N> values{};
  bool first = true;
  for (std::size_t i = 0; i < N; ++i) {
    auto more = reader.next_element(first);
    if (!more) return trevanix::core::err(std::move(more).error());
    if (!*more) return trevanix::core::err(reader.error(json_text::invalid_length(i, expected)));
    auto item = read_item();
    if (!item) return trevanix::core::err(std::move(item).error());
    values[i] = *item;
  }
  if (auto r = reader.close_array(first); !r) return trevanix::core::err(std::move(r).error());
  return values;
}

// `held_item(const JsonValue&)` reads one element and returns JsonResult<T>.
template <class T, std::size_t N, class HeldItem>
JsonResult<std::array<T, N>> held_fixed_array(const JsonValue& value, std::string_view expected,
                                              HeldItem&& held_item) {
  if (value.kind() != JsonValue::Kind::array) {
    return trevanix::core::err(json_error(json_text::invalid_type(describe(value), expected)));
  }
  const auto& items = value.items();
  if (items.size() < N) {
    return trevanix::core::err(json_error(json_text::invalid_length(items.size(), expected)));
  }
  if (items.size() > N) {
    return trevanix::core::err(
        json_error(json_text::invalid_length(items.size(), json_text::in_sequence(N))));
  }
  std::array<T, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    auto item = held_item(items[i]);
    if (!item) return trevanix::core::err(std::move(item).error());
    values[i] = *item;
  }
  return values;
}

// "[a,b,...]" in canonical f32 text.
void write_f32_array(std::string& out, std::span<const float> values);

}  // namespace vexora::api
