/*
 * Turns the interaction fields of a scene document into one 32-bit word per atom, in which every
 * channel owns one bit. The document is first flattened into a channel list, and each entry's
 * selection is then evaluated and its bit set in a row per placed structure. A full write resolves
 * all rows and installs them. An update compares two channel lists instead, works out the new
 * words in a StateUpdate and stores them in a separate commit. Both paths validate rows before
 * writing, because the writes look rows up without checking again.
 */
#include "vexora/api/scene/interaction.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string>

#include "vexora/api/scene/select.hpp"

namespace vexora::api::interaction_state {
namespace {

using trevanix::core::err;
using Tag = StateChannel::Tag;

// The automatic muted channel keeps what lies within this many ångström of
// the focused residues unmuted.
constexpr float kMutedDistance = 6.0f;
// The five fixed tags take bits 0 to 4, so custom channel i owns bit 5 + i.
constexpr std::uint32_t kFirstCustomBit = 5;
// A row this long has a length that no longer fits the 32-bit atom indices, so callers skip it
// before set_bits narrows the size.
constexpr std::uint64_t kRowLimit = std::uint64_t{1} << 32;

// Without a precision argument, to_chars writes the fewest digits that read back as the same
// float, whatever the locale: 6.0f becomes "6", not "6.000000".
std::string shortest(float value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

Error not_applied(const core::CoreError& error) {
  return Error::invalid_spec("interaction state did not apply: " + error.text());
}

// ORs `mask` into the words of the selected atoms; indices at or beyond the
// row are ignored. Every form costs at most the row's length or the
// selection's size.
void set_bits(std::vector<std::uint32_t>& row, const core::AtomSelection& atoms,
              std::uint32_t mask) {
  // Exact only for rows shorter than kRowLimit, which both callers test first.
  const auto length = static_cast<std::uint32_t>(row.size());
  auto set_range = [&](core::IndexRange range) {
    // Clamping the end also covers a range that starts beyond the row: start is then not below end
    // and the loop does not run.
    const std::uint32_t end = std::min(range.end, length);
    for (std::uint32_t i = range.start; i < end; ++i) row[i] |= mask;
  };
  using K = core::AtomSelection::Kind;
  switch (atoms.kind()) {
    case K::Empty:
      return;
    case K::All:
      for (std::uint32_t& word : row) word |= mask;
      return;
    case K::Range:
      set_range(*atoms.as_range());
      return;
    case K::Ranges:
      for (const core::IndexRange& range : atoms.as_ranges()->ranges()) set_range(range);
      return;
    case K::Sorted:
      for (const std::uint32_t i : *atoms.as_sorted()) {
        // Stopping at the first index past the row relies on the indices coming in ascending
        // order.
        if (i >= length) break;
        row[i] |= mask;
      }
      return;
    case K::Bitmap:
      for (const std::uint32_t i : *atoms.as_bitmap()) {
        if (i >= length) break;
        row[i] |= mask;
      }
      return;
  }
}

// The placed structures in slot order with their atom counts.
std::vector<std::pair<core::StructureHandle, std::uint64_t>> placed(const core::Scene& store) {
  std::vector<std::pair<core::StructureHandle, std::uint64_t>> out;
  for (auto entry : store.structures) out.emplace_back(entry.handle, entry.value.atom_count());
  return out;
}

// A live structure with a row of its atom count.
Result<void> check_row(const core::Scene& store, core::StructureHandle structure,
                       std::size_t length) {
  const core::PlacedStructure* placed = store.structure(structure);
  const auto row = store.atom_states.find(structure);
  // Later lookups in atom_states dereference the result of find directly, so a missing row must be
  // refused here, just like a missing structure.
  if (placed == nullptr || row == store.atom_states.end()) {
    return err(not_applied(core::CoreError::stale_handle()));
  }
  if (placed->atom_count() != length || row->second.size() != length) {
    return err(not_applied(core::CoreError::invalid_selection(
        "interaction-state row count does not match its structure")));
  }
  return {};
}

// The entries of a channel list by channel: a list holds each fixed tag at
// most once (the automatic muted channel only without an explicit one) and
// custom indices 0, 1, 2, ... in order, so lookups cost nothing per entry.
class ChannelIndex {
 public:
  // Keeps pointers into `list`, so the list must outlive the index and must not grow meanwhile.
  explicit ChannelIndex(const ChannelList& list) {
    for (const ChannelEntry& entry : list) {
      if (entry.channel.tag == Tag::custom) {
        // Position in custom_ stands for the channel index, so an entry that is not the next in
        // sequence is left out rather than stored in the wrong place.
        if (entry.channel.index == custom_.size()) custom_.push_back(&entry);
      } else {
        fixed_[static_cast<std::size_t>(entry.channel.tag)] = &entry;
      }
    }
  }

  // Returns null for a channel the list does not hold; changed_channels reads that as added or
  // removed.
  const ChannelEntry* find(const StateChannel& channel) const {
    if (channel.tag != Tag::custom) return fixed_[static_cast<std::size_t>(channel.tag)];
    return channel.index < custom_.size() ? custom_[channel.index] : nullptr;
  }

 private:
  std::array<const ChannelEntry*, 5> fixed_{};
  std::vector<const ChannelEntry*> custom_;
};

}  // namespace

// Lists the fixed channels in tag order, then the automatic muted channel if it applies, then the
// custom ones. ChannelIndex depends on the custom indices being consecutive from 0.
ChannelList channels(const SceneSpec& spec) {
  ChannelList list;
  // The order must follow the numeric values of Tag, since the loop casts the array position to a
  // tag.
  const std::optional<Selection>* fixed[] = {&spec.selected, &spec.hovered, &spec.focus,
                                             &spec.muted, &spec.hidden};
  for (std::uint8_t tag = 0; tag < 5; ++tag) {
    if (*fixed[tag]) list.push_back({StateChannel{static_cast<Tag>(tag), 0}, **fixed[tag]});
  }
  // An explicit muted selection wins over the automatic one. With focus "chain A" the text becomes
  // "not (byres (within 6 of (chain A)))"; the inner parentheses keep a compound focus expression
  // together.
  if (spec.focus && !spec.muted) {
    list.push_back(
        {StateChannel{Tag::muted, 0}, Selection("not (byres (within " + shortest(kMutedDistance) +
                                                " of (" + spec.focus->text() + ")))")});
  }
  std::uint64_t index = 0;
  // A custom index is only a position in iteration order. Inserting an entry ahead of index 1
  // moves that one to index 2, so its bit changes although its selection does not.
  for (const auto& [name, selection] : spec.custom_interactions) {
    if (index > std::numeric_limits<std::uint32_t>::max()) break;
    list.push_back({StateChannel{Tag::custom, static_cast<std::uint32_t>(index)}, selection});
    ++index;
  }
  return list;
}

Result<std::uint32_t> mask_of(const StateChannel& channel) {
  if (channel.tag != Tag::custom)
    return std::uint32_t{1} << static_cast<std::uint32_t>(channel.tag);
  // Widened to 64 bits so that adding 5 cannot wrap for a huge index. Index 26 gives bit 31, the
  // last that fits; index 27 gives bit 32 and is refused.
  const std::uint64_t bit = std::uint64_t{channel.index} + kFirstCustomBit;
  if (bit >= 32) {
    return err(Error::invalid_spec("custom interaction channel " + std::to_string(channel.index) +
                                   " exceeds the state word"));
  }
  return std::uint32_t{1} << bit;
}

// Starts from all-zero rows, so the result depends on `list` alone and not on the words now
// stored. The first channel that fails ends the work, and atom_states is not written here.
Result<ResolvedRows> resolve_states(core::Scene& store, const ChannelList& list) {
  ResolvedRows rows;
  for (const auto& [handle, count] : placed(store)) {
    rows.emplace_back(handle, std::vector<std::uint32_t>(count, 0));
  }
  for (const ChannelEntry& entry : list) {
    auto mask = mask_of(entry.channel);
    if (!mask) return err(std::move(mask).error());
    auto stored = select_everywhere(store, entry.selection);
    if (!stored) return err(std::move(stored).error());
    for (auto& [handle, row] : rows) {
      const core::AtomSelection* atoms = store.selection_for(*stored, handle);
      if (atoms == nullptr || row.size() >= kRowLimit) continue;
      set_bits(row, *atoms, *mask);
    }
  }
  return rows;
}

// Checks every row before writing the first, so a refused row leaves all stored words as they
// were.
Result<void> install(core::Scene& store, const ResolvedRows& rows) {
  for (const auto& [handle, row] : rows) {
    if (auto r = check_row(store, handle, row.size()); !r) return err(std::move(r).error());
  }
  bool changed = false;
  for (const auto& [handle, row] : rows) {
    core::Column<std::uint32_t>& stored = store.atom_states.find(handle)->second;
    // An identical row keeps its revision, and if all are identical the store's interaction
    // revision stays put too.
    if (stored.values == row) continue;
    stored.values = row;
    ++stored.revision;
    changed = true;
  }
  if (changed) store.raise_revision(core::kInteractionStatesRevision);
  return {};
}

Result<void> write_states(core::Scene& store, const SceneSpec& spec) {
  auto rows = resolve_states(store, channels(spec));
  if (!rows) return err(std::move(rows).error());
  return install(store, *rows);
}

// Reports new and edited channels in the order of `next`, then removed ones, without a selection,
// in the order of `current`. Selections are compared as text. If custom selections X, Y shrink to
// Y alone, index 0 is reported with Y and index 1 as removed.
std::vector<ChangedChannel> changed_channels(const ChannelList& current, const ChannelList& next) {
  std::vector<ChangedChannel> changed;
  const ChannelIndex was(current);
  const ChannelIndex now(next);
  for (const ChannelEntry& entry : next) {
    const ChannelEntry* old = was.find(entry.channel);
    if (old == nullptr || old->selection.text() != entry.selection.text()) {
      changed.push_back({entry.channel, entry.selection});
    }
  }
  for (const ChannelEntry& old : current) {
    if (now.find(old.channel) == nullptr) changed.push_back({old.channel, std::nullopt});
  }
  return changed;
}

Result<StateUpdate> StateUpdate::prepare(core::Scene& store, const SceneSpec& current,
                                         const SceneSpec& next) {
  const ChannelList next_list = channels(next);
  const std::vector<ChangedChannel> changed = changed_channels(channels(current), next_list);
  StateUpdate update;
  // With no channel changed, every row is rebuilt from the list, and commit then stores only those
  // that differ from the stored words.
  if (changed.empty()) {
    auto rows = resolve_states(store, next_list);
    if (!rows) return err(std::move(rows).error());
    for (auto& [handle, row] : *rows) {
      if (auto r = check_row(store, handle, row.size()); !r) return err(std::move(r).error());
      update.rows_.push_back(Row{handle, std::move(row), 0});
    }
    update.recomputed_ = true;
    return update;
  }
  // The rows are copied only once the first channel's mask and selection
  // are known to be good, so the errors come in the order the channels do.
  bool copied = false;
  for (const ChangedChannel& entry : changed) {
    auto mask = mask_of(entry.channel);
    if (!mask) return err(std::move(mask).error());
    // Stays empty for a removed channel, whose bit is then cleared and not set again.
    std::optional<core::SelectionHandle> stored;
    if (entry.selection) {
      auto made = select_everywhere(store, *entry.selection);
      if (!made) return err(std::move(made).error());
      stored = *made;
    }
    if (!copied) {
      for (const auto& [handle, count] : placed(store)) {
        if (auto r = check_row(store, handle, count); !r) return err(std::move(r).error());
        update.rows_.push_back(Row{handle, store.atom_states.find(handle)->second.values, 0});
      }
      copied = true;
    }
    for (Row& row : update.rows_) {
      const core::AtomSelection* atoms =
          stored ? store.selection_for(*stored, row.structure) : nullptr;
      // Counted for every changed channel even if the row's words stay the same, unlike
      // interaction_raises_. Two changed channels on three structures give each row 2 raises, but
      // at most 6 interaction raises.
      ++row.revision_raises;
      const std::vector<std::uint32_t> before = row.words;
      // The bit is cleared on all atoms first, so atoms that left the selection lose it. With mask
      // 2, word 7 becomes 5 and returns to 7 only if the atom is selected again.
      for (std::uint32_t& word : row.words) word &= ~*mask;
      if (atoms != nullptr && row.words.size() < kRowLimit) set_bits(row.words, *atoms, *mask);
      if (row.words != before) ++update.interaction_raises_;
    }
  }
  return update;
}

// Consumes the update, as the words are moved out. It cannot report failure, so the store must
// still hold every row that prepare found.
void StateUpdate::commit(core::Scene& store) && {
  bool changed = false;
  for (Row& row : rows_) {
    core::Column<std::uint32_t>& stored = store.atom_states.find(row.structure)->second;
    if (recomputed_) {
      if (stored.values == row.words) continue;
      stored.values = std::move(row.words);
      ++stored.revision;
      changed = true;
      continue;
    }
    stored.values = std::move(row.words);
    stored.revision += row.revision_raises;
  }
  if (recomputed_) {
    if (changed) store.raise_revision(core::kInteractionStatesRevision);
    return;
  }
  // Applies the counted raises one by one: one for each pair of channel and row whose words
  // changed, and none if no word did.
  for (std::uint64_t i = 0; i < interaction_raises_; ++i) {
    store.raise_revision(core::kInteractionStatesRevision);
  }
}

}  // namespace vexora::api::interaction_state
