// Values held for later (scene extensions, unknown members of a patch
// operation, a style payload met before its tag) cost memory in proportion
// to their text: a small multiple of the input, and twice the input costs
// about twice as much.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/growth.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/api/visual/expr_json.hpp"

namespace vexora::api {
namespace {

// An array of `n` mixed elements: integers, strings and small objects whose
// keys are out of order (a free value puts them in order).
std::string payload(std::size_t n) {
  std::string text = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) text += ',';
    const std::string digits = std::to_string(i);
    switch (i % 3) {
      case 0:
        text += digits;
        break;
      case 1:
        text += "\"s" + digits + "\"";
        break;
      default:
        text += R"({"k":[)" + digits + R"(,1.5],"b":"x","a":null})";
        break;
    }
  }
  return text + "]";
}

struct HeldPlace {
  const char* what;
  std::string (*document)(const std::string& payload);
  bool (*read)(const std::string& text);
};

const std::vector<HeldPlace> kPlaces = {
    {"scene extension",
     [](const std::string& p) {
       return R"({"revision":0,"structures":{},"representations":{},"extensions":{"x":)" + p + "}}";
     },
     [](const std::string& text) { return read_scene_spec_text(text).ok(); }},
    {"unknown member of a patch operation",
     [](const std::string& p) {
       return R"({"base_revision":0,"operations":[{"zz":)" + p +
              R"(,"op":"remove_volume","id":3}]})";
     },
     [](const std::string& text) { return read_scene_patch_text(text).ok(); }},
    {"style payload before its tag",
     [](const std::string& p) {
       return R"({"args":{"zz":)" + p +
              R"(,"value":{"op":"constant","args":1},"minimum":0,"maximum":1},"op":"clamp"})";
     },
     [](const std::string& text) {
       JsonReader reader(text);
       return visual::read_scalar_expr_json(reader).ok() && reader.finish().ok();
     }},
};

TEST(HeldJsonGrowth, HeldValuesCostASmallMultipleOfTheirText) {
  // Bytes allocated while reading, per byte of input: the held text grows
  // by doubling, which allocates less than four times its final size; a
  // tree of parsed nodes costs dozens.
  constexpr double kBytesPerInputByte = 5.0;
  constexpr std::size_t kElements = 60'000;  // about 1 MB, and 2 MB doubled
  const std::string small_payload = payload(kElements);
  const std::string large_payload = payload(2 * kElements);
  for (const HeldPlace& place : kPlaces) {
    const std::string small = place.document(small_payload);
    const std::string large = place.document(large_payload);
    ASSERT_TRUE(place.read(small)) << place.what;
    ASSERT_TRUE(place.read(large)) << place.what;
    const std::size_t bytes = test_support::bytes_during([&] { place.read(large); });
    EXPECT_LE(static_cast<double>(bytes), kBytesPerInputByte * static_cast<double>(large.size()))
        << place.what << ": " << bytes << " bytes for " << large.size();
    test_support::expect_proportional([&] { place.read(small); }, [&] { place.read(large); });
  }
}

}  // namespace
}  // namespace vexora::api
