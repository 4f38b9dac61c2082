/*
 * Checks what a block needs and then writes the file as nested records into the caller's byte
 * vector. `write_block_with_memory_limit` tests the workspace size, asks the emitters for metadata
 * and connections, and hands them to `serialize_file`, which goes down through the block to its
 * categories and atom columns. Array headers come before their elements, so each count must be
 * known by then. The serializing steps share one result, and the first failure skips the rest.
 */
#include "trevanix/bcif/writer/streaming_file.hpp"

#include "trevanix/bcif/writer/writer_findings.hpp"

namespace trevanix::bcif::writer {

using trevanix::core::Diagnostic;
using trevanix::core::err;
using trevanix::core::Findings;

namespace {

bool valid_block_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const auto b = static_cast<unsigned char>(c);
    // Accepts visible ASCII except quotes, `#` and square brackets. As unsigned values, the bytes
    // of non-ASCII UTF-8 text lie above 0x7E and are refused whether `char` is signed or not.
    if (b < 0x21 || b > 0x7E || c == '"' || c == '#' || c == '\'' || c == '[' || c == ']') return false;
  }
  return true;
}

}  // namespace

trevanix::core::Result<std::string, ProjectionReason> canonical_block_id(std::optional<std::string_view> entry_id,
                                                                          const CifWriteOptions& options) {
  std::optional<std::string_view> id = entry_id;
  // An explicit id replaces the entry id before validation, so an invalid option is refused even
  // when the entry id would have passed.
  if (options.block_id) id = *options.block_id;
  if (!id) return err(ProjectionReason(reason::MissingBlockId{}));
  if (!valid_block_id(*id)) return err(ProjectionReason(reason::InvalidBlockId{std::string(*id)}));
  return std::string(*id);
}

std::optional<ProjectionReason> check_connection_options(bool has_bonds, const CifWriteOptions& options) {
  // The options matter only when there are bonds; a structure without them never fails here.
  if (!has_bonds) return std::nullopt;
  if (!options.generated_connection_ids) return reason::ConnectionIdsRequired{};
  if (!options.connection_type || options.connection_type->empty()) return reason::ConnectionTypeRequired{};
  return std::nullopt;
}

std::uint64_t atom_workspace_bytes(std::uint64_t rows) {
  std::uint64_t bytes = 0;
  // An overflowing product becomes the largest value, so `check_memory` does not compare a small
  // wrapped number with the limit.
  if (__builtin_mul_overflow(rows, kWorkspaceBytesPerRow, &bytes)) return UINT64_MAX;
  return bytes;
}

trevanix::core::Result<void, Diagnostic> check_memory(std::uint64_t rows, std::uint64_t limit) {
  const std::uint64_t required = atom_workspace_bytes(rows);
  if (required > limit) return err(memory_diagnostic(required, limit));
  return {};
}

namespace {

WriteResult<void> serialize_atom_site(FileSerializer& s, const Block& block) {
  // The number given to `record` has to match the keys written after it, here name, rowCount and
  // columns.
  WriteResult<void> r = s.record(3);
  if (r) r = s.key("name");
  if (r) r = s.str("_atom_site");
  if (r) r = s.key("rowCount");
  if (r) r = s.uint(block.atom_rows);
  if (r) r = s.key("columns");
  // The column count is announced before the emitter runs, so the emitter has to push exactly that
  // many columns.
  if (r) r = s.array_header(kAtomSiteColumnCount);
  if (!r) return r;
  AtomColumns<ByteVectorSink> columns(s, block.atom_rows);
  if (auto emitted = block.emitters->atom_site(columns); !emitted) return emitted;
  return columns.close();
}

WriteResult<void> serialize_block(FileSerializer& s, const Block& block) {
  WriteResult<void> r = s.record(2);
  if (r) r = s.key("header");
  if (r) r = s.str(block.block_id);
  if (r) r = s.key("categories");
  if (!r) return r;
  // Every count is known before the first category exists.
  // Metadata first, then atom_site, then struct_conn when there are bonds.
  std::optional<std::vector<EncodedCategory>> metadata = block.metadata.take();
  // `take` hands the metadata out once, so serializing the same block a second time ends here.
  if (!metadata) return err(WriteError{std::string(kMetadataAlreadySerialized)});
  // Two metadata categories give 3 with atom_site, and 4 when there are bonds.
  const std::uint64_t count = metadata->size() + 1 + (block.struct_conn ? 1 : 0);
  if (r = s.array_header(count); !r) return r;
  if (r = serialize(s, Consuming<std::vector<EncodedCategory>>(std::move(*metadata))); !r) return r;
  if (r = serialize_atom_site(s, block); !r) return r;
  if (block.struct_conn) r = serialize(s, *block.struct_conn);
  return r;
}

}  // namespace

WriteResult<void> serialize_file(FileSerializer& s, const StreamingFile& file) {
  WriteResult<void> r = s.record(3);
  if (r) r = s.key("version");
  if (r) r = s.str(kBinaryCifVersion);
  if (r) r = s.key("encoder");
  if (r) r = s.str(file.encoder);
  if (r) r = s.key("dataBlocks");
  if (r) r = s.array_header(1);
  if (r) r = serialize_block(s, file.block);
  return r;
}

trevanix::core::Result<void, Findings> write_block_with_memory_limit(const BlockPlan& plan,
                                                                     BlockEmitters& emitters,
                                                                     std::vector<std::uint8_t>& output,
                                                                     std::uint64_t memory_limit) {
  // This comes before the emitters are called, so a refused block costs no encoding and leaves
  // `output` untouched.
  if (auto fits = check_memory(plan.atom_rows, memory_limit); !fits) {
    return err(Findings::from(std::move(fits).error()));
  }
  auto metadata = emitters.metadata();
  if (!metadata) return err(Findings::from(std::move(metadata).error()));
  auto struct_conn = emitters.struct_conn();
  if (!struct_conn) return err(Findings::from(std::move(struct_conn).error()));

  std::optional<Consuming<EncodedCategory>> connections;
  if (*struct_conn) connections.emplace(std::move(**struct_conn));
  const StreamingFile file{kEncoderText,
                           Block{plan.block_id, plan.atom_rows, Consuming(std::move(metadata).value()),
                                 std::move(connections), &emitters}};

  // The vector may already hold bytes of the caller. A failed write cuts it back to this length,
  // which drops the partial file and keeps what was there.
  const std::size_t start = output.size();
  ByteVectorSink sink(output);
  FileSerializer s(sink, RecordForm::Map);
  if (auto r = serialize_file(s, file); !r) {
    output.resize(start);
    return err(encoding_error_finding(r.error()));
  }
  return {};
}

}  // namespace trevanix::bcif::writer
