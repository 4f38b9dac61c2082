// Custom interaction channels and the visual styles that test them. A
// style names a channel by text; its program tests the channel's bit, and
// the bit follows the channel's place in name order. A document is only
// drawable when every channel a style tests exists and all of them fit the
// state word, so a patch that breaks either is refused, on a live scene and
// on a document alike, before anything changes.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/id_map.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/representation/spec.hpp"
#include "vexora/api/scene_spec.hpp"

namespace vexora::api::channel_readers {

// State bits 5 to 31.
inline constexpr std::size_t kCustomChannelLimit = 27;

// The document's custom channel names, ascending by bytes.
std::vector<std::string> names(const SceneSpec& spec);

// Whether the representation has a visual style testing a custom channel.
bool reads_channels(const RepresentationSpec& representation);

// What a patch leaves of the custom channels, `before` and `after` (both
// ascending), against the representations as the patch leaves them: the
// document's map with `overrides` in place of their ids. In this order:
// - at most 27 channels: "custom interaction channel 27 exceeds the state
//   word";
// - no representation tests a removed channel: "custom interaction channel
//   '{}' is read by representation {} and cannot be removed", the lowest
//   id first;
// - each representation of `styled` (whose style or parameters the patch
//   set) tests only channels of `after`: the unknown-channel error of
//   lowering, naming the channel and what exists.
// Ids of `styled` that no longer exist are skipped.
trevanix::core::Result<void, Error> check(
    const std::vector<std::string>& before, const std::vector<std::string>& after,
    const IdMap<RepresentationId, RepresentationSpec>& representations,
    const std::map<RepresentationId, RepresentationSpec>& overrides,
    const std::set<RepresentationId>& styled);

}  // namespace vexora::api::channel_readers
