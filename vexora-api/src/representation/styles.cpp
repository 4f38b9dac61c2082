/*
 * Gives the debug names of the cartoon and surface enums by indexing one constant table per enum
 * through a shared, bounds-checked lookup.
 */
#include "vexora/api/representation/styles.hpp"

#include <cstddef>

namespace vexora::api {
namespace {

// The enum value is the index, so each table must list its names in the order of the enumerators.
constexpr std::array<std::string_view, 4> kCartoonStyleDebug = {"Ribbon", "Rocket", "NucleicAcid",
                                                                "Glycan"};
constexpr std::array<std::string_view, 4> kSurfaceKindDebug = {
    "VanDerWaals", "SolventAccessible", "SolventExcluded", "Gaussian"};
constexpr std::array<std::string_view, 5> kSurfaceStyleDebug = {"Solid", "Contour", "Dots",
                                                                 "FilledContour", "Mesh"};

template <std::size_t N, class E>
std::string_view name_in(const std::array<std::string_view, N>& names, E value) {
  // A value outside the table gives "?" instead of reading past its end; for a cartoon style that
  // means 4 or above.
  const auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : std::string_view("?");
}

}  // namespace

std::string_view debug_name(CartoonStyle style) { return name_in(kCartoonStyleDebug, style); }
std::string_view debug_name(SurfaceKind kind) { return name_in(kSurfaceKindDebug, kind); }
std::string_view debug_name(SurfaceStyle style) { return name_in(kSurfaceStyleDebug, style); }

}  // namespace vexora::api
