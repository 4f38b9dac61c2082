// The steps of the `_native` execution step, in the order it runs them. The
// module's own initialiser runs all three; the test build's initialisers run
// them with required functions taken out in between.
#pragma once

#include "trevanix/py/binding.hpp"

namespace trevanix::py {

// Loads NumPy, then adds the thirteen classes and `read` to the module, each
// also appended to its `__all__`; false with a Python error set.
bool add_classes(PyObject* module);

// Attaches the namespace submodules in their fixed order, `formats` last
// with `cif`, `bcif`, `pdb` and `modelcif` inside, and places the geometry
// and analysis functions in theirs; false with a Python error set.
bool register_namespaces(PyObject* module);

// Looks up the functions every import needs, in a fixed order; false with
// the first lookup's AttributeError set.
bool validate_registration(PyObject* module);

}  // namespace trevanix::py
