#include "trevanix/bcif/writer/string_column_encoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using trevanix::bcif::writer::StringColumnEncoder;

std::vector<std::string> keys(const StringColumnEncoder& encoder) {
  std::vector<std::string> out;
  for (const auto& entry : encoder.dictionary()) out.emplace_back(entry.key);
  return out;
}

// Texts found by their address must give the dictionary and indices that
// reading every text gives: with more distinct texts than remembered
// addresses, with equal texts at different addresses, and with the empty
// text, which has no address.
TEST(StringColumnEncoder, StablePushesMatchPlainPushes) {
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) texts.push_back("T" + std::to_string(i % 100));
  texts.emplace_back();
  // Built once and never changed: the storage the stable pushes borrow.
  const std::vector<std::string>& stable = texts;

  const struct {
    const char* name;
    std::vector<std::size_t> order;
  } cases[] = {
      {"one text", {3, 3, 3, 3}},
      {"equal texts at two addresses", {7, 107, 7, 107, 8}},
      {"empty text between", {150, 1, 150, 150, 1, 2}},
      {"every text, twice", [] {
         std::vector<std::size_t> o;
         for (int round = 0; round < 2; ++round) {
           for (std::size_t i = 0; i < 151; ++i) o.push_back((i * 37) % 151);
         }
         return o;
       }()},
  };
  for (const auto& c : cases) {
    StringColumnEncoder plain = StringColumnEncoder::with_capacity(c.order.size());
    StringColumnEncoder found = StringColumnEncoder::with_capacity(c.order.size());
    for (const std::size_t i : c.order) {
      plain.push(std::string(stable[i]));
      found.push_stable(i == 150 ? std::string_view() : std::string_view(stable[i]));
    }
    EXPECT_EQ(keys(found), keys(plain)) << c.name;
    EXPECT_EQ(found.indices().widened(), plain.indices().widened()) << c.name;
    EXPECT_EQ(found.indices().size(), c.order.size()) << c.name;
  }
}

TEST(StringColumnEncoder, DictionaryInOrderOfFirstAppearance) {
  StringColumnEncoder e = StringColumnEncoder::with_capacity(8);
  for (const char* t : {"b", "a", "b", "", "c", "a"}) e.push(t);
  e.repeat_last(2);
  EXPECT_EQ(keys(e), (std::vector<std::string>{"b", "a", "", "c"}));
  EXPECT_EQ(e.indices().widened(), (std::vector<std::int64_t>{0, 1, 0, 2, 3, 1, 3, 1}));
  EXPECT_FALSE(e.too_large());
}

}  // namespace
