// The vexora._engine extension module. Loading the library only gathers the
// method tables; the one execution step fills each module object, adding
// every name through one addition so that `__all__` lists them in order.
#include "authoring_binding.hpp"
#include "binding.hpp"
#include "id_binding.hpp"
#include "render_binding.hpp"
#include "scene_binding.hpp"
#include "science_binding.hpp"
#include "transaction_binding.hpp"
#include "visual_binding.hpp"

namespace vexora::py {
namespace {

int engine_exec(PyObject* module) {
  Ref version(PyUnicode_FromString("0.1.0"));
  if (!version || !binding::add(module, "__version__", version.get())) return -1;
  if (!binding::add_exceptions(module)) return -1;
  if (!binding::add_document_classes(module)) return -1;
  if (!scene_binding::install(module)) return -1;
  if (!id_binding::register_classes(module)) return -1;
  if (!transaction_binding::install(module)) return -1;
  if (!authoring_binding::install(module)) return -1;
  if (!render_binding::register_classes(module)) return -1;
  if (!science_binding::install(module)) return -1;
  if (!visual_binding::install(module)) return -1;
  if (!binding::add_rep(module)) return -1;
  return 0;
}

// No per-module state: the classes and exceptions are process-wide. The
// module relies on no interpreter lock of its own; interpreters that know
// the slot for saying so are told.
PyModuleDef_Slot engine_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(engine_exec)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef engine_module = {
    PyModuleDef_HEAD_INIT, "_engine", "", 0, nullptr, engine_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace vexora::py

PyMODINIT_FUNC PyInit__engine() { return PyModuleDef_Init(&vexora::py::engine_module); }
