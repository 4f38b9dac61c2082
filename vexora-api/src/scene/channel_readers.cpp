/*
 * Keeps custom interaction channels and the visual styles that read them consistent when a spec
 * changes. names lists a spec's channels, and check compares the lists from before and after: it
 * refuses too many channels, the removal of one still being read, and a restyled representation
 * that reads one that does not exist. Representations come as a base map plus overrides, and an
 * override stands in for the base entry with the same id.
 */
#include "vexora/api/scene/channel_readers.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "vexora/api/visual/native.hpp"

namespace vexora::api::channel_readers {
namespace {

using trevanix::core::err;

// The override wins when both maps hold the id; nullptr means neither does.
const RepresentationSpec* find(const IdMap<RepresentationId, RepresentationSpec>& representations,
                               const std::map<RepresentationId, RepresentationSpec>& overrides,
                               RepresentationId id) {
  if (auto it = overrides.find(id); it != overrides.end()) return &it->second;
  auto it = representations.find(id);
  return it == representations.end() ? nullptr : &it->second;
}

std::vector<std::string> channels_of(const RepresentationSpec& representation) {
  if (!representation.common.visual) return {};
  return VisualStyle::channels_read(*representation.common.visual);
}

// The first removed channel the representation tests, or nullptr; both
// lists ascend.
const std::string* first_removed(const std::vector<std::string>& read,
                                 const std::vector<std::string>& removed) {
  // Walks both lists once, always advancing the smaller name. With read {a, c} and removed {b, c},
  // it passes a, then b, and stops at c. The result points into `read`, so it is valid only while
  // that list lives.
  auto a = read.begin();
  auto b = removed.begin();
  while (a != read.end() && b != removed.end()) {
    if (*a < *b) {
      ++a;
    } else if (*b < *a) {
      ++b;
    } else {
      return &*a;
    }
  }
  return nullptr;
}

}  // namespace

// The names come out in the container's own order. check relies on that order being ascending,
// since its set difference and binary search work only on sorted lists.
std::vector<std::string> names(const SceneSpec& spec) {
  std::vector<std::string> out;
  out.reserve(spec.custom_interactions.size());
  for (const auto& entry : spec.custom_interactions) out.push_back(entry.first);
  return out;
}

bool reads_channels(const RepresentationSpec& representation) {
  return !channels_of(representation).empty();
}

trevanix::core::Result<void, Error> check(
    const std::vector<std::string>& before, const std::vector<std::string>& after,
    const IdMap<RepresentationId, RepresentationSpec>& representations,
    const std::map<RepresentationId, RepresentationSpec>& overrides,
    const std::set<RepresentationId>& styled) {
  // Exactly kCustomChannelLimit channels are still accepted.
  if (after.size() > kCustomChannelLimit) {
    return err(Error::invalid_spec("custom interaction channel " +
                                   std::to_string(kCustomChannelLimit) +
                                   " exceeds the state word"));
  }
  std::vector<std::string> removed;
  // Only names that disappeared matter here: before {a, b} and after {b, c} leave {a}, and the
  // added c is not looked at.
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(removed));
  if (!removed.empty()) {
    // Every representation may test a removed channel, not only those the
    // patch touched; ids ascend, the touched copies taking their place.
    auto copy = overrides.begin();
    const auto visit = [&](RepresentationId id, const RepresentationSpec& representation)
        -> trevanix::core::Result<void, Error> {
      const std::vector<std::string> read = channels_of(representation);
      if (const std::string* name = first_removed(read, removed)) {
        return err(Error::invalid_spec("custom interaction channel '" + *name +
                                       "' is read by representation " +
                                       std::to_string(id.value) + " and cannot be removed"));
      }
      return {};
    };
    // Both maps ascend by id, so `copy` only moves forward and one pass pairs them. With
    // representations 1, 2, 5 and overrides 2, 5, the base entry is tested for 1 and the overrides
    // for 2 and 5. An override without a base entry is not visited.
    for (const auto& [id, representation] : representations) {
      while (copy != overrides.end() && copy->first < id) ++copy;
      const bool replaced = copy != overrides.end() && copy->first == id;
      if (auto r = visit(id, replaced ? copy->second : representation); !r) return r;
    }
  }
  for (RepresentationId id : styled) {
    const RepresentationSpec* representation = find(representations, overrides, id);
    // An id may be styled and yet be in neither map, for example when a later operation removed
    // the representation; then there is nothing to check.
    if (representation == nullptr) continue;
    for (const std::string& name : channels_of(*representation)) {
      if (!std::binary_search(after.begin(), after.end(), name)) {
        return err(visual::native::unknown_channel(name, after));
      }
    }
  }
  return {};
}

}  // namespace vexora::api::channel_readers
