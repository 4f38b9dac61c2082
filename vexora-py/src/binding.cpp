#include "binding.hpp"

#include <string>

namespace vexora::py::binding {
namespace {

// Made once per process and shared by every module object, so that an
// `except` clause written against one import catches what another raises.
PyObject* new_exception(PyObject*& cell, const char* qualified_name, PyObject* base) {
  if (cell == nullptr) {
    PyObject* made = PyErr_NewException(qualified_name, base, nullptr);
    if (made == nullptr) return nullptr;
    // Making a class runs no Python code, so the interpreter lock is held
    // throughout; should that change, the first class made stays the one.
    if (cell == nullptr) {
      cell = made;
    } else {
      Py_DECREF(made);
    }
  }
  return cell;
}

ExceptionClasses classes{};

}  // namespace

const ExceptionClasses* exception_classes() {
  if (new_exception(classes.vexora_error, "_engine.VexoraError", PyExc_Exception) == nullptr ||
      new_exception(classes.spec_error, "_engine.SpecError", classes.vexora_error) == nullptr ||
      new_exception(classes.revision_conflict, "_engine.RevisionConflict", classes.vexora_error) ==
          nullptr) {
    return nullptr;
  }
  return &classes;
}

PyObject* error(api::Error error) {
  const std::string text = error.text();
  const api::PatchError* patch = error.patch();
  const bool conflict =
      patch != nullptr && patch->kind() == api::PatchError::Kind::RevisionConflict;
  const bool spec = error.kind() == api::Error::Kind::InvalidSpec || patch != nullptr;
  const ExceptionClasses* made = exception_classes();
  if (made == nullptr) return nullptr;
  PyObject* type = conflict ? made->revision_conflict
                   : spec   ? made->spec_error
                            : made->vexora_error;
  // Carried texts (a file's JSON, the platform's message) need not be valid
  // UTF-8; the exception is still raised, with the bad bytes replaced.
  Ref message(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return nullptr;
  PyErr_SetObject(type, message.get());
  return nullptr;
}

bool add_exceptions(PyObject* module) {
  const ExceptionClasses* made = exception_classes();
  return made != nullptr && add(module, "VexoraError", made->vexora_error) &&
         add(module, "SpecError", made->spec_error) &&
         add(module, "RevisionConflict", made->revision_conflict);
}

}  // namespace vexora::py::binding
