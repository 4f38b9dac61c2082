// Damaged copies of real files: every outcome is a structure or one finding,
// never a crash or an out-of-range read (run under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "mmtf/mmtf_fixtures.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace {

using namespace trevanix::pdb::mmtf;

TEST(MmtfDamagedInput, TruncatedFilesFailWithOneDecodeFinding) {
  const auto bytes = mmtf_test::read_testdata("1aki.mmtf");
  ASSERT_FALSE(bytes.empty());
  for (std::size_t len = 0; len < bytes.size(); len += 61) {
    const std::span<const std::uint8_t> prefix(bytes.data(), len);
    auto s = read_mmtf(prefix, {});
    ASSERT_FALSE(s.ok()) << len;
    EXPECT_EQ(s.error().code.text(), "TREVANIX-E1102") << len;
    EXPECT_TRUE(s.error().context_value("decoder").has_value()) << len;
  }
}

TEST(MmtfDamagedInput, FlippedBytesNeverCrash) {
  std::mt19937 random(7);
  for (const char* name : {"3NJW-onlyrequired.mmtf", "1ubq-less-optional.mmtf", "3o5r.mmtf"}) {
    const auto original = mmtf_test::read_testdata(name);
    ASSERT_FALSE(original.empty());
    std::size_t read_anyway = 0;
    for (int trial = 0; trial < 300; ++trial) {
      auto bytes = original;
      for (int flips = 0; flips < 3; ++flips) {
        bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      }
      auto s = read_mmtf(bytes, {});
      if (s.ok()) {
        ++read_anyway;
        EXPECT_LE(s->atom_count(), original.size());
      } else {
        EXPECT_TRUE(s.error().code.text() == "TREVANIX-E1102" || s.error().code.text() == "TREVANIX-E1103" ||
                    s.error().code.text() == "TREVANIX-E1901")
            << s.error().text();
      }
    }
    // Most flips land in coordinates and still read.
    EXPECT_GT(read_anyway, 0u) << name;
  }
}

}  // namespace
