// The capsule through which the engine module takes a structure over.
#pragma once

#include "trevanix/core/structure/structure.hpp"
#include "trevanix/py/binding.hpp"

namespace trevanix::py {

// A new capsule named "trevanix.StructureSource.v2" over a freshly built
// record; nullptr with the Python error set when CPython cannot make it.
PyObject* make_structure_source(const core::Structure& structure);

}  // namespace trevanix::py
