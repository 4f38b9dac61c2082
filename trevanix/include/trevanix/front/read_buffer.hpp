// The front door for structure files: one call from bytes to a structure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/pdb/pdb/text_source.hpp"

namespace trevanix {

using ReadOutcome = core::Result<core::ReadSuccess, core::Findings>;

// Reads one structure from the bytes of a file. An explicit format in the
// options wins; otherwise the content decides, then the name. Exactly one
// reader runs and its verdict is final: there is no fallback to another
// format. The bytes are borrowed for the call and never copied here.
ReadOutcome read_buffer(std::span<const std::uint8_t> input, std::optional<std::string_view> name,
                        const core::ReadOptions& options);

// The same, calling `release_input` (when set) once the reader needs the
// bytes no more, where a reader can tell before it returns (BinaryCIF and
// MMTF: before the structure is built): a caller that owns them frees them there. Never
// called after the read returns.
ReadOutcome read_buffer(std::span<const std::uint8_t> input, std::optional<std::string_view> name,
                        const core::ReadOptions& options, const std::function<void()>& release_input);

inline ReadOutcome read_buffer(std::string_view input, std::optional<std::string_view> name,
                               const core::ReadOptions& options) {
  return read_buffer(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), name,
      options);
}

// Reads PDB-family text (`format` Pdb, Pqr or Pdbqt) that `source` hands
// over in order, holding a few megabytes of it at a time rather than all of
// it beside the structure. The outcome is read_buffer's for the same bytes
// with that format, running out of memory included.
ReadOutcome read_pdb_source(pdb::TextSource& source, core::Format format,
                            const core::ReadOptions& options);

// The category predicate given to the CIF readers: no category outside the
// metadata set is kept as a structure extension.
bool keep_non_model_extension_category(std::string_view category);

// The step after the mmCIF, BinaryCIF and PDBML reads: the reader's finished
// findings are finished once more under the options' strictness (their worst
// severity and suppressed count carried over, never recounted), and the read
// fails when the worst reaches the threshold.
ReadOutcome attach_materialized_cif_metadata(const core::ReadOptions& options, core::Structure structure,
                                             core::Findings findings);

}  // namespace trevanix
