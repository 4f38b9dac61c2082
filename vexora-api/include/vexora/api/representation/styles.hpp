// The three style enumerations of representation forms: how a cartoon is
// swept, which surface is built and how it is drawn. Each enumerator has a
// snake_case JSON name and its own name as debug text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vexora::api {

// The orders below are part of the types' meaning (JSON names and debug
// names are indexed by them).
enum class CartoonStyle : std::uint8_t { Ribbon = 0, Rocket = 1, NucleicAcid = 2, Glycan = 3 };
enum class SurfaceKind : std::uint8_t {
  VanDerWaals = 0,
  SolventAccessible = 1,
  SolventExcluded = 2,
  Gaussian = 3,
};
enum class SurfaceStyle : std::uint8_t {
  Solid = 0,
  Contour = 1,
  Dots = 2,
  FilledContour = 3,
  Mesh = 4,
};

inline constexpr std::array<std::string_view, 4> kCartoonStyleNames = {"ribbon", "rocket",
                                                                        "nucleic_acid", "glycan"};
inline constexpr std::array<std::string_view, 4> kSurfaceKindNames = {
    "van_der_waals", "solvent_accessible", "solvent_excluded", "gaussian"};
inline constexpr std::array<std::string_view, 5> kSurfaceStyleNames = {
    "solid", "contour", "dots", "filled_contour", "mesh"};

// The enumerator's own name ("NucleicAcid", "SolventExcluded").
std::string_view debug_name(CartoonStyle style);
std::string_view debug_name(SurfaceKind kind);
std::string_view debug_name(SurfaceStyle style);

}  // namespace vexora::api
