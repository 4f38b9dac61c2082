// A dense ensemble read from BinaryCIF keeps the atom ids of its first model.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "reader/bcif_file.hpp"
#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/core/chunk/atom_chunk.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace {

using namespace bcif_test;

std::vector<std::optional<std::uint32_t>> stored_ids(const trevanix::core::StructureData& data) {
  std::vector<std::optional<std::uint32_t>> out;
  const auto chunks = data.chunk_list();
  for (std::uint32_t a = 0; a < data.atom_count(); ++a) {
    const auto k = trevanix::core::chunk_of(chunks, a);
    if (!k || !chunks[*k].atom_site_id) {
      out.emplace_back();
      continue;
    }
    out.push_back(chunks[*k].atom_site_id->get(a - chunks[*k].atoms.start));
  }
  return out;
}

TEST(BinaryCifDenseIds, IdsCountingOnAcrossModelsKeepTheFirstModels) {
  // Ids 1 to 9: three models of three atoms, numbered on as archive files do.
  AtomSite site = atom_site_of({1, 1, 1, 2, 2, 2, 3, 3, 3});
  const Bytes file = site.file();
  const auto r = trevanix::bcif::read(file.span(), {});
  ASSERT_TRUE(r.ok()) << r.error()[0].text();
  const auto& data = r.value().structure.data();
  const auto* dense = data.coords.as_dense();
  ASSERT_NE(dense, nullptr);
  EXPECT_EQ(dense->frames.size(), 3u);
  EXPECT_EQ(stored_ids(data), (std::vector<std::optional<std::uint32_t>>{1, 2, 3}));
  // Each frame has its own positions (x is 1.5 per row).
  EXPECT_EQ((*dense->frames[2].position(0))[0], 9.0f);

  // Ids that repeat per model give the same answer.
  site.set(int_column("id", {1, 2, 3, 1, 2, 3, 1, 2, 3}));
  const Bytes repeated = site.file();
  const auto again = trevanix::bcif::read(repeated.span(), {});
  ASSERT_TRUE(again.ok()) << again.error()[0].text();
  ASSERT_NE(again.value().structure.data().coords.as_dense(), nullptr);
  EXPECT_EQ(stored_ids(again.value().structure.data()),
            (std::vector<std::optional<std::uint32_t>>{1, 2, 3}));
}

}  // namespace
