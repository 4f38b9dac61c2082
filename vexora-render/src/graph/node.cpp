/*
 * Keeps a pass's resource ids in order, in inline storage while they are few and in a heap vector
 * once they outgrow it. Duplicates are kept, and equality depends on order and length.
 */
#include "vexora/render/graph/node.hpp"

#include <algorithm>

namespace vexora::render {

ResourceList::ResourceList(std::initializer_list<ResourceId> ids) {
  for (ResourceId id : ids) push_back(id);
}

void ResourceList::push_back(ResourceId id) {
  if (size_ < kInline) {
    inline_[size_] = id;
  } else {
    // Runs once, on the first id past the inline capacity: the earlier ids are copied over so that
    // heap_ holds the entire list contiguously, not just the overflow.
    if (size_ == kInline) heap_.assign(inline_.begin(), inline_.end());
    heap_.push_back(id);
  }
  ++size_;
}

bool ResourceList::contains(ResourceId id) const {
  return std::find(begin(), end(), id) != end();
}

bool operator==(const ResourceList& a, const ResourceList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace vexora::render
