// How edits of a Python `Scene` become patches and reach its subscribers:
// a single edit is applied at once as a one-operation patch, or staged while
// a transaction is open, and the transaction's `__exit__` applies everything
// it staged as one patch. Every applied patch is announced to the
// subscribers as patch JSON. A subscriber is called with no arguments and
// returns the callback or None (the calling convention of a weak reference
// to a callable); the callback receives the patch JSON text.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "scene_binding.hpp"
#include "vexora/api/patch.hpp"

namespace vexora::py::transaction_binding {

// Delivers `patch` to `subscribers` in order. A subscriber returning None
// is retired; every other one stays, in its place. When a subscriber or
// its callback raises, delivery stops there and returns false with that
// exception set; the raising subscriber and those not visited stay as well,
// so no subscriber is lost to another's failure. A patch whose JSON cannot
// be written is raised before anyone is called. Runs Python code: whatever
// borrow the caller holds is what a re-entering subscriber runs into.
bool deliver_subscribers(std::vector<Ref>& subscribers, const api::ScenePatch& patch);

// Stages `operation` when a transaction is open on `state`; otherwise
// applies it as a one-operation patch at the current revision and delivers
// that patch. The caller holds the scene's exclusive borrow throughout.
// False with the error set: a refused patch is raised through the error
// mapping and announces nothing; a failed delivery leaves the patch applied.
bool stage_or_apply(scene_binding::PyScene& state, api::PatchOperation operation);

// One single-operation edit of the `Scene` object `self`. The exclusive
// borrow is taken before `build` converts any argument, so a conversion
// that calls back into the scene is refused, and held until the delivery
// ends. `build` fills the operation, or returns false with the error set;
// the operation is then staged or applied. None, or nullptr with the error
// set.
template <class Build>
PyObject* single_edit(PyObject* self, Build&& build) {
  trevanix::py::ExclusiveBorrow borrow(*scene_binding::borrow_of(self));
  if (!borrow) return nullptr;
  api::PatchOperation operation;
  if (!build(&operation)) return nullptr;
  if (!stage_or_apply(scene_binding::held_state(self), std::move(operation))) return nullptr;
  Py_RETURN_NONE;
}

// The method `transaction` of `Scene`, for its method table.
std::span<const PyMethodDef> scene_methods();

// Adds `SceneTransaction`; false with the error set.
bool install(PyObject* module);

}  // namespace vexora::py::transaction_binding
