/*
 * Checks the table that turns a picked token and local row back into dataset, chunk, source row
 * and kind. Entity pages are appended one by one and get their tokens at the next rebuild; chunk
 * pages are replaced one kind at a time by sync_chunk_kind, which rebuilds by itself when the list
 * changed. Tokens are handed out from 0, entity pages before chunk pages, and a rebuild that
 * succeeds raises the epoch. To resolve a pick, the caller also passes a snapshot, whose
 * generations show whether the pages were rebuilt since it was taken.
 */
#include "vexora/render/scene_gpu/pick_pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexora::render::pick_pages_test {
namespace {

using core::EntityKind;

PickPages make(std::uint32_t capacity) {
  auto pages = PickPages::create(capacity);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one. The message is evaluated only on failure, so error() is not called on a good
  // result.
  EXPECT_TRUE(pages.ok()) << pages.error().text();
  return std::move(pages).value();
}

// Chunk 0, base 0 and no remap, so a local row resolves to itself.
PagePlan entity_plan(std::uint64_t dataset, EntityKind kind, std::uint32_t rows) {
  return PagePlan{dataset, 0, 0, rows, nullptr, kind};
}

// The base is added to the local row: with base 1000, row 3 resolves to 1003. The entry lists base
// and rows first, unlike the parameters here.
ChunkPageEntry chunk_entry(std::uint64_t dataset, std::uint64_t chunk, EntityKind kind,
                           std::uint64_t base = 0, std::uint32_t rows = 10) {
  return ChunkPageEntry{base, rows, dataset, chunk, kind};
}

// Turns a result into "ok" or its error text, so that one string comparison covers both outcomes
// in the case tables.
std::string failure(const trevanix::core::Result<void, RenderError>& r) {
  return r.ok() ? "ok" : r.error().text();
}

// For Result<void> both overloads match, and the non-template one above is chosen.
template <class T>
std::string failure(const trevanix::core::Result<T, RenderError>& r) {
  return r.ok() ? "ok" : r.error().text();
}

TEST(PickPages, CapacityLimits) {
  struct Case {
    std::uint32_t capacity;
    std::string text;
  };
  // Both limits are exact: 0 fails and 1 passes, 0xFFFFFFFF fails and one less passes.
  const Case cases[] = {
      {0, "picking resolver capacity must be non-zero"},
      {0xFFFFFFFFu, "picking resolver capacity exceeds the GPU page token space"},
      {0xFFFFFFFEu, "ok"},
      {1, "ok"},
      {1024, "ok"},
  };
  for (const Case& c : cases) {
    auto pages = PickPages::create(c.capacity);
    EXPECT_EQ(failure(pages), c.text) << c.capacity;
    if (!pages.ok()) {
      EXPECT_EQ(pages.error().kind(), RenderError::Kind::Picking);
    }
  }
}

// Three entity pages and two chunk pages.
PickPages five_pages() {
  PickPages pages = make(1024);
  // Atom, Bond and DynamicBond get tokens 0, 1 and 2 in this order, and chunks 1 and 2 of dataset
  // 9 get 3 and 4. The sync below also performs the first rebuild, so callers start at epoch 1.
  for (EntityKind kind : {EntityKind::Atom, EntityKind::Bond, EntityKind::DynamicBond}) {
    EXPECT_TRUE(pages.append_entity_page(entity_plan(7, kind, 100)).ok());
  }
  const std::vector<ChunkPageEntry> chunks{chunk_entry(9, 1, EntityKind::Atom, 1000, 5),
                                           chunk_entry(9, 2, EntityKind::Atom, 2000, 5)};
  auto changed = pages.sync_chunk_kind(chunks, EntityKind::Atom);
  // The result is dereferenced only if the call succeeded. A message of "ok" therefore means that
  // the sync worked but reported no change.
  EXPECT_TRUE(changed.ok() && *changed) << failure(changed);
  return pages;
}

TEST(PickPages, TokensFollowPlanOrderAndSurviveRebuild) {
  PickPages pages = five_pages();
  const std::vector<PageBinding> first{{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}};
  EXPECT_EQ(std::vector<PageBinding>(pages.bindings().begin(), pages.bindings().end()), first);
  EXPECT_EQ(pages.resident_count(), 5u);
  EXPECT_EQ(pages.rebuild_epoch(), 1u);
  // The array has a fixed place per kind, with DynamicBond in the last one; kinds without a page
  // hold the empty token. The chunk pages of dataset 9 do not show up here.
  EXPECT_EQ(pages.entity_page_tokens(7),
            (PickPages::EntityTokens{0, 1, kEmptyPickToken, kEmptyPickToken, kEmptyPickToken,
                                     kEmptyPickToken, kEmptyPickToken, kEmptyPickToken, 2}));
  EXPECT_EQ(pages.page_for_chunk(9, 1, EntityKind::Atom), std::optional<std::uint32_t>(3));
  EXPECT_EQ(pages.page_for_chunk(9, 2, EntityKind::Atom), std::optional<std::uint32_t>(4));

  ASSERT_TRUE(pages.rebuild_pages().ok());
  // With an unchanged plan, a rebuild keeps each token and raises only the generation.
  const std::vector<PageBinding> second{{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}};
  EXPECT_EQ(std::vector<PageBinding>(pages.bindings().begin(), pages.bindings().end()), second);
  EXPECT_EQ(pages.resident_count(), 5u);
  EXPECT_EQ(pages.rebuild_epoch(), 2u);
  EXPECT_EQ(pages.page_for_chunk(9, 2, EntityKind::Atom), std::optional<std::uint32_t>(4));
}

TEST(PickPages, EntityAndChunkLookupsNeverCross) {
  PickPages pages = make(16);
  ASSERT_TRUE(pages.append_entity_page(entity_plan(7, EntityKind::Atom, 3)).ok());
  ASSERT_TRUE(pages.rebuild_pages().ok());
  // The entity page is itself planned under chunk 0, so dataset, chunk and kind all match. The
  // lookup must still leave it out, because it is no chunk page.
  EXPECT_EQ(pages.page_for_chunk(7, 0, EntityKind::Atom), std::nullopt);
  // A chunk page of another chunk: visible to page_for_chunk only.
  const ChunkPageEntry chunk = chunk_entry(8, 0, EntityKind::Bond);
  ASSERT_TRUE(pages.sync_chunk_kind({&chunk, 1}, EntityKind::Bond).ok());
  // Place 1 is the Bond entry, the kind of the chunk page just added.
  EXPECT_EQ(pages.entity_page_tokens(8)[1], kEmptyPickToken);
  EXPECT_EQ(pages.page_for_chunk(8, 0, EntityKind::Bond), std::optional<std::uint32_t>(1));
}

TEST(PickPages, SyncChunkKindUnchangedKeepsEpochReorderedRebuilds) {
  PickPages pages = five_pages();
  const std::uint64_t epoch = pages.rebuild_epoch();
  const std::vector<ChunkPageEntry> same{chunk_entry(9, 1, EntityKind::Atom, 1000, 5),
                                         chunk_entry(9, 2, EntityKind::Atom, 2000, 5)};
  auto unchanged = pages.sync_chunk_kind(same, EntityKind::Atom);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_FALSE(*unchanged);
  EXPECT_EQ(pages.rebuild_epoch(), epoch);
  EXPECT_EQ(pages.bindings()[0].generation, 1u);

  // The same two pages in another order count as a change, since tokens follow the list: chunk 2
  // moves from token 4 to 3 and chunk 1 from 3 to 4.
  const std::vector<ChunkPageEntry> reordered{same[1], same[0]};
  auto changed = pages.sync_chunk_kind(reordered, EntityKind::Atom);
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(*changed);
  EXPECT_EQ(pages.rebuild_epoch(), epoch + 1);
  EXPECT_EQ(pages.page_for_chunk(9, 2, EntityKind::Atom), std::optional<std::uint32_t>(3));
  EXPECT_EQ(pages.page_for_chunk(9, 1, EntityKind::Atom), std::optional<std::uint32_t>(4));
}

TEST(PickPages, SyncChunkKindEmptyRemovesOnlyThatKind) {
  PickPages pages = make(16);
  const ChunkPageEntry bond = chunk_entry(3, 1, EntityKind::Bond);
  const ChunkPageEntry relation = chunk_entry(3, 1, EntityKind::Relation);
  ASSERT_TRUE(pages.sync_chunk_kind({&bond, 1}, EntityKind::Bond).ok());
  ASSERT_TRUE(pages.sync_chunk_kind({&relation, 1}, EntityKind::Relation).ok());
  // An empty list is a valid request that drops the pages of the named kind. The relation page has
  // the same dataset and chunk, so only its kind keeps it.
  auto changed = pages.sync_chunk_kind({}, EntityKind::Bond);
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(*changed);
  ASSERT_EQ(pages.chunk_pages().size(), 1u);
  EXPECT_EQ(pages.chunk_pages()[0].kind, EntityKind::Relation);
  EXPECT_EQ(pages.page_for_chunk(3, 1, EntityKind::Bond), std::nullopt);
  // The rebuild numbers the remaining pages from 0 again, so a token must not be kept across a
  // sync that reports a change.
  EXPECT_EQ(pages.page_for_chunk(3, 1, EntityKind::Relation), std::optional<std::uint32_t>(0));
}

TEST(PickPages, EntityAndChunkPageOfOneIdentityCollide) {
  PickPages pages = make(16);
  ASSERT_TRUE(pages.append_entity_page(entity_plan(5, EntityKind::Atom, 4)).ok());
  // Identity is dataset, chunk and kind. Both pages have 5, 0 and Atom, and their different row
  // counts, 4 and 10, do not tell them apart.
  const ChunkPageEntry same_identity = chunk_entry(5, 0, EntityKind::Atom);
  auto r = pages.sync_chunk_kind({&same_identity, 1}, EntityKind::Atom);
  EXPECT_EQ(failure(r), "picking page is already requested or resident");
  // The failed rebuild kept what it assigned and left the epoch.
  EXPECT_EQ(pages.resident_count(), 1u);
  // The epoch counts completed rebuilds only, so it cannot be used to notice that a failed one has
  // already changed the resident pages.
  EXPECT_EQ(pages.rebuild_epoch(), 0u);
}

TEST(PickPages, WorkingSetFull) {
  PickPages pages = make(2);
  ASSERT_TRUE(pages.append_entity_page(entity_plan(1, EntityKind::Atom, 1)).ok());
  ASSERT_TRUE(pages.append_entity_page(entity_plan(1, EntityKind::Bond, 1)).ok());
  // Planned pages count against the capacity as soon as they are appended: no rebuild has run yet,
  // and the third page is refused.
  EXPECT_EQ(failure(pages.append_entity_page(entity_plan(1, EntityKind::Edge, 1))),
            "picking resolver working set is full");
  // Chunk pages draw on the same capacity as entity pages, so the two planned entity pages leave
  // no room for this one.
  const ChunkPageEntry one_more = chunk_entry(2, 1, EntityKind::Point);
  EXPECT_EQ(failure(pages.sync_chunk_kind({&one_more, 1}, EntityKind::Point)),
            "picking resolver working set is full");
}

TEST(PickPages, ResolveRowsBasesAndRemaps) {
  PickPages pages = make(16);
  // Indexed by local row: row 1 gives source row 7. The page that uses it claims 4 rows but there
  // are only 3 entries, so the shorter length sets the limit.
  auto remap = std::make_shared<const std::vector<std::uint64_t>>(
      std::vector<std::uint64_t>{40, 7, 19});
  ASSERT_TRUE(pages.append_entity_page(entity_plan(1, EntityKind::Atom, 9)).ok());
  ASSERT_TRUE(pages.append_entity_page(PagePlan{2, batch_chunk(4, 1), 0, 4, remap,
                                                EntityKind::Point})
                  .ok());
  ASSERT_TRUE(pages.append_entity_page(entity_plan(1, EntityKind::Bond, 5)).ok());
  const ChunkPageEntry chunk = chunk_entry(3, 77, EntityKind::Atom, 1000, 10);
  ASSERT_TRUE(pages.sync_chunk_kind({&chunk, 1}, EntityKind::Atom).ok());
  const auto snapshot = pages.snapshot();

  struct Case {
    std::uint32_t token;
    std::uint32_t row;
    std::string text;  // "ok" when it resolves
    PickHit hit;
  };
  // Tokens 0 to 2 are the entity pages in append order and 3 is the chunk page, although it was
  // synced last and its dataset number lies between no others. Token 4 is the first unused slot
  // and 500 lies beyond the capacity of 16; both give the same error.
  const Case cases[] = {
      {3, 3, "ok", {3, 77, 1003, EntityKind::Atom}},
      {1, 1, "ok", {2, batch_chunk(4, 1), 7, EntityKind::Point}},
      {0, 8, "ok", {1, 0, 8, EntityKind::Atom}},
      {2, 7, "local row 7 is outside resident page 2 with 5 rows", {}},
      // Within the page's 4 rows but beyond the 3-entry remap.
      {1, 3, "local row 3 is outside resident page 1 with 3 rows", {}},
      {kEmptyPickToken, 0, "empty GPU picking token has no identity", {}},
      {4, 0, "resident picking page is not ready", {}},
      {500, 0, "resident picking page is not ready", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.token << "/" << c.row);
    auto r = pages.resolve(c.token, c.row, snapshot);
    EXPECT_EQ(failure(r), c.text);
    if (r.ok()) {
      EXPECT_EQ(*r, c.hit);
    } else {
      EXPECT_EQ(r.error().kind(), RenderError::Kind::Picking);
    }
  }
}

TEST(PickPages, SnapshotBeforeRebuildIsStale) {
  PickPages pages = five_pages();
  // Holds generation 1 for each page. The rebuild raises the pages to 2, so the old snapshot is
  // refused even though token 2 still stands for the same page.
  const auto before = pages.snapshot();
  ASSERT_TRUE(pages.resolve(2, 0, before).ok());
  ASSERT_TRUE(pages.rebuild_pages().ok());
  EXPECT_EQ(failure(pages.resolve(2, 0, before)), "resident picking page generation is stale");
  EXPECT_TRUE(pages.resolve(2, 0, pages.snapshot()).ok());
}

TEST(PickPages, ReleasedPageIsNotReady) {
  PickPages pages = make(4);
  ASSERT_TRUE(pages.append_entity_page(entity_plan(1, EntityKind::Atom, 1)).ok());
  ASSERT_TRUE(pages.append_entity_page(entity_plan(1, EntityKind::Bond, 1)).ok());
  ASSERT_TRUE(pages.rebuild_pages().ok());
  pages.clear_entity_pages();
  // The new plan has one page where the old one had two, so only slot 0 is filled again.
  ASSERT_TRUE(pages.append_entity_page(entity_plan(1, EntityKind::Atom, 1)).ok());
  ASSERT_TRUE(pages.rebuild_pages().ok());
  // Slot 1 is Free again; a forged present entry with its generation still
  // finds no resident page.
  std::vector<PickSnapshotEntry> forged(2);
  forged[1] = PickSnapshotEntry{true, 1, 1};
  EXPECT_EQ(failure(pages.resolve(1, 0, forged)), "resident picking page is not ready");
  EXPECT_EQ(pages.resident_count(), 1u);
}

TEST(PickPages, EntityPlanSignature) {
  PickPages pages = make(4);
  EXPECT_FALSE(pages.entity_signature().has_value());
  EXPECT_EQ(pages.entity_plan_generation(), 0u);
  // Nine different values, so a signature stored with two places swapped would not compare equal.
  const PickPages::EntitySignature signature{1, 2, 3, 4, 5, 6, 7, 8, 9};
  pages.record_entity_plan(signature);
  EXPECT_EQ(pages.entity_signature(), signature);
  // The generation counts recorded plans and moves even though no page was appended.
  EXPECT_EQ(pages.entity_plan_generation(), 1u);
}

}  // namespace
}  // namespace vexora::render::pick_pages_test
