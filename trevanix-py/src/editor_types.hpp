// The StructureEditor class: the one mutable object of the module, through
// which Python renames chains and gets a new Structure back.
#pragma once

#include "trevanix/core/structure/structure.hpp"
#include "trevanix/py/binding.hpp"

namespace trevanix::py {

// The StructureEditor class, made once on first use and shared; a borrowed
// reference, or nullptr with a Python error set.
PyObject* editor_type();

// A new editor opened over the structure; nullptr with an error set.
PyObject* make_editor(const core::Structure& structure);

}  // namespace trevanix::py
