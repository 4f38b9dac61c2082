// The visual expression classes of the engine module (`ScalarExpr`,
// `ScalarParameter`, `VectorExpr`, `VectorParameter`, `BoolExpr`,
// `ColorExpr`, `ColorParameter`, `VisualStyle`), their operators, the
// coercions that turn loose Python values into expressions, and the
// submodule `visual` of builder functions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>

#include "vexora/api/visual/expr.hpp"
#include "vexora/api/visual/style.hpp"

namespace vexora::py::visual_binding {

// Adds the eight classes to the engine module, then the submodule `visual`
// with its twelve functions; false with the error set at the first failed
// addition (what was added stays).
bool install(PyObject* module);

// The coercions. Each accepts an expression object of its kind, a
// parameter object of its kind, or a plain value (a number; a tuple of
// three numbers; a tuple of three integers 0 to 255, alpha 255), and
// otherwise raises ValueError with its fixed text.
bool scalar_expression(PyObject* object, api::visual::ScalarExpr* out);
bool vector_expression(PyObject* object, api::visual::VectorExpr* out);
bool color_expression(PyObject* object, api::visual::ColorExpr* out);

// The kind and name of a parameter object, tried in the order scalar,
// vector, colour; false (no error set) for any other object.
enum class ParameterKind : std::uint8_t { scalar, vector, color };
bool parameter_of(PyObject* object, ParameterKind* kind, std::string* name);

// The style held by a `VisualStyle` object; nullptr for any other object.
const api::visual::VisualStyle* visual_style_of(PyObject* object);

}  // namespace vexora::py::visual_binding
