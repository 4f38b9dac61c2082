// Test-only initialisers of the structure module. Each runs the module's
// start-up but takes some of the required functions out of their namespaces
// before the registration check, so a test can watch the import fail. The
// module name says which are missing.
#include <initializer_list>

#include "module.hpp"

namespace trevanix::py {
namespace {

// One entry of a removal list: SEAM_MODULE passes the entries through the module's exec slot to
// exec_without, which deletes each one after registration and before validation.
struct Missing {
  const char* namespace_name;
  const char* function;
};

// Returns 0 or -1, as a Py_mod_exec slot must. Deletion has to sit between registration and the
// check: earlier there is nothing to delete, later the check would see the full set.
int exec_without(PyObject* module, std::initializer_list<Missing> missing) {
  if (!add_classes(module) || !register_namespaces(module)) return -1;
  for (const Missing& m : missing) {
    Ref namespace_module(PyObject_GetAttrString(module, m.namespace_name));
    // Deleting an attribute that does not exist is itself an error, so a misspelt or repeated
    // entry ends the import here, before validation runs.
    if (!namespace_module || PyObject_DelAttrString(namespace_module.get(), m.function) != 0)
      return -1;
  }
  return validate_registration(module) ? 0 : -1;
}

}  // namespace
}  // namespace trevanix::py

// Variadic because the preprocessor splits {"geometry", "rmsd"} at its comma; __VA_ARGS__ puts the
// pieces back together. PyInit_ stays outside the unnamed namespace so that the import system can
// find the symbol, and it only returns the definition: exec_ runs later in the import.
#define SEAM_MODULE(name, ...)                                                                    \
  namespace {                                                                                     \
  int exec_##name(PyObject* module) { return trevanix::py::exec_without(module, {__VA_ARGS__}); } \
  PyModuleDef_Slot slots_##name[] = {                                                             \
      {Py_mod_exec, reinterpret_cast<void*>(exec_##name)},                                        \
      {0, nullptr},                                                                               \
  };                                                                                              \
  PyModuleDef def_##name = {                                                                      \
      PyModuleDef_HEAD_INIT, #name, "", 0, nullptr, slots_##name, nullptr, nullptr, nullptr,      \
  };                                                                                              \
  }                                                                                               \
  PyMODINIT_FUNC PyInit_##name() { return PyModuleDef_Init(&def_##name); }

// With no entries the list is {}, so nothing is deleted and the check sees everything that was
// registered.
SEAM_MODULE(complete)
SEAM_MODULE(without_centroid, {"geometry", "centroid"})
SEAM_MODULE(without_distance_matrix, {"geometry", "distance_matrix"})
SEAM_MODULE(without_rmsd, {"geometry", "rmsd"})
SEAM_MODULE(without_atom_contacts, {"analysis", "atom_contacts"})
SEAM_MODULE(without_atom_contacts_and_rmsd, {"analysis", "atom_contacts"}, {"geometry", "rmsd"})
SEAM_MODULE(without_atom_contacts_and_centroid, {"analysis", "atom_contacts"},
            {"geometry", "centroid"})
