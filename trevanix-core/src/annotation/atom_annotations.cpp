/*
 * Keeps annotation columns by name; insert adds or replaces one, and get finds it without copying.
 */
#include "trevanix/core/annotation/atom_annotations.hpp"

#include <utility>

namespace trevanix::core {

std::optional<AtomAnnotation> AtomAnnotations::insert(std::string_view name,
                                                      AtomAnnotation annotation) {
  const auto it = columns_.find(name);
  if (it == columns_.end()) {
    columns_.emplace(std::string(name), std::move(annotation));
    return std::nullopt;
  }
  // Taken out before the assignment below overwrites it.
  std::optional<AtomAnnotation> previous(std::move(it->second));
  it->second = std::move(annotation);
  return previous;
}

const AtomAnnotation* AtomAnnotations::get(std::string_view name) const {
  const auto it = columns_.find(name);
  // Points at the stored column itself, so a later insert under this name changes it.
  return it == columns_.end() ? nullptr : &it->second;
}

}  // namespace trevanix::core
