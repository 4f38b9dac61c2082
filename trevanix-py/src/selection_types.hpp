// The classes Selection and Query: a selection made on one structure, and a
// compiled selection text that combines without being parsed again.
#pragma once

#include "binding.hpp"

namespace trevanix::py {

// The Selection class, made once on first use and shared; a new reference,
// or nullptr with a Python error set.
PyObject* selection_type();

// The Query class, made once on first use and shared; a new reference, or
// nullptr with a Python error set.
PyObject* query_type();

}  // namespace trevanix::py
