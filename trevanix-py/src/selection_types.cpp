/*
 * Gives Python the Selection and Query classes and the body of a structure's own select. Query
 * text is compiled once into a shared ComposedQuery, and `~`, `&` and `|` build new queries from
 * existing ones. Selecting evaluates a query against a structure and wraps the native result
 * through make_selection, the one place where Selection objects are made. Selections combine by
 * set operators and are copied into NumPy arrays only when indices or coordinates are asked for.
 * Failures in compiling, combining or evaluating queries become ValueError through findings_error.
 */
#include "selection_types.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
// These macros must come before the NumPy header. With NO_IMPORT_ARRAY this file uses a NumPy
// function table defined elsewhere under this name, the same name geometry_functions.cpp uses. The
// table has to be loaded before an array function is called, hence the numpy_ready checks.
#define PY_ARRAY_UNIQUE_SYMBOL trevanix_native_numpy_api
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

#include "reader.hpp"
#include "structure_types.hpp"
#include "trevanix/front/composed_query.hpp"
#include "trevanix/front/selection_ops.hpp"
#include "trevanix/query/execution/query.hpp"

namespace trevanix::py {
namespace {

// Both classes are immutable and hold no Python object, so neither takes
// part in garbage collection.

// A selection lists its indices from the atom set on each read of
// `indices`, straight into the new array: making one costs no walk of its
// members, which on a large structure took longer than the selection.
struct SelectionObject {
  PyObject_HEAD selection::Selection native;
};

// Operators share their operands' native queries instead of copying them.
struct QueryObject {
  PyObject_HEAD ComposedQuery::Ptr query;
};

// An unchecked cast: the caller must already know the type, either because Python called a slot or
// method on its own class or because is_selection or is_query said so.
template <class T>
T* as(PyObject* object) {
  return reinterpret_cast<T*>(object);
}

// Declared ahead because the functions below need the classes, while the specs that build the
// classes need the addresses of those functions.
PyTypeObject* shared_selection_type();
PyTypeObject* shared_query_type();

// --- argument conversion -------------------------------------------------------

// The structure of a Structure argument; TypeError naming it otherwise.
const core::Structure* structure_argument(const char* function, PyObject* value) {
  // The pointer is borrowed from `value` and is valid only while that Python object is alive.
  const core::Structure* structure = structure_of(value);
  if (structure == nullptr) argument_type_error(function, "structure", "Structure", value);
  return structure;
}

// --- Selection --------------------------------------------------------------------

PyObject* make_selection(selection::Selection native) {
  PyTypeObject* type = shared_selection_type();
  if (type == nullptr) return nullptr;
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return nullptr;
  // tp_alloc gives zeroed memory, not a C++ object, so the member has to be constructed in place
  // before selection_dealloc may destroy it.
  construct(&as<SelectionObject>(object)->native, std::move(native));
  return object;
}

void selection_dealloc(PyObject* self) {
  as<SelectionObject>(self)->native.~Selection();
  free_instance(self);
}

PyObject* selection_indices(PyObject* self, void*) {
  const selection::Selection& native = as<SelectionObject>(self)->native;
  // The count fixes the array's length before anything is written, and the same count bounds the
  // span handed to write_indices. Both calls read the same native selection, which is never
  // changed after it is made.
  const std::size_t count = selection::index_count(native);
  npy_intp dims[1] = {static_cast<npy_intp>(count)};
  if (!numpy_ready()) return nullptr;
  PyObject* array = PyArray_SimpleNew(1, dims, NPY_UINT32);
  if (array == nullptr) return nullptr;
  auto* data = static_cast<std::uint32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
  selection::write_indices(native, std::span<std::uint32_t>(data, count));
  return array;
}

PyObject* selection_to_coordinates(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"model", nullptr};
  PyObject* model_object = nullptr;
  if (PyArg_ParseTupleAndKeywords(args, kwargs, "|$O:to_coordinates", const_cast<char**>(keywords),
                                  &model_object) == 0) {
    return nullptr;
  }
  // Stays 0 when the argument is left out. An explicit None is not treated as missing: it is
  // handed to u32_argument like any other object.
  std::uint32_t model = 0;
  if (model_object != nullptr && !u32_argument("to_coordinates", "model", model_object, &model))
    return nullptr;
  const std::vector<float> xyz = selection::coordinates(as<SelectionObject>(self)->native, model);
  // The coordinates come as one flat list, three floats to an atom, so 6 floats give a (2, 3)
  // array and an empty list gives (0, 3).
  npy_intp dims[2] = {static_cast<npy_intp>(xyz.size() / 3), 3};
  if (!numpy_ready()) return nullptr;
  PyObject* array = PyArray_SimpleNew(2, dims, NPY_FLOAT32);
  if (array == nullptr) return nullptr;
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!xyz.empty()) {
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)), xyz.data(),
                xyz.size() * sizeof(float));
  }
  return array;
}

PyObject* selection_is_stale_for(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"structure", nullptr};
  PyObject* value = nullptr;
  if (PyArg_ParseTupleAndKeywords(args, kwargs, "O:is_stale_for", const_cast<char**>(keywords),
                                  &value) == 0) {
    return nullptr;
  }
  const core::Structure* structure = structure_argument("is_stale_for", value);
  if (structure == nullptr) return nullptr;
  return PyBool_FromLong(selection::is_stale_for(as<SelectionObject>(self)->native, *structure));
}

Py_ssize_t selection_len(PyObject* self) {
  // The atom set counts in 64 bits, while Python's length is signed and may be narrower. A count
  // that does not fit raises OverflowError, and -1 is how a length slot reports that an error is
  // set.
  const std::uint64_t n = as<SelectionObject>(self)->native.atoms.len();
  if (n > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) {
    PyErr_SetString(PyExc_OverflowError, "selection is too large to count");
    return -1;
  }
  return static_cast<Py_ssize_t>(n);
}

// Python prefers this slot to the length for truth tests, so `if selection:` needs no count and
// cannot raise the overflow error of selection_len.
int selection_bool(PyObject* self) {
  return as<SelectionObject>(self)->native.atoms.is_empty() ? 0 : 1;
}

// A class that could not be made has no instances; the failure to make it
// is reported where an instance is made, not here.
bool is_selection(PyObject* object) {
  PyTypeObject* type = shared_selection_type();
  if (type == nullptr) PyErr_Clear();
  return type != nullptr && PyObject_TypeCheck(object, type);
}

template <selection::Selection (*Combine)(const selection::Selection&, const selection::Selection&)>
PyObject* selection_operator(PyObject* left, PyObject* right) {
  // Python may call a number slot when only one operand is of this class, on either side, so both
  // are checked before the casts. NotImplemented lets the other operand's class try; if none
  // accepts, Python itself raises TypeError.
  if (!is_selection(left) || !is_selection(right)) Py_RETURN_NOTIMPLEMENTED;
  return make_selection(
      Combine(as<SelectionObject>(left)->native, as<SelectionObject>(right)->native));
}

PyGetSetDef selection_getset[] = {
    {"indices", selection_indices, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef selection_methods[] = {
    {"to_coordinates",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(selection_to_coordinates)),
     METH_VARARGS | METH_KEYWORDS, "to_coordinates($self, *, model=0)\n--\n\n"},
    {"is_stale_for",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(selection_is_stale_for)),
     METH_VARARGS | METH_KEYWORDS, "is_stale_for($self, structure)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot selection_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(selection_dealloc)},
    {Py_tp_getset, selection_getset},
    {Py_tp_methods, selection_methods},
    {Py_sq_length, reinterpret_cast<void*>(selection_len)},
    {Py_nb_bool, reinterpret_cast<void*>(selection_bool)},
    {Py_nb_and, reinterpret_cast<void*>(selection_operator<selection::intersection>)},
    {Py_nb_or, reinterpret_cast<void*>(selection_operator<selection::union_of>)},
    {Py_nb_subtract, reinterpret_cast<void*>(selection_operator<selection::difference>)},
    {0, nullptr},
};

// Python code cannot instantiate the class: an object made without make_selection would hold a
// native selection that was never constructed.
PyType_Spec selection_spec = {"trevanix._native.Selection", sizeof(SelectionObject), 0,
                              Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                              selection_slots};

// --- Query ---------------------------------------------------------------------------

PyObject* wrap_query(PyTypeObject* type, ComposedQuery::Ptr query) {
  // Serves both the constructor and the operators. The query arrives already compiled, so the
  // allocation is the only step here that reports an error.
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return nullptr;
  construct(&as<QueryObject>(object)->query, std::move(query));
  return object;
}

PyObject* query_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"source", nullptr};
  PyObject* source = nullptr;
  if (PyArg_ParseTupleAndKeywords(args, kwargs, "O:Query", const_cast<char**>(keywords), &source) ==
      0)
    return nullptr;
  if (!PyUnicode_Check(source)) return argument_type_error("Query", "source", "str", source);
  std::string_view text;
  if (!utf8_view(source, &text)) return nullptr;
  // Compiling happens once, here, so invalid query text raises ValueError when the Query is made
  // and not at its first select.
  auto compiled = ComposedQuery::compile(text);
  if (!compiled) return findings_error(compiled.error());
  return wrap_query(type, std::move(compiled).value());
}

void query_dealloc(PyObject* self) {
  using Ptr = ComposedQuery::Ptr;
  as<QueryObject>(self)->query.~Ptr();
  free_instance(self);
}

PyObject* query_source(PyObject* self, void*) {
  const std::string& text = as<QueryObject>(self)->query->source();
  // Decoded straight from the query's own string, which the reference above does not copy; invalid
  // bytes would be replaced instead of raising.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* query_fingerprint(PyObject* self, void*) {
  // Kept in a local because the text is passed on as a pointer and a size, and must live until
  // Python has made its own copy.
  const std::string text = as<QueryObject>(self)->query->compiled().fingerprint().text();
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* query_select(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"structure", nullptr};
  PyObject* value = nullptr;
  if (PyArg_ParseTupleAndKeywords(args, kwargs, "O:select", const_cast<char**>(keywords), &value) ==
      0)
    return nullptr;
  const core::Structure* structure = structure_argument("select", value);
  // structure_argument has already set the TypeError that names the argument.
  if (structure == nullptr) return nullptr;
  // Evaluated with the interpreter lock held, on the caller's thread.
  auto selected = handle::Structure(*structure).select(as<QueryObject>(self)->query->compiled());
  if (!selected) return findings_error(selected.error());
  return make_selection(std::move(selected).value());
}

bool is_query(PyObject* object) {
  PyTypeObject* type = shared_query_type();
  // A failed class creation must not leave its error behind, since the callers go on to return
  // NotImplemented, which is a normal result.
  if (type == nullptr) PyErr_Clear();
  return type != nullptr && PyObject_TypeCheck(object, type);
}

PyObject* query_invert(PyObject* self) {
  // Makes a new query and leaves the operand as it was, so `q` stays usable after `~q`.
  auto combined = ComposedQuery::negated(as<QueryObject>(self)->query);
  if (!combined) return findings_error(combined.error());
  return wrap_query(Py_TYPE(self), std::move(combined).value());
}

// One body serves `&` and `|`, with the combining function fixed at compile time so that each
// instance has the plain signature a number slot needs. Unlike combining selections, combining
// queries can fail, and the findings are then raised as ValueError.
template <core::Result<ComposedQuery::Ptr, core::Findings> (*Combine)(const ComposedQuery::Ptr&,
                                                                     const ComposedQuery::Ptr&)>
PyObject* query_operator(PyObject* left, PyObject* right) {
  if (!is_query(left) || !is_query(right)) Py_RETURN_NOTIMPLEMENTED;
  auto combined = Combine(as<QueryObject>(left)->query, as<QueryObject>(right)->query);
  if (!combined) return findings_error(combined.error());
  // The class does not allow subclasses, so the left operand's type is the shared Query class
  // itself.
  return wrap_query(Py_TYPE(left), std::move(combined).value());
}

PyGetSetDef query_getset[] = {
    {"source", query_source, nullptr,
     const_cast<char*>("Canonical text accepted by every `Trevanix` query consumer."), nullptr},
    {"fingerprint", query_fingerprint, nullptr,
     const_cast<char*>("Stable identity of the normalized typed query plan."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef query_methods[] = {
    {"select", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(query_select)),
     METH_VARARGS | METH_KEYWORDS, "select($self, structure)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// There is no subtract slot, unlike for Selection, so `a - b` on two queries raises TypeError; `a
// & ~b` expresses the same choice.
PyType_Slot query_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(query_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(query_dealloc)},
    {Py_tp_getset, query_getset},
    {Py_tp_methods, query_methods},
    {Py_tp_doc, const_cast<char*>("Query(source)\n--\n\n")},
    {Py_nb_invert, reinterpret_cast<void*>(query_invert)},
    {Py_nb_and, reinterpret_cast<void*>(query_operator<ComposedQuery::conjunction>)},
    {Py_nb_or, reinterpret_cast<void*>(query_operator<ComposedQuery::disjunction>)},
    {0, nullptr},
};

PyType_Spec query_spec = {"trevanix._native.Query", sizeof(QueryObject), 0, Py_TPFLAGS_DEFAULT,
                          query_slots};

// Each class is made once, on first use, and shared by every module object
// and every later use.
PyTypeObject* shared_selection_type() {
  // Stays null when creation fails, so a later call tries again. Otherwise the class is kept for
  // the life of the process, and callers get it without a new reference.
  static PyObject* type = nullptr;
  if (type == nullptr) type = PyType_FromSpec(&selection_spec);
  return reinterpret_cast<PyTypeObject*>(type);
}

PyTypeObject* shared_query_type() {
  static PyObject* type = nullptr;
  if (type == nullptr) type = PyType_FromSpec(&query_spec);
  return reinterpret_cast<PyTypeObject*>(type);
}

// Adds a reference for callers that will release one, as module.cpp does when it adds these two
// classes; without it that release would eat into the reference the static pointer holds. A null
// type passes through unchanged with its error still set.
PyObject* new_reference(PyTypeObject* type) {
  PyObject* object = reinterpret_cast<PyObject*>(type);
  Py_XINCREF(object);
  return object;
}

}  // namespace

PyObject* selection_type() { return new_reference(shared_selection_type()); }

PyObject* query_type() { return new_reference(shared_query_type()); }

// Returns nullptr without setting an error for other objects, so a caller can go on to try another
// type or raise its own TypeError. The pointer refers into the Python object, which must be kept
// alive while it is used.
const selection::Selection* native_selection_of(PyObject* object) {
  if (!is_selection(object)) return nullptr;
  return &as<SelectionObject>(object)->native;
}

PyObject* structure_select(const core::Structure& structure, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"query", "policy", nullptr};
  PyObject* query = nullptr;
  PyObject* policy = Py_None;
  if (PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:select", const_cast<char**>(keywords), &query,
                                  &policy) == 0) {
    return nullptr;
  }
  // Only text is accepted here; a compiled Query object is a TypeError and has to be run through
  // its own select method.
  if (!PyUnicode_Check(query)) return argument_type_error("select", "query", "str", query);
  // The keyword is accepted so that `policy=None` works; every other value is refused openly
  // instead of being ignored.
  if (policy != Py_None) {
    PyErr_SetString(PyExc_NotImplementedError,
                    "custom policy objects are not yet accepted by this binding");
    return nullptr;
  }
  std::string_view text;
  if (!utf8_view(query, &text)) return nullptr;
  // Evaluated with the interpreter lock held, on the caller's thread.
  auto selected = handle::Structure(structure).select(text);
  // Covers both invalid query text and a failed evaluation, because the text is compiled as part
  // of this call.
  if (!selected) return findings_error(selected.error());
  return make_selection(std::move(selected).value());
}

}  // namespace trevanix::py
