// The BinaryCIF file writer: one data block streamed into a byte vector.
// The metadata and struct_conn categories are encoded whole before the
// first byte is written; the atom_site columns are built one at a time
// while the file is written, so only one of them is ever held encoded.
// Any failure ends the write with exactly one finding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/bcif/writer/atom_columns.hpp"
#include "trevanix/bcif/writer/encoded_category.hpp"
#include "trevanix/bcif/writer/integer_encoding.hpp"
#include "trevanix/bcif/writer/projection_reason.hpp"
#include "trevanix/bcif/writer/sink.hpp"
#include "trevanix/bcif/writer/write_options.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::bcif::writer {

inline constexpr std::string_view kBinaryCifVersion = "0.3.0";
inline constexpr std::string_view kEncoderText = "trevanix 0.1.1";
// The atom-column workspace estimate per atom_site row.
inline constexpr std::uint64_t kWorkspaceBytesPerRow = 40;

using FileSerializer = Serializer<ByteVectorSink>;

// What one block is made of: the categories of a structure, produced by
// its emitters. The writer calls them in the order of the methods.
class BlockEmitters {
 public:
  virtual ~BlockEmitters() = default;
  // The metadata categories, in file order.
  virtual EncodeResult<std::vector<EncodedCategory>> metadata() = 0;
  // The "_struct_conn" category; none for a structure without bonds.
  virtual EncodeResult<std::optional<EncodedCategory>> struct_conn() = 0;
  // Builds the atom_site columns in their fixed order and hands each one to
  // `columns` before building the next. A column's own finding travels as
  // `writer_error_of(finding)`; an error of `columns` is returned unchanged.
  virtual WriteResult<void> atom_site(AtomColumns<ByteVectorSink>& columns) = 0;
};

// The checked shape of the block: its header and the number of atom_site
// rows the emitters will produce.
struct BlockPlan {
  std::string block_id;
  std::uint64_t atom_rows = 0;
};

struct Block {
  std::string block_id;
  std::uint64_t atom_rows = 0;
  Consuming<std::vector<EncodedCategory>> metadata;
  std::optional<Consuming<EncodedCategory>> struct_conn;
  BlockEmitters* emitters;  // produces the atom_site columns while streaming
};

struct StreamingFile {
  std::string_view encoder = kEncoderText;
  Block block;
};

// The block header: the explicit id of the options, else the entry id. A
// header must be non-empty printable ASCII without a space, '"', '#', '\'',
// '[' or ']'.
trevanix::core::Result<std::string, ProjectionReason> canonical_block_id(std::optional<std::string_view> entry_id,
                                                                          const CifWriteOptions& options);

// Bonds can be written only with generated connection ids and an explicit
// connection type.
std::optional<ProjectionReason> check_connection_options(bool has_bonds, const CifWriteOptions& options);

// rows x 40 bytes, saturating at 2^64 - 1.
std::uint64_t atom_workspace_bytes(std::uint64_t rows);

// E7901 when the workspace of `rows` rows is greater than `limit`.
trevanix::core::Result<void, trevanix::core::Diagnostic> check_memory(std::uint64_t rows, std::uint64_t limit);

// Streams the file; the first error stops it.
WriteResult<void> serialize_file(FileSerializer& s, const StreamingFile& file);

// The write after validation: memory check, metadata, struct_conn, then
// streaming into `output`. On failure `output` is left as it was given and
// the list holds exactly one finding.
trevanix::core::Result<void, trevanix::core::Findings> write_block_with_memory_limit(
    const BlockPlan& plan, BlockEmitters& emitters, std::vector<std::uint8_t>& output, std::uint64_t memory_limit);

}  // namespace trevanix::bcif::writer
