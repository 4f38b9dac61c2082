// The trevanix._native extension module: one execution step adds the classes
// and `read`, each also listed in `__all__`.
#include "binding.hpp"
#include "geometry_functions.hpp"
#include "reader.hpp"
#include "selection_types.hpp"
#include "structure_types.hpp"
#include "trevanix/core/diagnostic/code.hpp"

namespace trevanix::py {
namespace {

// Adds one attribute and appends its name to `__all__`, which the first
// addition creates. Takes a new reference to `value`.
bool add_listed(PyObject* module, const char* name, PyObject* value) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) != 0) {
      Py_XDECREF(all);
      return false;
    }
  }
  Ref list(all);
  Ref text(PyUnicode_FromString(name));
  if (!text || PyList_Append(list.get(), text.get()) != 0) return false;
  return PyModule_AddObjectRef(module, name, value) == 0;
}

int native_exec(PyObject* module) {
  if (!init_numpy()) return -1;
  if (!add_structure_types(module, add_listed)) return -1;
  if (Ref t(selection_type()); !t || !add_listed(module, "Selection", t.get())) return -1;
  if (Ref t(query_type()); !t || !add_listed(module, "Query", t.get())) return -1;
  PyObject* reader = reader_type();
  if (reader == nullptr || !add_listed(module, "Reader", reader)) return -1;
  Ref name(PyModule_GetNameObject(module));
  if (!name) return -1;
  Ref read(PyCFunction_NewEx(read_definition(), module, name.get()));
  if (!read || !add_listed(module, "read", read.get())) return -1;
  // Temporary, until the namespaces are registered in their own step: the
  // two namespaces that carry the geometry and analysis functions.
  Ref geometry(PyModule_New("geometry"));
  Ref analysis(PyModule_New("analysis"));
  if (!geometry || !analysis || !add_geometry_functions(geometry.get(), analysis.get()) ||
      PyModule_AddObjectRef(module, "geometry", geometry.get()) != 0 ||
      PyModule_AddObjectRef(module, "analysis", analysis.get()) != 0) {
    return -1;
  }
  // The size of the findings catalogue this build carries; not a public name.
  return PyModule_AddIntConstant(module, "CATALOGUE_SIZE",
                                 static_cast<long>(core::catalogue().size()));
}

PyModuleDef_Slot native_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(native_exec)},
    {0, nullptr},
};

PyModuleDef native_module = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, native_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace trevanix::py

PyMODINIT_FUNC PyInit__native() { return PyModuleDef_Init(&trevanix::py::native_module); }
