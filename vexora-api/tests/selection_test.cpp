// Selections: stable hashes of known texts, the once-only compile cache (a
// process-wide compile counter shows it), copies, threads, and JSON.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vexora/api/selection.hpp"

namespace vexora::api {
namespace {

TEST(Selection, StableHashesOfKnownTexts) {
  // Both digests can be worked out by hand: they are the 64-bit FNV-1a hashes of the single bytes
  // 0 and 1, so "all" and "none" each compile to a one-byte encoding. A change to that encoding
  // breaks hashes stored elsewhere.
  EXPECT_EQ(*Selection("all").stable_hash(), "query-fnv1a64:af63bd4c8601b7df");
  EXPECT_EQ(*Selection("none").stable_hash(), "query-fnv1a64:af63bc4c8601b62c");
  // The hash is of the compiled tree, not of the text.
  const Selection grouped("(protein) and (water)");
  const Selection plain("protein and water");
  // Comparing selections sees the difference in text even where fingerprint and hash agree, so
  // unequal selections may still select the same thing.
  EXPECT_NE(grouped, plain);
  EXPECT_EQ(*grouped.fingerprint(), *plain.fingerprint());
  EXPECT_EQ(*grouped.stable_hash(), *plain.stable_hash());
  EXPECT_NE(*plain.stable_hash(), *Selection("protein or water").stable_hash());
  // The prefix "query-fnv1a64:" takes 14 characters and the 64-bit digest 16 hex digits, which
  // makes 30.
  EXPECT_EQ(plain.stable_hash()->size(), 30u);
}

TEST(Selection, FailureIsCachedAndRepeated) {
  const Selection broken("resname");
  // Other tests in the process raise the counter too, so only differences from a starting value
  // mean anything.
  const std::uint64_t before = Selection::compile_count();
  auto first = broken.stable_hash();
  auto second = broken.fingerprint();
  // Two different accessors share one cached outcome, and a failure fills the cache just as a
  // success does.
  EXPECT_EQ(Selection::compile_count(), before + 1);
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  const std::string text = first.error().text();
  // The finding reads as one line with its context, never as a dump.
  EXPECT_EQ(text,
            "invalid scene specification: selection \"resname\" does not compile\n"
            "error[TREVANIX-E4001]: selection column requires at least one value (offset: 0)");
  EXPECT_EQ(first.error(), second.error());
  EXPECT_EQ(first.error().kind(), Error::Kind::InvalidSpec);
}

TEST(Selection, CopiesCarryTheOutcomeOnlyOnceItExists) {
  const Selection source("protein");
  // Cloned before the source has compiled, so there is no outcome to carry and the clone must
  // compile for itself.
  const Selection early = source.clone();
  const std::uint64_t start = Selection::compile_count();
  ASSERT_TRUE(source.fingerprint());
  ASSERT_TRUE(early.fingerprint());
  EXPECT_EQ(Selection::compile_count(), start + 2);  // each compiles once

  const Selection late = source.clone();
  // Starts with another text, so the assignment has to replace both text and outcome; the
  // fingerprint comparison below would catch a leftover.
  Selection assigned("water");
  assigned = source;
  Selection carried = source;
  Selection moved(std::move(carried));
  ASSERT_TRUE(late.fingerprint() && assigned.fingerprint() && moved.fingerprint());
  ASSERT_TRUE(source.fingerprint() && early.fingerprint());
  EXPECT_EQ(Selection::compile_count(), start + 2);  // never again
  EXPECT_EQ(*assigned.fingerprint(), *source.fingerprint());

  // A failure travels the same way.
  const Selection broken("resname");
  (void)broken.fingerprint();
  // Read after the original has failed once, so a copy that compiled again would raise it.
  const std::uint64_t after = Selection::compile_count();
  const Selection broken_copy = broken;
  EXPECT_EQ(broken_copy.fingerprint().error(), broken.fingerprint().error());
  EXPECT_EQ(Selection::compile_count(), after);

  // Assigning a new text drops the old outcome.
  Selection reused = source;
  // The temporary has never compiled. If the cached protein outcome survived the assignment, the
  // hash below would be the wrong one.
  reused = Selection("water");
  EXPECT_EQ(*reused.stable_hash(), *Selection("water").stable_hash());
}

TEST(Selection, ConcurrentFirstCallsCompileOnce) {
  const Selection shared("protein and not water");
  const std::uint64_t before = Selection::compile_count();
  std::atomic<int> ready{0};
  std::vector<std::string> hashes(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      // Spins until all 16 threads have arrived, so that their first calls overlap as closely as
      // possible.
      while (ready.load() < 16) {
      }
      auto hash = shared.stable_hash();
      // The vector has its full size before any thread starts and each thread writes only its own
      // element, so no lock is needed. An error text stored here fails the prefix check at the
      // end.
      hashes[static_cast<std::size_t>(i)] = hash ? *hash : hash.error().text();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Selection::compile_count(), before + 1);
  for (const auto& h : hashes) EXPECT_EQ(h, hashes[0]);
  EXPECT_EQ(hashes[0].rfind("query-fnv1a64:", 0), 0u);
}

TEST(Selection, Json) {
  const std::uint64_t before = Selection::compile_count();
  struct Case {
    std::string text;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"null", "none"},
      {R"("resname ALA")", "resname ALA"},
      {R"("a\nb\"c")", "a\nb\"c"},
      {R"("")", ""},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"[\"x\"]", "invalid type: sequence, expected a string at line 1 column 1"},
  };
  for (const Case& c : cases) {
    JsonReader reader(c.text);
    auto selection = read_optional_selection_json(reader);
    // Three results fold into one string: a read error, an absent selection, or the text. No case
    // may use the text "none", since it would look like null.
    std::string got = !selection              ? to_string(selection.error())
                      : !selection->has_value() ? "none"
                                                : (*selection)->text();
    EXPECT_EQ(got, c.outcome) << c.text;
    // Only a present selection makes the round trip through a written object and a buffered value;
    // null and the errors stop above.
    if (selection && selection->has_value()) {
      std::string out;
      ObjectWriter object(out);
      write_optional_selection_field_json(object, "focus", *selection);
      object.finish();
      JsonReader back(out);
      auto held = back.read_held();
      ASSERT_TRUE(held);
      auto again = read_selection_buffered(held->members()[0].second);
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, **selection);
    }
  }
  // Reading compiles nothing.
  EXPECT_EQ(Selection::compile_count(), before);
  // An absent selection is written as an explicit null; the field is not left out.
  std::string none;
  ObjectWriter object(none);
  write_optional_selection_field_json(object, "hovered", std::nullopt);
  object.finish();
  EXPECT_EQ(none, R"({"hovered":null})");
  // The plain reader has no absent state, so the null that the optional reader accepts is an error
  // here.
  auto refused = read_selection_buffered(JsonValue::null());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid type: null, expected a string");
}

}  // namespace
}  // namespace vexora::api
