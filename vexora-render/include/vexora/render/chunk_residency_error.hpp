// ChunkResidencyError: failures of making paged chunks and bonds GPU
// resident. Nested errors of lower layers keep their own texts.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "vexora/core/dataset/error.hpp"
#include "vexora/core/dataset/ids.hpp"
#include "vexora/gpu/error.hpp"
#include "vexora/gpu/residency/paged_arena.hpp"
#include "vexora/gpu/residency/upload_ring.hpp"
#include "vexora/render/residency_machine_error.hpp"
#include "vexora/render/style_validation_error.hpp"

namespace vexora::render {

class ChunkResidencyError {
 public:
  enum class Kind : std::uint8_t {
    Machine = 0,
    NoGpuImplementation = 1,
    NoRetainedPayload = 2,
    TrackingCapacity = 3,
    ByteSizeOverflow = 4,
    EmptyChunk = 5,
    MissingAtomRow = 6,  // row
    GpuRangeOverflow = 7,
    TrajectoryWindowMisaligned = 8,
    InstanceTimelineWindow = 9,
    AttributeTimelineWindow = 10,
    BondEndpointNotResident = 11,  // dataset, row
    InvalidBondRow = 12,           // row
    Style = 13,
    Dataset = 14,
    Arena = 15,
    Upload = 16,
    Gpu = 17,
  };

  // A kind that carries nothing (1-5, 7-10).
  explicit ChunkResidencyError(Kind kind) : kind_(kind) {}
  static ChunkResidencyError machine(ResidencyMachineError error);
  static ChunkResidencyError missing_atom_row(std::uint32_t row);
  static ChunkResidencyError bond_endpoint_not_resident(core::DatasetId dataset,
                                                        core::LogicalRow row);
  static ChunkResidencyError invalid_bond_row(std::uint32_t row);
  static ChunkResidencyError style(StyleValidationError error);
  static ChunkResidencyError dataset(core::DatasetError error);
  static ChunkResidencyError arena(gpu::ArenaError error);
  static ChunkResidencyError upload(gpu::UploadError error);
  static ChunkResidencyError gpu(gpu::GpuError error);

  Kind kind() const { return kind_; }
  // The nested error of Machine, Style, Dataset, Arena, Upload or Gpu, when
  // the kind holds a T; null otherwise.
  template <class T>
  const T* nested() const {
    return std::get_if<T>(&nested_);
  }

  std::string text() const;

  friend bool operator==(const ChunkResidencyError&, const ChunkResidencyError&) = default;

 private:
  using Nested = std::variant<std::monostate, ResidencyMachineError, StyleValidationError,
                              core::DatasetError, gpu::ArenaError, gpu::UploadError,
                              gpu::GpuError>;

  std::string nested_text() const;

  Kind kind_;
  std::uint64_t dataset_ = 0;
  std::uint64_t row_ = 0;
  Nested nested_;
};

}  // namespace vexora::render
