#include "vexora/render/error.hpp"

#include <gtest/gtest.h>

namespace vexora::render {
namespace {

TEST(RenderError, KindsDisplayTheirTexts) {
  const struct {
    RenderError error;
    const char* text;
  } cases[] = {
      {RenderError::gpu_limit("BVH node table", 5000000000u, 536870911u),
       "BVH node table index 5000000000 exceeds the GPU limit 536870911"},
      {RenderError::picking_entity_row(268435455u),
       "entity row 268435455 exceeds the GPU picking limit 268435454"},
      {RenderError::picking_entity_row(18446744073709551615u),
       "entity row 18446744073709551615 exceeds the GPU picking limit 268435454"},
      {RenderError::dataset(core::DatasetError::absent_chunk(4)),
       "chunk 4 is absent from the dataset catalog"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(RenderError, KindsKeepTheirTags) {
  EXPECT_EQ(static_cast<int>(RenderError::gpu_limit("x", 0, 0).kind()), 1);
  EXPECT_EQ(static_cast<int>(RenderError::picking_entity_row(0).kind()), 2);
  const auto dataset = RenderError::dataset(core::DatasetError::too_many_atoms());
  EXPECT_EQ(static_cast<int>(dataset.kind()), 4);
  ASSERT_NE(dataset.dataset_error(), nullptr);
  EXPECT_EQ(*dataset.dataset_error(), core::DatasetError::too_many_atoms());
  EXPECT_EQ(RenderError::picking_entity_row(1).dataset_error(), nullptr);
}

}  // namespace
}  // namespace vexora::render
