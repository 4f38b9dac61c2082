// Sequence references: struct_ref and struct_ref_seq rows read into the
// "trevanix.sequence.references.v1" extension of a structure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trevanix/cif/document/document.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::cif::references {

// An owned copy of an identifier; none for none.
std::optional<std::string> boxed(const Identifier& identifier);

// E2001 naming the category and row of a reference row left out.
core::Diagnostic row_error(std::string_view category, std::uint64_t row);

// Every Unicode white-space character removed, line breaks included.
std::string strip_white_space(std::string_view text);

// Stores the references of the block, replacing any earlier value under the
// key; nothing is stored when no row could be read.
void read(const DataBlock& block, core::StructureData& data, core::Diagnostics& diagnostics);

}  // namespace trevanix::cif::references
