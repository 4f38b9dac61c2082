// The input formats the structure readers know, and how a file name names one.
#pragma once

#include <cstdint>
#include <string_view>

namespace trevanix::core {

class Format {
 public:
  // An optional format uses 0 for none; std::optional<Format> is the C++ form.
  enum Value : std::uint8_t {
    Mmcif = 1,
    Pdbml = 2,
    BinaryCif = 3,
    Mmtf = 4,
    Pdb = 5,
    Pqr = 6,
    Pdbqt = 7,
    Unknown = 255,
  };

  constexpr Format(Value value) : value_(value) {}     // NOLINT: a format is its value
  constexpr operator Value() const { return value_; }  // NOLINT: switch and compare

  // The format named by a file name's extension, after skipping one
  // compression suffix (gz, xz, bz2, zst); Unknown when none matches.
  // Extensions and suffixes are compared ignoring ASCII case.
  static Format from_name(std::string_view name);

  // "Mmcif", "Pdb", ...; "Unknown" for any value outside the table.
  std::string_view name() const;

 private:
  Value value_;
};

// Whether the text looks like PDB: one of the first 64 lines starts with
// "ATOM  ", "HETATM", "HEADER", "CRYST1" or "MODEL " (exact, case-sensitive).
bool recognises_pdb(std::string_view text);

}  // namespace trevanix::core
