// In a binary of its own: the first store of a process has identity 1.
#include <gtest/gtest.h>

#include "vexora/core/scene/state.hpp"

namespace vexora::core {
namespace {

TEST(SceneIdentity, FirstStoreOfTheProcessIsOne) {
  const Scene first;
  const Scene second;
  EXPECT_EQ(first.identity(), 1u);
  EXPECT_EQ(second.identity(), 2u);
}

}  // namespace
}  // namespace vexora::core
