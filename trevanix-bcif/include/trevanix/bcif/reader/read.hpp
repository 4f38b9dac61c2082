// Reading one structure from the bytes of a BinaryCIF file: the container is
// parsed without copying payloads, the metadata categories of the first
// block become a CIF document, and atom_site is lowered straight from its
// decoded columns, never copied into the document.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "trevanix/bcif/reader/projection.hpp"
#include "trevanix/core/io/read_options.hpp"

namespace trevanix::bcif {

// Categories always decoded into the document when present.
inline constexpr std::array<std::string_view, 12> METADATA_CATEGORIES = {
    "cell",       "entry",       "exptl",       "struct",         "refine",      "entity",
    "struct_ref", "struct_asym", "struct_conn", "struct_ref_seq", "entity_poly", "entity_poly_seq",
};

// Decides, by name without leading underscores, whether a category outside
// METADATA_CATEGORIES (and other than atom_site) is decoded into the
// document.
using KeepCategory = std::function<bool(std::string_view)>;

// The structure, its document and retained findings; or the findings of a
// failed read (exactly one when the failure is raised before lowering). The
// input must stay unchanged for the call; nothing borrowed from it survives.
ReadResult read_with_metadata(std::span<const std::uint8_t> input, const core::ReadOptions& options,
                              const KeepCategory& keep_category);

// The same, calling `release_input` (when set) once nothing reads the input
// again, before the structure is built: a caller owning the bytes frees them
// there, so the read does not hold the file and the structure at once. The
// few atom_site columns kept undecoded until then are copied first.
ReadResult read_with_metadata(std::span<const std::uint8_t> input, const core::ReadOptions& options,
                              const KeepCategory& keep_category, const std::function<void()>& release_input);

// read_with_metadata keeping no category beyond METADATA_CATEGORIES.
ReadResult read(std::span<const std::uint8_t> input, const core::ReadOptions& options);

}  // namespace trevanix::bcif
