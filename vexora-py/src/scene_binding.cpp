#include "scene_binding.hpp"

#include <array>
#include <string>
#include <utility>

#include "id_binding.hpp"
#include "transaction_binding.hpp"
#include "vexora/api/scene/operations.hpp"

namespace vexora::py::scene_binding {
namespace {

using trevanix::py::BorrowFlag;
using trevanix::py::ExclusiveBorrow;
using trevanix::py::SharedBorrow;

constexpr int kCall = METH_FASTCALL | METH_KEYWORDS;

struct SceneObject {
  PyObject_HEAD BorrowFlag borrow;
  PyScene state;
};

SceneObject* object_of(PyObject* self) { return reinterpret_cast<SceneObject*>(self); }

constexpr char kSceneDoc[] = "Scene(structure)\n--\n\n";
constexpr Signature kScene(kSceneDoc);
constexpr char kAddStructureSignature[] = "_add_structure($self, structure)\n--\n\n";
constexpr Signature kAddStructure(kAddStructureSignature, "Scene");
constexpr char kAddStructureDoc[] =
    "_add_structure($self, structure)\n--\n\n"
    "Adds another molecular source and announces it to subscribers.\n\n"
    "The payload travels to the browser through `_browser_sources`; the patch\n"
    "stream carries only the portable structure descriptor, exactly like the\n"
    "representation path above. Subscribers are called with no borrow held on\n"
    "this object, because a viewer answering the announcement reads the new\n"
    "payload back through `_browser_sources` re-entrantly.";
constexpr char kBrowserSourcesDoc[] = "_browser_sources($self)\n--\n\n";
constexpr char kSubscribeDoc[] = "_subscribe($self, subscriber)\n--\n\n";
constexpr Signature kSubscribe(kSubscribeDoc, "Scene");
constexpr char kToJsonDoc[] = "to_json($self)\n--\n\n";
constexpr char kExplainDoc[] = "explain($self)\n--\n\n";

// The provider behind a structure object, shared by the browser source and
// (through its own copy) the live scene; nullptr with the error set.
std::shared_ptr<const NativeProvider> import_structure(PyObject* structure) {
  std::optional<NativeProvider> provider = NativeProvider::import(structure);
  if (!provider) return nullptr;
  return std::make_shared<const NativeProvider>(std::move(*provider));
}

PyObject* scene_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, 1> bound{};
  if (!kScene.bind_call(args, kwargs, bound)) return nullptr;
  std::shared_ptr<const NativeProvider> provider = import_structure(bound[0]);
  if (!provider) return nullptr;
  auto scene = api::Scene::create(native_adapter::source(*provider));
  if (!scene) return binding::error(std::move(scene).error());
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  SceneObject* object = object_of(self);
  trevanix::py::construct(&object->borrow);
  std::vector<BrowserSource> sources;
  sources.push_back(BrowserSource{"structure.bcif", std::move(provider), api::StructureId{1}, {}});
  trevanix::py::construct(
      &object->state,
      PyScene{std::move(scene).value(), std::move(sources), {}, std::nullopt, api::StructureId{1}});
  return self;
}

int scene_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  for (const Ref& subscriber : object_of(self)->state.subscribers) Py_VISIT(subscriber.get());
  return 0;
}

int scene_clear(PyObject* self) {
  // Released after the list is emptied, so a finaliser that reaches this
  // scene sees no half-cleared list.
  std::vector<Ref> released = std::move(object_of(self)->state.subscribers);
  object_of(self)->state.subscribers.clear();
  return 0;
}

void scene_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  SceneObject* object = object_of(self);
  object->state.~PyScene();
  object->borrow.~BorrowFlag();
  free_instance(self);
}

// --- read members

PyObject* scene_revision(PyObject* self, void*) {
  SharedBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  return PyLong_FromUnsignedLongLong(object_of(self)->state.scene.spec.revision);
}

PyObject* scene_structure_id(PyObject* self, void*) {
  SharedBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  return id_binding::make(object_of(self)->state.structure_id);
}

// A copy: later changes of the scene do not reach it.
PyObject* scene_spec(PyObject* self, void*) {
  SharedBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  return binding::wrap_scene_spec(api::clone(object_of(self)->state.scene.spec));
}

PyObject* scene_to_json(PyObject* self, PyObject*) {
  SharedBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  return binding::text(api::write_scene_spec_json(object_of(self)->state.scene.spec));
}

PyObject* scene_explain(PyObject* self, PyObject*) {
  SharedBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  return binding::text(object_of(self)->state.scene.explain());
}

// --- changing members

PyObject* scene_subscribe(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kSubscribe.bind(args, nargs, kwnames, bound)) return nullptr;
  ExclusiveBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  object_of(self)->state.subscribers.push_back(Ref::borrow(bound[0]));
  Py_RETURN_NONE;
}

// Each payload is encoded once; a failure is not kept, so the next call
// tries that source again, while payloads encoded before it stay.
PyObject* scene_browser_sources(PyObject* self, PyObject*) {
  ExclusiveBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  std::vector<BrowserSource>& sources = object_of(self)->state.browser_sources;
  for (BrowserSource& source : sources) {
    if (source.payload) continue;
    auto bytes = source.provider->encode_bcif();
    if (!bytes) {
      PyErr_SetString(PyExc_ValueError, bytes.error().message.c_str());
      return nullptr;
    }
    source.payload = std::move(bytes).value();
  }
  Ref list(PyList_New(static_cast<Py_ssize_t>(sources.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::vector<std::uint8_t>& payload = *sources[i].payload;
    PyObject* entry = Py_BuildValue(
        "(Ks#y#)", static_cast<unsigned long long>(sources[i].structure.value),
        sources[i].name.data(), static_cast<Py_ssize_t>(sources[i].name.size()),
        reinterpret_cast<const char*>(payload.data()), static_cast<Py_ssize_t>(payload.size()));
    if (entry == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), entry);
  }
  return list.release();
}

// What an added structure announces: the patch that added it.
api::ScenePatch announcement(std::uint64_t base_revision, api::StructureId id,
                             api::StructureSource source) {
  api::ScenePatch patch;
  patch.base_revision = base_revision;
  patch.operations.push_back(
      api::PatchOperation{api::PatchOperation::AddStructure{id, std::move(source)}});
  return patch;
}

// Adds the structure under the exclusive borrow, then announces it with no
// borrow held (a subscriber may read the new payload back). The list of
// subscribers is taken out for the delivery; those it keeps go back in
// front of any registered meanwhile.
PyObject* scene_add_structure(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kAddStructure.bind(args, nargs, kwnames, bound)) return nullptr;
  SceneObject* object = object_of(self);
  PyScene& state = object->state;
  api::StructureId id;
  api::ScenePatch patch;
  {
    ExclusiveBorrow borrow(object->borrow);
    if (!borrow) return nullptr;
    if (state.staged) {
      PyErr_SetString(PyExc_ValueError, "structures cannot be added inside a scene transaction");
      return nullptr;
    }
    std::shared_ptr<const NativeProvider> provider = import_structure(bound[0]);
    if (!provider) return nullptr;
    const std::uint64_t base_revision = state.scene.spec.revision;
    auto added = state.scene.add_source(native_adapter::source(*provider));
    if (!added) return binding::error(std::move(added).error());
    id = *added;
    auto entry = state.scene.spec.structures.find(id);
    if (entry == state.scene.spec.structures.end()) {
      PyErr_SetString(PyExc_ValueError, "added structure is unavailable");
      return nullptr;
    }
    patch = announcement(base_revision, id, entry->second);
    std::string name = "structure-" + std::to_string(state.browser_sources.size() + 1) + ".bcif";
    state.browser_sources.push_back(BrowserSource{std::move(name), std::move(provider), id, {}});
  }

  std::vector<Ref> subscribers;
  {
    ExclusiveBorrow borrow(object->borrow);
    if (!borrow) return nullptr;
    subscribers = std::move(state.subscribers);
    state.subscribers.clear();
  }
  const bool delivered = transaction_binding::deliver_subscribers(subscribers, patch);
  {
    // The delivery's exception waits while the list goes back.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    ExclusiveBorrow borrow(object->borrow);
    if (!borrow) {
      // Only another thread can hold the scene now; its error wins and the
      // delivered list is dropped.
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      return nullptr;
    }
    for (Ref& late : state.subscribers) subscribers.push_back(std::move(late));
    state.subscribers = std::move(subscribers);
    PyErr_Restore(type, value, traceback);
  }
  if (!delivered) return nullptr;
  return id_binding::make(id);
}

PyGetSetDef scene_getset[] = {
    {"revision", scene_revision, nullptr, nullptr, nullptr},
    {"structure_id", scene_structure_id, nullptr, nullptr, nullptr},
    {"spec", scene_spec, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef scene_methods[] = {
    {"_add_structure", binding::method(scene_add_structure), kCall, kAddStructureDoc},
    {"_browser_sources", binding::method(scene_browser_sources), METH_NOARGS, kBrowserSourcesDoc},
    {"_subscribe", binding::method(scene_subscribe), kCall, kSubscribeDoc},
    {"to_json", binding::method(scene_to_json), METH_NOARGS, kToJsonDoc},
    {"explain", binding::method(scene_explain), METH_NOARGS, kExplainDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot scene_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(scene_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(scene_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(scene_clear)},
    {Py_tp_new, reinterpret_cast<void*>(scene_new)},
    {Py_tp_getset, scene_getset},
    {Py_tp_methods, scene_methods},
    {Py_tp_doc, const_cast<char*>(kSceneDoc)},
    {0, nullptr},
};

PyType_Spec scene_spec_type = {"_engine.Scene", sizeof(SceneObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE,
                               scene_slots};

PyObject* scene_cell = nullptr;

}  // namespace

PyTypeObject* scene_type() { return trevanix::py::shared_type(scene_cell, scene_spec_type); }

bool install(PyObject* module) {
  PyTypeObject* type = scene_type();
  return type != nullptr && binding::add(module, "Scene", reinterpret_cast<PyObject*>(type));
}

PyScene* state_of(PyObject* object) {
  PyTypeObject* type = scene_type();
  if (type == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  if (!PyObject_TypeCheck(object, type)) return nullptr;
  return &object_of(object)->state;
}

BorrowFlag* borrow_of(PyObject* object) {
  return state_of(object) == nullptr ? nullptr : &object_of(object)->borrow;
}

}  // namespace vexora::py::scene_binding
