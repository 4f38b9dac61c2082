// A ragged BinaryCIF ensemble of many small models beside a long
// struct_asym category: the block's metadata is prepared once for all
// models, so twice the input costs at most about twice the time and
// allocated bytes, and every model still gets its entity.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reader/bcif_file.hpp"
#include "support/growth.hpp"
#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace {

using namespace bcif_test;

// n models of one and two atoms in turn, and n struct_asym rows.
Bytes many_models(std::size_t n) {
  std::vector<std::optional<std::int32_t>> models;
  for (std::size_t m = 1; m <= n; ++m) {
    for (std::size_t atom = 0; atom < 1 + m % 2; ++atom) models.push_back(static_cast<std::int32_t>(m));
  }
  std::vector<std::string> asym;
  std::vector<std::string> entity;
  for (std::size_t k = 0; k < n; ++k) {
    asym.push_back("X" + std::to_string(k));
    entity.push_back("1");
  }
  const CategorySpec struct_asym{"struct_asym", n, {text_column("id", asym), text_column("entity_id", entity)}};
  return bcif_file({{struct_asym, atom_site_of(models).category()}});
}

TEST(RaggedGrowth, ManyModelsBesideALongStructAsym) {
  Bytes files[2];
  for (int doubled = 0; doubled < 2; ++doubled) {
    const std::size_t n = std::size_t{600} << doubled;
    files[doubled] = many_models(n);
    const auto result = trevanix::bcif::read(files[doubled].span(), trevanix::core::ReadOptions{});
    ASSERT_TRUE(result.ok());
    const auto* ragged = result->structure.data().coords.as_ragged();
    ASSERT_NE(ragged, nullptr);
    ASSERT_EQ(ragged->models.size(), n);
    for (const std::size_t k : {std::size_t{0}, n - 1}) {
      const trevanix::core::StructureData& model = ragged->models[k].data();
      EXPECT_EQ(model.atom_count(), 1 + (k + 1) % 2);
      ASSERT_EQ(model.topology.chains.len(), 1u);
      const auto entity = model.topology.chains.entity.get(0);
      ASSERT_TRUE(entity.has_value());
      const auto id = model.topology.entities.id.get(*entity);
      ASSERT_TRUE(id.has_value() && id->has_value());
      EXPECT_EQ(model.resolve(id->raw()), "1");
    }
  }
  test_support::expect_proportional(
      [&] { (void)trevanix::bcif::read(files[0].span(), trevanix::core::ReadOptions{}); },
      [&] { (void)trevanix::bcif::read(files[1].span(), trevanix::core::ReadOptions{}); });
}

}  // namespace
