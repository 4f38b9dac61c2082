// The Python classes over one immutable structure: Structure, the hierarchy
// views and their items, and the owner that keeps a coordinate array's
// memory alive.
#pragma once

#include "trevanix/core/structure/structure.hpp"
#include "trevanix/py/binding.hpp"

namespace trevanix::py {

// Loads NumPy's C API on first use, so that importing the module neither
// imports NumPy nor starts its threads; later calls cost one atomic load.
// False with the import's Python error set when NumPy cannot be loaded.
// Every function that makes or takes an array calls it first.
bool numpy_ready();

// The Structure class, made once on first use and shared; a borrowed
// reference, or nullptr with a Python error set.
PyObject* structure_type();

// Adds Atom, Atoms, Residue, Residues, Chain, Chains, Model and Models to the
// module in that order; false with a Python error set.
bool add_hierarchy_types(PyObject* module, bool (*add)(PyObject*, const char*, PyObject*));

// A new Python Structure holding the structure; nullptr with an error set.
PyObject* make_structure(core::Structure structure);

// The structure of a Structure object (or of a subclass's instance);
// nullptr, without an error, for any other object.
const core::Structure* structure_of(PyObject* object);

}  // namespace trevanix::py
