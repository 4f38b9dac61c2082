// RepresentationFormSpec: the drawing form of a representation, one of
// eleven, with its sizes (32-bit floats) and style enumerations. A plain
// value; its debug text is what a representation's explanation shows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "vexora/api/representation/styles.hpp"
#include "vexora/core/representation/kind.hpp"

namespace vexora::api {

// The forms, complete before the variant that holds them (their default
// member initialisers must be usable there).
namespace forms {

// Fields in declared order: the order of the JSON object, of the
// positional array form and of the debug text.
struct Cartoon {
  float width = 1.2f;
  CartoonStyle style = CartoonStyle::Ribbon;
  friend bool operator==(const Cartoon&, const Cartoon&) = default;
};
struct BallAndStick {
  float radius = 0.0f;
  float bond_radius = 0.0f;
  friend bool operator==(const BallAndStick&, const BallAndStick&) = default;
};
struct Spacefill {
  float radius = 0.0f;
  friend bool operator==(const Spacefill&, const Spacefill&) = default;
};
struct Licorice {
  float radius = 0.0f;
  float bond_radius = 0.0f;
  friend bool operator==(const Licorice&, const Licorice&) = default;
};
struct Lines {
  float width = 0.0f;
  friend bool operator==(const Lines&, const Lines&) = default;
};
struct Points {
  float size = 0.0f;
  friend bool operator==(const Points&, const Points&) = default;
};
struct Surface {
  SurfaceKind surface = SurfaceKind::VanDerWaals;
  SurfaceStyle style = SurfaceStyle::Solid;
  float probe_radius = 0.0f;
  float isolevel = 0.0f;
  friend bool operator==(const Surface&, const Surface&) = default;
};
struct NucleicAcid {
  float width = 0.0f;
  friend bool operator==(const NucleicAcid&, const NucleicAcid&) = default;
};
struct Bases {
  float radius = 0.0f;
  friend bool operator==(const Bases&, const Bases&) = default;
};
struct BasePairs {
  float radius = 0.0f;
  float bond_radius = 0.0f;
  friend bool operator==(const BasePairs&, const BasePairs&) = default;
};
struct Glycan {
  float width = 0.0f;
  friend bool operator==(const Glycan&, const Glycan&) = default;
};

}  // namespace forms

class RepresentationFormSpec {
 public:
  using Cartoon = forms::Cartoon;
  using BallAndStick = forms::BallAndStick;
  using Spacefill = forms::Spacefill;
  using Licorice = forms::Licorice;
  using Lines = forms::Lines;
  using Points = forms::Points;
  using Surface = forms::Surface;
  using NucleicAcid = forms::NucleicAcid;
  using Bases = forms::Bases;
  using BasePairs = forms::BasePairs;
  using Glycan = forms::Glycan;

  // The order is part of the type's meaning (it is the variant index, the
  // JSON tag's index and the order of the names below).
  enum class Kind : std::uint8_t {
    cartoon = 0,
    ball_and_stick = 1,
    spacefill = 2,
    licorice = 3,
    lines = 4,
    points = 5,
    surface = 6,
    nucleic_acid = 7,
    bases = 8,
    base_pairs = 9,
    glycan = 10,
  };
  using Form = std::variant<Cartoon, BallAndStick, Spacefill, Licorice, Lines, Points, Surface,
                            NucleicAcid, Bases, BasePairs, Glycan>;

  static constexpr std::array<std::string_view, 11> kJsonNames = {
      "cartoon", "ball_and_stick", "spacefill",    "licorice", "lines",     "points",
      "surface", "nucleic_acid",   "bases",        "base_pairs", "glycan"};
  static constexpr std::array<std::string_view, 11> kVariantNames = {
      "Cartoon", "BallAndStick", "Spacefill",   "Licorice", "Lines",     "Points",
      "Surface", "NucleicAcid",  "Bases",       "BasePairs", "Glycan"};

  // The default cartoon: width 1.2, ribbon.
  RepresentationFormSpec() = default;
  // Any form alternative converts: `RepresentationFormSpec f = Lines{2}`.
  template <class F>
    requires std::is_constructible_v<Form, F&&> &&
             (!std::is_same_v<std::decay_t<F>, RepresentationFormSpec>)
  RepresentationFormSpec(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  Kind kind() const { return static_cast<Kind>(form_.index()); }
  const Form& form() const { return form_; }
  Form& form() { return form_; }
  template <class F>
  const F* get() const {
    return std::get_if<F>(&form_);
  }

  // Floats compare as numbers (NaN equals nothing).
  friend bool operator==(const RepresentationFormSpec&, const RepresentationFormSpec&) = default;

 private:
  Form form_;
};

// "Cartoon { width: 1.2, style: Ribbon }": the variant name, then each field
// as "name: value" between "{ " and " }"; sizes in debug float text
// (`write_f32_debug`), enumerations by their names.
std::string debug_text(const RepresentationFormSpec& form);

// The core kind the renderer draws a form with: cartoon by its style
// (ribbon and nucleic_acid Cartoon, rocket Rocket, glycan Twister),
// ball_and_stick, bases and base_pairs BallAndStick, nucleic_acid Cartoon,
// glycan Twister, the others their namesakes.
core::RepresentationKind representation_kind(const RepresentationFormSpec& form);

}  // namespace vexora::api
