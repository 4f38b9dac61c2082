// VisualPropertyTable: one storage buffer of 32-bit words, "visual property
// table", holding every attribute and atom-property column that a visual
// program or colour scheme samples, each structure's interaction-state
// words, and the attribute timelines (two frames and a factor), with the
// compute materialisations that interpolate busy timelines once per frame.
//
// Word 0 is the missing value (quiet NaN 0x7FC00000) and word 1 is 0; the
// property columns follow from word 2 in reference order, then the state
// columns in structure order. Generic over the device type D.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/gpu/error.hpp"
#include "vexora/render/engine/derived_cache/ledger.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/passes/compute_dispatch.hpp"
#include "vexora/render/scene_gpu/visual_config.hpp"

namespace vexora::render {

// Packs the columns that visual programs sample into one word-addressed buffer and keeps it in
// step with the scene. sync compares store stamps, collects the sorted references, lays out
// property columns and then state columns, grows the buffer when it is too small and calls upload,
// which writes everything after a layout change and otherwise goes by the revision or stamp of
// each column. offsets_for_domain finds a program's columns by binary search, so columns must stay
// in reference order. A timeline sampled more than once per frame can get room for an interpolated
// frame, held through the ledger; losing that entry forces a new layout.
inline constexpr std::uint32_t kVisualMissingWord = 0x7fc00000u;
// Words a column or layout may span, and the byte figure errors name.
inline constexpr std::uint64_t kVisualWordLimit = 0xffffffffull;
// Four bytes for each of the 4,294,967,295 words of kVisualWordLimit, so the two constants must
// change together.
inline constexpr std::uint64_t kVisualWordLimitBytes = 17179869180ull;

// The rows a consumer evaluates: RowDomain tag, owner index, generation.
struct VisualDomain {
  // Compared with the first domain word of an attribute; atom properties match only kind 0.
  std::uint32_t kind = 0;
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  friend bool operator==(const VisualDomain&, const VisualDomain&) = default;
};

// A reference in the table's terms and order. Kind 0 attribute column
// (index, generation, value kind), 1 paged column (key, word; never laid
// out), 2 atom property (index, generation). Fields compare in order, so
// unused ones are 0.
struct VisualReferenceKey {
  std::uint32_t kind = 0;
  std::uint64_t key = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  // Member order is the sort order, with kind first. The sort and unique in collect_references and
  // the binary search in offsets_for_domain all rest on this one comparison.
  friend auto operator<=>(const VisualReferenceKey&, const VisualReferenceKey&) = default;
};

// Fields a kind does not use are set to 0, so two references to the same column compare equal and
// std::unique can merge them.
inline VisualReferenceKey visual_reference_key(const core::VisualAttributeRef& reference) {
  if (const auto* column = std::get_if<core::visual::ColumnAttributeRef>(&reference)) {
    return {0, 0, column->first, column->second, column->third};
  }
  if (const auto* property = std::get_if<core::visual::AtomPropertyAttributeRef>(&reference)) {
    return {2, 0, property->index, property->generation, 0};
  }
  const auto& paged = std::get<core::visual::PagedAttributeRef>(reference);
  return {1, paged.key, paged.word, 0, 0};
}

// Decides whether a reference may be read with the rows of this domain, so that a program never
// indexes a column that belongs to another owner. A null lookup counts as no match, and paged
// references fall through to false, which leaves their slots in offsets_for_domain at 0.
inline bool reference_matches_domain(const core::Scene& scene, const VisualDomain& domain,
                                     const VisualReferenceKey& reference) {
  switch (reference.kind) {
    case 2: {
      if (domain.kind != 0) return false;
      const auto* property =
          scene.atom_properties.get(core::AtomPropertyHandle{core::RawHandle{reference.a, reference.b}});
      if (property == nullptr) return false;
      const core::RawHandle owner = property->property.owner.raw;
      return owner.index == domain.index && owner.generation == domain.generation;
    }
    case 0: {
      const auto* attribute =
          scene.attributes.get(core::AttributeHandle{core::RawHandle{reference.a, reference.b}});
      // The value kind is checked along with the three domain words because the key's kind later
      // tells the shader how to read the words.
      return attribute != nullptr && attribute->domain[0] == domain.kind &&
             attribute->domain[1] == domain.index && attribute->domain[2] == domain.generation &&
             attribute->kind == reference.c;
    }
    default: return false;
  }
}

inline bool reference_matches_domain(const core::Scene& scene, const VisualDomain& domain,
                                     const core::VisualAttributeRef& reference) {
  return reference_matches_domain(scene, domain, visual_reference_key(reference));
}

struct PropertyColumn {
  std::uint32_t flags = 0;          // bit 0: materialised
  std::uint32_t output_offset = 0;  // with bit 0
  VisualReferenceKey reference;
  // Set together with flag bit 0; names the ledger entry that accounts for the output frame. sync
  // lays all columns out again once the ledger no longer contains it.
  std::optional<DerivedCacheKey> ledger_key;
  // Used by columns written from a property or attribute; a timeline compares uploaded_stamp
  // instead.
  std::uint64_t uploaded_revision = 0;
  std::uint64_t uploaded_stamp = 0;
  // First word of the values. In a temporal column this lies two words into the region, after the
  // end-frame offset and the factor.
  std::uint32_t value_offset = 0;
  std::uint32_t entity_count = 0;
  std::uint32_t stride = 1;
  // Includes the two header words and the output frame where present, so the following column
  // starts at value_offset + region_length, less 2 when this one is temporal.
  std::uint32_t region_length = 0;
  std::uint8_t temporal = 0;

  bool materialised() const { return (flags & 1u) != 0; }
  // Words of one frame.
  std::uint32_t words() const { return saturate_words(std::uint64_t{entity_count} * stride); }
  static std::uint32_t saturate_words(std::uint64_t w) {
    return w > kVisualWordLimit ? 0xffffffffu : static_cast<std::uint32_t>(w);
  }
};

struct StateColumn {
  core::StructureHandle structure;
  std::uint64_t uploaded_stamp = 0;
  std::uint32_t word_offset = 0;
  std::uint32_t word_count = 0;
};

// The uniform of one materialisation (32 bytes).
struct AttributeTimelineConfig {
  std::array<std::uint32_t, 4> offsets{};  // start frame, end frame, output, factor word
  std::array<std::uint32_t, 4> counts{};   // words; y and z stay 0 (no factor override)
};
static_assert(sizeof(AttributeTimelineConfig) == 32);

// Start frame, end frame and output lie back to back, and the factor is the word just before the
// start frame. With value_offset 4, 10 words per frame and output_offset 24, the offsets are 4,
// 14, 24 and 3 and the count is 10. The test for 0 keeps the factor offset from wrapping on a
// column that was not laid out.
inline AttributeTimelineConfig attribute_timeline_config(const PropertyColumn& column) {
  const std::uint64_t w = column.words();
  const std::uint64_t end = std::uint64_t{column.value_offset} + w;
  return {{column.value_offset, end > kVisualWordLimit ? 0xffffffffu : static_cast<std::uint32_t>(end),
           column.output_offset, column.value_offset == 0 ? 0u : column.value_offset - 1},
          {static_cast<std::uint32_t>(w), 0, 0, 0}};
}

// Two-dimensional dispatch over n elements: 64 per workgroup, at most
// 65,535 workgroups per row.
inline std::array<std::uint32_t, 2> dispatch_2d(std::uint64_t n) {
  const ComputeDispatch groups = compute_dispatch(n);
  return {groups.x, groups.y};
}

template <class D>
struct AttributeTimelineGpu {
  typename D::Buffer config;  // "attribute timeline materialization configuration"
  typename D::BindGroup bind_group;
  std::array<std::uint32_t, 2> dispatch{};
};

// What offsets_for_domain gives a VisualConfig.
struct VisualPropertyBinding {
  std::array<std::uint32_t, 4> offsets{};
  std::array<std::uint32_t, 4> layouts{};
};

// Fills one slot per program attribute, at most four. A slot whose reference does not fit the
// domain or has no column stays at offset 0, which is the missing value, with layout 0. Call it
// only with columns from a finished layout, since the lookup is a binary search over their order.
inline VisualPropertyBinding offsets_for_domain(std::span<const PropertyColumn> columns,
                                                const core::Scene& scene,
                                                const VisualDomain& domain,
                                                const core::visual::VisualProgram* program) {
  VisualPropertyBinding out;
  if (program == nullptr) return out;
  const auto references = program->attributes();
  for (std::size_t i = 0; i < references.size() && i < 4; ++i) {
    const VisualReferenceKey key = visual_reference_key(references[i]);
    if (!reference_matches_domain(scene, domain, key)) continue;
    const auto it = std::lower_bound(
        columns.begin(), columns.end(), key,
        [](const PropertyColumn& column, const VisualReferenceKey& k) { return column.reference < k; });
    if (it == columns.end() || it->reference != key) continue;
    // A materialised timeline is read from its interpolated output like a plain column, so the
    // temporal flag below is left off and the shader does not interpolate a second time.
    out.offsets[i] = it->materialised() ? it->output_offset : it->value_offset;
    const std::uint32_t physical = key.kind == 0 ? key.c : visual_column::kFloat;
    const bool timeline = it->temporal != 0 && !it->materialised();
    // Packs the stride into the low bits, the value kind above it and the temporal flag. The shift
    // binds tighter than the bitwise or, so only the kind is shifted.
    out.layouts[i] = it->stride | physical << visual_column::kKindShift |
                     (timeline ? visual_column::kTemporal : 0u);
  }
  return out;
}

namespace visual_property_detail {

inline std::span<const std::byte> bytes_of(const void* data, std::size_t size) {
  return {static_cast<const std::byte*>(data), size};
}

inline RenderError limit_error(std::string_view label, std::uint64_t limit) {
  return RenderError::gpu(gpu::GpuError::resource_limit(std::string(label), limit));
}

// The five store values a layout depends on.
inline std::array<std::uint64_t, 5> store_stamps(const core::Scene& scene) {
  const auto& r = scene.revisions();
  // The identity comes first because sync also tests it alone: another scene may repeat the same
  // handles and revision numbers, so equal references would not prove equal columns.
  return {scene.identity(), r[core::kStructuresRevision], r[core::kRepresentationsRevision],
          r[core::kAtomPropertiesRevision], r[core::kVisualAttributesRevision]};
}

// Evaluations per frame that sample a reference through one program: one
// for the shading lanes, one for the geometry lanes; one when neither.
inline std::uint64_t evaluations_of(const core::visual::VisualProgram& program) {
  // Bits 0 to 5 count as shading and bits 6, 8, 9 and 10 as geometry. A mask of 0x41 gives 2, one
  // of 0x03 gives 1, and one with only bit 7 falls to the minimum of 1.
  const std::uint16_t mask = program.output_mask();
  const std::uint64_t shading = (mask & 0x3fu) != 0 ? 1 : 0;
  const std::uint64_t geometry = (mask & ((1u << 6) | (1u << 8) | (1u << 9) | (1u << 10))) != 0;
  const std::uint64_t sum = shading + geometry;
  return sum == 0 ? 1 : sum;
}

inline bool program_references(const core::visual::VisualProgram& program,
                               const VisualReferenceKey& key) {
  for (const auto& reference : program.attributes()) {
    if (visual_reference_key(reference) == key) return true;
  }
  return false;
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // ~b is the largest value that can be added to b without wrapping, so a greater a saturates.
  return a > ~b ? ~std::uint64_t{0} : a + b;
}

}  // namespace visual_property_detail

template <class D>
struct VisualPropertyTable {
  std::optional<std::array<std::uint64_t, 5>> stamps;
  std::vector<VisualReferenceKey> references;
  // Scratch space for the newly collected list; sync swaps it with references when the columns are
  // rebuilt, so both vectors keep their storage.
  std::vector<VisualReferenceKey> previous_references;
  std::vector<PropertyColumn> columns;
  std::vector<StateColumn> states;
  std::optional<typename D::Buffer> properties;  // "visual property table"
  std::uint64_t capacity = 0;                    // bytes
  // Goes up each time the buffer is replaced, which tells holders of a binding to the old buffer
  // that it is out of date.
  std::uint64_t generation = 0;
  std::vector<AttributeTimelineGpu<D>> timelines;
  // A whole write that failed part way; the next call writes all again.
  bool rewrite_pending = false;

  // Words the layout spans.
  std::uint64_t words() const {
    // State columns follow the property columns, so the last of them ends the layout. Without
    // states the end is the last property column's region start, two words before value_offset if
    // temporal, plus its length. With neither, only the two head words remain.
    if (!states.empty()) return std::uint64_t{states.back().word_offset} + states.back().word_count;
    if (!columns.empty()) {
      return std::uint64_t{columns.back().value_offset} - (columns.back().temporal ? 2 : 0) +
             columns.back().region_length;
    }
    return 2;
  }

  // Brings the buffer up to date with the store; true when anything was
  // written. `Dev` is the device the calls go to (a test may wrap D's).
  template <class Dev, class Q>
  trevanix::core::Result<bool, RenderError> sync(const Dev& device, Q& queue,
                                                 const core::Scene& scene,
                                                 const typename D::BindGroupLayout& layout,
                                                 DerivedCache& ledger, std::uint64_t frame);

 private:
  template <class Dev, class Q>
  trevanix::core::Result<bool, RenderError> upload(const Dev& device, Q& queue,
                                                   const core::Scene& scene,
                                                   const typename D::BindGroupLayout& layout,
                                                   bool all);
  trevanix::core::Result<void, RenderError> lay_out_columns(const core::Scene& scene,
                                                            DerivedCache& ledger,
                                                            std::uint64_t frame);
  trevanix::core::Result<void, RenderError> lay_out_states(const core::Scene& scene);
  void collect_references(const core::Scene& scene, std::vector<VisualReferenceKey>& out) const;
};

// Gathers references from colour ramps, representation programs and row visuals. Sorting and
// dropping duplicates gives a column used by several consumers one place in the table, and makes
// the list comparable between calls whatever order the sources came in.
template <class D>
void VisualPropertyTable<D>::collect_references(const core::Scene& scene,
                                                std::vector<VisualReferenceKey>& out) const {
  out.clear();
  const auto add_program = [&](const core::visual::VisualProgram* program) {
    if (program == nullptr) return;
    for (const auto& reference : program->attributes()) out.push_back(visual_reference_key(reference));
  };
  for (const auto& entry : scene.representations) {
    const core::StoredRepresentation& stored = entry.value;
    if (const auto* ramp = stored.representation.color_scheme.property()) {
      const core::RawHandle raw = ramp->property.raw;
      out.push_back({2, 0, raw.index, raw.generation, 0});
    }
    add_program(stored.visual_program.get());
  }
  for (const auto& [domain, descriptor] : scene.row_visuals) add_program(descriptor.program.get());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Gives each usable reference a run of words from word 2 on. A temporal region is a two-word
// header, the start frame, the end frame and, if materialised, the output frame. The new columns
// carry revision 0, so the caller must follow up with a whole write.
template <class D>
trevanix::core::Result<void, RenderError> VisualPropertyTable<D>::lay_out_columns(
    const core::Scene& scene, DerivedCache& ledger, std::uint64_t frame) {
  using trevanix::core::err;
  using namespace visual_property_detail;
  constexpr std::string_view kLabel = "visual property table";
  std::vector<DerivedCacheKey> old_keys;
  for (const PropertyColumn& column : columns) {
    if (column.ledger_key) old_keys.push_back(*column.ledger_key);
  }
  columns.clear();
  // Words 0 and 1 hold the missing value and zero, so no column may start before word 2.
  std::uint64_t next = 2;
  for (const VisualReferenceKey& reference : references) {
    PropertyColumn column;
    column.reference = reference;
    std::uint64_t n = 0;
    bool temporal = false;
    if (reference.kind == 2) {
      const auto* property =
          scene.atom_properties.get(core::AtomPropertyHandle{core::RawHandle{reference.a, reference.b}});
      if (property == nullptr) continue;
      n = property->property.scalars.size();
    } else if (reference.kind == 0) {
      const core::AttributeHandle handle{core::RawHandle{reference.a, reference.b}};
      const auto* attribute = scene.attributes.get(handle);
      // No column is made for a vanished attribute or one of another value kind;
      // offsets_for_domain then finds nothing and leaves the slot on the missing word.
      if (attribute == nullptr || attribute->kind != reference.c) continue;
      n = attribute->value_count();
      // Value kind 2 takes three words per entity, the others one.
      column.stride = reference.c == 2 ? 3 : 1;
      temporal = scene.temporal_attributes.contains(handle);
    } else {
      continue;
    }
    // Checked before the narrowing below. It also bounds n so that the product with a stride of 3
    // cannot wrap in 64 bits.
    if (n > kVisualWordLimit) return err(limit_error(kLabel, kVisualWordLimitBytes));
    column.entity_count = static_cast<std::uint32_t>(n);
    const std::uint64_t w = n * column.stride;
    if (temporal) {
      column.temporal = 1;
      std::uint64_t estimate = 0;
      for (const auto& entry : scene.representations) {
        const auto* program = entry.value.visual_program.get();
        if (program != nullptr && program_references(*program, reference)) {
          estimate = saturating_add(estimate, evaluations_of(*program));
        }
      }
      for (const auto& [domain, descriptor] : scene.row_visuals) {
        const auto* program = descriptor.program.get();
        if (program == nullptr || !program_references(*program, reference)) continue;
        // Programs on relation rows count once, whatever outputs they declare.
        const bool relations = domain.kind() == core::RowDomain::Kind::Relations;
        estimate = saturating_add(estimate, relations ? 1 : evaluations_of(*program));
      }
      // With a single evaluation per frame, interpolating on the spot costs no more than a compute
      // pass, so only timelines sampled at least twice are put forward.
      if (estimate > 1) {
        const DerivedCacheKey key{AttributeTimelineKey{reference.a, reference.b}};
        // Only the extra output frame is charged, four bytes per word. If the ledger declines, the
        // column stays temporal and is interpolated where it is sampled.
        if (ledger.retain(key, eviction_class::kTimeline, 4 * w, frame)) {
          column.flags |= 1u;
          column.ledger_key = key;
        }
      }
    }
    const std::uint64_t value_offset = next + (temporal ? 2 : 0);
    // For ten one-word entities starting at word 2, value_offset is 4. Two frames and the header
    // take 22 words and the next column starts at 24; with an output frame the region is 32 words,
    // the output starts at 24 and the next column at 34.
    const std::uint64_t region = temporal ? (column.materialised() ? 3 * w : 2 * w) + 2 : w;
    const std::uint64_t end = next + region;
    // Every offset stored below is at most end, so this one test makes all the narrowing casts
    // lossless.
    if (end > kVisualWordLimit) return err(limit_error(kLabel, kVisualWordLimitBytes));
    column.value_offset = static_cast<std::uint32_t>(value_offset);
    column.region_length = static_cast<std::uint32_t>(region);
    if (column.materialised()) column.output_offset = static_cast<std::uint32_t>(value_offset + 2 * w);
    columns.push_back(column);
    next = end;
  }
  // Old entries are released only after the new layout has retained its own, so one that is still
  // in use is not given up in between.
  for (const DerivedCacheKey& key : old_keys) {
    const bool kept = std::any_of(columns.begin(), columns.end(), [&](const PropertyColumn& c) {
      return c.ledger_key && *c.ledger_key == key;
    });
    if (!kept) ledger.release(key);
  }
  return {};
}

// Places one run of state words per structure after the last property column, so it must run after
// lay_out_columns. Structures without an entry in atom_states take no room. The stored stamp is 0,
// which relies on the whole write that sync requests after a new layout.
template <class D>
trevanix::core::Result<void, RenderError> VisualPropertyTable<D>::lay_out_states(
    const core::Scene& scene) {
  using trevanix::core::err;
  using namespace visual_property_detail;
  constexpr std::string_view kLabel = "visual interaction state table";
  states.clear();
  std::uint64_t next = 2;
  if (!columns.empty()) next = std::uint64_t{columns.back().value_offset} -
                               (columns.back().temporal ? 2 : 0) + columns.back().region_length;
  for (const auto& entry : scene.structures) {
    const core::StructureHandle handle = entry.handle;
    const auto it = scene.atom_states.find(handle);
    if (it == scene.atom_states.end()) continue;
    const std::uint64_t count = it->second.size();
    if (count > kVisualWordLimit || next + count > kVisualWordLimit) {
      return err(limit_error(kLabel, kVisualWordLimitBytes));
    }
    states.push_back(StateColumn{handle, 0, static_cast<std::uint32_t>(next),
                                 static_cast<std::uint32_t>(count)});
    next += count;
  }
  return {};
}

// Runs in the order layout, sizing, upload, stamps. upload is called even when the store stamps
// are unchanged, because state words and timelines carry revisions of their own that it compares
// one by one.
template <class D>
template <class Dev, class Q>
trevanix::core::Result<bool, RenderError> VisualPropertyTable<D>::sync(
    const Dev& device, Q& queue, const core::Scene& scene,
    const typename D::BindGroupLayout& layout, DerivedCache& ledger, std::uint64_t frame) {
  using trevanix::core::err;
  using namespace visual_property_detail;
  // 1-3. Change detection.
  const std::array<std::uint64_t, 5> now = store_stamps(scene);
  const bool store_changed = !stamps || *stamps != now;
  bool evicted = false;
  for (const PropertyColumn& column : columns) {
    // An evicted entry means the output frame is no longer accounted for, so the columns are laid
    // out afresh and the timeline may be materialised again or not.
    if (column.ledger_key && !ledger.contains(*column.ledger_key)) evicted = true;
  }
  bool layout_changed = false;
  if (store_changed || evicted) {
    // 4-6.
    const bool full = (stamps && (*stamps)[0] != now[0]) || evicted;
    collect_references(scene, previous_references);
    bool columns_rebuilt = false;
    if (full || previous_references != references) {
      std::swap(references, previous_references);
      auto laid = lay_out_columns(scene, ledger, frame);
      if (!laid.ok()) return err(std::move(laid).error());
      columns_rebuilt = true;
    }
    // 7.
    bool states_kept = !columns_rebuilt;
    // Rebuilt columns may move the point where the states begin. If they stayed, the same walk as
    // in lay_out_states checks that structures, order and word counts still agree; the final count
    // catches structures that have dropped out.
    if (states_kept) {
      std::size_t found = 0;
      for (const auto& entry : scene.structures) {
        const auto it = scene.atom_states.find(entry.handle);
        if (it == scene.atom_states.end()) continue;
        if (found >= states.size() || states[found].structure != entry.handle ||
            states[found].word_count != it->second.size()) {
          states_kept = false;
          break;
        }
        ++found;
      }
      states_kept = states_kept && found == states.size();
    }
    if (!states_kept) {
      auto laid = lay_out_states(scene);
      if (!laid.ok()) return err(std::move(laid).error());
    }
    layout_changed = columns_rebuilt || !states_kept;
  }

  // 9-10. Sizing.
  constexpr std::string_view kLabel = "visual property table";
  const std::uint64_t bytes = 4 * words();
  bool all = layout_changed || rewrite_pending;
  if (!properties || capacity < bytes) {
    const std::uint64_t limit = device.max_storage_buffer_binding_size();
    // Tested against the device before rounding up, so a table that fits exactly is still
    // accepted.
    if (limit == 0 || limit < bytes) return err(limit_error(kLabel, limit));
    // Rounds up to a power of two of at least 256 bytes, capped at the device limit. A table of
    // 100 words needs 400 bytes and gets 512, so small growth does not replace the buffer each
    // time.
    const std::uint64_t size = std::min(limit, std::max<std::uint64_t>(256, std::bit_ceil(bytes)));
    auto made = device.create_buffer(typename D::BufferDesc{
        std::string(kLabel), size, D::Values::usage_storage | D::Values::usage_copy_dst});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    properties.emplace(std::move(made).value());
    capacity = size;
    ++generation;
    // A new buffer holds none of the old contents, so unchanged columns have to be written too.
    all = true;
  }
  // 11-14. The stamps are stored only once everything is written, so a
  // failure here is retried whole by the next call instead of being taken
  // for an unchanged store.
  rewrite_pending = all;
  auto written = upload(device, queue, scene, layout, all);
  if (!written.ok()) return err(std::move(written).error());
  rewrite_pending = false;
  stamps = now;
  return written.value();
}

// Writes the head words, the property columns, the state columns and, on a whole write, the
// materialisation uniforms. Without `all` each column is skipped while its recorded revision or
// stamp matches the scene. The properties buffer must already exist and be large enough for the
// layout.
template <class D>
template <class Dev, class Q>
trevanix::core::Result<bool, RenderError> VisualPropertyTable<D>::upload(
    const Dev& device, Q& queue, const core::Scene& scene,
    const typename D::BindGroupLayout& layout, bool all) {
  using trevanix::core::err;
  using namespace visual_property_detail;
  const typename D::Buffer& buffer = *properties;
  bool wrote = false;
  // Takes a word position and a count of four-byte elements and turns both into bytes. Empty
  // writes are dropped, so they neither reach the queue nor make the call report a change.
  const auto write_raw = [&](std::uint64_t word, const void* data, std::size_t count) {
    if (count == 0) return;
    queue.write_buffer(buffer, 4 * word, bytes_of(data, 4 * count));
    wrote = true;
  };
  const auto write = [&](std::uint64_t word, std::span<const std::uint32_t> values) {
    write_raw(word, values.data(), values.size());
  };
  // 11.
  if (all) {
    const std::array<std::uint32_t, 2> head{kVisualMissingWord, 0};
    write(0, head);
  }
  static const std::array<std::uint32_t, 256> kMissing = [] {
    std::array<std::uint32_t, 256> block;
    block.fill(kVisualMissingWord);
    return block;
  }();
  // 12.
  for (PropertyColumn& column : columns) {
    const std::uint64_t w = column.words();
    if (column.reference.kind == 0 && column.temporal) {
      const core::AttributeHandle handle{core::RawHandle{column.reference.a, column.reference.b}};
      const auto it = scene.temporal_attributes.find(handle);
      if (it != scene.temporal_attributes.end()) {
        const core::TemporalAttribute& timeline = it->second;
        const std::uint32_t factor = std::bit_cast<std::uint32_t>(timeline.factor);
        if (all) {
          // The first header word is the position of the end frame, the second the bits of the
          // factor. For value_offset 4 and 10 words the header goes to words 2 and 3 and the first
          // holds 14.
          const std::array<std::uint32_t, 2> head{static_cast<std::uint32_t>(column.value_offset + w),
                                                  factor};
          write(column.value_offset - 2, head);
          write(column.value_offset,
                std::span(timeline.start).first(std::min<std::size_t>(timeline.start.size(), w)));
          write(column.value_offset + w,
                std::span(timeline.end).first(std::min<std::size_t>(timeline.end.size(), w)));
        } else if (timeline.stamp != column.uploaded_stamp) {
          // A timeline moving between the same two frames needs only this one word.
          write(column.value_offset - 1, std::span(&factor, 1));
        }
        column.uploaded_stamp = timeline.stamp;
        // The attribute's own values must not be written after this, as they would land on the
        // start frame.
        continue;
      }
    }
    const core::StoredAtomProperty* property = nullptr;
    const core::StoredAttribute* attribute = nullptr;
    if (column.reference.kind == 2) {
      property = scene.atom_properties.get(
          core::AtomPropertyHandle{core::RawHandle{column.reference.a, column.reference.b}});
    } else {
      attribute = scene.attributes.get(
          core::AttributeHandle{core::RawHandle{column.reference.a, column.reference.b}});
      // An attribute of another value kind is treated as gone, since its words would not suit the
      // column's stride and type.
      if (attribute != nullptr && attribute->kind != column.reference.c) attribute = nullptr;
    }
    const std::uint64_t revision =
        property != nullptr ? property->revision : attribute != nullptr ? attribute->revision : 0;
    if (!all && revision == column.uploaded_revision) continue;
    if (property != nullptr) {
      const auto& values = property->property.scalars;
      const std::size_t n = std::min<std::size_t>(values.size(), w);
      write_raw(column.value_offset, values.data(), n);
    } else if (attribute != nullptr) {
      // Only the last change's rows are known; a column that missed a
      // revision is rewritten whole.
      const bool one_step = revision == column.uploaded_revision + 1;
      std::uint64_t start = 0;
      std::uint64_t end = column.entity_count;
      if (!all && one_step) {
        // The changed range counts entities; it is scaled by the stride below, so entities 5 to 7
        // of a three-word column are words 15 to 20.
        start = attribute->changed_start;
        end = attribute->changed_end;
      }
      const std::uint64_t s = column.stride;
      if (start <= end && end * s <= attribute->values.size() && end <= column.entity_count) {
        write(column.value_offset + start * s,
              std::span(attribute->values).subspan(start * s, (end - start) * s));
      }
    } else {
      // Fills in blocks of 256 words: 600 words go out as 256, 256 and 88.
      for (std::uint64_t done = 0; done < w; done += kMissing.size()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kMissing.size(), w - done));
        write(column.value_offset + done, std::span(kMissing).first(n));
      }
    }
    column.uploaded_revision = revision;
  }
  // 13.
  for (StateColumn& state : states) {
    const auto it = scene.atom_states.find(state.structure);
    if (it == scene.atom_states.end()) continue;
    if (all || it->second.revision != state.uploaded_stamp) {
      const std::size_t n = std::min<std::size_t>(it->second.values.size(), state.word_count);
      write(state.word_offset, std::span(it->second.values).first(n));
    }
    state.uploaded_stamp = it->second.revision;
  }
  // 14.
  if (all) {
    // Each bind group refers to the table buffer and each uniform to fixed offsets, so both are
    // made again whenever the buffer or the layout may have changed.
    timelines.clear();
    for (const PropertyColumn& column : columns) {
      if (!column.materialised()) continue;
      auto made = device.create_buffer(typename D::BufferDesc{
          "attribute timeline materialization configuration", sizeof(AttributeTimelineConfig),
          D::Values::usage_uniform | D::Values::usage_copy_dst});
      if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
      typename D::Buffer config = std::move(made).value();
      const AttributeTimelineConfig record = attribute_timeline_config(column);
      queue.write_buffer(config, 0, bytes_of(&record, sizeof(record)));
      using Binding = typename D::BufferBinding;
      auto group = device.create_bind_group(typename D::BindGroupDesc{
          "attribute timeline materialization", layout, {{0, Binding{buffer}}, {1, Binding{config}}}});
      timelines.push_back(AttributeTimelineGpu<D>{std::move(config), std::move(group),
                                                  dispatch_2d(column.words())});
      wrote = true;
    }
  }
  return wrote;
}

}  // namespace vexora::render
