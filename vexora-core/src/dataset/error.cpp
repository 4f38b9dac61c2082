/*
 * Builds dataset errors and turns them into messages. Each factory packs its arguments into the
 * same few slots: a chunk id, two numbers and a string. Only the kind tells what the two numbers
 * mean, so a factory and its case in text() must agree on the slots. The wording is put together
 * when text() is called, not when the error is made.
 */
#include "vexora/core/dataset/error.hpp"

#include <utility>

namespace vexora::core {

namespace {

std::string num(std::uint64_t value) { return std::to_string(value); }

}  // namespace

// Without a default label, compilers that check enum switches can point out a newly added kind.
std::string_view debug_text(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::Structure:
      return "Structure";
    case PayloadKind::BondTopology:
      return "BondTopology";
    case PayloadKind::ScalarProperty:
      return "ScalarProperty";
    case PayloadKind::Trajectory:
      return "Trajectory";
    case PayloadKind::VolumeBrick:
      return "VolumeBrick";
    case PayloadKind::LabelBrick:
      return "LabelBrick";
    case PayloadKind::Mesh:
      return "Mesh";
    case PayloadKind::Proxy:
      return "Proxy";
    case PayloadKind::PointBatch:
      return "PointBatch";
    case PayloadKind::InstanceBatch:
      return "InstanceBatch";
    case PayloadKind::RelationBatch:
      return "RelationBatch";
    case PayloadKind::Attribute:
      return "Attribute";
  }
  // Reached only by a value that matches no enumerator, which a cast from an integer can produce.
  return "?";
}

// The detail string is taken by value and moved, so a temporary passed by a factory is not copied
// again.
DatasetError::DatasetError(Kind kind, std::uint64_t chunk, std::uint64_t first,
                           std::uint64_t second, std::string detail)
    : kind_(kind), chunk_(chunk), first_(first), second_(second), detail_(std::move(detail)) {}

// The row comes first in the arguments but goes into the first number slot, while the chunk has
// its own: (12, 3) reads "logical row 12 is outside chunk 3".
DatasetError DatasetError::row_outside_chunk(std::uint64_t logical_row, std::uint64_t chunk) {
  return DatasetError(Kind::RowOutsideChunk, chunk, logical_row, 0, {});
}
DatasetError DatasetError::duplicate_chunk(std::uint64_t chunk) {
  return DatasetError(Kind::DuplicateChunk, chunk, 0, 0, {});
}
// The parent id travels in the first number slot; the second stays 0 and is not printed.
DatasetError DatasetError::absent_parent(std::uint64_t chunk, std::uint64_t parent) {
  return DatasetError(Kind::AbsentParent, chunk, parent, 0, {});
}
DatasetError DatasetError::invalid_hierarchy_level(std::uint64_t chunk) {
  return DatasetError(Kind::InvalidHierarchyLevel, chunk, 0, 0, {});
}
DatasetError DatasetError::absent_chunk(std::uint64_t chunk) {
  return DatasetError(Kind::AbsentChunk, chunk, 0, 0, {});
}
// Both kinds are stored as integers to fit the number slots, and text() casts them back. Expected
// goes first and received second; swapping them would still compile but reverse the message.
DatasetError DatasetError::payload_kind_mismatch(std::uint64_t chunk, PayloadKind expected,
                                                 PayloadKind received) {
  return DatasetError(Kind::PayloadKindMismatch, chunk, static_cast<std::uint64_t>(expected),
                      static_cast<std::uint64_t>(received), {});
}
// The 32-bit counts widen to the 64-bit slots without loss.
DatasetError DatasetError::row_count_mismatch(std::uint64_t chunk, std::uint32_t expected_rows,
                                              std::uint32_t received_rows) {
  return DatasetError(Kind::RowCountMismatch, chunk, expected_rows, received_rows, {});
}
// Copies the reason, so the caller's buffer may go away before the message is read. The chunk slot
// is a mere 0 here, and text() leaves it out.
DatasetError DatasetError::invalid_payload(std::string_view reason) {
  return DatasetError(Kind::InvalidPayload, 0, 0, 0, std::string(reason));
}
// Declared goes before needed: (4, 100, 256) reads "chunk 4 declares 100 host bytes but needs at
// least 256".
DatasetError DatasetError::host_bytes_too_small(std::uint64_t chunk, std::uint64_t declared_bytes,
                                                std::uint64_t needed_bytes) {
  return DatasetError(Kind::HostBytesTooSmall, chunk, declared_bytes, needed_bytes, {});
}
// The table name is spliced into the middle of the message, so it should be a bare word: "model"
// gives "structure model table contains more than u32::MAX rows".
DatasetError DatasetError::too_many_rows(std::string_view table) {
  return DatasetError(Kind::TooManyRows, 0, 0, 0, std::string(table));
}

// Builds a new string on each call. Cases that return a fixed sentence use none of the slots; the
// others read just those their factory filled.
std::string DatasetError::text() const {
  switch (kind_) {
    case Kind::EmptyRowSpan:
      return "chunk row span must not be empty";
    case Kind::RowSpanOverflow:
      return "chunk row span overflows the u64 logical address space";
    case Kind::RowOutsideChunk:
      return "logical row " + num(first_) + " is outside chunk " + num(chunk_);
    case Kind::DuplicateChunk:
      return "duplicate chunk identity " + num(chunk_);
    case Kind::AbsentParent:
      return "chunk " + num(chunk_) + " references absent parent " + num(first_);
    case Kind::InvalidHierarchyLevel:
      return "chunk " + num(chunk_) + " has an invalid hierarchy level";
    case Kind::InvalidChunkBounds:
      return "chunk bounds must be finite and ordered";
    case Kind::FootprintOverflow:
      return "chunk footprint overflows u64 bytes";
    case Kind::TooManyChunks:
      return "catalog contains more than u32::MAX chunks";
    case Kind::MissingRootChunk:
      return "dataset catalog needs at least one root chunk";
    case Kind::CompactFootprints:
      return "compact provider catalogs do not materialize per-chunk footprints";
    case Kind::AbsentChunk:
      return "chunk " + num(chunk_) + " is absent from the dataset catalog";
    // Here the number slots hold PayloadKind values, so they are cast back and printed by name; a
    // number matching no kind would show as "?".
    case Kind::PayloadKindMismatch:
      return "chunk " + num(chunk_) + " expects " +
             std::string(debug_text(static_cast<PayloadKind>(first_))) + ", received " +
             std::string(debug_text(static_cast<PayloadKind>(second_)));
    case Kind::RowCountMismatch:
      return "chunk " + num(chunk_) + " expects " + num(first_) + " rows, received " +
             num(second_);
    case Kind::InvalidPayload:
      return "invalid chunk payload: " + detail_;
    case Kind::PayloadSizeOverflow:
      return "chunk payload byte size exceeds u64";
    case Kind::HostBytesTooSmall:
      return "chunk " + num(chunk_) + " declares " + num(first_) +
             " host bytes but needs at least " + num(second_);
    case Kind::NoDenseCoordinates:
      return "structure model has no dense coordinate column";
    case Kind::TooManyAtoms:
      return "structure contains more than u32::MAX atoms";
    case Kind::TooManyRows:
      return "structure " + detail_ + " table contains more than u32::MAX rows";
    case Kind::InvalidBrickShape:
      return "brick shape is invalid or exceeds chunk-local addressing";
    case Kind::InvalidBrickRange:
      return "brick value range is invalid";
    case Kind::DuplicateBrick:
      return "duplicate global brick identity";
    case Kind::InvalidLogicalVolume:
      return "logical volume extent or mip scale is invalid";
    case Kind::BrickOutsideVolume:
      return "brick lies outside the logical volume";
    case Kind::VolumeSizeOverflow:
      return "logical volume byte size exceeds u64";
    case Kind::DirtyGenerationExhausted:
      return "dirty generation is exhausted";
  }
  // An unlisted kind yields an empty message rather than running off the end of the function.
  return {};
}

}  // namespace vexora::core
