// Interaction states: one u32 word per atom of every placed structure, a
// bit per channel (selected 0, hovered 1, focused 2, muted 3, hidden 4,
// custom channel k at k + 5 in ascending name order, so at most 27 custom
// channels). The channel selections of a document become these words in
// the core store; visual programs test the bits on the GPU.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/api/selection.hpp"
#include "vexora/core/scene/state.hpp"

namespace vexora::api::interaction_state {

template <class T>
using Result = trevanix::core::Result<T, Error>;

struct StateChannel {
  // The order is part of the type's meaning (it is the tag).
  enum class Tag : std::uint8_t { selected, hovered, focused, muted, hidden, custom };
  Tag tag = Tag::selected;
  std::uint32_t index = 0;  // custom channels only: position in name order

  friend bool operator==(const StateChannel&, const StateChannel&) = default;
};

struct ChannelEntry {
  StateChannel channel;
  Selection selection;
};
using ChannelList = std::vector<ChannelEntry>;

// A fresh row of words per placed structure, in slot order.
using ResolvedRows = std::vector<std::pair<core::StructureHandle, std::vector<std::uint32_t>>>;

// The fixed channels that are set, in bit order; then, when focus is set
// and muted is not, the automatic muted channel "not (byres (within 6 of
// ({focus})))"; then the custom channels in name order.
ChannelList channels(const SceneSpec& spec);

// The channel's bit, or "custom interaction channel {} exceeds the state
// word" for a custom index of 27 and above.
Result<std::uint32_t> mask_of(const StateChannel& channel);

// Every channel's selection stored and ORed into fresh rows; no row of the
// store is written.
Result<ResolvedRows> resolve_states(core::Scene& store, const ChannelList& list);

// Checks every pair (live structure, a row, the row's length) before
// writing any; a row equal to the stored one keeps its revision, a changed
// one raises it, and any change raises the interaction revision once.
Result<void> install(core::Scene& store, const ResolvedRows& rows);

// channels, resolve_states, install.
Result<void> write_states(core::Scene& store, const SceneSpec& spec);

// One entry of the changed list: no selection clears the channel's bit.
struct ChangedChannel {
  StateChannel channel;
  std::optional<Selection> selection;
};

// The entries of `next` that `current` lacks with a byte-equal text, then
// the channels of `current` that `next` no longer has, without selection.
std::vector<ChangedChannel> changed_channels(const ChannelList& current, const ChannelList& next);

// The words a local patch's channel change leads to, computed aside with
// every check done: committing it cannot fail, and a failure before it
// leaves every word and revision of the store as it was.
class StateUpdate {
 public:
  // From the document before and after the patch: the changed channels'
  // bits rewritten, each changed channel raising the row revision of every
  // structure and the interaction revision once per row whose words it
  // changed. With no changed channel, everything is recomputed from `next`
  // and installed as `install` does.
  static Result<StateUpdate> prepare(core::Scene& store, const SceneSpec& current,
                                     const SceneSpec& next);

  void commit(core::Scene& store) &&;

 private:
  struct Row {
    core::StructureHandle structure;
    std::vector<std::uint32_t> words;
    std::uint64_t revision_raises = 0;
  };
  std::vector<Row> rows_;
  std::uint64_t interaction_raises_ = 0;
  // Recomputed rows replace only what differs, as `install` does.
  bool recomputed_ = false;
};

}  // namespace vexora::api::interaction_state
