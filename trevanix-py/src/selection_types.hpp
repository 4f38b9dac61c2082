// The classes Selection and Query: a selection made on one structure, and a
// compiled selection text that combines without being parsed again.
#pragma once

#include "trevanix/core/structure/structure.hpp"
#include "trevanix/front/structure_handle.hpp"
#include "trevanix/py/binding.hpp"

namespace trevanix::py {

// The Selection class, made once on first use and shared; a new reference,
// or nullptr with a Python error set.
PyObject* selection_type();

// The Query class, made once on first use and shared; a new reference, or
// nullptr with a Python error set.
PyObject* query_type();

// The native selection a Selection object holds (atoms, structure and the
// generation it was made at); nullptr, without an error, for any other
// object.
const selection::Selection* native_selection_of(PyObject* object);

// The body of Structure.select(query, *, policy=None) for the structure of
// the calling object.
PyObject* structure_select(const core::Structure& structure, PyObject* args, PyObject* kwargs);

}  // namespace trevanix::py
