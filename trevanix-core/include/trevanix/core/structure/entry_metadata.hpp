// What a structure's entry says about itself, and its crystal cell.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace trevanix::core {

struct EntryMetadata {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> method;
  std::optional<float> resolution;

  friend bool operator==(const EntryMetadata&, const EntryMetadata&) = default;
};

struct UnitCell {
  std::array<double, 3> lengths{};  // a, b, c
  std::array<double, 3> angles{};   // alpha, beta, gamma, in degrees

  friend bool operator==(const UnitCell&, const UnitCell&) = default;
};

}  // namespace trevanix::core
