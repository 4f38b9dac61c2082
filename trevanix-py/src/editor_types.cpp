/*
 * Wraps the core structure editor as a Python class whose instances come from make_editor and
 * cannot be made by calling the class. An instance holds a working copy that rename_chain changes
 * in place, until finish moves it out, validates it and returns a new Structure. After finish the
 * slot is empty, and both methods answer with RuntimeError. Both also take the same exclusive
 * borrow first and hold it until they return, so a call that re-enters the editor cannot change or
 * empty the working copy under the first one.
 */
#include "editor_types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "reader.hpp"
#include "structure_types.hpp"
#include "trevanix/core/structure/structure_editor.hpp"
#include "trevanix/py/borrow.hpp"

namespace trevanix::py {
namespace {

struct EditorObject {
  PyObject_HEAD
      // Empty once the editor is finished.
      std::optional<core::StructureEditor>
          working;
  // Held exclusively while a call runs. Converting an argument can run
  // Python code (`__index__`) that calls back into this editor.
  BorrowFlag borrow;
};

EditorObject* as_editor(PyObject* object) { return reinterpret_cast<EditorObject*>(object); }

// The fields were constructed in memory from tp_alloc, so C++ never destroys them by itself; each
// destructor has to run here before the memory is freed. A finished editor needs no special case,
// since destroying an empty optional does nothing.
void editor_dealloc(PyObject* self) {
  using Working = std::optional<core::StructureEditor>;
  as_editor(self)->working.~Working();
  as_editor(self)->borrow.~BorrowFlag();
  free_instance(self);
}

PyObject* finished_error() {
  PyErr_SetString(PyExc_RuntimeError, "editor has already been finished");
  return nullptr;
}

PyObject* editor_rename_chain(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Taken before any argument is looked at: if an `__index__` on `chain` calls finish() on this
  // editor, that inner call fails to get the borrow and the working copy stays in place.
  ExclusiveBorrow borrow(as_editor(self)->borrow);
  if (!borrow) return nullptr;
  char* keywords[] = {const_cast<char*>("chain"), const_cast<char*>("label"), nullptr};
  PyObject* chain_object = nullptr;
  PyObject* label_object = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:rename_chain", keywords, &chain_object,
                                   &label_object))
    return nullptr;
  std::uint32_t chain = 0;
  if (!u32_argument("rename_chain", "chain", chain_object, &chain)) return nullptr;
  if (!PyUnicode_Check(label_object))
    return argument_type_error("rename_chain", "label", "str", label_object);
  // A view, not a copy: the text belongs to `label_object`, which the caller's arguments keep
  // alive for the whole call.
  std::string_view label;
  if (!utf8_view(label_object, &label)) return nullptr;

  EditorObject* editor = as_editor(self);
  if (!editor->working) return finished_error();
  auto renamed = editor->working->rename_chain(chain, label);
  if (!renamed) return findings_error(core::Findings::from(std::move(renamed).error()));
  Py_RETURN_NONE;
}

PyObject* editor_finish(PyObject* self, PyObject*) {
  ExclusiveBorrow borrow(as_editor(self)->borrow);
  if (!borrow) return nullptr;
  EditorObject* editor = as_editor(self);
  if (!editor->working) return finished_error();
  // The editor is finished from here on, whatever validation finds.
  core::StructureEditor working = std::move(*editor->working);
  // Moving out of an optional leaves it engaged with a moved-from value, so without the reset the
  // `!editor->working` checks would let a second call through.
  editor->working.reset();
  auto finished = std::move(working).finish();
  if (!finished) {
    // Carries the debug text of the whole error, where rename_chain reports through
    // findings_error, which shows the first finding and a count. Bytes that are not UTF-8 are
    // replaced, so they cannot hide the ValueError behind a decoding error.
    const std::string listing = core::debug_text(finished.error());
    Ref text(
        PyUnicode_DecodeUTF8(listing.data(), static_cast<Py_ssize_t>(listing.size()), "replace"));
    if (text) PyErr_SetObject(PyExc_ValueError, text.get());
    return nullptr;
  }
  return make_structure(std::move(finished).value());
}

PyMethodDef editor_methods[] = {
    {"rename_chain",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(editor_rename_chain)),
     METH_VARARGS | METH_KEYWORDS, "rename_chain($self, chain, label)\n--\n\n"},
    {"finish", editor_finish, METH_NOARGS, "finish($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot editor_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(editor_dealloc)},
    {Py_tp_methods, editor_methods},
    {0, nullptr},
};

// Instantiation from Python is disallowed because an object made that way would skip make_editor,
// and its fields would never be constructed.
PyType_Spec editor_spec = {"trevanix._native.StructureEditor", sizeof(EditorObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, editor_slots};

}  // namespace

PyObject* editor_type() {
  static PyObject* type = nullptr;
  if (type == nullptr) type = PyType_FromSpec(&editor_spec);
  return type;
}

PyObject* make_editor(const core::Structure& structure) {
  auto* type = reinterpret_cast<PyTypeObject*>(editor_type());
  if (type == nullptr) return nullptr;
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return nullptr;
  EditorObject* editor = as_editor(object);
  // Both fields must be constructed before the object is handed out, as editor_dealloc destroys
  // both without asking whether they exist.
  construct(&editor->working, std::in_place, structure);
  construct(&editor->borrow);
  return object;
}

}  // namespace trevanix::py
