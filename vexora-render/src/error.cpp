/*
 * Builds render errors and turns them into messages. Each factory sets a kind and fills the
 * general-purpose members (strings, three integers and a variant for nested errors) that this kind
 * needs; text() later switches on the kind and reads the same members back. The meaning of an
 * integer thus depends wholly on the kind, so a factory and its case in text() must change
 * together. Messages are composed only when text() is called.
 */
#include "vexora/render/error.hpp"

#include <type_traits>
#include <utility>

namespace vexora::render {

namespace {

// "0x" and 16 lower-case hexadecimal digits.
std::string hex64(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x0000000000000000";
  for (std::size_t i = 0; i < 16; ++i) {
    // Digits are written from the end: i = 0 fills index 17 with the lowest four bits and i = 15
    // fills index 2, which leaves the "0x" prefix untouched. The value 42 gives fourteen zeros
    // followed by "2a".
    out[out.size() - 1 - i] = kDigits[value & 0xFu];
    value >>= 4;
  }
  return out;
}

}  // namespace

// The nested error is kept whole, and its own text becomes the complete message, with no prefix
// added.
RenderError RenderError::gpu(gpu::GpuError error) {
  RenderError e(Kind::Gpu);
  e.nested_ = std::move(error);
  return e;
}

// The index goes to first_ and the limit, widened to 64 bits, to second_. A call with "vertex",
// 70000 and 65535 reads "vertex index 70000 exceeds the GPU limit 65535".
RenderError RenderError::gpu_limit(std::string_view what, std::uint64_t index,
                                   std::uint32_t limit) {
  RenderError e(Kind::GpuLimit);
  // Copied into an owned string, so the error can outlive the characters the caller's view refers
  // to.
  e.what_ = std::string(what);
  e.first_ = index;
  e.second_ = limit;
  return e;
}

// Only the row is stored; the wording comes from picking_row_text, which GpuIndexError uses as
// well, so both errors read alike for the same row.
RenderError RenderError::picking_entity_row(std::uint64_t row) {
  RenderError e(Kind::PickingEntityRow);
  e.first_ = row;
  return e;
}

RenderError RenderError::picking(PickingError error) {
  RenderError e(Kind::Picking);
  e.nested_ = error;
  return e;
}

RenderError RenderError::dataset(core::DatasetError error) {
  RenderError e(Kind::Dataset);
  e.nested_ = std::move(error);
  return e;
}

RenderError RenderError::picking_owner_not_resident() {
  return RenderError(Kind::PickingOwnerNotResident);
}

RenderError RenderError::picking_page_missing(std::uint64_t dataset, core::EntityKind kind) {
  RenderError e(Kind::PickingPageMissing);
  e.first_ = dataset;
  // The enum travels as an integer in second_, and text() gets it back as a kind through
  // entity_kind().
  e.second_ = static_cast<std::uint64_t>(kind);
  return e;
}

RenderError RenderError::dynamic_relation_not_resident(core::RowDomain source) {
  RenderError e(Kind::DynamicRelationNotResident);
  // A row domain is not an error but shares the variant with the nested ones; nested_text() has a
  // branch of its own for it.
  e.nested_ = source;
  return e;
}

RenderError RenderError::gpu_index(GpuIndexError error) {
  RenderError e(Kind::GpuIndex);
  e.nested_ = error;
  return e;
}

// The pass name is taken by value and moved, so a caller passing a temporary pays for no copy. It
// appears quoted in the message.
RenderError RenderError::graph_cycle(std::string pass) {
  RenderError e(Kind::GraphCycle);
  e.what_ = std::move(pass);
  return e;
}

// what_ names the pass that made the reference and first_ holds the resource id, which is printed
// as a plain number.
RenderError RenderError::undeclared_resource(std::string pass, ResourceId resource) {
  RenderError e(Kind::UndeclaredResource);
  e.what_ = std::move(pass);
  e.first_ = resource;
  return e;
}

RenderError RenderError::invalid_image_dimensions() {
  return RenderError(Kind::InvalidImageDimensions);
}

RenderError RenderError::missing_source_capability(std::string_view what) {
  RenderError e(Kind::MissingSourceCapability);
  e.what_ = std::string(what);
  return e;
}

RenderError RenderError::invalid_sequence(std::string_view reason) {
  RenderError e(Kind::InvalidSequence);
  e.what_ = std::string(reason);
  return e;
}

// The limit itself is stored, so 3 reads "render sequence reached its 3-frame in-flight limit".
RenderError RenderError::sequence_in_flight_limit(std::uint8_t frames) {
  RenderError e(Kind::SequenceInFlightLimit);
  e.first_ = frames;
  return e;
}

RenderError RenderError::invalid_focus_target(std::string_view reason) {
  RenderError e(Kind::InvalidFocusTarget);
  e.what_ = std::string(reason);
  return e;
}

RenderError RenderError::image_encoding(std::string message) {
  RenderError e(Kind::ImageEncoding);
  e.what_ = std::move(message);
  return e;
}

RenderError RenderError::session_encoding(std::string message) {
  RenderError e(Kind::SessionEncoding);
  e.what_ = std::move(message);
  return e;
}

RenderError RenderError::residency(std::string_view reason) {
  RenderError e(Kind::Residency);
  e.what_ = std::string(reason);
  return e;
}

RenderError RenderError::chunk_residency(ChunkResidencyError error) {
  RenderError e(Kind::ChunkResidency);
  e.nested_ = std::move(error);
  return e;
}

RenderError RenderError::sparse_brick(SparseBrickError error) {
  RenderError e(Kind::SparseBrick);
  e.nested_ = std::move(error);
  return e;
}

// The order of the two hashes matters: expected is printed to the left of "!=" and found to the
// right, both as fixed-width hexadecimal, while the dataset is printed in decimal.
RenderError RenderError::conflicting_immutable_assets(std::uint64_t dataset,
                                                      std::uint64_t expected,
                                                      std::uint64_t found) {
  RenderError e(Kind::ConflictingImmutableAssets);
  e.first_ = dataset;
  e.second_ = expected;
  e.third_ = found;
  return e;
}

RenderError RenderError::surface_components(std::string_view reason) {
  RenderError e(Kind::SurfaceComponents);
  e.what_ = std::string(reason);
  return e;
}

RenderError RenderError::asset_arena(AssetArenaError error) {
  RenderError e(Kind::AssetArena);
  e.nested_ = std::move(error);
  return e;
}

// The one factory that fills both strings and all three integers. With "chain", 3, 12, "atoms" and
// 10 the message is "chain 3 needs 12 atoms, its data holds 10".
RenderError RenderError::data_count(std::string_view what, std::uint64_t index,
                                    std::uint64_t needed, std::string_view unit,
                                    std::uint64_t held) {
  RenderError e(Kind::DataCount);
  e.what_ = std::string(what);
  e.unit_ = std::string(unit);
  e.first_ = index;
  e.second_ = needed;
  e.third_ = held;
  return e;
}

// Visits whichever alternative the variant holds. A new alternative must offer a text() member
// that converts to std::string, or get its own branch here.
std::string RenderError::nested_text() const {
  return std::visit(
      [](const auto& nested) -> std::string {
        using T = std::decay_t<decltype(nested)>;
        // if constexpr discards the branches that don't apply to T; a plain if would fail to
        // compile, since std::monostate has no text(). A kind without nested data yields an empty
        // string.
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, core::RowDomain>) {
          return core::debug_text(nested);
        } else {
          return nested.text();
        }
      },
      nested_);
}

std::string RenderError::text() const {
  // There is no default case, so a compiler's switch warning can point out a Kind that has no
  // message yet.
  switch (kind_) {
    // These kinds wrap an error that already describes itself, so its text is passed on unchanged.
    case Kind::Gpu:
    case Kind::Picking:
    case Kind::Dataset:
    case Kind::GpuIndex:
    case Kind::ChunkResidency:
    case Kind::SparseBrick:
    case Kind::AssetArena:
      return nested_text();
    case Kind::GpuLimit:
      return what_ + " index " + std::to_string(first_) + " exceeds the GPU limit " +
             std::to_string(second_);
    case Kind::PickingEntityRow:
      return picking_row_text(first_);
    case Kind::PickingOwnerNotResident:
      return "picking entity owner is not resident";
    case Kind::PickingPageMissing:
      return "dataset " + std::to_string(first_) + " has no resident " +
             std::string(core::debug_text(entity_kind())) + " picking page";
    case Kind::DynamicRelationNotResident:
      return "dynamic relation source " + nested_text() + " is not resident";
    case Kind::GraphCycle:
      return "render graph cycle involving pass " + gpu::quoted(what_);
    case Kind::UndeclaredResource:
      return "pass " + gpu::quoted(what_) + " references undeclared resource " +
             std::to_string(first_);
    case Kind::InvalidImageDimensions:
      return "invalid off-screen image dimensions";
    case Kind::MissingSourceCapability:
      return "molecular source does not provide " + what_;
    case Kind::InvalidSequence:
      return "invalid render sequence: " + what_;
    case Kind::SequenceInFlightLimit:
      return "render sequence reached its " + std::to_string(first_) + "-frame in-flight limit";
    case Kind::InvalidFocusTarget:
      return "invalid optical focus target: " + what_;
    case Kind::ImageEncoding:
      return "image encoding failed: " + what_;
    case Kind::SessionEncoding:
      return "render session encoding failed: " + what_;
    case Kind::Residency:
      return "residency operation failed: " + what_;
    case Kind::ConflictingImmutableAssets:
      return "dataset " + std::to_string(first_) + " identifies conflicting immutable assets (" +
             hex64(second_) + " != " + hex64(third_) + ")";
    case Kind::SurfaceComponents:
      return "surface component filtering failed: " + what_;
    case Kind::DataCount:
      return what_ + " " + std::to_string(first_) + " needs " + std::to_string(second_) + " " +
             unit_ + ", its data holds " + std::to_string(third_);
  }
  // Reached only if kind_ holds a value outside the cases above.
  return {};
}

}  // namespace vexora::render
