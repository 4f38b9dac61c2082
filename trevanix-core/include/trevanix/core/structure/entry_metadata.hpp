// What a structure's entry says about itself, and its crystal cell.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "trevanix/core/structure/shared_text.hpp"

namespace trevanix::core {

// The texts are shared between copies: every model of an ensemble holds its
// entry, and a title may be as long as the file's header.
struct EntryMetadata {
  SharedText id;
  SharedText title;
  SharedText method;
  std::optional<float> resolution;

  friend bool operator==(const EntryMetadata&, const EntryMetadata&) = default;
};

struct UnitCell {
  std::array<double, 3> lengths{};  // a, b, c
  std::array<double, 3> angles{};   // alpha, beta, gamma, in degrees

  friend bool operator==(const UnitCell&, const UnitCell&) = default;
};

}  // namespace trevanix::core
