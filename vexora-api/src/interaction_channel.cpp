/*
 * Converts interaction channels to and from JSON. A fixed channel is written as its bare name and
 * a custom one as an object, `{"custom":"x"}`. Reading works on a value already held and also
 * accepts a fixed channel as a single-key object with an empty content.
 */
#include "vexora/api/interaction_channel.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

// The order must match the values of `InteractionChannel::Kind`, because indices and kinds are
// cast into each other.
constexpr std::array<std::string_view, 6> kNames = {"selected", "hovered", "focused",
                                                     "muted",    "hidden",  "custom"};
constexpr std::size_t kCustom = 5;

JsonResult<std::size_t> channel_index(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return i;
  }
  return err(json_error(text::unknown_variant(name, kNames)));
}

InteractionChannel fixed(std::size_t index) {
  return InteractionChannel{static_cast<InteractionChannel::Kind>(index), {}};
}

}  // namespace

void write_interaction_channel_json(std::string& out, const InteractionChannel& channel) {
  if (channel.kind != InteractionChannel::Kind::custom) {
    write_json_string(out, kNames[static_cast<std::size_t>(channel.kind)]);
    return;
  }
  ObjectWriter object(out);
  write_json_string(object.member("custom"), channel.name);
  object.finish();
}

JsonResult<InteractionChannel> read_interaction_channel_buffered(const JsonValue& value) {
  if (value.kind() == JsonValue::Kind::string) {
    auto index = channel_index(value.as_string());
    if (!index) return err(std::move(index).error());
    // A custom channel needs its name, so the bare string "custom" is refused.
    if (*index == kCustom) {
      return err(json_error(text::invalid_type("unit variant", "newtype variant")));
    }
    return fixed(*index);
  }
  if (value.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(value), "string or map")));
  }
  if (value.members().size() != 1) {
    return err(json_error(text::invalid_value("map", "map with a single key")));
  }
  // Exactly one member was checked above, so `front` is valid.
  const auto& [key, content] = value.members().front();
  auto index = channel_index(key);
  if (!index) return err(std::move(index).error());
  if (*index == kCustom) {
    auto name = held_string(content);
    if (!name) return err(std::move(name).error());
    return InteractionChannel::custom(std::move(*name));
  }
  // `{"muted":null}` and `{"muted":{}}` both mean the same as "muted"; other content is refused.
  const bool unit = content.is_null() ||
                    (content.kind() == JsonValue::Kind::object && content.members().empty());
  if (!unit) return err(json_error(text::invalid_type(describe(content), "unit")));
  return fixed(*index);
}

}  // namespace vexora::api
