// The geometry and analysis functions of the module's namespaces: centroid,
// distance_matrix and rmsd in `geometry`, atom_contacts in `analysis`. They
// convert their arguments only; the arithmetic lives in the structure library.
#pragma once

#include "trevanix/py/binding.hpp"

namespace trevanix::py {

// Adds centroid, distance_matrix and rmsd to `geometry` and atom_contacts to
// `analysis` as attributes; false with a Python error set.
bool add_geometry_functions(PyObject* geometry, PyObject* analysis);

}  // namespace trevanix::py
