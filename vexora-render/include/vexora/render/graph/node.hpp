// PassNode: one pass of the frame, the function that records it and the
// transient frame textures it reads and writes. The node list is fixed when
// the engine is built; its order (the construction index) breaks ties when
// the nodes are scheduled.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "vexora/render/error.hpp"

namespace vexora::render {

// What a record function is handed: the sample's command encoder, the GPU
// scene, the passes and the frame bindings. Defined with the passes.
struct FrameContext;

using RecordFn = void (*)(FrameContext&);

// The image the frame is rendered into; not a row of the resource table. It
// takes part in dependencies like any other id.
inline constexpr ResourceId kOutputTarget = 0xFFFFFFFFu;

// A short list of resource ids: four live inline, more spill to the heap (no
// node declares more than six).
class ResourceList {
 public:
  ResourceList() = default;
  ResourceList(std::initializer_list<ResourceId> ids);

  void push_back(ResourceId id);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const ResourceId* begin() const { return size_ <= kInline ? inline_.data() : heap_.data(); }
  const ResourceId* end() const { return begin() + size_; }
  ResourceId operator[](std::size_t i) const { return begin()[i]; }
  bool contains(ResourceId id) const;

  friend bool operator==(const ResourceList& a, const ResourceList& b);

 private:
  static constexpr std::size_t kInline = 4;
  std::array<ResourceId, kInline> inline_{};
  std::vector<ResourceId> heap_;  // holds every id once the list spilled
  std::size_t size_ = 0;
};

struct PassNode {
  std::string_view name;  // static text: the pass label, also used in errors
  RecordFn record = nullptr;
  ResourceList reads;   // resources the pass samples
  ResourceList writes;  // resources the pass renders into or clears
  // 1 on the nodes that record compute work only (they declare no resources).
  std::uint8_t compute = 0;
};

}  // namespace vexora::render
