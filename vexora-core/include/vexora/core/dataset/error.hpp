// DatasetError: every failure of dataset catalogs, chunks, bricks, logical
// volumes and structure size limits, as a value with a fixed text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexora::core {

// What a chunk payload holds. The order is part of the type's meaning.
enum class PayloadKind : std::uint8_t {
  Structure = 0,
  BondTopology = 1,
  ScalarProperty = 2,
  Trajectory = 3,
  VolumeBrick = 4,
  LabelBrick = 5,
  Mesh = 6,
  Proxy = 7,
  PointBatch = 8,
  InstanceBatch = 9,
  RelationBatch = 10,
  Attribute = 11,
};

// The variant name, e.g. "VolumeBrick".
std::string_view debug_text(PayloadKind kind);

class DatasetError {
 public:
  // The order is part of the type's meaning (it is the variant index).
  enum class Kind : std::uint8_t {
    EmptyRowSpan = 0,
    RowSpanOverflow = 1,
    RowOutsideChunk = 2,
    DuplicateChunk = 3,
    AbsentParent = 4,
    InvalidHierarchyLevel = 5,
    InvalidChunkBounds = 6,
    FootprintOverflow = 7,
    TooManyChunks = 8,
    MissingRootChunk = 9,
    CompactFootprints = 10,
    AbsentChunk = 11,
    PayloadKindMismatch = 12,
    RowCountMismatch = 13,
    InvalidPayload = 14,
    PayloadSizeOverflow = 15,
    HostBytesTooSmall = 16,
    NoDenseCoordinates = 17,
    TooManyAtoms = 18,
    TooManyRows = 19,
    InvalidBrickShape = 20,
    InvalidBrickRange = 21,
    DuplicateBrick = 22,
    InvalidLogicalVolume = 23,
    BrickOutsideVolume = 24,
    VolumeSizeOverflow = 25,
    DirtyGenerationExhausted = 26,
  };

  static DatasetError empty_row_span() { return DatasetError(Kind::EmptyRowSpan); }
  static DatasetError row_span_overflow() { return DatasetError(Kind::RowSpanOverflow); }
  static DatasetError row_outside_chunk(std::uint64_t logical_row, std::uint64_t chunk);
  static DatasetError duplicate_chunk(std::uint64_t chunk);
  static DatasetError absent_parent(std::uint64_t chunk, std::uint64_t parent);
  static DatasetError invalid_hierarchy_level(std::uint64_t chunk);
  static DatasetError invalid_chunk_bounds() { return DatasetError(Kind::InvalidChunkBounds); }
  static DatasetError footprint_overflow() { return DatasetError(Kind::FootprintOverflow); }
  static DatasetError too_many_chunks() { return DatasetError(Kind::TooManyChunks); }
  static DatasetError missing_root_chunk() { return DatasetError(Kind::MissingRootChunk); }
  static DatasetError compact_footprints() { return DatasetError(Kind::CompactFootprints); }
  static DatasetError absent_chunk(std::uint64_t chunk);
  static DatasetError payload_kind_mismatch(std::uint64_t chunk, PayloadKind expected,
                                            PayloadKind received);
  static DatasetError row_count_mismatch(std::uint64_t chunk, std::uint32_t expected_rows,
                                         std::uint32_t received_rows);
  // reason: a fixed phrase chosen by the raising code.
  static DatasetError invalid_payload(std::string_view reason);
  static DatasetError payload_size_overflow() { return DatasetError(Kind::PayloadSizeOverflow); }
  static DatasetError host_bytes_too_small(std::uint64_t chunk, std::uint64_t declared_bytes,
                                           std::uint64_t needed_bytes);
  static DatasetError no_dense_coordinates() { return DatasetError(Kind::NoDenseCoordinates); }
  static DatasetError too_many_atoms() { return DatasetError(Kind::TooManyAtoms); }
  // table: "model", "chain" or "residue".
  static DatasetError too_many_rows(std::string_view table);
  static DatasetError invalid_brick_shape() { return DatasetError(Kind::InvalidBrickShape); }
  static DatasetError invalid_brick_range() { return DatasetError(Kind::InvalidBrickRange); }
  static DatasetError duplicate_brick() { return DatasetError(Kind::DuplicateBrick); }
  static DatasetError invalid_logical_volume() { return DatasetError(Kind::InvalidLogicalVolume); }
  static DatasetError brick_outside_volume() { return DatasetError(Kind::BrickOutsideVolume); }
  static DatasetError volume_size_overflow() { return DatasetError(Kind::VolumeSizeOverflow); }
  static DatasetError dirty_generation_exhausted() {
    return DatasetError(Kind::DirtyGenerationExhausted);
  }

  Kind kind() const { return kind_; }
  // The chunk identity of the variants that name one; 0 for the others.
  std::uint64_t chunk() const { return chunk_; }
  // The first number after the chunk: the logical row of RowOutsideChunk, the
  // parent of AbsentParent, the expected row count, the declared byte count,
  // or the expected PayloadKind as its index; 0 for the others.
  std::uint64_t first() const { return first_; }
  // The received row count, the needed byte count or the received
  // PayloadKind as its index; 0 for the others.
  std::uint64_t second() const { return second_; }
  // The reason of InvalidPayload or the table of TooManyRows; empty otherwise.
  const std::string& detail() const { return detail_; }

  // The display text, e.g. "chunk 7 expects Structure, received Mesh".
  std::string text() const;

  friend bool operator==(const DatasetError&, const DatasetError&) = default;

 private:
  explicit DatasetError(Kind kind) : kind_(kind) {}
  DatasetError(Kind kind, std::uint64_t chunk, std::uint64_t first, std::uint64_t second,
               std::string detail);

  Kind kind_;
  std::uint64_t chunk_ = 0;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
  std::string detail_;
};

}  // namespace vexora::core
