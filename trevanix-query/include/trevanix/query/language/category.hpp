// Category: the named atom classes of the selection language ("protein",
// "water", ...), in a fixed declaration order that the fingerprint feeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trevanix::query {

enum class Category : std::uint8_t {
  Protein = 0,
  Backbone = 1,
  Sidechain = 2,
  Nucleic = 3,
  NucleicBackbone = 4,
  NucleicBase = 5,
  NucleicSugar = 6,
  Water = 7,
  Ion = 8,
  Lipid = 9,
  Saccharide = 10,
  Hetero = 11,
  Hydrogen = 12,
  Heavy = 13,
  Polymer = 14,
  Ligand = 15,
  Aromatic = 16,
};
inline constexpr std::size_t kCategoryCount = 17;

// The category a whole word names, compared ASCII case-insensitively.
std::optional<Category> category_from_keyword(std::string_view word);
// The keyword of a category, e.g. "nucleicbase".
std::string_view category_keyword(Category category);

}  // namespace trevanix::query
