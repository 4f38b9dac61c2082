// InteractionChannel: the name of one interaction state of the scene
// document. The five fixed channels name the document's `selected`,
// `hovered`, `focus` (through "focused"), `muted` and `hidden`; a custom
// channel names an entry of `custom_interactions` (any text, empty included).
#pragma once

#include <cstdint>
#include <string>

#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"

namespace vexora::api {

struct InteractionChannel {
  // The order is part of the type's meaning (it is the variant index).
  enum class Kind : std::uint8_t { selected, hovered, focused, muted, hidden, custom };
  Kind kind = Kind::selected;
  std::string name;  // the custom channel's name; empty for the fixed ones

  static InteractionChannel custom(std::string name) {
    return InteractionChannel{Kind::custom, std::move(name)};
  }

  friend bool operator==(const InteractionChannel&, const InteractionChannel&) = default;
};

// "selected" .. "hidden", or {"custom":name}.
void write_interaction_channel_json(std::string& out, const InteractionChannel& channel);
// A fixed channel as its string or as a single-member object whose value is
// null or {}; a custom channel as {"custom": string}.
JsonResult<InteractionChannel> read_interaction_channel_buffered(const JsonValue& value);

}  // namespace vexora::api
