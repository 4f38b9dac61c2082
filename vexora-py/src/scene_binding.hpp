// The class `Scene` of the engine module: one live scene owned by a Python
// object, made from a structure object, with further structures added and
// announced to subscribers, the BinaryCIF payloads a browser viewer fetches,
// the read-only view of its document, and its edits (`add`, `apply`,
// `focus`, `set_visible`, `set_opacity`, `set_visual`; the state edits and
// `transaction` come from their own units and join the same method table).
// Members reading the scene take a shared borrow, members changing it the
// exclusive one; a subscriber of the structure announcement runs with no
// borrow held, so it may call back, while the announcement of an edit runs
// under the edit's borrow.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding.hpp"
#include "native_adapter.hpp"
#include "vexora/api/scene/runtime.hpp"
#include "vexora/api/scene/staged_patch.hpp"

namespace vexora::py::scene_binding {

// A structure payload offered to a browser viewer under `name`.
struct BrowserSource {
  std::string name;
  std::shared_ptr<const NativeProvider> provider;
  api::StructureId structure;
  // Encoded on the first `_browser_sources` call that needs it, then kept;
  // only ever filled under the exclusive borrow.
  std::optional<std::vector<std::uint8_t>> payload;
};

struct PyScene {
  api::Scene scene;
  std::vector<BrowserSource> browser_sources;
  std::vector<Ref> subscribers;
  // Present exactly while a transaction is open.
  std::optional<api::StagedPatch> staged;
  api::StructureId structure_id{1};
};

// Adds `Scene`; false with the error set.
bool install(PyObject* module);

// The process-wide class; nullptr with the error set when it cannot be made.
PyTypeObject* scene_type();

// The state and borrow flag of a `Scene` instance; nullptr for any other
// object.
PyScene* state_of(PyObject* object);
trevanix::py::BorrowFlag* borrow_of(PyObject* object);

// The state of a `Scene` instance for a caller holding its exclusive
// borrow, with the staging of a transaction dropped while the scene was in
// use ended first: every member that reads `staged` takes the state here.
PyScene& held_state(PyObject* object);

// Records that the scene's open transaction was dropped while the scene was
// in use, when its state may not be touched; the next `held_state` ends the
// staging and discards what was staged.
void mark_transaction_dropped(PyObject* object);

}  // namespace vexora::py::scene_binding
