// The trevanix._native extension module: one execution step adds the classes
// and `read`, attaches the namespace submodules and checks that the functions
// every caller relies on are in place.
#include "module.hpp"

#include <cstring>
#include <utility>

#include "editor_types.hpp"
#include "geometry_functions.hpp"
#include "reader.hpp"
#include "selection_types.hpp"
#include "structure_types.hpp"

namespace trevanix::py {
namespace {

// Adds a class that its maker hands back as a borrowed reference.
bool add_borrowed(PyObject* module, const char* name, PyObject* type) {
  return type != nullptr && add_listed(module, name, type);
}

// Adds a class that its maker hands back as a new reference.
bool add_owned(PyObject* module, const char* name, PyObject* type) {
  Ref owned(type);
  return owned && add_listed(module, name, owned.get());
}

constexpr const char* kTopNamespaces[] = {
    "geometry", "analysis",  "sel",     "trajectory", "sequence", "crystal", "validation",
    "motif",    "chemistry", "compare", "query",      "spatial",  "surface",
};
constexpr const char* kFormatNamespaces[] = {"cif", "bcif", "pdb", "modelcif"};

struct Required {
  const char* namespace_name;
  const char* function;
};
constexpr Required kRequired[] = {
    {"geometry", "centroid"},
    {"geometry", "distance_matrix"},
    {"geometry", "rmsd"},
    {"analysis", "atom_contacts"},
};

int native_exec(PyObject* module) {
  if (!add_classes(module) || !register_namespaces(module) || !validate_registration(module))
    return -1;
  return 0;
}

PyModuleDef_Slot native_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(native_exec)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef native_module = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, native_slots, nullptr, nullptr, nullptr,
};

}  // namespace

bool add_classes(PyObject* module) {
  if (!add_borrowed(module, "Structure", structure_type()) ||
      !add_borrowed(module, "StructureEditor", editor_type()) ||
      !add_hierarchy_types(module, add_listed) ||
      !add_owned(module, "Selection", selection_type()) ||
      !add_owned(module, "Query", query_type()) || !add_borrowed(module, "Reader", reader_type()))
    return false;
  Ref name(PyModule_GetNameObject(module));
  if (!name) return false;
  Ref read(PyCFunction_NewEx(read_definition(), module, name.get()));
  return read && add_listed(module, "read", read.get());
}

bool register_namespaces(PyObject* module) {
  Ref geometry;
  Ref analysis;
  for (const char* name : kTopNamespaces) {
    Ref created(attach_namespace(module, name));
    if (!created) return false;
    if (std::strcmp(name, "geometry") == 0) geometry = std::move(created);
    if (std::strcmp(name, "analysis") == 0) analysis = std::move(created);
  }
  Ref formats(PyModule_New("formats"));
  if (!formats) return false;
  for (const char* name : kFormatNamespaces) {
    Ref created(attach_namespace(formats.get(), name));
    if (!created) return false;
  }
  if (!add_listed(module, "formats", formats.get())) return false;
  return add_geometry_functions(geometry.get(), analysis.get());
}

bool validate_registration(PyObject* module) {
  for (const Required& required : kRequired) {
    // Fetched again for every name: the check looks at what the module
    // holds now, not at what was attached.
    Ref namespace_module(PyObject_GetAttrString(module, required.namespace_name));
    if (!namespace_module) return false;
    Ref function(PyObject_GetAttrString(namespace_module.get(), required.function));
    if (!function) return false;
  }
  return true;
}

}  // namespace trevanix::py

PyMODINIT_FUNC PyInit__native() { return PyModuleDef_Init(&trevanix::py::native_module); }
