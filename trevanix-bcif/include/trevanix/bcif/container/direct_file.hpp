// The BinaryCIF container: the whole file read as a small tree of records.
// Column payloads are not decoded or copied here: every `data` is a view of
// the caller's input buffer, so a DirectFile must not outlive that buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "trevanix/bcif/codec/encoding.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::bcif {

struct DirectData {
  std::vector<Encoding> encoding;      // in file order
  std::span<const std::uint8_t> data;  // view into the input buffer
};

struct DirectColumn {
  std::string name;
  DirectData data;
  std::optional<DirectData> mask;  // absent when missing or nil
};

struct DirectCategory {
  std::string name;        // as stored
  std::uint64_t row_count = 0;  // as declared; not yet compared with anything
  std::vector<DirectColumn> columns;
};

struct DirectBlock {
  std::string header;
  std::vector<DirectCategory> categories;
};

struct DirectFile {
  std::vector<DirectBlock> data_blocks;
};

// Reads the buffer from its first byte as one MessagePack value of the shape
// of DirectFile; bytes after it are not examined. A failure is one finding
// (see container_error) and nothing of the partly read tree survives.
trevanix::core::Result<DirectFile, trevanix::core::Diagnostic> parse(std::span<const std::uint8_t> input);

// E1402 when the reader's text names an unknown variant, else E1401; the
// finding's message is the reader's text and it carries nothing else.
trevanix::core::Diagnostic container_error(const msgpack::Error& error);

}  // namespace trevanix::bcif
