// The module function `read`, the class `Reader`, and `findings_error`,
// which turns findings into the ValueError every failing entry raises.
#pragma once

#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/py/binding.hpp"

namespace trevanix::py {

// Sets ValueError with the first finding's display text (and how many more
// follow); always returns nullptr.
PyObject* findings_error(const core::Findings& findings);

// The Reader class, made once on first use.
PyObject* reader_type();

// The definition of `read`, bound to the module by the caller.
PyMethodDef* read_definition();

}  // namespace trevanix::py
