// The engine module's own binding layer: its three exception classes, the
// one mapping of scene-API errors to Python exceptions, and the helpers its
// classes share, on top of the binding layer of the structure module. Also
// the document classes `Representation`, `SceneSpec` and `ScenePatch`, the
// submodule `rep` of representation builders, and the two coercions of
// loose Python values that several classes share.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "trevanix/py/arguments.hpp"
#include "trevanix/py/binding.hpp"
#include "trevanix/py/borrow.hpp"
#include "vexora/api/color.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/representation/spec.hpp"
#include "vexora/api/scene_spec.hpp"

namespace vexora::py {

using trevanix::py::argument;
using trevanix::py::construct;
using trevanix::py::free_instance;
using trevanix::py::Ref;
using trevanix::py::Signature;

namespace binding {

// The engine's exception classes: `VexoraError` (base `Exception`), and
// `SpecError` and `RevisionConflict` below it. Borrowed references to
// process-wide classes made on first need; nullptr with the error set when
// they cannot be made.
struct ExceptionClasses {
  PyObject* vexora_error;
  PyObject* spec_error;
  PyObject* revision_conflict;
};
const ExceptionClasses* exception_classes();

// Raises the exception a scene-API error maps to, with the error's display
// text as its one argument: a revision conflict raises `RevisionConflict`,
// an invalid specification and every other patch error `SpecError`, and
// everything else `VexoraError`. Returns nullptr, for `return error(e);`.
PyObject* error(api::Error error);

// The module's one addition: sets the attribute and lists it in `__all__`.
inline bool add(PyObject* module, const char* name, PyObject* value) {
  return trevanix::py::add_listed(module, name, value);
}

// Adds `VexoraError`, `SpecError` and `RevisionConflict`, in that order.
bool add_exceptions(PyObject* module);

// A Python object holding one C++ value, constructed in place.
template <class V>
struct Holder {
  PyObject_HEAD V value;
};

// A new instance of `type` holding `value`; nullptr with the error set (the
// value is dropped) when the instance cannot be made.
template <class V>
PyObject* wrap(PyTypeObject* type, V value) {
  if (type == nullptr) return nullptr;
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return nullptr;
  construct(&reinterpret_cast<Holder<V>*>(object)->value, std::move(value));
  return object;
}

// The value of an instance of `type` (or of a subclass); nullptr for any
// other object. A class that could not be made has no instances.
template <class V>
const V* unwrap(PyTypeObject* type, PyObject* object) {
  if (type == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  if (!PyObject_TypeCheck(object, type)) return nullptr;
  return &reinterpret_cast<Holder<V>*>(object)->value;
}

template <class V>
void dealloc(PyObject* self) {
  reinterpret_cast<Holder<V>*>(self)->value.~V();
  free_instance(self);
}

// The calling convention of the module's functions and methods: arguments
// as a vector, keywords named in a tuple.
inline constexpr int kCall = METH_FASTCALL | METH_KEYWORDS;

// Casts a function of any of CPython's calling conventions to the type the
// method table stores.
template <class F>
PyCFunction method(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// A submodule `name` of `module` holding `functions`, each added through
// `add` in table order; the submodule itself is added last. False with the
// error set at the first failed addition.
bool add_submodule(PyObject* module, const char* name, std::span<PyMethodDef> functions);
// The same submodule not yet added anywhere, for one that receives more
// than functions; a new reference, or nullptr with the error set.
PyObject* new_submodule(const char* name, std::span<PyMethodDef> functions);

// The text of a Python str, or nullptr with the error set.
PyObject* text(std::string_view value);

// --- the document classes ------------------------------------------------------

// Adds `Representation` and `SceneSpec`, then `ScenePatch`.
bool add_document_classes(PyObject* module);
// Adds the submodule `rep` with its eleven builders.
bool add_rep(PyObject* module);

// New objects holding a copy of a document value; nullptr with the error set.
PyObject* wrap_scene_spec(api::SceneSpec spec);
PyObject* wrap_representation(api::RepresentationSpec representation);

// The value of an instance of the class (or a subclass); nullptr otherwise.
const api::SceneSpec* scene_spec_of(PyObject* object);
const api::ScenePatch* scene_patch_of(PyObject* object);
const api::RepresentationSpec* representation_of(PyObject* object);

// --- coercions: false with ValueError and the coercion's fixed text ------------

// A target: a str, or any object whose `source` attribute is a str (the
// structure module's `Query`). The text is taken as it is.
bool selection(PyObject* object, std::string* out);
// The coerced target as a selection checked where it is written: a text
// that does not compile or that no structure can evaluate raises the
// invalid-specification error (`SpecError`) naming the text and the cause.
// The checked selection keeps its compiled outcome, so using it compiles
// nothing again.
bool usable_selection(PyObject* object, std::optional<api::Selection>* out);

// A colouring: None leaves `out` empty; a `ColorSpec` is copied; a tuple of
// three integers 0 to 255 is the uniform colouring with alpha 255.
bool color_spec(PyObject* object, std::optional<api::ColorSpec>* out);

}  // namespace binding
}  // namespace vexora::py
