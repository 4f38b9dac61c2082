// The edits of a `Scene` that set its state rather than its items:
// `set_parameter`, `set_camera` and `set_interaction`. Each builds one
// operation and stages or applies it like every single edit.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>

namespace vexora::py::scene_state_binding {

// The three methods, for the method table of `Scene`.
std::span<const PyMethodDef> scene_methods();

}  // namespace vexora::py::scene_state_binding
