/*
 * Maps a representation form to a debug text and to the core kind that draws it. The debug text is
 * built by visiting the active alternative and appending its fields to one string. The kind comes
 * from a switch over the form, with the cartoon style as a second choice inside it.
 */
#include "vexora/api/representation/form.hpp"

#include <type_traits>

#include "vexora/api/json/float_text.hpp"

namespace vexora::api {
namespace {

using Form = RepresentationFormSpec;

// Appends "{name}: {value}" after the separator the position calls for.
class DebugFields {
 public:
  // Keeps a reference to the caller's string, which must outlive this object. The closing brace
  // comes only from finish(), so that call has to be last.
  DebugFields(std::string& out, std::string_view variant) : out_(out) {
    out_ += variant;
    out_ += " {";
  }
  void size(std::string_view name, float value) {
    start(name);
    write_f32_debug(out_, value);
  }
  void name(std::string_view name, std::string_view value) {
    start(name);
    out_ += value;
  }
  void finish() { out_ += " }"; }

 private:
  void start(std::string_view name) {
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
  }
  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string debug_text(const RepresentationFormSpec& form) {
  std::string out;
  DebugFields f(out, Form::kVariantNames[static_cast<std::size_t>(form.kind())]);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Form::Cartoon>) {
          f.size("width", v.width);
          f.name("style", debug_name(v.style));
        } else if constexpr (std::is_same_v<T, Form::Surface>) {
          f.name("surface", debug_name(v.surface));
          f.name("style", debug_name(v.style));
          f.size("probe_radius", v.probe_radius);
          f.size("isolevel", v.isolevel);
        } else if constexpr (std::is_same_v<T, Form::Points>) {
          f.size("size", v.size);
        } else {
          // Forms without a branch of their own are probed for these three members in this order;
          // a member with another name would be left out of the text silently.
          if constexpr (requires { v.width; }) f.size("width", v.width);
          if constexpr (requires { v.radius; }) f.size("radius", v.radius);
          if constexpr (requires { v.bond_radius; }) f.size("bond_radius", v.bond_radius);
        }
      },
      form.form());
  f.finish();
  return out;
}

core::RepresentationKind representation_kind(const RepresentationFormSpec& form) {
  using K = core::RepresentationKind;
  switch (form.kind()) {
    case Form::Kind::cartoon:
      // The style can change the kind: Rocket and Glycan map to kinds of their own, while Ribbon
      // and NucleicAcid leave the inner switch for Cartoon.
      switch (form.get<Form::Cartoon>()->style) {
        case CartoonStyle::Rocket:
          return K::Rocket;
        case CartoonStyle::Glycan:
          return K::Twister;
        case CartoonStyle::Ribbon:
        case CartoonStyle::NucleicAcid:
          break;
      }
      return K::Cartoon;
    case Form::Kind::ball_and_stick:
    case Form::Kind::bases:
    case Form::Kind::base_pairs:
      return K::BallAndStick;
    case Form::Kind::spacefill:
      return K::Spacefill;
    case Form::Kind::licorice:
      return K::Licorice;
    case Form::Kind::lines:
      return K::Lines;
    case Form::Kind::points:
      return K::Points;
    case Form::Kind::surface:
      return K::Surface;
    case Form::Kind::nucleic_acid:
      return K::Cartoon;
    case Form::Kind::glycan:
      return K::Twister;
  }
  // Reached only if the kind holds a value outside the enumerators listed above.
  return K::Cartoon;
}

}  // namespace vexora::api
