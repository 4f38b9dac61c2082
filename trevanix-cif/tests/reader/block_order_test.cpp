#include <gtest/gtest.h>

#include <string>

#include "reader_fixture.hpp"

namespace trevanix::cif::testing {
namespace {

// A value before any data_ header opens an unnamed block; a data_ header
// after it is then the second block, whose atoms are never read.
TEST(ReadBlockOrder, HeaderAfterAStrayValueIsTheSecondBlock) {
  const auto result = read("stray\n" + entry(models_of_three({"1"})));
  ASSERT_FALSE(result.ok());
  ASSERT_EQ(result.error().size(), 1u) << listing(result.error());
  EXPECT_EQ(result.error()[0].text(), "error[TREVANIX-E2001]: the block contains no coordinates");
  EXPECT_EQ(result.error()[0].category, "atom_site");
}

}  // namespace
}  // namespace trevanix::cif::testing
