// The vexora._engine extension module.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyModuleDef_Slot engine_slots[] = {
    {0, nullptr},
};

PyModuleDef engine_module = {
    PyModuleDef_HEAD_INIT, "vexora._engine", "Rendering engine of vexora.", 0,
    nullptr, engine_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__engine() { return PyModuleDef_Init(&engine_module); }
