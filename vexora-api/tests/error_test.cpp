/*
 * Pins the display text, kind number and carried payload of the API's error values, and the number
 * and name behind each quality setting. An Error is built either from a named factory or by
 * wrapping a core, render, JSON or patch error; text() then gives the message and kind() the
 * number, while accessors such as json() and patch() hand back the wrapped error. The tables hold
 * input beside expected output, and the tests share no state, so they can run in any order.
 */
#include "vexora/api/error.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "vexora/api/json_error.hpp"
#include "vexora/api/profile.hpp"

namespace vexora::api {
namespace {

TEST(Error, EveryKindDisplaysItsText) {
  const struct {
    Error error;
    std::string text;
  } cases[] = {
      {Error::invalid_spec("x"), "invalid scene specification: x"},
      // Carried texts are printed as they are, without quoting or escaping.
      {Error::invalid_spec("a \"b\"\nc"), "invalid scene specification: a \"b\"\nc"},
      {Error::unknown_id(), "scene identifier does not exist"},
      {Error(core::CoreError::stale_handle()), "stale handle: the referenced entry was removed"},
      {Error(core::CoreError::absent_annotation("q\"")),
       "selection references absent annotation \"q\\\"\""},
      {Error(render::RenderError::picking_entity_row(268435455u)),
       "entity row 268435455 exceeds the GPU picking limit 268435454"},
      {Error(render::RenderError::dataset(core::DatasetError::too_many_rows("chain"))),
       "structure chain table contains more than u32::MAX rows"},
      {Error(JsonError{"trailing characters", 1, 17}), "trailing characters at line 1 column 17"},
      {Error(JsonError{"trailing characters", 0, 17}), "trailing characters"},
      {Error(JsonError{"missing field `kind`", 12, 0}), "missing field `kind` at line 12 column 0"},
      {Error(PatchError::revision_conflict(3, 5)),
       "patch expects revision 3, scene is at revision 5"},
      {Error(PatchError::revision_conflict(18446744073709551615u, 0)),
       "patch expects revision 18446744073709551615, scene is at revision 0"},
      {Error(PatchError::missing_object()), "patch refers to an absent scene object"},
      {Error(PatchError::invalid_state("y")), "patch contains invalid state: y"},
      {Error::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       std::make_error_code(std::errc::no_such_file_or_directory).message()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

// The numbers 0 to 6 are pinned literally, so reordering the kinds or inserting one in the middle
// fails here even though the code would still compile.
TEST(Error, KindsKeepTheirOrderAndCarryTheirErrorsWhole) {
  const Error json(JsonError{"m", 2, 3});
  EXPECT_EQ(static_cast<int>(Error::invalid_spec("").kind()), 0);
  EXPECT_EQ(static_cast<int>(Error::unknown_id().kind()), 1);
  EXPECT_EQ(static_cast<int>(Error(core::CoreError::stale_handle()).kind()), 2);
  EXPECT_EQ(static_cast<int>(Error(render::RenderError::picking_entity_row(0)).kind()), 3);
  EXPECT_EQ(static_cast<int>(json.kind()), 4);
  EXPECT_EQ(static_cast<int>(Error(PatchError::missing_object()).kind()), 5);
  EXPECT_EQ(static_cast<int>(Error::io(std::error_code()).kind()), 6);

  // An accessor yields a pointer to the carried error when the kind matches, and null otherwise:
  // the same JSON error answers json() but not core(). The ASSERT guards the dereference that
  // follows.
  ASSERT_NE(json.json(), nullptr);
  EXPECT_EQ(*json.json(), (JsonError{"m", 2, 3}));
  EXPECT_EQ(json.core(), nullptr);
  const Error patch(PatchError::revision_conflict(3, 5));
  ASSERT_NE(patch.patch(), nullptr);
  EXPECT_EQ(patch.patch()->expected(), 3u);
  EXPECT_EQ(patch.patch()->actual(), 5u);
  EXPECT_EQ(static_cast<int>(PatchError::invalid_state("").kind()), 2);
  // Equality looks into the carried text: two errors of one kind with different texts differ.
  EXPECT_EQ(Error::invalid_spec("a"), Error::invalid_spec("a"));
  EXPECT_FALSE(Error::invalid_spec("a") == Error::invalid_spec("b"));
}

TEST(JsonError, ToStringOmitsAnAbsentPosition) {
  EXPECT_EQ(to_string(JsonError{"recursion limit exceeded", 3, 129}),
            "recursion limit exceeded at line 3 column 129");
  EXPECT_EQ(to_string(JsonError{"recursion limit exceeded", 0, 0}), "recursion limit exceeded");
}

TEST(Quality, DebugFormIsTheKindName) {
  const struct {
    Quality quality;
    int number;
    const char* name;
  } cases[] = {
      {Quality::Auto, 0, "Auto"},
      {Quality::Interactive, 1, "Interactive"},
      {Quality::Publication, 2, "Publication"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.quality), c.number);
    EXPECT_EQ(debug_text(c.quality), c.name);
  }
  // The name follows from the numeric value, so a quality cast from the integer 1 prints like the
  // named constant.
  EXPECT_EQ(debug_text(static_cast<Quality>(1)), "Interactive");
}

}  // namespace
}  // namespace vexora::api
