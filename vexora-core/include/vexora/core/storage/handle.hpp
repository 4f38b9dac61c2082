// Generational handles: how the entries of the core scene store are named
// from outside. A handle is only meaningful for the store that issued it.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexora::core {

struct RawHandle {
  std::uint32_t index = 0;       // slot index within one map
  std::uint32_t generation = 0;  // generation the slot had when the entry was placed

  // By index, then generation (both unsigned): member order gives exactly that.
  friend auto operator<=>(const RawHandle&, const RawHandle&) = default;
};

// "RawHandle { index: 1, generation: 0 }".
std::string debug_text(const RawHandle& handle);

// A one-field wrapper around RawHandle per kind of entry, so that a handle of
// one map cannot be passed to another. Tag supplies the type's name.
template <class Tag>
struct TypedHandle {
  RawHandle raw;

  friend auto operator<=>(const TypedHandle&, const TypedHandle&) = default;
};

// "StructureHandle(RawHandle { index: 1, generation: 0 })".
template <class Tag>
std::string debug_text(const TypedHandle<Tag>& handle) {
  std::string out(Tag::kName);
  out += '(';
  out += debug_text(handle.raw);
  out += ')';
  return out;
}

// The raw handle behind a typed or raw handle, for code generic over both.
inline RawHandle raw_of(RawHandle handle) { return handle; }
template <class Tag>
RawHandle raw_of(TypedHandle<Tag> handle) {
  return handle.raw;
}

#define VEXORA_CORE_HANDLE(Name)                          \
  struct Name##Tag {                                      \
    static constexpr std::string_view kName = #Name;      \
  };                                                      \
  using Name = TypedHandle<Name##Tag>

VEXORA_CORE_HANDLE(StructureHandle);       // placed structures
VEXORA_CORE_HANDLE(SelectionHandle);       // stored selections
VEXORA_CORE_HANDLE(RepresentationHandle);  // stored representations
VEXORA_CORE_HANDLE(VolumeHandle);          // stored density volumes
VEXORA_CORE_HANDLE(SegmentationHandle);    // stored categorical segmentations
VEXORA_CORE_HANDLE(OverlayHandle);         // screen overlays
VEXORA_CORE_HANDLE(AtomPropertyHandle);    // stored per-atom properties
VEXORA_CORE_HANDLE(PointBatchHandle);      // point batches
VEXORA_CORE_HANDLE(InstanceBatchHandle);   // analytic instance batches
VEXORA_CORE_HANDLE(RelationBatchHandle);   // relation batches
VEXORA_CORE_HANDLE(AttributeHandle);       // stored attribute columns

#undef VEXORA_CORE_HANDLE

}  // namespace vexora::core
