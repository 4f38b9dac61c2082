// The slot draw lists: which representation slots a geometry pass draws, in
// slot order, and with which specialised pipeline. Each list is a lazy view
// over the slots so that a pass (or a predicate) can stop at the first
// entry; walking one allocates nothing and touches no GPU object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "vexora/core/representation/kind.hpp"
#include "vexora/render/engine/pipeline_cache.hpp"
#include "vexora/render/scene_gpu/slot_types.hpp"

namespace vexora::render {

enum class DrawListKind : std::uint8_t { Spheres, Bonds, Cartoon, Surfaces };

// Pipeline family numbers (positions in kPipelineFamilies and in a slot's key
// array) that the lists choose between.
inline constexpr std::size_t kSphereFamily = 0;
inline constexpr std::size_t kClippedSphereFamily = 1;
inline constexpr std::size_t kBondFamily = 2;
inline constexpr std::size_t kWireBondFamily = 3;
inline constexpr std::size_t kCartoonFamily = 5;  // the main cartoon pass
inline constexpr std::size_t kSurfaceFamily = 6;
inline constexpr std::size_t kGridSurfaceFamily = 7;

// Slot flag bits.
inline constexpr std::uint8_t kWireBondsFlag = 1u << 0;
inline constexpr std::uint8_t kClippedFlag = 1u << 1;
inline constexpr std::uint8_t kGridSurfaceFlag = 1u << 2;
inline constexpr std::uint8_t kAsSpheresFlag = 1u << 3;

template <class D>
struct DrawItem {
  const GpuSlot<D>* slot = nullptr;
  // What the pass binds for this list: the draw bind group, or for cartoons
  // the cartoon bind group.
  const typename D::BindGroup* resources = nullptr;
  // The resident data drawn: atom records, bond records, surface data, or
  // the cartoon index buffer.
  const typename D::Buffer* data = nullptr;
  std::uint8_t flags = 0;
  // The compiled specialised pipeline; null: draw with the base pipeline.
  const typename D::Pipeline* pipeline = nullptr;
};

namespace draw_list_detail {

inline bool is_sphere_kind(core::RepresentationKind kind) {
  using K = core::RepresentationKind;
  return kind == K::Spacefill || kind == K::BallAndStick || kind == K::Licorice ||
         kind == K::Beads;
}

inline bool is_cartoon_kind(core::RepresentationKind kind) {
  using K = core::RepresentationKind;
  return kind == K::Cartoon || kind == K::Trace || kind == K::Tube || kind == K::Rocket ||
         kind == K::Twister || kind == K::PaperChain;
}

}  // namespace draw_list_detail

template <class D>
class SlotDrawList {
 public:
  using Pipelines = SpecializedPipelines<typename D::Pipeline>;

  // `cartoon_family` is read by the cartoon list only.
  SlotDrawList(DrawListKind kind, std::span<const GpuSlot<D>> slots, const Pipelines& pipelines,
               std::uint8_t translucent, std::size_t cartoon_family = kCartoonFamily)
      : kind_(kind),
        slots_(slots),
        pipelines_(&pipelines),
        translucent_(translucent),
        cartoon_family_(cartoon_family) {}

  // Whether the slot belongs to this list.
  bool yields(const GpuSlot<D>& slot) const {
    using draw_list_detail::is_cartoon_kind;
    using draw_list_detail::is_sphere_kind;
    if ((slot.translucent & 1u) != translucent_) return false;
    switch (kind_) {
      case DrawListKind::Spheres:
        return slot.atom_records && slot.draw_bind_group && slot.draw_state == 1 &&
               slot.atom_count > 0 &&
               (is_sphere_kind(slot.kind) || (slot.flags & kAsSpheresFlag) != 0);
      case DrawListKind::Bonds:
        return slot.bond_records && slot.draw_bind_group && slot.draw_state != 0 &&
               slot.bond_count > 0;
      case DrawListKind::Cartoon:
        return slot.draw_state == 1 && is_cartoon_kind(slot.kind) &&
               slot.cartoon_index_count > 0 && slot.ribbon.indices && slot.ribbon.bind_group;
      case DrawListKind::Surfaces:
        return slot.surface_data && slot.draw_bind_group && slot.draw_state == 1 &&
               slot.kind == core::RepresentationKind::Surface && slot.atom_count > 0 &&
               (slot.flags & kAsSpheresFlag) == 0;
    }
    return false;
  }

  // The pipeline family the slot is drawn with in this list.
  std::size_t family(const GpuSlot<D>& slot) const {
    switch (kind_) {
      case DrawListKind::Spheres:
        return (slot.flags & kClippedFlag) != 0 ? kClippedSphereFamily : kSphereFamily;
      case DrawListKind::Bonds:
        return (slot.flags & kWireBondsFlag) != 0 ? kWireBondFamily : kBondFamily;
      case DrawListKind::Cartoon:
        return cartoon_family_;
      case DrawListKind::Surfaces:
        return (slot.flags & kGridSurfaceFlag) != 0 ? kGridSurfaceFamily : kSurfaceFamily;
    }
    return kSphereFamily;
  }

  DrawItem<D> item(const GpuSlot<D>& slot) const {
    DrawItem<D> out;
    out.slot = &slot;
    out.flags = slot.flags;
    switch (kind_) {
      case DrawListKind::Spheres:
        out.resources = &*slot.draw_bind_group;
        out.data = slot.atom_records;
        break;
      case DrawListKind::Bonds:
        out.resources = &*slot.draw_bind_group;
        out.data = slot.bond_records;
        break;
      case DrawListKind::Cartoon:
        out.resources = &*slot.ribbon.bind_group;
        out.data = &*slot.ribbon.indices;
        break;
      case DrawListKind::Surfaces:
        out.resources = &*slot.draw_bind_group;
        out.data = slot.surface_data;
        break;
    }
    const std::size_t f = family(slot);
    if (f < slot.specializations.size()) {
      const SpecializationKey& key = slot.specializations[f];
      if (key.form != kNoSpecialization) {
        const auto resolved = pipelines_->resolve(key);
        if (const auto* compiled = std::get_if<typename Pipelines::Compiled>(&resolved)) {
          out.pipeline = &compiled->entry->pipeline;
        }
      }
    }
    return out;
  }

  class Iterator {
   public:
    using value_type = DrawItem<D>;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(const SlotDrawList* list, std::size_t position) : list_(list), position_(position) {
      skip();
    }
    DrawItem<D> operator*() const { return list_->item(list_->slots_[position_]); }
    Iterator& operator++() {
      ++position_;
      skip();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.position_ == b.position_;
    }

   private:
    void skip() {
      while (position_ < list_->slots_.size() && !list_->yields(list_->slots_[position_])) {
        ++position_;
      }
    }
    const SlotDrawList* list_ = nullptr;
    std::size_t position_ = 0;
  };

  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, slots_.size()); }
  bool empty() const { return begin() == end(); }

 private:
  DrawListKind kind_;
  std::span<const GpuSlot<D>> slots_;
  const Pipelines* pipelines_;
  std::uint8_t translucent_;
  std::size_t cartoon_family_;
};

}  // namespace vexora::render
