#include "binding.hpp"

#include <limits>

namespace trevanix::py {

bool parse_one_and_name(const char* function, const char* first_name, PyObject* args,
                        PyObject* kwargs, PyObject** first, PyObject** name) {
  // Built per call: the keyword list names the positional argument too, so
  // passing it by keyword works as it does for any CPython function.
  char* keywords[] = {const_cast<char*>(first_name), const_cast<char*>("name"), nullptr};
  char format[64];
  PyOS_snprintf(format, sizeof format, "O|$O:%s", function);
  *name = Py_None;
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords, first, name) != 0;
}

bool u32_argument(const char* function, const char* argument, PyObject* value, std::uint32_t* out) {
  if (!PyIndex_Check(value)) {
    argument_type_error(function, argument, "int", value);
    return false;
  }
  Ref integer(PyNumber_Index(value));
  if (!integer) return false;
  int overflowed = 0;
  const long long v = PyLong_AsLongLongAndOverflow(integer.get(), &overflowed);
  if (v == -1 && PyErr_Occurred()) return false;
  if (overflowed != 0 || v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
    PyErr_Format(PyExc_OverflowError, "%s() argument '%s' is outside the unsigned 32-bit range",
                 function, argument);
    return false;
  }
  *out = static_cast<std::uint32_t>(v);
  return true;
}

bool utf8_view(PyObject* text, std::string_view* out) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (utf8 == nullptr) return false;
  *out = std::string_view(utf8, static_cast<std::size_t>(size));
  return true;
}

}  // namespace trevanix::py
