// How applied patches reach a scene's subscribers. A subscriber is called
// with no arguments and returns the callback or None (the calling
// convention of a weak reference to a callable); the callback receives the
// patch JSON text.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

#include "binding.hpp"
#include "vexora/api/patch.hpp"

namespace vexora::py::transaction_binding {

// Delivers `patch` to `subscribers` in order. A subscriber returning None
// is retired; every other one stays, in its place. When a subscriber or
// its callback raises, delivery stops there and returns false with that
// exception set; the raising subscriber and those not visited stay as well,
// so no subscriber is lost to another's failure. A patch whose JSON cannot
// be written is raised before anyone is called. Runs Python code: the
// caller holds no borrow that a subscriber could need.
bool deliver_subscribers(std::vector<Ref>& subscribers, const api::ScenePatch& patch);

}  // namespace vexora::py::transaction_binding
