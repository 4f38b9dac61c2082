// The per-structure interner: canonical ids, local ids, limits, sharing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/symbol/canonical.hpp"
#include "trevanix/core/symbol/interner.hpp"

namespace trevanix::core {
namespace {

SymbolId must_intern(Interner& interner, std::string_view text) {
  auto id = interner.intern(text);
  EXPECT_TRUE(id.ok()) << text;
  return id.ok() ? *id : kAbsentSymbol;
}

TEST(Interner, CanonicalTextsNeedNoStorage) {
  Interner interner;
  const struct {
    std::string_view text;
    SymbolId id;
  } cases[] = {{"CA", 19}, {"FE", 25}, {"H", 0}, {"OG", 117}, {"ALA", 118}, {"O5'", 192},
               {"HXT", 246}, {"Z", 254}, {"C", 5}, {"U", 91}, {"I", 52}};
  for (const auto& c : cases) {
    EXPECT_EQ(must_intern(interner, c.text), c.id) << c.text;
    EXPECT_EQ(interner.get(c.text), c.id) << c.text;
  }
  EXPECT_EQ(interner.local_count(), 0u);
  EXPECT_EQ(interner.arena_size(), 0u);
}

TEST(Interner, NewTextsGetDenseLocalIds) {
  Interner interner;
  const SymbolId ca = must_intern(interner, "Ca");
  EXPECT_GE(ca, 255u);
  EXPECT_EQ(ca, 255u);  // the first local text of a fresh interner
  EXPECT_EQ(must_intern(interner, "LIG"), 256u);
  EXPECT_EQ(interner.arena_size(), 5u);
  // Interning again finds the same id and stores nothing more.
  EXPECT_EQ(must_intern(interner, "Ca"), 255u);
  EXPECT_EQ(must_intern(interner, "LIG"), 256u);
  EXPECT_EQ(interner.arena_size(), 5u);
  EXPECT_EQ(interner.local_count(), 2u);
  EXPECT_EQ(interner.get("Ca"), 255u);
  EXPECT_EQ(interner.resolve(255), "Ca");
  EXPECT_EQ(interner.resolve(256), "LIG");
}

TEST(Interner, EmptyTextIsALocalSymbol) {
  Interner interner;
  const SymbolId empty = must_intern(interner, "");
  EXPECT_EQ(empty, 255u);
  EXPECT_EQ(interner.resolve(empty), "");
  EXPECT_EQ(interner.get(""), empty);
  EXPECT_EQ(interner.arena_size(), 0u);
  // Texts after it still resolve to their own bytes.
  EXPECT_EQ(must_intern(interner, "X1"), 256u);
  EXPECT_EQ(interner.resolve(256), "X1");
}

TEST(Interner, ResolveRanges) {
  Interner interner;
  const struct {
    SymbolId id;
    std::optional<std::string_view> text;
  } cases[] = {{7, "O"}, {0, "H"}, {254, "Z"}, {255, std::nullopt}, {256, std::nullopt},
               {0xFFFFFF00u, std::nullopt}, {kAbsentSymbol, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(interner.resolve(c.id), c.text) << c.id;
}

TEST(Interner, GetNeverInserts) {
  Interner interner;
  EXPECT_EQ(interner.get("NEW"), std::nullopt);
  EXPECT_EQ(interner.local_count(), 0u);
  EXPECT_EQ(must_intern(interner, "NEW"), 255u);
}

TEST(Interner, TextsAreBytesNotCharacters) {
  // Texts that differ only in bytes the file may carry (non-ASCII, NUL,
  // invalid UTF-8) are distinct symbols and resolve to their exact bytes.
  Interner interner;
  using namespace std::string_view_literals;
  const std::vector<std::string_view> texts = {"\xC3\x85"sv, "A\0B"sv, "A"sv, "\x80"sv,
                                               "\xFF\xFE"sv, "a b"sv};
  std::vector<SymbolId> ids;
  for (const std::string_view t : texts) ids.push_back(must_intern(interner, t));
  EXPECT_EQ(ids[2], canonical::ids::A);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(interner.resolve(ids[i]), texts[i]) << i;
    for (std::size_t j = i + 1; j < texts.size(); ++j) EXPECT_NE(ids[i], ids[j]);
  }
}

TEST(Interner, ManyTextsRoundTrip) {
  // Enough texts to grow the index several times.
  Interner interner;
  for (int i = 0; i < 50'000; ++i) {
    ASSERT_EQ(must_intern(interner, "R" + std::to_string(i)), 255u + static_cast<SymbolId>(i));
  }
  for (int i = 0; i < 50'000; i += 7) {
    const std::string text = "R" + std::to_string(i);
    ASSERT_EQ(interner.get(text), 255u + static_cast<SymbolId>(i));
    ASSERT_EQ(interner.resolve(255u + static_cast<SymbolId>(i)), text);
  }
  EXPECT_EQ(interner.get("R50000"), std::nullopt);
}

TEST(Interner, FullDictionaryStillAnswersKnownTexts) {
  Interner interner(3);
  EXPECT_EQ(interner.local_capacity(), 3u);
  EXPECT_EQ(must_intern(interner, "a"), 255u);
  EXPECT_EQ(must_intern(interner, "b"), 256u);
  EXPECT_EQ(must_intern(interner, "c"), 257u);
  const auto full = interner.intern("d");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), FullDictionary{});
  // Nothing changed, and known local and canonical texts still work.
  EXPECT_EQ(interner.local_count(), 3u);
  EXPECT_EQ(interner.arena_size(), 3u);
  EXPECT_EQ(interner.get("d"), std::nullopt);
  EXPECT_EQ(must_intern(interner, "b"), 256u);
  EXPECT_EQ(must_intern(interner, "CA"), 19u);
  EXPECT_EQ(interner.resolve(258), std::nullopt);
}

// has_room answers for new texts exactly what interning them one by one
// does: all taken, or the last one refused.
TEST(Interner, HasRoomForExactlyTheTextsThatFit) {
  for (const std::uint32_t capacity : {0u, 1u, 4u}) {
    for (const std::uint32_t held : {0u, 1u, 4u}) {
      for (const std::uint64_t texts : {0u, 1u, 3u, 4u, 5u}) {
        if (held > capacity) continue;
        SCOPED_TRACE(std::to_string(capacity) + " " + std::to_string(held) + " " +
                     std::to_string(texts));
        Interner interner(capacity);
        for (std::uint32_t i = 0; i < held; ++i) must_intern(interner, "h" + std::to_string(i));
        const bool room = interner.has_room(texts, 2 * texts);
        bool taken = true;
        for (std::uint64_t i = 0; i < texts; ++i) {
          taken = taken && interner.intern("n" + std::to_string(i)).ok();
        }
        EXPECT_EQ(room, taken);
      }
    }
  }
  // Texts of more bytes than the arena holds never fit.
  EXPECT_FALSE(Interner().has_room(1, std::uint64_t{1} << 32));
  EXPECT_TRUE(Interner().has_room(1, 1000));
}

TEST(Interner, ZeroCapacityTakesOnlyCanonicalTexts) {
  Interner interner(0);
  EXPECT_FALSE(interner.intern("Ca").ok());
  EXPECT_EQ(must_intern(interner, "CA"), 19u);
}

TEST(Interner, StructureDictionaryStopsAtOneMillion) {
  Interner interner;
  ASSERT_EQ(interner.local_capacity(), 1'000'000u);
  std::string text;
  for (std::uint32_t i = 0; i < 1'000'000; ++i) {
    text = "s" + std::to_string(i);
    ASSERT_TRUE(interner.intern(text).ok()) << i;
  }
  EXPECT_FALSE(interner.intern("one too many").ok());
  EXPECT_EQ(must_intern(interner, "s0"), 255u);
  EXPECT_EQ(must_intern(interner, "s999999"), 255u + 999'999u);
  EXPECT_EQ(must_intern(interner, "HOH"), 144u);
}

TEST(Interner, ClonesShareUntilOneSideAddsText) {
  Interner original;
  const SymbolId lig = must_intern(original, "LIG");
  Interner clone = original;
  EXPECT_TRUE(clone.shares_storage_with(original));
  EXPECT_EQ(clone.local_capacity(), original.local_capacity());

  // Known and canonical texts do not copy the storage.
  EXPECT_EQ(must_intern(clone, "LIG"), lig);
  EXPECT_EQ(must_intern(clone, "GLY"), 125u);
  EXPECT_TRUE(clone.shares_storage_with(original));

  // A new text copies; the other side never sees it.
  const SymbolId nag = must_intern(clone, "NAG");
  EXPECT_EQ(nag, 256u);
  EXPECT_FALSE(clone.shares_storage_with(original));
  EXPECT_EQ(original.get("NAG"), std::nullopt);
  EXPECT_EQ(original.resolve(nag), std::nullopt);
  EXPECT_EQ(original.local_count(), 1u);
  EXPECT_EQ(clone.resolve(lig), "LIG");

  // Both sides go on independently, each issuing its own next id.
  EXPECT_EQ(must_intern(original, "SO4"), 256u);
  EXPECT_EQ(clone.get("SO4"), std::nullopt);
  EXPECT_EQ(clone.resolve(256), "NAG");
  EXPECT_EQ(original.resolve(256), "SO4");
}

TEST(Interner, FullSharedDictionaryIsNotCopied) {
  Interner original(1);
  must_intern(original, "a");
  Interner clone = original;
  EXPECT_FALSE(clone.intern("b").ok());
  EXPECT_TRUE(clone.shares_storage_with(original));
}

// Many clones of one dictionary, each adding a few texts (the models of one
// file): a clone stores only its own texts, and every side keeps its ids.
TEST(Interner, ClonesStoreOnlyTheirOwnTexts) {
  Interner original;
  std::vector<SymbolId> shared;
  for (int k = 0; k < 1000; ++k) shared.push_back(must_intern(original, "S" + std::to_string(k)));
  const std::size_t shared_arena = original.arena_size();

  Interner first = original;
  const SymbolId first_own = must_intern(first, "OWN1");
  EXPECT_EQ(first_own, shared.back() + 1);
  EXPECT_EQ(first.local_count(), 1001u);
  EXPECT_EQ(first.arena_size(), shared_arena + 4);
  EXPECT_EQ(first.get("S999"), shared.back());
  EXPECT_EQ(first.resolve(shared.front()), "S0");
  EXPECT_EQ(first.resolve(first_own), "OWN1");

  // The original still adds in place, unseen by the clone, with the same id.
  const SymbolId original_own = must_intern(original, "OWN2");
  EXPECT_EQ(original_own, first_own);
  EXPECT_EQ(original.resolve(original_own), "OWN2");
  EXPECT_EQ(first.resolve(first_own), "OWN1");
  EXPECT_EQ(first.get("OWN2"), std::nullopt);
  EXPECT_EQ(original.get("OWN1"), std::nullopt);

  // A clone of the clone copies only what the clone added.
  Interner second = first;
  EXPECT_EQ(must_intern(second, "OWN1"), first_own);
  EXPECT_TRUE(second.shares_storage_with(first));
  const SymbolId second_own = must_intern(second, "OWN3");
  EXPECT_EQ(second_own, first_own + 1);
  EXPECT_FALSE(second.shares_storage_with(first));
  EXPECT_EQ(second.resolve(first_own), "OWN1");
  EXPECT_EQ(first.get("OWN3"), std::nullopt);
  EXPECT_EQ(first.local_count(), 1001u);
  EXPECT_EQ(second.local_count(), 1002u);
  for (int k = 0; k < 1000; k += 99) {
    EXPECT_EQ(second.get("S" + std::to_string(k)), shared[static_cast<std::size_t>(k)]);
  }
  // Ids past every side's texts resolve to nothing.
  EXPECT_EQ(second.resolve(second_own + 1), std::nullopt);
  EXPECT_EQ(first.resolve(second_own), std::nullopt);
}

}  // namespace
}  // namespace trevanix::core
