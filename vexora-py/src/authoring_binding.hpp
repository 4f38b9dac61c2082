// The authoring classes of the engine module that other groups of classes
// read. For now the reference to a per-atom scalar property, which the
// visual builders take.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "vexora/api/property.hpp"

namespace vexora::py::authoring_binding {

// The class `ScalarProperty`: a structure id and a property name, made only
// by the engine (calling the class raises TypeError). Borrowed reference to
// the process-wide class; nullptr with the error set when it cannot be made.
PyTypeObject* scalar_property_type();

// A new `ScalarProperty` holding `property`; nullptr with the error set.
PyObject* make_scalar_property(api::ScalarProperty property);

// The value of a `ScalarProperty` instance; nullptr for any other object.
const api::ScalarProperty* scalar_property_of(PyObject* object);

}  // namespace vexora::py::authoring_binding
