#include "transaction_binding.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace vexora::py::transaction_binding {

bool deliver_subscribers(std::vector<Ref>& subscribers, const api::ScenePatch& patch) {
  auto json = api::ScenePatch::to_json(patch);
  if (!json) {
    binding::error(std::move(json).error());
    return false;
  }
  std::vector<Ref> visiting = std::move(subscribers);
  subscribers.clear();
  subscribers.reserve(visiting.size());
  bool delivered = true;
  std::size_t i = 0;
  for (; i < visiting.size(); ++i) {
    Ref callback(PyObject_CallNoArgs(visiting[i].get()));
    if (!callback) {
      delivered = false;
      break;
    }
    if (callback.get() == Py_None) continue;
    Ref text(binding::text(*json));
    if (!text) {
      delivered = false;
      break;
    }
    Ref result(PyObject_CallOneArg(callback.get(), text.get()));
    if (!result) {
      delivered = false;
      break;
    }
    subscribers.push_back(std::move(visiting[i]));
  }
  // The one that raised and those after it are kept, in order.
  for (; i < visiting.size(); ++i) subscribers.push_back(std::move(visiting[i]));
  return delivered;
}

namespace {

// Applies `patch` to the live scene and announces it; the caller holds the
// scene's exclusive borrow.
bool apply_and_deliver(scene_binding::PyScene& state, const api::ScenePatch& patch) {
  auto applied = state.scene.apply(patch);
  if (!applied) {
    binding::error(std::move(applied).error());
    return false;
  }
  return deliver_subscribers(state.subscribers, patch);
}

}  // namespace

bool stage_or_apply(scene_binding::PyScene& state, api::PatchOperation operation) {
  if (state.staged) {
    // Refused where it is written: the patch the transaction ends with
    // would be refused too.
    auto staged = state.staged->stage(state.scene, std::move(operation));
    if (!staged) {
      binding::error(std::move(staged).error());
      return false;
    }
    return true;
  }
  api::ScenePatch patch;
  patch.base_revision = state.scene.spec.revision;
  patch.operations.push_back(std::move(operation));
  return apply_and_deliver(state, patch);
}

namespace {

using trevanix::py::BorrowFlag;
using trevanix::py::ExclusiveBorrow;

using binding::kCall;

struct TransactionObject {
  PyObject_HEAD BorrowFlag borrow;
  // Strong; kept until the object goes, so a late `__exit__` still finds it.
  PyObject* scene;
  bool closed;
};

TransactionObject* object_of(PyObject* self) { return reinterpret_cast<TransactionObject*>(self); }

constexpr char kTransactionDoc[] = "transaction($self)\n--\n\n";
constexpr char kEnterDoc[] = "__enter__($self)\n--\n\n";
constexpr char kExitDoc[] = "__exit__($self, exception_type, _exception, _traceback)\n--\n\n";
constexpr Signature kExit(kExitDoc, "SceneTransaction");

PyTypeObject* transaction_type();

PyObject* scene_transaction(PyObject* self, PyObject*) {
  ExclusiveBorrow borrow(*scene_binding::borrow_of(self));
  if (!borrow) return nullptr;
  scene_binding::PyScene* state = &scene_binding::held_state(self);
  if (state->staged) {
    PyErr_SetString(PyExc_ValueError, "scene transactions cannot be nested");
    return nullptr;
  }
  // The object is made before the scene opens, so a scene is never left
  // open by a transaction that could not be made.
  PyTypeObject* type = transaction_type();
  if (type == nullptr) return nullptr;
  PyObject* made = type->tp_alloc(type, 0);
  if (made == nullptr) return nullptr;
  TransactionObject* transaction = object_of(made);
  trevanix::py::construct(&transaction->borrow);
  transaction->scene = Py_NewRef(self);
  transaction->closed = false;
  state->staged.emplace(state->scene.spec);
  return made;
}

PyObject* transaction_enter(PyObject* self, PyObject*) {
  ExclusiveBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  return Py_NewRef(object_of(self)->scene);
}

// The transaction counts as closed only once its scene is in hand: an exit
// refused because the scene is in use (a re-entrant call from inside one of
// the scene's own edits) leaves the transaction open, and a later exit
// applies what it staged.
PyObject* transaction_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  std::array<PyObject*, 3> bound{};
  if (!kExit.bind(args, nargs, kwnames, bound)) return nullptr;
  TransactionObject* transaction = object_of(self);
  ExclusiveBorrow own(transaction->borrow);
  if (!own) return nullptr;
  if (transaction->closed) {
    PyErr_SetString(PyExc_RuntimeError, "scene transaction is already closed");
    return nullptr;
  }
  ExclusiveBorrow borrow(*scene_binding::borrow_of(transaction->scene));
  if (!borrow) return nullptr;
  transaction->closed = true;
  scene_binding::PyScene& state = scene_binding::held_state(transaction->scene);
  std::optional<api::StagedPatch> staged = std::move(state.staged);
  state.staged.reset();
  if (!staged) {
    PyErr_SetString(PyExc_RuntimeError, "scene transaction is not active");
    return nullptr;
  }
  if (bound[0] != Py_None) Py_RETURN_FALSE;
  api::ScenePatch patch;
  patch.base_revision = state.scene.spec.revision;
  patch.operations = std::move(*staged).take();
  if (!apply_and_deliver(state, patch)) return nullptr;
  Py_RETURN_FALSE;
}

// A transaction dropped without `__exit__` would otherwise leave its scene
// staging forever, every later edit swallowed. Its staged edits are
// discarded and the scene is idle again; a warning says so. When the scene
// is in use at that moment (the object went inside one of the scene's own
// calls, say by a collection or an argument's conversion), its state may
// not be touched: the scene is only marked, and its next exclusive use
// ends the staging, so the edit in progress already applies at once.
void abandon(PyObject* self) {
  TransactionObject* transaction = object_of(self);
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  {
    ExclusiveBorrow borrow(*scene_binding::borrow_of(transaction->scene));
    if (borrow) {
      scene_binding::held_state(transaction->scene).staged.reset();
    } else {
      PyErr_Clear();
      scene_binding::mark_transaction_dropped(transaction->scene);
    }
  }
  if (PyErr_WarnEx(PyExc_ResourceWarning,
                   "scene transaction dropped without __exit__; its staged edits are discarded",
                   1) < 0) {
    PyErr_WriteUnraisable(transaction->scene);
  }
  PyErr_Restore(type, value, traceback);
}

int transaction_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(object_of(self)->scene);
  return 0;
}

// No clear slot: the scene reference is what an abandoned transaction needs
// to close its scene, and the scene's own clear breaks any cycle through
// its subscribers.
void transaction_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  TransactionObject* transaction = object_of(self);
  if (!transaction->closed && transaction->scene != nullptr) abandon(self);
  Py_CLEAR(transaction->scene);
  transaction->borrow.~BorrowFlag();
  free_instance(self);
}

PyMethodDef transaction_methods[] = {
    {"__enter__", binding::method(transaction_enter), METH_NOARGS, kEnterDoc},
    {"__exit__", binding::method(transaction_exit), kCall, kExitDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot transaction_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(transaction_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(transaction_traverse)},
    {Py_tp_methods, transaction_methods},
    {0, nullptr},
};

PyType_Spec transaction_spec = {"_engine.SceneTransaction", sizeof(TransactionObject), 0,
                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC |
                                    Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                                transaction_slots};

PyObject* transaction_cell = nullptr;

PyTypeObject* transaction_type() {
  return trevanix::py::shared_type(transaction_cell, transaction_spec);
}

const PyMethodDef scene_method_table[] = {
    {"transaction", binding::method(scene_transaction), METH_NOARGS, kTransactionDoc},
};

}  // namespace

std::span<const PyMethodDef> scene_methods() { return scene_method_table; }

bool install(PyObject* module) {
  PyTypeObject* type = transaction_type();
  return type != nullptr &&
         binding::add(module, "SceneTransaction", reinterpret_cast<PyObject*>(type));
}

}  // namespace vexora::py::transaction_binding
