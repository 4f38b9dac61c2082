// PDB-family text handed to the reader in order, a few megabytes at a time,
// so that a read need not hold the whole text beside the structure it
// builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::pdb {

class TextSource {
 public:
  virtual ~TextSource() = default;

  // Copies the next bytes of the text into `into`: how many, 0 only at the
  // end (and for an empty `into`), or the finding that says why they could
  // not be had.
  virtual core::Result<std::size_t, core::Diagnostic> read(std::span<std::uint8_t> into) = 0;

  // Starts the text again at its first byte: models that differ are read
  // in a second pass. A finding when that cannot be done.
  virtual std::optional<core::Diagnostic> rewind() = 0;

  // The text's length when known beforehand: it sizes reservations and
  // decides whether the worker pool is worth waking, never what is read.
  virtual std::optional<std::uint64_t> size_hint() const { return std::nullopt; }
};

}  // namespace trevanix::pdb
