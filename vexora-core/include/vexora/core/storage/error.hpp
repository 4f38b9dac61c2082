// CoreError: every failure of the core scene store and of the renderer-side
// lowering around it, as a value with a fixed text. Nothing is logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vexora/core/dataset/error.hpp"
#include "vexora/core/representation/kind.hpp"

namespace vexora::core {

class CoreError {
 public:
  // The order is part of the type's meaning (it is the variant index).
  enum class Kind : std::uint8_t {
    SurfaceComponent = 0,
    GpuLimit = 1,
    StructureRead = 2,
    AbsentAnnotation = 3,
    InvalidDensityVolume = 4,
    InvalidClipping = 5,
    InvalidSelection = 6,
    InvalidInteraction = 7,
    InvalidTrajectorySegment = 8,
    InvalidPropertyMapping = 9,
    InvalidAttributeColumn = 10,
    InvalidGenericBatch = 11,
    InvalidAnnotation = 12,
    InvalidMesh = 13,
    InvalidEnsemble = 14,
    InvalidStructuralDifference = 15,
    InvalidSegmentation = 16,
    InvalidSceneDescription = 17,
    InvalidPrimitive = 18,
    InvalidScreenOverlay = 19,
    InvalidTimeline = 20,
    InvalidVisualProgram = 21,
    EmptySelection = 22,
    StaleHandle = 23,
    UnavailableRepresentation = 24,
  };

  // The four cases of SurfaceComponent, in their order.
  enum class SurfaceCase : std::uint8_t {
    ThresholdNotFinite = 0,    // names a component
    ThresholdNotPositive = 1,  // names a component
    VoxelThresholdZero = 2,
    MaximumZero = 3,
  };

  static CoreError surface_threshold_not_finite(std::string component);
  static CoreError surface_threshold_not_positive(std::string component);
  static CoreError surface_voxel_threshold_zero();
  static CoreError surface_maximum_zero();
  static CoreError gpu_limit(std::string what, std::uint64_t index, std::uint32_t limit);
  static CoreError structure_read(std::string detail);
  // A structure asset that could not be built: the dataset error's text.
  static CoreError structure_read(const DatasetError& error) {
    return structure_read(error.text());
  }
  static CoreError absent_annotation(std::string name);
  // The reason of the variants below is a fixed phrase chosen by the raiser,
  // e.g. "Trevanix query evaluation failed".
  static CoreError invalid_density_volume(std::string_view reason);
  static CoreError invalid_clipping(std::string_view reason);
  static CoreError invalid_selection(std::string_view reason);
  static CoreError invalid_interaction(std::string_view reason);
  static CoreError invalid_trajectory_segment(std::string_view reason);
  static CoreError invalid_property_mapping(std::string_view reason);
  static CoreError invalid_attribute_column(std::string_view reason);
  static CoreError invalid_generic_batch(std::string_view reason);
  static CoreError invalid_annotation(std::string_view reason);
  static CoreError invalid_mesh(std::string_view reason);
  static CoreError invalid_ensemble(std::string_view reason);
  static CoreError invalid_structural_difference(std::string_view reason);
  static CoreError invalid_segmentation(std::string_view reason);
  static CoreError invalid_scene_description(std::string detail);
  static CoreError invalid_primitive(std::string_view reason);
  static CoreError invalid_screen_overlay(std::string_view reason);
  static CoreError invalid_timeline(std::string_view reason);
  // A visual-program builder error, given by its display text, which is kept
  // whole after the prefix.
  static CoreError invalid_visual_program(std::string visual_error_text);
  static CoreError empty_selection() { return CoreError(Kind::EmptySelection); }
  static CoreError stale_handle() { return CoreError(Kind::StaleHandle); }
  static CoreError unavailable_representation(RepresentationKind kind);

  Kind kind() const { return kind_; }
  // The text payload: the component name (surface cases 0 and 1), the what of
  // GpuLimit, the annotation name, or the reason or detail; empty otherwise.
  const std::string& detail() const { return detail_; }
  std::uint64_t index() const { return index_; }  // GpuLimit; 0 otherwise
  std::uint32_t limit() const { return limit_; }  // GpuLimit; 0 otherwise
  SurfaceCase surface_case() const { return surface_case_; }  // SurfaceComponent only
  RepresentationKind representation() const { return representation_; }  // kind 24 only

  // The display text, e.g. "stale handle: the referenced entry was removed".
  std::string text() const;

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  explicit CoreError(Kind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::uint64_t index_ = 0;
  std::uint32_t limit_ = 0;
  SurfaceCase surface_case_ = SurfaceCase::ThresholdNotFinite;
  RepresentationKind representation_ = RepresentationKind::Spacefill;
};

}  // namespace vexora::core
