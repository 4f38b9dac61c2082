#include "binding.hpp"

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

}  // namespace trevanix::py
