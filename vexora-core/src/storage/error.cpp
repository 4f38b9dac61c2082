/*
 * Creates the core's error values and turns them into messages. A factory stores a kind together
 * with the few fields that kind needs, and text() later reads those same fields to build the
 * sentence. The message is put together only when asked for, so passing an error up costs no
 * formatting. A new kind therefore needs both a factory and a matching case in text().
 */
#include "vexora/core/storage/error.hpp"

#include <utility>

#include "trevanix/core/text/debug_quote.hpp"

namespace vexora::core {

// The four surface errors share one kind and are told apart by the surface case, which must be set
// here for text() to choose the right sentence. The component name becomes the detail.
CoreError CoreError::surface_threshold_not_finite(std::string component) {
  CoreError e(Kind::SurfaceComponent, std::move(component));
  e.surface_case_ = SurfaceCase::ThresholdNotFinite;
  return e;
}
CoreError CoreError::surface_threshold_not_positive(std::string component) {
  CoreError e(Kind::SurfaceComponent, std::move(component));
  e.surface_case_ = SurfaceCase::ThresholdNotPositive;
  return e;
}
// This limit is not tied to a named component, so no detail is stored, and the message doesn't use
// one.
CoreError CoreError::surface_voxel_threshold_zero() {
  CoreError e(Kind::SurfaceComponent);
  e.surface_case_ = SurfaceCase::VoxelThresholdZero;
  return e;
}
CoreError CoreError::surface_maximum_zero() {
  CoreError e(Kind::SurfaceComponent);
  e.surface_case_ = SurfaceCase::MaximumZero;
  return e;
}
// Keeps the numbers apart from the name so that text() can place them. The index is 64 bits wide,
// so a value beyond a 32-bit limit can be reported in full.
CoreError CoreError::gpu_limit(std::string what, std::uint64_t index, std::uint32_t limit) {
  CoreError e(Kind::GpuLimit, std::move(what));
  e.index_ = index;
  e.limit_ = limit;
  return e;
}
// Takes the string by value and moves it in, which suits a message the caller has just built.
CoreError CoreError::structure_read(std::string detail) {
  return CoreError(Kind::StructureRead, std::move(detail));
}
// Holds the bare name; quoting is left to text(), so a caller must not add quotes of its own.
CoreError CoreError::absent_annotation(std::string name) {
  return CoreError(Kind::AbsentAnnotation, std::move(name));
}
// The reason is copied into an owned string, so the view only has to live until this call returns.
// The other factories that take a view do the same.
CoreError CoreError::invalid_density_volume(std::string_view reason) {
  return CoreError(Kind::InvalidDensityVolume, std::string(reason));
}
CoreError CoreError::invalid_clipping(std::string_view reason) {
  return CoreError(Kind::InvalidClipping, std::string(reason));
}
CoreError CoreError::invalid_selection(std::string_view reason) {
  return CoreError(Kind::InvalidSelection, std::string(reason));
}
CoreError CoreError::invalid_interaction(std::string_view reason) {
  return CoreError(Kind::InvalidInteraction, std::string(reason));
}
CoreError CoreError::invalid_trajectory_segment(std::string_view reason) {
  return CoreError(Kind::InvalidTrajectorySegment, std::string(reason));
}
CoreError CoreError::invalid_property_mapping(std::string_view reason) {
  return CoreError(Kind::InvalidPropertyMapping, std::string(reason));
}
CoreError CoreError::invalid_attribute_column(std::string_view reason) {
  return CoreError(Kind::InvalidAttributeColumn, std::string(reason));
}
CoreError CoreError::invalid_generic_batch(std::string_view reason) {
  return CoreError(Kind::InvalidGenericBatch, std::string(reason));
}
CoreError CoreError::invalid_annotation(std::string_view reason) {
  return CoreError(Kind::InvalidAnnotation, std::string(reason));
}
CoreError CoreError::invalid_mesh(std::string_view reason) {
  return CoreError(Kind::InvalidMesh, std::string(reason));
}
CoreError CoreError::invalid_ensemble(std::string_view reason) {
  return CoreError(Kind::InvalidEnsemble, std::string(reason));
}
CoreError CoreError::invalid_structural_difference(std::string_view reason) {
  return CoreError(Kind::InvalidStructuralDifference, std::string(reason));
}
CoreError CoreError::invalid_segmentation(std::string_view reason) {
  return CoreError(Kind::InvalidSegmentation, std::string(reason));
}
// Takes an owned string, unlike most of its neighbours, so a detail assembled at run time can be
// moved in without a copy.
CoreError CoreError::invalid_scene_description(std::string detail) {
  return CoreError(Kind::InvalidSceneDescription, std::move(detail));
}
CoreError CoreError::invalid_primitive(std::string_view reason) {
  return CoreError(Kind::InvalidPrimitive, std::string(reason));
}
CoreError CoreError::invalid_screen_overlay(std::string_view reason) {
  return CoreError(Kind::InvalidScreenOverlay, std::string(reason));
}
CoreError CoreError::invalid_timeline(std::string_view reason) {
  return CoreError(Kind::InvalidTimeline, std::string(reason));
}
CoreError CoreError::invalid_visual_program(std::string visual_error_text) {
  return CoreError(Kind::InvalidVisualProgram, std::move(visual_error_text));
}
// Stores the kind itself instead of its name; text() looks the name up through debug_text.
CoreError CoreError::unavailable_representation(RepresentationKind kind) {
  CoreError e(Kind::UnavailableRepresentation);
  e.representation_ = kind;
  return e;
}

// Most kinds put a fixed prefix before the stored detail, so a reason should read well after a
// colon: "mesh has no faces" becomes "invalid mesh: mesh has no faces".
std::string CoreError::text() const {
  switch (kind_) {
    case Kind::SurfaceComponent:
      switch (surface_case_) {
        case SurfaceCase::ThresholdNotFinite:
          return "surface component " + detail_ + " threshold must be finite";
        case SurfaceCase::ThresholdNotPositive:
          return "surface component " + detail_ + " threshold must be strictly positive";
        case SurfaceCase::VoxelThresholdZero:
          return "surface component voxel threshold must be non-zero";
        case SurfaceCase::MaximumZero:
          return "surface component maximum must be non-zero";
      }
      // Only a surface case outside the four above gets here; returning also keeps control from
      // running on into the next kind.
      return {};
    case Kind::GpuLimit:
      // With detail "atom", index 70000 and limit 65535 this reads "atom index 70000 exceeds the
      // GPU limit 65535".
      return detail_ + " index " + std::to_string(index_) + " exceeds the GPU limit " +
             std::to_string(limit_);
    case Kind::StructureRead:
      return "structure could not be read: " + detail_;
    case Kind::AbsentAnnotation:
      // Quoted and escaped: the name comes from the caller's selection text.
      return "selection references absent annotation " + trevanix::core::debug_quoted(detail_);
    case Kind::InvalidDensityVolume:
      return "invalid density volume: " + detail_;
    case Kind::InvalidClipping:
      return "invalid clipping configuration: " + detail_;
    case Kind::InvalidSelection:
      return "invalid selection: " + detail_;
    case Kind::InvalidInteraction:
      return "invalid molecular interaction: " + detail_;
    case Kind::InvalidTrajectorySegment:
      return "invalid trajectory segment: " + detail_;
    case Kind::InvalidPropertyMapping:
      return "invalid property mapping: " + detail_;
    case Kind::InvalidAttributeColumn:
      return "invalid attribute column: " + detail_;
    case Kind::InvalidGenericBatch:
      return "invalid generic batch: " + detail_;
    case Kind::InvalidAnnotation:
      return "invalid annotation or measurement: " + detail_;
    case Kind::InvalidMesh:
      return "invalid mesh: " + detail_;
    case Kind::InvalidEnsemble:
      return "invalid ensemble: " + detail_;
    case Kind::InvalidStructuralDifference:
      return "invalid structural difference: " + detail_;
    case Kind::InvalidSegmentation:
      return "invalid categorical segmentation: " + detail_;
    case Kind::InvalidSceneDescription:
      return "invalid scene description: " + detail_;
    case Kind::InvalidPrimitive:
      return "invalid primitive: " + detail_;
    case Kind::InvalidScreenOverlay:
      return "invalid screen overlay: " + detail_;
    case Kind::InvalidTimeline:
      return "invalid timeline: " + detail_;
    case Kind::InvalidVisualProgram:
      return "invalid visual program: " + detail_;
    // This message and the stale-handle one are fixed sentences that use no stored field.
    case Kind::EmptySelection:
      return "representation applied to an empty selection";
    case Kind::StaleHandle:
      return "stale handle: the referenced entry was removed";
    case Kind::UnavailableRepresentation:
      // debug_text returns something that must be made a std::string first, so that + can join it
      // to the literals.
      return "representation kind " + std::string(debug_text(representation_)) +
             " is not available yet";
  }
  return {};
}

}  // namespace vexora::core
