/*
 * Checks how a measurement is labelled, validated and stored, and which text counts as blank.
 * Labels are compared byte for byte, including the rounding of ties and the sign of zero.
 * Construction is probed at the edges of each kind's value range and with blank names, and each
 * refusal must carry its exact message. The blank test covers the white space code points one by
 * one, together with lookalikes that must not count.
 */
#include "vexora/core/representation/annotation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vexora::core::annotation {
namespace {

constexpr float kAnnotationNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kAnnotationInf = std::numeric_limits<float>::infinity();

TEST(MeasurementLabel, RoundsTheFloatCorrectly) {
  struct Case {
    MeasurementKind kind;
    float value;
    const char* text;
  };
  // Distances get two decimals and the angstrom sign (bytes C3 85), angles and dihedrals one
  // decimal and the degree sign (C2 B0). 0.25f is an exact tie and goes to the even digit, 0.2,
  // while -0.04f keeps its sign as -0.0.
  const Case cases[] = {
      {MeasurementKind::distance, 5.0f, "5.00 \xC3\x85"},
      {MeasurementKind::distance, 1.5f, "1.50 \xC3\x85"},
      // 1.005f lies just below 1.005, 0.125f exactly on a tie (to even).
      {MeasurementKind::distance, 1.005f, "1.00 \xC3\x85"},
      {MeasurementKind::distance, 0.125f, "0.12 \xC3\x85"},
      {MeasurementKind::angle, 90.0f, "90.0\xC2\xB0"},
      {MeasurementKind::angle, 0.25f, "0.2\xC2\xB0"},
      {MeasurementKind::dihedral, -60.0f, "-60.0\xC2\xB0"},
      {MeasurementKind::dihedral, -0.04f, "-0.0\xC2\xB0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(measurement_label(c.kind, c.value), c.text) << c.value;
  }
}

TEST(Measurement, ValueMustLieInTheDisplayDomain) {
  struct Case {
    MeasurementKind kind;
    float value;
    bool ok;
  };
  // A distance must be finite and above zero, however small; an angle may be 0 or 180 but nothing
  // beyond; a dihedral may be exactly -180. nextafter gives the closest float past a limit, so a
  // tolerance in the check would be noticed.
  const Case cases[] = {
      {MeasurementKind::distance, 0.0f, false},
      {MeasurementKind::distance, -1.0f, false},
      {MeasurementKind::distance, kAnnotationInf, false},
      {MeasurementKind::distance, std::nextafter(0.0f, 1.0f), true},
      {MeasurementKind::angle, 0.0f, true},
      {MeasurementKind::angle, 180.0f, true},
      {MeasurementKind::angle, std::nextafter(180.0f, 200.0f), false},
      {MeasurementKind::angle, -0.5f, false},
      {MeasurementKind::angle, kAnnotationNaN, false},
      {MeasurementKind::dihedral, -180.0f, true},
      {MeasurementKind::dihedral, std::nextafter(-180.0f, -200.0f), false},
      {MeasurementKind::dihedral, kAnnotationNaN, false},
  };
  for (const Case& c : cases) {
    auto m = Measurement::make({}, c.kind, {}, 2, c.value, "vexora:distance");
    EXPECT_EQ(m.ok(), c.ok) << c.value;
    if (!m.ok()) {
      EXPECT_EQ(m.error().text(),
                "invalid annotation or measurement: measurement value is outside its physical "
                "display domain");
    }
  }
}

TEST(Measurement, FillsRecordAndRepeatsFirstPoint) {
  const WorldPoint a = WorldPoint::free({0, 0, 0});
  const WorldPoint b = WorldPoint::free({3, 4, 0});
  // Four points are passed but the count is 2, so only the first two are meaningful. The b values
  // in slots 2 and 3 must be replaced by the first point, as the checks below show.
  auto m = Measurement::make(StructureHandle{RawHandle{2, 1}}, MeasurementKind::distance,
                             {a, b, b, b}, 2, 5.0f, "vexora:distance");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m.value().label(), "5.00 \xC3\x85");
  EXPECT_EQ(*m.value().name(), "vexora:distance");
  EXPECT_EQ(m.value().count(), 2);
  EXPECT_EQ(m.value().owner(), (StructureHandle{RawHandle{2, 1}}));
  EXPECT_TRUE(m.value().visible());
  EXPECT_EQ(m.value().points()[1].position, b.position);
  EXPECT_EQ(m.value().points()[2].position, a.position);
  EXPECT_EQ(m.value().points()[3].position, a.position);
  EXPECT_EQ(m.value().points()[3].tag, kNoAtomReference);
}

TEST(Measurement, BlankNameIsRefused) {
  // The last name is an ideographic space, three bytes in UTF-8, followed by a tab, so testing for
  // ASCII spaces alone would not be enough.
  for (const char* name : {"", "   ", "\xE3\x80\x80\t"}) {
    auto m = Measurement::make({}, MeasurementKind::distance, {}, 2, 1.0f, name);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().text(),
              "invalid annotation or measurement: annotation text must contain 1 to 4096 bytes");
  }
}

TEST(IsBlank, TrimsEveryWhiteSpaceCodePoint) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                            0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                            0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                            0x2029, 0x202F, 0x205F, 0x3000};
  // Encodes up to three bytes, enough because the largest code point in the list is 0x3000. 0x85
  // becomes C2 85: 0xC0 | 2, then 0x80 | 5.
  auto utf8 = [](char32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  for (char32_t c : white) {
    EXPECT_TRUE(is_blank(utf8(c))) << std::hex << static_cast<unsigned>(c);
    // One visible character between white space makes the text non-blank.
    EXPECT_FALSE(is_blank(utf8(c) + "x" + utf8(c))) << std::hex << static_cast<unsigned>(c);
  }
  // Not White_Space: zero width space, byte order mark, a lone invalid byte.
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));
  EXPECT_FALSE(is_blank("\xEF\xBB\xBF"));
  // C2 is also the first byte of the encodings of 0x85 and 0xA0, so the lead byte alone must not
  // be taken for white space.
  EXPECT_FALSE(is_blank("\xC2"));
}

}  // namespace
}  // namespace vexora::core::annotation
