// Choosing the format of a structure file from its bytes, then its name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/io/format.hpp"

namespace trevanix {

// The format the content alone shows, by the content tests in their fixed
// order (mmCIF line, PDBML tag, BinaryCIF or MMTF map key, PDBQT markers);
// none when no test succeeds. Looks only at bounded prefixes.
std::optional<core::Format> detect_content(std::span<const std::uint8_t> input);

// The whole choice without an explicit format: the content tests, then PDB
// recognition together with the name. None means E1001.
std::optional<core::Format> detect_format(std::span<const std::uint8_t> input,
                                          std::optional<std::string_view> name);

// Whether `head`, the start of a longer input, holds every byte the tests
// above look at, so that they decide on it as they would on the whole.
bool head_settles_format(std::span<const std::uint8_t> head);

// E1001 with "tried" and "name" ("(none)" without a name).
core::Diagnostic format_not_determined(std::optional<std::string_view> name);

}  // namespace trevanix
