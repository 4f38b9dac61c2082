// A buffered MessagePack value: one value read whole into memory, so that a
// record can be looked at before it is decided how to read it (a tagged
// union whose tag may come last). Str and bin payloads stay views of the
// input; a str that is not valid UTF-8 is kept as bytes (kind Bin).
#pragma once

#include <vector>

#include "trevanix/bcif/msgpack/reader.hpp"

namespace trevanix::bcif::msgpack {

struct Value : Scalar {
  // Array elements in order, or map entries as key, value, key, value, ...
  std::vector<Value> children;

  std::size_t entries() const { return kind == Kind::Map ? children.size() / 2 : children.size(); }
};

// Reads one whole value from the reader. Nesting counts against the
// reader's budget while the value is read.
Result<Value> read_value(Reader& reader);
// The same, for a value whose header was already read.
Result<Value> read_value(Reader& reader, const Token& head);

}  // namespace trevanix::bcif::msgpack
