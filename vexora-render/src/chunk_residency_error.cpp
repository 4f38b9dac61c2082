/*
 * Builds residency errors and renders them as text. Each factory starts from the kind constructor,
 * then fills just the fields that its kind's message reads: a row, a dataset with a row, or a
 * lower-layer error held in one variant. text() switches on the kind alone and returns a fixed
 * sentence, formats the stored numbers, or defers to nested_text(), which visits the variant.
 * Nothing in text() compares the kind with the variant's content, so a factory has to set both to
 * match.
 */
#include "vexora/render/chunk_residency_error.hpp"

#include <type_traits>
#include <utility>

namespace vexora::render {

ChunkResidencyError ChunkResidencyError::machine(ResidencyMachineError error) {
  ChunkResidencyError e(Kind::Machine);
  // The argument's type selects the variant alternative; kind_ was set separately by the
  // constructor above.
  e.nested_ = std::move(error);
  return e;
}

ChunkResidencyError ChunkResidencyError::missing_atom_row(std::uint32_t row) {
  ChunkResidencyError e(Kind::MissingAtomRow);
  e.row_ = row;
  return e;
}

ChunkResidencyError ChunkResidencyError::bond_endpoint_not_resident(core::DatasetId dataset,
                                                                    core::LogicalRow row) {
  ChunkResidencyError e(Kind::BondEndpointNotResident);
  // The ids are kept as bare numbers, and text() wraps them again so that debug_text sees the id
  // types. row_ is shared with the atom and bond row kinds, so its meaning depends on kind_.
  e.dataset_ = dataset.value;
  e.row_ = row.value;
  return e;
}

ChunkResidencyError ChunkResidencyError::invalid_bond_row(std::uint32_t row) {
  ChunkResidencyError e(Kind::InvalidBondRow);
  e.row_ = row;
  return e;
}

ChunkResidencyError ChunkResidencyError::style(StyleValidationError error) {
  ChunkResidencyError e(Kind::Style);
  e.nested_ = error;
  return e;
}

ChunkResidencyError ChunkResidencyError::dataset(core::DatasetError error) {
  ChunkResidencyError e(Kind::Dataset);
  e.nested_ = std::move(error);
  return e;
}

ChunkResidencyError ChunkResidencyError::arena(gpu::ArenaError error) {
  ChunkResidencyError e(Kind::Arena);
  e.nested_ = error;
  return e;
}

ChunkResidencyError ChunkResidencyError::upload(gpu::UploadError error) {
  ChunkResidencyError e(Kind::Upload);
  e.nested_ = error;
  return e;
}

ChunkResidencyError ChunkResidencyError::gpu(gpu::GpuError error) {
  ChunkResidencyError e(Kind::Gpu);
  e.nested_ = std::move(error);
  return e;
}

// A kind built without its nested error (only possible through the plain
// constructor) shows an empty text rather than failing.
std::string ChunkResidencyError::nested_text() const {
  return std::visit(
      [](const auto& nested) -> std::string {
        using T = std::decay_t<decltype(nested)>;
        // if constexpr drops the other branches for each alternative; monostate has no text() to
        // call.
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, gpu::UploadError>) {
          return std::string(gpu::upload_error_text(nested));
        } else {
          // A new alternative in the variant needs its own text() or a branch above, otherwise
          // this does not compile.
          return nested.text();
        }
      },
      nested_);
}

std::string ChunkResidencyError::text() const {
  switch (kind_) {
    case Kind::Machine:
      return nested_text();
    case Kind::NoGpuImplementation:
      return "the chunk payload has no GPU residency implementation";
    case Kind::NoRetainedPayload:
      return "the active residency ticket has no retained host payload";
    case Kind::TrackingCapacity:
      return "resident chunk tracking capacity is exhausted";
    case Kind::ByteSizeOverflow:
      return "structure chunk byte size exceeds the host address space";
    case Kind::EmptyChunk:
      return "empty structure chunks cannot become GPU resident";
    case Kind::MissingAtomRow:
      // For example, missing_atom_row(7) ends this message with "local row 7".
      return "provider atom metadata is missing local row " + std::to_string(row_);
    case Kind::GpuRangeOverflow:
      return "resident chunk GPU range exceeds local u32 addressing";
    case Kind::TrajectoryWindowMisaligned:
      return "trajectory frame window is not aligned to its structure chunk";
    case Kind::InstanceTimelineWindow:
      return "instance timeline window is duplicated, missing, or row-incompatible";
    case Kind::AttributeTimelineWindow:
      return "attribute timeline window is duplicated, missing, or type-incompatible";
    case Kind::BondEndpointNotResident:
      return "bond endpoint " + core::debug_text(core::DatasetId{dataset_}) + ":" +
             core::debug_text(core::LogicalRow{row_}) + " is not atom-resident";
    case Kind::InvalidBondRow:
      return "provider bond row " + std::to_string(row_) + " is invalid";
    case Kind::Style:
      return nested_text();
    case Kind::Dataset:
      return nested_text();
    case Kind::Arena:
      return nested_text();
    case Kind::Upload:
      return nested_text();
    case Kind::Gpu:
      return nested_text();
  }
  // Reached only when kind_ matches no case above, since each case returns; a kind added without a
  // case would give an empty text.
  return {};
}

}  // namespace vexora::render
