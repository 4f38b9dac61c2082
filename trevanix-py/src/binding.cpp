/*
 * Supplies the error texts, argument checks, class creation and module attributes that binding
 * code builds on. Failure is reported as false or nullptr with a Python exception set, so callers
 * can return at once. References held across several steps sit in a Ref, which releases them on
 * early returns.
 */
#include "trevanix/py/binding.hpp"

#include <cstring>
#include <limits>

namespace trevanix::py {

PyObject* instance_error(PyObject* object, const char* expected) {
  if (object == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    return nullptr;
  }
  Ref name(PyType_GetName(Py_TYPE(object)));
  if (!name) return nullptr;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected);
  return nullptr;
}

PyTypeObject* shared_type(PyObject*& cell, PyType_Spec& spec) {
  if (cell == nullptr) {
    // On failure the cell stays null, so a later call tries again. On success the cell keeps the
    // new reference and callers only borrow it.
    PyObject* made = PyType_FromSpec(&spec);
    if (made == nullptr) return nullptr;
    // Making a class runs no Python code, so no other thread can have filled
    // the cell meanwhile while this one holds the interpreter lock; should
    // that ever change, the first class made stays the one.
    if (cell == nullptr) {
      cell = made;
    } else {
      Py_DECREF(made);
    }
  }
  return reinterpret_cast<PyTypeObject*>(cell);
}

bool add_listed(PyObject* module, const char* name, PyObject* value) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    // Only a missing attribute leads to a new list; other lookup errors are passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyList_New(0);
    // PyModule_AddObjectRef takes its own reference, so this one is still owned here and passes to
    // the Ref below.
    if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) != 0) {
      Py_XDECREF(all);
      return false;
    }
  }
  Ref list(all);
  if (!PyList_Check(list.get())) {
    PyErr_SetString(PyExc_TypeError, "module attribute '__all__' is not a list");
    return false;
  }
  Ref text(PyUnicode_FromString(name));
  if (!text || PyList_Append(list.get(), text.get()) != 0) return false;
  return PyModule_AddObjectRef(module, name, value) == 0;
}

PyObject* attach_namespace(PyObject* parent, const char* name) {
  Ref namespace_module(PyModule_New(name));
  if (!namespace_module) return nullptr;
  const char* dot = std::strrchr(name, '.');
  // "a.b.c" is attached as "c"; a name without a dot is used whole.
  const char* attribute = dot == nullptr ? name : dot + 1;
  if (!add_listed(parent, attribute, namespace_module.get())) return nullptr;
  return namespace_module.release();
}

bool parse_one_and_name(const char* function, const char* first_name, PyObject* args,
                        PyObject* kwargs, PyObject** first, PyObject** name) {
  // Built per call: the keyword list names the positional argument too, so
  // passing it by keyword works as it does for any CPython function.
  char* keywords[] = {const_cast<char*>(first_name), const_cast<char*>("name"), nullptr};
  char format[64];
  // "|" starts the optional arguments, "$" makes them keyword-only, and the text after ":" is the
  // function name in error messages. The buffer leaves 58 characters for that name; a longer one
  // is cut.
  PyOS_snprintf(format, sizeof format, "O|$O:%s", function);
  *name = Py_None;
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords, first, name) != 0;
}

bool u32_argument(const char* function, const char* argument, PyObject* value, std::uint32_t* out) {
  // Tested first so that a wrong type gets the message naming the function and argument, not
  // PyNumber_Index's own.
  if (!PyIndex_Check(value)) {
    argument_type_error(function, argument, "int", value);
    return false;
  }
  Ref integer(PyNumber_Index(value));
  if (!integer) return false;
  int overflowed = 0;
  const long long v = PyLong_AsLongLongAndOverflow(integer.get(), &overflowed);
  if (v == -1 && PyErr_Occurred()) return false;
  // An int beyond 64 bits, such as 2**64, gives v = -1 with overflowed set and no exception, so it
  // passes the check above and is refused here. 4294967295 is accepted, 4294967296 is not.
  if (overflowed != 0 || v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
    PyErr_Format(PyExc_OverflowError, "%s() argument '%s' is outside the unsigned 32-bit range",
                 function, argument);
    return false;
  }
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// The view is valid only while the str object lives. Its length comes from size, so embedded null
// characters are kept.
bool utf8_view(PyObject* text, std::string_view* out) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (utf8 == nullptr) return false;
  *out = std::string_view(utf8, static_cast<std::size_t>(size));
  return true;
}

}  // namespace trevanix::py
