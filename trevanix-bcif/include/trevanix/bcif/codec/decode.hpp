// The general decoder of BinaryCIF payloads: undoes an encoding chain from
// its last step back to its first, starting from borrowed payload bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "trevanix/bcif/codec/encoding.hpp"
#include "trevanix/bcif/codec/string_column.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::bcif::codec {

// The value between two steps.
struct Stage {
  struct Bytes {
    std::span<const std::uint8_t> view;  // borrowed from the input, never copied
  };
  struct Integers {
    std::vector<std::int64_t> values;
  };
  struct Floats {
    std::vector<double> values;
  };
  struct Strings {
    DecodedStringColumn column;
  };
  std::variant<Bytes, Integers, Floats, Strings> value;

  static Stage bytes(std::span<const std::uint8_t> view) { return Stage{Bytes{view}}; }
};

// The result of a whole chain. A chain that leaves bytes assigned no type.
struct Decoded {
  struct Integers {
    std::vector<std::int64_t> values;
  };
  struct Floats {
    std::vector<double> values;
  };
  struct Strings {
    DecodedStringColumn column;
  };
  std::variant<Integers, Floats, Strings> value;
};

namespace decode {
// E1403 with `text` as its message and nothing else.
trevanix::core::Diagnostic type_error(std::string_view text);
// E1401 with the context "actual" then "declared" and no message.
trevanix::core::Diagnostic length_error(std::uint64_t actual, std::uint64_t declared);
}  // namespace decode

// Decodes `stage` through `chain`. `expected_count` is the number of values
// the caller will accept at the end (the row count of a column, a mask or a
// StringArray's indices), or none when the caller has no such number
// (offsets). Sizes declared by the file drive allocation only once they are
// checked against it or against the data actually present.
trevanix::core::Result<Decoded, trevanix::core::Diagnostic> decode_stage(
    Stage stage, std::span<const Encoding> chain, std::optional<std::uint64_t> expected_count);

}  // namespace trevanix::bcif::codec
