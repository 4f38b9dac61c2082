/*
 * Defines the Python classes that carry authoring values into the engine, and the functions that
 * make them. A call binds its arguments against a signature, converts them one by one into C++
 * values and wraps the result in a new Python object; the *_of functions lead back from such an
 * object to the value inside. Each class is made from its spec through shared_type and kept in a
 * process-wide cell. install publishes the classes first and then the submodules color and
 * profile.
 */
#include "authoring_binding.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "binding.hpp"

namespace vexora::py::authoring_binding {
namespace {

using binding::method;
using trevanix::py::to_f32;
using trevanix::py::to_rgb;
using trevanix::py::to_text;
using trevanix::py::to_tuple;

using Rgb = std::array<std::uint8_t, 3>;

using binding::kCall;

// Every class holds one value that never changes and no Python object, so
// none takes part in garbage collection.
constexpr unsigned kMadeByEngine =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE;

// Python passes only three channels, so colours from there get the full alpha of 255.
api::Color opaque(const Rgb& rgb) { return api::Color{rgb[0], rgb[1], rgb[2], 255}; }

// --- ScalarProperty -------------------------------------------------------------

PyType_Slot scalar_property_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<api::ScalarProperty>)},
    {0, nullptr},
};

// The size is that of the holder for this value type. The type named here, in the dealloc slot,
// and in the wrap and unwrap calls has to stay the same, or the object's memory would be read as
// something else.
PyType_Spec scalar_property_spec = {"_engine.ScalarProperty",
                                    sizeof(binding::Holder<api::ScalarProperty>), 0, kMadeByEngine,
                                    scalar_property_slots};

// Handed to shared_type together with the spec, so that all users of the class share one type
// object; a second one would make the type check in scalar_property_of reject instances of the
// first.
PyObject* scalar_property_cell = nullptr;

// --- ColorSpec ------------------------------------------------------------------------

constexpr char kLegendJsonDoc[] = "legend_json($self)\n--\n\n";

// Declared early to break a circle: the type needs its spec, the spec needs the method table, and
// the methods need the type to unwrap self.
PyTypeObject* color_spec_type();

PyObject* wrap_color(api::ColorSpec spec) {
  return binding::wrap(color_spec_type(), std::move(spec));
}

// Only a property colouring has a legend.
PyObject* color_legend_json(PyObject* self, PyObject*) {
  // The method descriptor checks the class of self before this runs, so the unwrapped pointer is
  // used without a null test.
  const std::optional<api::Legend> legend = api::legend(*color_spec_of(self));
  if (!legend) Py_RETURN_NONE;
  std::string out;
  api::write_legend_json(out, *legend);
  return binding::text(out);
}

// CPython reads this table up to the null entry, so new methods go above it.
PyMethodDef color_spec_methods[] = {
    {"legend_json", method(color_legend_json), METH_NOARGS, kLegendJsonDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot color_spec_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<api::ColorSpec>)},
    {Py_tp_methods, color_spec_methods},
    {0, nullptr},
};

PyType_Spec color_spec_spec = {"_engine.ColorSpec", sizeof(binding::Holder<api::ColorSpec>), 0,
                               kMadeByEngine, color_spec_slots};

PyObject* color_spec_cell = nullptr;

PyTypeObject* color_spec_type() {
  return trevanix::py::shared_type(color_spec_cell, color_spec_spec);
}

// --- RenderProfile ----------------------------------------------------------------------

PyTypeObject* render_profile_type();

PyObject* wrap_profile(RenderProfile profile) {
  return binding::wrap(render_profile_type(), profile);
}

PyObject* profile_target_fps(PyObject* self, void*) {
  return PyLong_FromLong(render_profile_of(self)->target_fps);
}

PyObject* profile_quality(PyObject* self, void*) {
  // There is no default label, which lets a compiler warn when an enumerator is added without a
  // name here. The return after the switch serves a value outside the three.
  switch (render_profile_of(self)->quality) {
    case api::Quality::Auto:
      return binding::text("auto");
    case api::Quality::Interactive:
      return binding::text("interactive");
    case api::Quality::Publication:
      return binding::text("publication");
  }
  return binding::text("auto");
}

// The null setters make both attributes read-only, which keeps a profile unchanged after it is
// made; assigning to one raises AttributeError.
PyGetSetDef render_profile_getset[] = {
    {"target_fps", profile_target_fps, nullptr, nullptr, nullptr},
    {"quality", profile_quality, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot render_profile_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<RenderProfile>)},
    {Py_tp_getset, render_profile_getset},
    {0, nullptr},
};

PyType_Spec render_profile_spec = {"_engine.RenderProfile", sizeof(binding::Holder<RenderProfile>),
                                   0, kMadeByEngine, render_profile_slots};

PyObject* render_profile_cell = nullptr;

PyTypeObject* render_profile_type() {
  return trevanix::py::shared_type(render_profile_cell, render_profile_spec);
}

// --- Camera -------------------------------------------------------------------------------

constexpr char kCameraDoc[] =
    "Camera(*, position, target, up=..., fov_y=None, aspect=1.0, near=0.1, far=10000.0)\n--\n\n";
// Built from the docstring itself, so the accepted parameters and the signature shown by help()
// come from one text. The order of names there also fixes the positions in the bound array, so
// reordering them means renumbering the uses in camera_new.
constexpr trevanix::py::Signature kCamera(kCameraDoc);

// Takes a tuple of three numbers. They are converted into a local array first, so a failure at the
// third leaves *out as it was.
bool to_vec3(PyObject* value, math::Vec3* out) {
  std::array<float, 3> xyz{};
  if (!to_tuple(value, &xyz, to_f32)) return false;
  *out = math::Vec3{xyz[0], xyz[1], xyz[2]};
  return true;
}

// Needed beside the ordering tests in usable: an infinite eye would give an infinite distance,
// which passes a plain greater-than test.
bool finite(const math::Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float squared_length(float x, float y, float z) { return x * x + y * y + z * z; }

// The class's own rules, stricter than a document's camera check in one
// place (the eye must be more than a float epsilon from the target) and
// looser in none; `up` may point along the view.
bool usable(const math::Vec3& eye, const math::Vec3& target, const math::Vec3& up,
            const math::Projection::Perspective& p) {
  // This bound is compared with squared lengths, so it works as a distance of about 0.000345. An
  // eye 0.0001 from the target squares to 1e-8 and is refused, while 0.001 squares to 1e-6 and
  // passes. The same holds for the length of up.
  constexpr float kEpsilon = 1.1920929e-7f;
  // The vertical field of view is in radians and must lie strictly between 0 and this value.
  constexpr float kPi = 3.14159265358979323846f;
  return finite(eye) && finite(target) && finite(up) &&
         squared_length(eye.x - target.x, eye.y - target.y, eye.z - target.z) > kEpsilon &&
         std::isfinite(p.fov_y) && p.fov_y > 0.0f && p.fov_y < kPi && std::isfinite(p.aspect) &&
         p.aspect > 0.0f && std::isfinite(p.near) && p.near > 0.0f && std::isfinite(p.far) &&
         p.far > p.near && squared_length(up.x, up.y, up.z) > kEpsilon;
}

// `position`, `target`, `up`, `fov_y`, `aspect`, `near`, `far`, then the
// rules. Only leaving `up` out gives its default; None is not a tuple.
PyObject* camera_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // A parameter that was left out stays null here, which is how the code below tells it from an
  // explicit None.
  std::array<PyObject*, 7> bound{};
  if (!kCamera.bind_call(args, kwargs, bound)) return nullptr;
  math::Vec3 eye;
  math::Vec3 target;
  math::Vec3 up{0.0f, 1.0f, 0.0f};
  // These starting values apply when an argument is left out and have to agree with the docstring.
  // An fov_y of None means 0.7853982, a quarter of pi or 45 degrees.
  math::Projection::Perspective p{0.7853982f, 1.0f, 0.1f, 10000.0f};
  // The chain stops at the first argument that fails, so its exception is the one Python sees.
  // position and target have no default and are converted without a null test. Among the optional
  // ones only fov_y treats None as left out; for aspect, near and far it goes on to the float
  // conversion.
  if (!argument("position", bound[0], to_vec3, &eye) ||
      !argument("target", bound[1], to_vec3, &target) ||
      (bound[2] != nullptr && !argument("up", bound[2], to_vec3, &up)) ||
      (bound[3] != nullptr && bound[3] != Py_None &&
       !argument("fov_y", bound[3], to_f32, &p.fov_y)) ||
      (bound[4] != nullptr && !argument("aspect", bound[4], to_f32, &p.aspect)) ||
      (bound[5] != nullptr && !argument("near", bound[5], to_f32, &p.near)) ||
      (bound[6] != nullptr && !argument("far", bound[6], to_f32, &p.far))) {
    return nullptr;
  }
  // The rules are applied last because they relate several values to each other, such as far to
  // near and eye to target, and so need all of them converted.
  if (!usable(eye, target, up, p)) {
    return binding::error(api::Error::invalid_spec(
        "camera vectors and perspective parameters must be finite and non-degenerate"));
  }
  return binding::wrap(type, math::Camera{eye, target, up, p});
}

// Python floats are doubles, so the stored float is widened and its rounding shows: a coordinate
// given as 0.1 reads back as 0.10000000149011612.
PyObject* vec3_tuple(const math::Vec3& v) {
  return Py_BuildValue("(ddd)", double{v.x}, double{v.y}, double{v.z});
}

PyObject* camera_position(PyObject* self, void*) { return vec3_tuple(camera_of(self)->eye); }
PyObject* camera_target(PyObject* self, void*) { return vec3_tuple(camera_of(self)->target); }
PyObject* camera_up(PyObject* self, void*) { return vec3_tuple(camera_of(self)->up); }

// Only the three vectors can be read from Python; the perspective numbers have no entry in this
// table.
PyGetSetDef camera_getset[] = {
    {"position", camera_position, nullptr, nullptr, nullptr},
    {"target", camera_target, nullptr, nullptr, nullptr},
    {"up", camera_up, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The slot field is a plain void pointer, hence the const_cast on the docstring; CPython copies
// the text when it makes the type and does not write to it.
PyType_Slot camera_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<math::Camera>)},
    {Py_tp_new, reinterpret_cast<void*>(camera_new)},
    {Py_tp_getset, camera_getset},
    {Py_tp_doc, const_cast<char*>(kCameraDoc)},
    {0, nullptr},
};

// The flag that disallows instantiation is absent, as this class is called directly and has a
// tp_new slot. Py_TPFLAGS_BASETYPE is absent too, so Python code cannot derive from it.
PyType_Spec camera_spec = {"_engine.Camera", sizeof(binding::Holder<math::Camera>), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, camera_slots};

PyObject* camera_cell = nullptr;

PyTypeObject* camera_type() { return trevanix::py::shared_type(camera_cell, camera_spec); }

// --- the submodule `color` -------------------------------------------------------------------

constexpr char kElementDoc[] = "element()\n--\n\n";
constexpr trevanix::py::Signature kElement(kElementDoc);
constexpr char kChainDoc[] = "chain()\n--\n\n";
constexpr trevanix::py::Signature kChain(kChainDoc);
constexpr char kResidueDoc[] = "residue()\n--\n\n";
constexpr trevanix::py::Signature kResidue(kResidueDoc);
constexpr char kSecondaryStructureDoc[] = "secondary_structure()\n--\n\n";
constexpr trevanix::py::Signature kSecondaryStructure(kSecondaryStructureDoc);
constexpr char kUniformDoc[] = "uniform(rgb)\n--\n\n";
constexpr trevanix::py::Signature kUniform(kUniformDoc);
constexpr char kPropertyDoc[] =
    "property(*, property, ramp, domain, units=None, missing=...)\n--\n\n";
constexpr trevanix::py::Signature kProperty(kPropertyDoc);

// One body for the colourings without parameters. The signature is a template argument, so each
// instantiation is a separate C function that reports errors with its own signature. Binding to an
// empty list of slots makes any argument an error, and the default-made rule converts to a
// ColorSpec.
template <const trevanix::py::Signature& S, class Rule>
PyObject* plain_rule(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!S.bind(args, nargs, kwnames, {})) return nullptr;
  return wrap_color(Rule{});
}

PyObject* uniform(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kUniform.bind(args, nargs, kwnames, bound)) return nullptr;
  Rgb rgb{};
  if (!argument("rgb", bound[0], to_rgb, &rgb)) return nullptr;
  return wrap_color(api::ColorSpec::Uniform{opaque(rgb)});
}

// The pointer leads into the Python object, so the value is copied out: the colouring then does
// not depend on how long that object lives, and the object can be used again for another one.
bool to_scalar_property(PyObject* value, api::ScalarProperty* out) {
  const api::ScalarProperty* held = scalar_property_of(value);
  if (held == nullptr) {
    trevanix::py::instance_error(value, "ScalarProperty");
    return false;
  }
  *out = *held;
  return true;
}

bool to_domain(PyObject* value, std::array<float, 2>* out) { return to_tuple(value, out, to_f32); }

// Converted in parameter order; nothing is checked, the ramp name and the
// domain included: a scene checks a colouring when it is used.
PyObject* property(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 5> bound{};
  if (!kProperty.bind(args, nargs, kwnames, bound)) return nullptr;
  api::ColorSpec::Property rule;
  // Mid grey, used when the caller leaves missing out.
  Rgb missing{128, 128, 128};
  if (!argument("property", bound[0], to_scalar_property, &rule.property) ||
      !argument("ramp", bound[1], to_text, &rule.ramp) ||
      !argument("domain", bound[2], to_domain, &rule.domain)) {
    return nullptr;
  }
  // None counts as left out here, and rule.units keeps its initial state. An empty string is
  // different: it is converted and stored as the units.
  if (bound[3] != nullptr && bound[3] != Py_None) {
    std::string units;
    if (!argument("units", bound[3], to_text, &units)) return nullptr;
    rule.units = std::move(units);
  }
  // Only leaving `missing` out gives the default; None fails as a tuple.
  if (bound[4] != nullptr && !argument("missing", bound[4], to_rgb, &missing)) return nullptr;
  rule.missing = opaque(missing);
  // The rule is moved because it owns strings; it must not be read after this line.
  return wrap_color(std::move(rule));
}

// All of these take an argument array, a count and keyword names, which is the form kCall has to
// describe to CPython. The docstring in each row should be the one its signature was built from,
// or help() and the accepted arguments would disagree.
PyMethodDef color_functions[] = {
    {"element", method(plain_rule<kElement, api::ColorSpec::Element>), kCall, kElementDoc},
    {"chain", method(plain_rule<kChain, api::ColorSpec::Chain>), kCall, kChainDoc},
    {"residue", method(plain_rule<kResidue, api::ColorSpec::Residue>), kCall, kResidueDoc},
    {"secondary_structure",
     method(plain_rule<kSecondaryStructure, api::ColorSpec::SecondaryStructure>), kCall,
     kSecondaryStructureDoc},
    {"uniform", method(uniform), kCall, kUniformDoc},
    {"property", method(property), kCall, kPropertyDoc},
};

// --- the submodule `profile` ------------------------------------------------------------------

constexpr char kInteractiveDoc[] = "interactive()\n--\n\n";
constexpr trevanix::py::Signature kInteractive(kInteractiveDoc);
constexpr char kPublicationDoc[] = "publication()\n--\n\n";
constexpr trevanix::py::Signature kPublication(kPublicationDoc);
constexpr char kAdaptiveDoc[] = "adaptive(target_fps)\n--\n\n";
constexpr trevanix::py::Signature kAdaptive(kAdaptiveDoc);

// Gives the same values as a default RenderProfile, so its quality reads back as "auto" and not as
// "interactive".
PyObject* interactive(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kInteractive.bind(args, nargs, kwnames, {})) return nullptr;
  return wrap_profile(RenderProfile{60, api::Quality::Auto});
}

// The frame rate of 1 is also the lowest that adaptive can give; the quality is what sets this
// profile apart from adaptive(1).
PyObject* publication(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kPublication.bind(args, nargs, kwnames, {})) return nullptr;
  return wrap_profile(RenderProfile{1, api::Quality::Publication});
}

// Any 16-bit value is accepted and clamped to 1..1000; a frame rate of 0
// means 1.
PyObject* adaptive(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kAdaptive.bind(args, nargs, kwnames, bound)) return nullptr;
  std::uint16_t fps = 0;
  if (!argument("target_fps", bound[0], trevanix::py::to_unsigned<std::uint16_t>, &fps)) {
    return nullptr;
  }
  // 0 becomes 1, 144 stays 144 and 5000 becomes 1000. The conditional has type int, so the result
  // goes through a 16-bit variable first; put straight into the braces below, it would be a
  // narrowing error.
  const std::uint16_t clamped = fps == 0 ? 1 : (fps < 1000 ? fps : 1000);
  return wrap_profile(RenderProfile{clamped, api::Quality::Auto});
}

PyMethodDef profile_functions[] = {
    {"interactive", method(interactive), kCall, kInteractiveDoc},
    {"publication", method(publication), kCall, kPublicationDoc},
    {"adaptive", method(adaptive), kCall, kAdaptiveDoc},
};

}  // namespace

// Lies outside the unnamed namespace because the header offers it to other code, while the cell
// and the spec stay private to this one.
PyTypeObject* scalar_property_type() {
  return trevanix::py::shared_type(scalar_property_cell, scalar_property_spec);
}

PyObject* make_scalar_property(api::ScalarProperty property) {
  return binding::wrap(scalar_property_type(), std::move(property));
}

// The result points into the object and does not hold a reference, so the caller must keep the
// object alive while using it. This holds for the three accessors below as well.
const api::ScalarProperty* scalar_property_of(PyObject* object) {
  return binding::unwrap<api::ScalarProperty>(scalar_property_type(), object);
}

const api::ColorSpec* color_spec_of(PyObject* object) {
  return binding::unwrap<api::ColorSpec>(color_spec_type(), object);
}

const RenderProfile* render_profile_of(PyObject* object) {
  return binding::unwrap<RenderProfile>(render_profile_type(), object);
}

const math::Camera* camera_of(PyObject* object) {
  return binding::unwrap<math::Camera>(camera_type(), object);
}

// The table stores functions and not types, since each type is made on demand and that can fail. A
// null type is caught before it reaches add, so the error already set is the one that import
// reports.
bool install(PyObject* module) {
  const struct {
    const char* name;
    PyTypeObject* (*type)();
  } classes[] = {
      {"ColorSpec", color_spec_type},
      {"RenderProfile", render_profile_type},
      {"Camera", camera_type},
      {"ScalarProperty", scalar_property_type},
  };
  for (const auto& c : classes) {
    PyTypeObject* type = c.type();
    if (type == nullptr || !binding::add(module, c.name, reinterpret_cast<PyObject*>(type))) {
      return false;
    }
  }
  // The submodules come last, and the && skips profile when color could not be added, so no
  // further Python call runs with an error pending.
  return binding::add_submodule(module, "color", color_functions) &&
         binding::add_submodule(module, "profile", profile_functions);
}

}  // namespace vexora::py::authoring_binding
