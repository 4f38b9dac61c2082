// Small BinaryCIF containers built around one column, for tests that vary
// one part of the file.
#pragma once

#include "support/msgpack_builder.hpp"

namespace bcif_test {

// {"encoding": chain, "data": payload}
inline Bytes data_record(const Bytes& chain, std::span<const std::uint8_t> payload) {
  Bytes b;
  b.map(2).str("encoding").add(chain).str("data").bin(payload);
  return b;
}

// A file with one block, one category of `rows` rows and one column whose
// record is `column`.
inline Bytes file_with_column(const Bytes& column, std::uint64_t rows = 1) {
  Bytes b;
  b.map(1).str("dataBlocks").arr(1);
  b.map(2).str("header").str("A").str("categories").arr(1);
  b.map(3).str("name").str("_x").str("rowCount").uint(rows).str("columns").arr(1);
  b.add(column);
  return b;
}

// A file whose one column has the given chain and payload.
inline Bytes file_with_chain(const Bytes& chain, std::span<const std::uint8_t> payload = {}) {
  Bytes column;
  column.map(2).str("name").str("c").str("data").add(data_record(chain, payload));
  return file_with_column(column);
}

// A chain of one step.
inline Bytes chain_of(const Bytes& step) {
  Bytes b;
  b.arr(1).add(step);
  return b;
}

}  // namespace bcif_test
