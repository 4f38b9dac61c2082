// The authoring classes of the engine module: `ColorSpec`, `RenderProfile`,
// `Camera` and `ScalarProperty`, plain value holders that other classes and
// builders take, with the submodules `color` and `profile` that make them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "vexora/api/color.hpp"
#include "vexora/api/profile.hpp"
#include "vexora/api/property.hpp"
#include "vexora/math/camera.hpp"

namespace vexora::py::authoring_binding {

// What a `RenderProfile` holds: the renderer is opened with these two.
struct RenderProfile {
  std::uint16_t target_fps = 60;
  api::Quality quality = api::Quality::Auto;
};

// Adds `ColorSpec`, `RenderProfile`, `Camera`, `ScalarProperty`, then the
// submodules `color` and `profile`; false with the error set at the first
// failed addition (what was added stays).
bool install(PyObject* module);

// The class `ScalarProperty`: a structure id and a property name, made only
// by the engine (calling the class raises TypeError). Borrowed reference to
// the process-wide class; nullptr with the error set when it cannot be made.
PyTypeObject* scalar_property_type();

// A new `ScalarProperty` holding `property`; nullptr with the error set.
PyObject* make_scalar_property(api::ScalarProperty property);

// The values held by instances of the classes (or of subclasses); nullptr
// for any other object.
const api::ScalarProperty* scalar_property_of(PyObject* object);
const api::ColorSpec* color_spec_of(PyObject* object);
const RenderProfile* render_profile_of(PyObject* object);
const math::Camera* camera_of(PyObject* object);

}  // namespace vexora::py::authoring_binding
