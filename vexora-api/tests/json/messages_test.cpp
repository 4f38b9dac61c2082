// Composed refusal texts: the variant lists of one, two and more names.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "vexora/api/json/messages.hpp"

namespace vexora::api::json_text {
namespace {

// The wording depends on the number of candidates: one stands alone, two are joined by "or", and
// three or more follow "one of" with commas. The list may be given in braces or as an array.
TEST(JsonMessages, UnknownVariantListsTheCandidates) {
  EXPECT_EQ(unknown_variant("x", {"A"}), "unknown variant `x`, expected `A`");
  EXPECT_EQ(unknown_variant("perspective", {"Perspective", "Orthographic"}),
            "unknown variant `perspective`, expected `Perspective` or `Orthographic`");
  constexpr std::array<std::string_view, 3> kNames = {"scalar", "color", "vector"};
  EXPECT_EQ(unknown_variant("Add", kNames),
            "unknown variant `Add`, expected one of `scalar`, `color`, `vector`");
}

// Backquotes go around field names but not around the found and expected parts, which are inserted
// as given; callers quote those themselves, as in "integer `-1`".
TEST(JsonMessages, Templates) {
  EXPECT_EQ(missing_field("up"), "missing field `up`");
  EXPECT_EQ(duplicate_field("op"), "duplicate field `op`");
  EXPECT_EQ(invalid_type("null", "a map"), "invalid type: null, expected a map");
  EXPECT_EQ(invalid_value("integer `-1`", "u64"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(invalid_length(2, "struct Camera with 4 elements"),
            "invalid length 2, expected struct Camera with 4 elements");
}

}  // namespace
}  // namespace vexora::api::json_text
