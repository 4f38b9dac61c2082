// The trevanix._native extension module.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "trevanix/core/diagnostic/code.hpp"

namespace {

int native_exec(PyObject* module) {
  return PyModule_AddIntConstant(module, "CATALOGUE_SIZE",
                                 static_cast<long>(trevanix::core::catalogue().size()));
}

PyModuleDef_Slot native_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(native_exec)},
    {0, nullptr},
};

PyModuleDef native_module = {
    PyModuleDef_HEAD_INIT, "trevanix._native", "Native core of the trevanix structure library.", 0,
    nullptr, native_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__native() { return PyModuleDef_Init(&native_module); }
