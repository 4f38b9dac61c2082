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
#include "trevanix/bcif/codec/value_budget.hpp"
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

// No bound on what a step may produce: only for payloads the caller made
// itself (a writer reading back its own output).
inline constexpr std::uint64_t kUnboundedOutput = UINT64_MAX;

// The most values one step may produce from an input of `input_bytes`
// bytes: 65,536 + 64 per input byte, saturating. Real files stay far below
// it (a million-atom entry takes megabytes), while a run-length pair of a
// few bytes could otherwise declare 2^40 values.
constexpr std::uint64_t declared_rows_bound(std::uint64_t input_bytes) {
  constexpr std::uint64_t kBase = 65'536;
  constexpr std::uint64_t kPerByte = 64;
  if (input_bytes > (UINT64_MAX - kBase) / kPerByte) return UINT64_MAX;
  return kBase + kPerByte * input_bytes;
}

// The atom rows a file of `input_bytes` bytes may declare: 65,536 + 1 per
// input byte, saturating. Every atom costs the structure about a hundred
// bytes, while real files spend several bytes per atom on coordinates
// alone; the floor keeps small hand-made files unaffected.
constexpr std::uint64_t atom_rows_bound(std::uint64_t input_bytes) {
  constexpr std::uint64_t kBase = 65'536;
  if (input_bytes > UINT64_MAX - kBase) return UINT64_MAX;
  return kBase + input_bytes;
}

// Decodes `stage` through `chain`. `expected_count` is the number of values
// the caller will accept at the end (the row count of a column, a mask or a
// StringArray's indices), or none when the caller has no such number
// (offsets). Sizes declared by the file drive allocation only once they are
// checked against it or against the data actually present. `output_bound`
// caps the values a RunLength step may expand to, including runs whose size
// no expected count pins (behind IntegerPacking, in offsets); a reader of
// untrusted input passes declared_rows_bound of the input's length.
// `budget`, when given, is the file's shared ValueBudget: runs that no
// expected count pins draw their values from it (the caller has charged the
// expected count itself), and an overdrawn budget is its E1901 finding.
trevanix::core::Result<Decoded, trevanix::core::Diagnostic> decode_stage(
    Stage stage, std::span<const Encoding> chain, std::optional<std::uint64_t> expected_count,
    std::uint64_t output_bound = kUnboundedOutput, ValueBudget* budget = nullptr);

// A chain of one StringArray step over `bytes`, decoded with the checks,
// findings and budget draws of decode_stage, its row indices written at
// their narrow width.
trevanix::core::Result<NarrowStringColumn, trevanix::core::Diagnostic> decode_narrow_strings(
    const StringArray& step, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> expected_count,
    std::uint64_t output_bound = kUnboundedOutput, ValueBudget* budget = nullptr);

}  // namespace trevanix::bcif::codec
