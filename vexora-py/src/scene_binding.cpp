/*
 * Backs the Python class `Scene` with a live engine scene, the browser payloads of its structures,
 * its subscribers and a possibly open transaction. A method binds its arguments, borrows the
 * object, converts the arguments and calls the engine, whose error becomes a Python exception.
 * Edits travel as patches: the scene changes first, then the subscribers receive the patch, either
 * here or through `transaction_binding::single_edit`. The `bind_*` methods and
 * `set_trajectory_time` go straight to the engine scene instead. Code about to change the state
 * reaches it through `held_state`, after the exclusive borrow, so that a dropped transaction is
 * ended first.
 */
#include "scene_binding.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "authoring_binding.hpp"
#include "id_binding.hpp"
#include "scene_state_binding.hpp"
#include "science_binding.hpp"
#include "transaction_binding.hpp"
#include "vexora/api/scene/operations.hpp"
#include "vexora/api/science/density_check.hpp"
#include "vexora/api/science/scene_item.hpp"
#include "visual_binding.hpp"

namespace vexora::py::scene_binding {
namespace {

using trevanix::py::BorrowFlag;
using trevanix::py::ExclusiveBorrow;
using trevanix::py::SharedBorrow;

using binding::kCall;

// `tp_alloc` hands out zeroed memory and runs no C++ constructor, so `scene_new` constructs the
// members in place and `scene_dealloc` destroys them by hand. A new member with a constructor or
// destructor needs a line in both. The Python header must stay first, because `object_of`
// reinterprets the object pointer.
struct SceneObject {
  // Guards `state`: plain readers take it shared, methods that change or cache something take it
  // exclusively. A borrow that cannot be had leaves a Python error set, so the method just returns
  // nullptr.
  PyObject_HEAD BorrowFlag borrow;
  // Set when the open transaction was dropped while the scene was in use,
  // so that nothing could touch the state; the next exclusive use ends the
  // staging (`held_state`).
  std::atomic<bool> transaction_dropped;
  // Holds strong references to the subscribers, which is why the type takes part in garbage
  // collection.
  PyScene state;
};

// An unchecked cast: the caller must already know that the object is a `Scene`. `state_of` is the
// entry that checks the type.
SceneObject* object_of(PyObject* self) { return reinterpret_cast<SceneObject*>(self); }

// The text up to `--` is the signature Python shows for the class, and the same string drives the
// argument binder, so the two cannot drift apart. The binder fills `bound` in parameter order,
// without `$self`.
constexpr char kSceneDoc[] = "Scene(structure)\n--\n\n";
constexpr Signature kScene(kSceneDoc);
// Repeats the first line of the long docstring below without its prose. This copy binds the
// arguments and the other is what Python shows, so a parameter change must be made in both.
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

// The steps that report an error through the engine or the import come before `tp_alloc`. Failing
// later would release an object whose members were not constructed yet, and `scene_dealloc` would
// run their destructors all the same.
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
  trevanix::py::construct(&object->transaction_dropped, false);
  std::vector<BrowserSource> sources;
  // The first source has a fixed name and id 1, which relies on the engine numbering its first
  // structure 1; the same id is stored as `structure_id`. The payload starts empty and is encoded
  // on the first `_browser_sources` call.
  sources.push_back(BrowserSource{"structure.bcif", std::move(provider), api::StructureId{1}, {}});
  trevanix::py::construct(
      &object->state,
      PyScene{std::move(scene).value(), std::move(sources), {}, std::nullopt, api::StructureId{1}});
  return self;
}

int scene_traverse(PyObject* self, visitproc visit, void* arg) {
  // An instance of a heap type owns a reference to its type and has to report it to the collector.
  // The subscribers are reported because a callback often refers back to the scene, and such a
  // cycle could otherwise not be collected.
  Py_VISIT(Py_TYPE(self));
  for (const Ref& subscriber : object_of(self)->state.subscribers) Py_VISIT(subscriber.get());
  return 0;
}

int scene_clear(PyObject* self) {
  // Released after the list is emptied, so a finaliser that reaches this
  // scene sees no half-cleared list.
  std::vector<Ref> released = std::move(object_of(self)->state.subscribers);
  // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly
  // before `released` drops the references at the end of the function.
  object_of(self)->state.subscribers.clear();
  return 0;
}

void scene_dealloc(PyObject* self) {
  // Untracking comes first, so that a collection started while the members are being destroyed
  // does not traverse them. The members then go in the reverse order of their construction, and
  // the memory goes last.
  PyObject_GC_UnTrack(self);
  SceneObject* object = object_of(self);
  object->state.~PyScene();
  object->transaction_dropped.~atomic();
  object->borrow.~BorrowFlag();
  free_instance(self);
}

// --- read members

PyObject* scene_revision(PyObject* self, void*) {
  // Fails at once instead of waiting when the scene is in exclusive use, for example when a
  // subscriber asks for the revision while `apply` is still delivering to it.
  SharedBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  return PyLong_FromUnsignedLongLong(object_of(self)->state.scene.spec.revision);
}

// The id of the structure the scene was made with. `_add_structure` returns the id of its own
// structure and leaves this one as it is.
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
  // Takes a strong reference and appends, so registration order is kept and an object registered
  // twice stands in the list twice.
  object_of(self)->state.subscribers.push_back(Ref::borrow(bound[0]));
  Py_RETURN_NONE;
}

// Each payload is encoded once; a failure is not kept, so the next call
// tries that source again, while payloads encoded before it stay.
PyObject* scene_browser_sources(PyObject* self, PyObject*) {
  // Exclusive although the caller only reads, because encoded payloads are stored in the sources.
  // It also keeps `_add_structure` from growing the vector while the loops hold references into
  // it.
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
    // The dereference relies on the loop above, which has either filled the payload of every
    // source or returned with an error.
    const std::vector<std::uint8_t>& payload = *sources[i].payload;
    // Copies id, name and payload into a tuple such as `(1, "structure.bcif", b"...")`. The
    // arguments are variadic and not converted by the compiler, so the casts must match the
    // format: `K` reads an unsigned long long and each `#` a `Py_ssize_t`.
    PyObject* entry = Py_BuildValue(
        "(Ks#y#)", static_cast<unsigned long long>(sources[i].structure.value),
        sources[i].name.data(), static_cast<Py_ssize_t>(sources[i].name.size()),
        reinterpret_cast<const char*>(payload.data()), static_cast<Py_ssize_t>(payload.size()));
    if (entry == nullptr) return nullptr;
    // The list takes over the reference to the entry, so it is not released here. If a later entry
    // fails, the list is freed with its remaining slots still null, which Python allows.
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
    // Asking through `held_state` ends a transaction that was dropped while the scene was busy.
    // Reading `state.staged` directly would refuse the structure because of a transaction nobody
    // holds any more.
    if (held_state(self).staged) {
      PyErr_SetString(PyExc_ValueError, "structures cannot be added inside a scene transaction");
      return nullptr;
    }
    std::shared_ptr<const NativeProvider> provider = import_structure(bound[0]);
    if (!provider) return nullptr;
    // Read before `add_source`, since the announced patch must name the revision it starts from,
    // not the one it leads to.
    const std::uint64_t base_revision = state.scene.spec.revision;
    auto added = state.scene.add_source(native_adapter::source(*provider));
    if (!added) return binding::error(std::move(added).error());
    id = *added;
    // The descriptor is read back from the document, so subscribers are told what the scene stored
    // and not what was passed in.
    auto entry = state.scene.spec.structures.find(id);
    if (entry == state.scene.spec.structures.end()) {
      PyErr_SetString(PyExc_ValueError, "added structure is unavailable");
      return nullptr;
    }
    patch = announcement(base_revision, id, entry->second);
    // Counted before the new entry is appended: with one source present the name is
    // `structure-2.bcif`, following the first source's plain `structure.bcif`.
    std::string name = "structure-" + std::to_string(state.browser_sources.size() + 1) + ".bcif";
    state.browser_sources.push_back(BrowserSource{std::move(name), std::move(provider), id, {}});
  }

  // Delivery works on a local list because the scene is unborrowed meanwhile. A subscriber that
  // calls `_subscribe` then appends to the emptied member and not to the vector being walked. From
  // here on the structure stays added, even if a later step makes the call raise.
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
    // With A and B taken out and C registered during the delivery, the list ends up as A, B, C.
    // Assigning without this merge would lose C.
    for (Ref& late : state.subscribers) subscribers.push_back(std::move(late));
    state.subscribers = std::move(subscribers);
    // Puts a subscriber's exception back in place. After a clean delivery the three pointers are
    // null and this leaves no error set.
    PyErr_Restore(type, value, traceback);
  }
  if (!delivered) return nullptr;
  return id_binding::make(id);
}

// --- edits
//
// Each takes the exclusive borrow before it converts an argument and keeps
// it through the announcement: a subscriber calling back into the scene is
// refused, as is a conversion that does.

using api::PatchOperation;
using trevanix::py::note_parameter;
using trevanix::py::to_f32;

constexpr char kAddDoc[] = "add($self, item)\n--\n\n";
constexpr Signature kAdd(kAddDoc, "Scene");
constexpr char kApplyDoc[] = "apply($self, patch)\n--\n\n";
constexpr Signature kApply(kApplyDoc, "Scene");
constexpr char kFocusDoc[] = "focus($self, target)\n--\n\n";
constexpr Signature kFocus(kFocusDoc, "Scene");
constexpr char kSetVisibleDoc[] = "set_visible($self, representation, visible)\n--\n\n";
constexpr Signature kSetVisible(kSetVisibleDoc, "Scene");
constexpr char kSetOpacityDoc[] = "set_opacity($self, representation, opacity)\n--\n\n";
constexpr Signature kSetOpacity(kSetOpacityDoc, "Scene");
constexpr char kSetVisualDoc[] = "set_visual($self, representation, visual)\n--\n\n";
constexpr Signature kSetVisual(kSetVisualDoc, "Scene");

// On failure the Python error is already set and `out` is untouched, so callers just pass the
// false on.
bool representation(PyObject* object, api::RepresentationId* out) {
  std::uint64_t value = 0;
  if (!id_binding::representation_id(object, &value)) return false;
  *out = api::RepresentationId{value};
  return true;
}

// A Python bool or a NumPy boolean scalar; no other object is tested for
// truth, so an int is not taken for a flag.
PyObject* scene_set_visible(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  std::array<PyObject*, 2> bound{};
  if (!kSetVisible.bind(args, nargs, kwnames, bound)) return nullptr;
  // The conversions sit inside the callback so that they run under the exclusive borrow that
  // `single_edit` takes. Converting before the call would let an argument's own Python code reach
  // the scene first.
  return transaction_binding::single_edit(self, [&](PatchOperation* out) {
    PatchOperation::SetVisibility operation;
    // The flag is checked before the representation, so a call with both arguments wrong reports
    // `visible`.
    if (!trevanix::py::plain_bool(bound[1], &operation.visible)) {
      trevanix::py::instance_error(bound[1], "bool");
      return note_parameter("visible");
    }
    if (!representation(bound[0], &operation.id)) return false;
    *out = PatchOperation{operation};
    return true;
  });
}

// No range check: applying the patch judges the opacity.
PyObject* scene_set_opacity(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  std::array<PyObject*, 2> bound{};
  if (!kSetOpacity.bind(args, nargs, kwnames, bound)) return nullptr;
  return transaction_binding::single_edit(self, [&](PatchOperation* out) {
    PatchOperation::SetOpacity operation;
    // The name is passed along so that a failed conversion can be reported against the parameter
    // the caller wrote. The opacity is converted before the representation id, so its error comes
    // first.
    if (!argument("opacity", bound[1], trevanix::py::to_f32, &operation.opacity) ||
        !representation(bound[0], &operation.id)) {
      return false;
    }
    *out = PatchOperation{operation};
    return true;
  });
}

// None removes the representation's visual style.
PyObject* scene_set_visual(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  std::array<PyObject*, 2> bound{};
  if (!kSetVisual.bind(args, nargs, kwnames, bound)) return nullptr;
  return transaction_binding::single_edit(self, [&](PatchOperation* out) {
    PatchOperation::SetVisual operation;
    if (bound[1] != Py_None) {
      const api::VisualStyle* style = visual_binding::visual_style_of(bound[1]);
      if (style == nullptr) {
        trevanix::py::instance_error(bound[1], "VisualStyle");
        return note_parameter("visual");
      }
      // Copied out of the Python object, so the operation does not depend on that object
      // afterwards. For None the member keeps its default, which stands for no style.
      operation.visual = *style;
    }
    if (!representation(bound[0], &operation.id)) return false;
    *out = PatchOperation{std::move(operation)};
    return true;
  });
}

// The selection coercion refuses None, so the focus is never cleared here.
PyObject* scene_focus(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kFocus.bind(args, nargs, kwnames, bound)) return nullptr;
  return transaction_binding::single_edit(self, [&](PatchOperation* out) {
    std::optional<api::Selection> query;
    // Success must mean that `query` holds a value, because the next line dereferences it without
    // a test.
    if (!binding::usable_selection(bound[0], &query)) return false;
    *out = PatchOperation{PatchOperation::SetFocus{std::move(*query)}};
    return true;
  });
}

// The caller's patch as it is: its base revision must be the scene's.
PyObject* scene_apply(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kApply.bind(args, nargs, kwnames, bound)) return nullptr;
  ExclusiveBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  const api::ScenePatch* patch = binding::scene_patch_of(bound[0]);
  if (patch == nullptr) {
    trevanix::py::instance_error(bound[0], "ScenePatch");
    note_parameter("patch");
    return nullptr;
  }
  // Fetched only now, since `held_state` may end a staging and needs the exclusive borrow taken
  // above.
  PyScene& state = held_state(self);
  if (state.staged) {
    PyErr_SetString(PyExc_ValueError, "patches cannot be applied inside a scene transaction");
    return nullptr;
  }
  // The patch is applied before anyone hears of it, so one that the scene rejects, for example for
  // a stale base revision, reaches no subscriber.
  auto applied = state.scene.apply(*patch);
  if (!applied) return binding::error(std::move(applied).error());
  // The borrow is still held, so a subscriber cannot change the list being delivered to, and
  // unlike in `_add_structure` the list can stay in the state. A subscriber's exception makes the
  // call raise, but the patch remains applied.
  if (!transaction_binding::deliver_subscribers(state.subscribers, *patch)) return nullptr;
  Py_RETURN_NONE;
}

// What `add` made: the operation to announce and the new id.
struct Added {
  PatchOperation announced;
  id_binding::IdKind kind;
  std::uint64_t id;
};

// A representation without a structure names the scene's only one; in a
// scene of several it must name its own. The announcement carries the
// representation as the document now holds it.
bool add_representation(PyScene& state, const api::RepresentationSpec& item,
                        std::uint64_t base_revision, Added* out) {
  // A copy, because the item still belongs to the caller's Python object and filling in the
  // structure must not show there.
  api::RepresentationSpec spec = item;
  if (!spec.common.structure) {
    // Zero structures are refused as well as several. With structure 1 alone the representation is
    // given id 1; with structures 1 and 2 the call raises unless the item names one.
    if (state.scene.providers.size() != 1) {
      binding::error(api::Error::invalid_spec(
          "multi-structure scenes require an explicit representation structure"));
      return false;
    }
    spec.common.structure = state.scene.providers.begin()->first;
  }
  // The patch names its id itself, taken from the scene's counter before the apply. The lookup
  // after the apply confirms that the representation was stored under exactly this id.
  const api::RepresentationId id{state.scene.next_representation_id};
  api::ScenePatch patch;
  patch.base_revision = base_revision;
  patch.operations.push_back(
      PatchOperation{PatchOperation::AddRepresentation{id, std::move(spec)}});
  auto applied = state.scene.apply(patch);
  if (!applied) {
    binding::error(std::move(applied).error());
    return false;
  }
  auto entry = state.scene.spec.representations.find(id);
  if (entry == state.scene.spec.representations.end()) {
    PyErr_SetString(PyExc_ValueError, "inserted representation is unavailable");
    return false;
  }
  *out = Added{PatchOperation{PatchOperation::AddRepresentation{id, entry->second}},
               id_binding::IdKind::Representation, id.value};
  return true;
}

// A science item adds itself under the next id of its kind; the
// announcement carries a copy of what was given.
template <class Operation, class Item, class Spec>
bool add_item(PyScene& state, const Item& item, const Spec& announced_spec, id_binding::IdKind kind,
              Added* out) {
  // `Item` is what the scene takes in and `Spec` what is announced. They differ for volumes and
  // labels, which carry their descriptor in `spec`, and are the same type for measurements,
  // interactions and trajectories. `Operation` cannot be deduced, so each call names it, and it
  // has to match `kind`.
  auto id = api::SceneItem::add_to(item, state.scene);
  if (!id) {
    binding::error(std::move(id).error());
    return false;
  }
  *out = Added{PatchOperation{Operation{*id, announced_spec}}, kind, id->value};
  return true;
}

PyObject* scene_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kAdd.bind(args, nargs, kwnames, bound)) return nullptr;
  ExclusiveBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  PyScene& state = held_state(self);
  if (state.staged) {
    PyErr_SetString(PyExc_ValueError, "scene items cannot be added inside a scene transaction");
    return nullptr;
  }
  // Read before the item goes in, because the announcement must start from the revision the
  // subscribers already know.
  const std::uint64_t base_revision = state.scene.spec.revision;
  PyObject* item = bound[0];
  using Kind = id_binding::IdKind;
  // A placeholder that the successful branch overwrites. It is not read when `made` stays false.
  Added added{PatchOperation{}, Kind::Representation, 0};
  bool made = false;
  // The kinds are tried in turn and the first match wins. A nullptr here just means the next kind
  // is tried, and the TypeError is raised once all six have declined.
  if (const api::RepresentationSpec* spec = binding::representation_of(item)) {
    made = add_representation(state, *spec, base_revision, &added);
  } else if (const api::Volume* volume = science_binding::volume_of(item)) {
    made = add_item<PatchOperation::AddVolume>(state, *volume, volume->spec, Kind::Volume, &added);
  } else if (const api::Label* label = science_binding::label_of(item)) {
    made = add_item<PatchOperation::AddAnnotation>(state, *label, label->spec, Kind::Annotation,
                                                   &added);
  } else if (const api::MeasurementSpec* measurement = science_binding::measurement_of(item)) {
    made = add_item<PatchOperation::AddMeasurement>(state, *measurement, *measurement,
                                                    Kind::Measurement, &added);
  } else if (const api::ScientificInteractionSpec* interaction =
                 science_binding::interaction_of(item)) {
    made = add_item<PatchOperation::AddScientificInteraction>(state, *interaction, *interaction,
                                                              Kind::ScientificInteraction, &added);
  } else if (const api::TrajectorySpec* trajectory = science_binding::trajectory_of(item)) {
    made = add_item<PatchOperation::AddTrajectory>(state, *trajectory, *trajectory,
                                                   Kind::Trajectory, &added);
  } else {
    PyErr_SetString(PyExc_TypeError, "expected a representation or scientific scene item");
    return nullptr;
  }
  if (!made) return nullptr;
  // This patch is for the subscribers and is not applied here: the item is already in the scene,
  // and applying it would add it a second time.
  api::ScenePatch patch;
  patch.base_revision = base_revision;
  patch.operations.push_back(std::move(added.announced));
  if (!transaction_binding::deliver_subscribers(state.subscribers, patch)) return nullptr;
  return id_binding::make(added.kind, added.id);
}

// --- bound data
//
// None of these goes through a patch or reaches the subscribers, and an open
// transaction does not hold them back.

constexpr char kBindPropertyDoc[] =
    "bind_property($self, *, structure, name, source_hash, values, units=None, domain=None)"
    "\n--\n\n";
// The `*` makes the parameters keyword-only. A parameter left out arrives as nullptr in `bound`,
// so the optional ones are tested for nullptr as well as for None.
constexpr Signature kBindProperty(kBindPropertyDoc, "Scene");
constexpr char kBindTrajectorySignature[] =
    "bind_trajectory($self, *, source_hash, start, end, sample_time=None)\n--\n\n";
constexpr Signature kBindTrajectory(kBindTrajectorySignature, "Scene");
// The docstring is kept as written; the method refuses a second binding of
// a source and never clamps the sample time.
constexpr char kBindTrajectoryDoc[] =
    "bind_trajectory($self, *, source_hash, start, end, sample_time=None)\n--\n\n"
    "Binds the two resident frames a trajectory descriptor samples between.\n\n"
    "The pair replaces whatever interval the structure held, and the sample\n"
    "time is clamped to it.";
constexpr char kBindDensitySignature[] =
    "bind_density($self, *, source_hash, values, spacing, origin)\n--\n\n";
constexpr Signature kBindDensity(kBindDensitySignature, "Scene");
constexpr char kBindDensityDoc[] =
    "bind_density($self, *, source_hash, values, spacing, origin)\n--\n\n"
    "Binds the density grid a volume descriptor with this source draws.\n\n"
    "`values` is anything NumPy turns into a numeric array shaped (nz, ny, nx),\n"
    "so x varies fastest; it is copied once as 32-bit floats. Binding the same\n"
    "source again replaces the grid.";
constexpr char kSetTrajectoryTimeSignature[] =
    "set_trajectory_time($self, *, structure, seconds)\n--\n\n";
constexpr Signature kSetTrajectoryTime(kSetTrajectoryTimeSignature, "Scene");
constexpr char kSetTrajectoryTimeDoc[] =
    "set_trajectory_time($self, *, structure, seconds)\n--\n\n"
    "Advances a structure's presentation time inside its resident interval.";

// Any sequence but a str, each item through the float protocol.
bool to_f32_values(PyObject* value, std::shared_ptr<const std::vector<float>>* out) {
  const Py_ssize_t size = trevanix::py::sequence_size(value);
  if (size < 0) return false;
  // Filled through a mutable pointer and handed out as a pointer to const. `out` is assigned after
  // the last item has converted, so a failure leaves it as it was.
  auto values = std::make_shared<std::vector<float>>();
  // Only a list or tuple reserves ahead: another sequence's length is its
  // own claim.
  if (PyList_Check(value) || PyTuple_Check(value)) values->reserve(static_cast<std::size_t>(size));
  // The size is fixed at the start, but converting an item may run Python code that shortens the
  // sequence. Fetching through the checked call then gives an IndexError where direct access would
  // read past the end.
  for (Py_ssize_t i = 0; i < size; ++i) {
    Ref item(PySequence_GetItem(value, i));
    float v = 0;
    if (!item || !to_f32(item.get(), &v)) return false;
    values->push_back(v);
  }
  *out = std::move(values);
  return true;
}

// A density grid's values with x fastest and its dimensions (nx, ny, nz).
struct DensityGrid {
  // Shared and const, so the scene can take the grid over without copying it again. Its size is
  // the product of the three dimensions.
  std::shared_ptr<const std::vector<float>> values;
  std::array<std::uint32_t, 3> dimensions{};
};

// NumPy casts straight into the grid's own buffer through a writable view,
// so an array of any numeric type and layout is copied exactly once. The
// view must be gone before the buffer may move or be freed: a view that
// something still holds leaves the buffer to it and fails.
bool copy_into(PyObject* numpy, PyObject* array, PyObject* shape, std::vector<float>* grid) {
  // Wraps the vector's memory without copying; a 2 by 2 by 2 grid is 8 floats, or 32 bytes. The
  // caller must have sized `grid` to the product of `shape`, otherwise the reshape below fails.
  // The write flag is needed for NumPy to accept the memory as a copy target.
  Ref view(PyMemoryView_FromMemory(reinterpret_cast<char*>(grid->data()),
                                   static_cast<Py_ssize_t>(grid->size() * sizeof(float)),
                                   PyBUF_WRITE));
  if (!view) return false;
  bool copied = false;
  {
    // Reshaping a contiguous array gives another view of the same memory, so writing to `target`
    // fills `grid`. The inner scope drops both arrays before the release below, which would fail
    // while an array still exports the memory.
    Ref flat(PyObject_CallMethod(numpy, "frombuffer", "Os", view.get(), "float32"));
    Ref target(flat ? PyObject_CallMethod(flat.get(), "reshape", "O", shape) : nullptr);
    if (target) {
      // Lets NumPy perform any numeric conversion, including lossy ones: an integer 16777217 is
      // stored as 16777216, and a 64-bit float of 1e300 becomes infinity.
      Ref kwargs(Py_BuildValue("{s:s}", "casting", "unsafe"));
      Ref copyto(PyObject_GetAttrString(numpy, "copyto"));
      Ref args(Py_BuildValue("(OO)", target.get(), array));
      copied = kwargs && copyto && args &&
               Ref(PyObject_Call(copyto.get(), args.get(), kwargs.get())).get() != nullptr;
    }
  }
  // The copy's own error waits while the view is released, which would
  // otherwise run with it set.
  PyObject* type = nullptr;
  PyObject* error = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &error, &traceback);
  // The release is explicit because just dropping our reference would not show whether something
  // else still uses the memory. It raises in that case, and the result decides who owns the
  // buffer.
  Ref released(PyObject_CallMethod(view.get(), "release", nullptr));
  if (released) {
    PyErr_Restore(type, error, traceback);
    return copied;
  }
  // The copy's error is discarded in favour of the one the failed release has just set, so the
  // caller still returns with an exception.
  Py_XDECREF(type);
  Py_XDECREF(error);
  Py_XDECREF(traceback);
  // Still exported: the memory now belongs to whoever holds the view.
  new std::vector<float>(std::move(*grid));  // NOLINT: deliberately never freed
  // Moving a vector hands over its allocation at the same address, so the remaining view still
  // points at live memory. The caller's grid is left empty and must not be used as a result.
  grid->clear();
  return false;
}

// Any object NumPy turns into a numeric array of three axes (z, y, x), each
// of 2 to 65535 points and at most `kMaxDensityValues` in all. Everything is
// checked before the grid is allocated.
bool to_density_grid(PyObject* value, DensityGrid* out) {
  // Imported at the call, so NumPy is needed for binding a density and not for loading the module.
  Ref numpy(PyImport_ImportModule("numpy"));
  if (!numpy) return false;
  Ref array(PyObject_CallMethod(numpy.get(), "asarray", "O", value));
  if (!array) return false;
  Ref dtype(PyObject_GetAttrString(array.get(), "dtype"));
  Ref kind(dtype ? PyObject_GetAttrString(dtype.get(), "kind") : nullptr);
  std::string kind_text;
  if (!kind || !trevanix::py::to_text(kind.get(), &kind_text)) return false;
  // Signed integers, unsigned integers and floats pass. Booleans have kind `b` and complex numbers
  // `c`, so a nested list of True and False is refused with a TypeError.
  if (kind_text != "i" && kind_text != "u" && kind_text != "f") {
    Ref name(PyObject_Str(dtype.get()));
    if (!name) return false;
    PyErr_Format(PyExc_TypeError, "density values must be integers or floats, not dtype '%U'",
                 name.get());
    return false;
  }
  Ref shape(PyObject_GetAttrString(array.get(), "shape"));
  if (!shape) return false;
  // The size and item macros below do not check their argument, so the shape has to be a real
  // tuple before they are used.
  if (!PyTuple_Check(shape.get())) {
    PyErr_SetString(PyExc_TypeError, "density values must have a tuple shape");
    return false;
  }
  const Py_ssize_t axes = PyTuple_GET_SIZE(shape.get());
  if (axes != 3) {
    PyErr_Format(PyExc_ValueError,
                 "density values must have three axes (nz, ny, nx), not %zd", axes);
    return false;
  }
  std::array<std::uint64_t, 3> zyx{};
  for (std::size_t i = 0; i < 3; ++i) {
    const long long n = PyLong_AsLongLong(PyTuple_GET_ITEM(shape.get(), i));
    // -1 is also what a failed conversion returns, so the pending error tells the two apart. A
    // genuine -1 falls through to the range check.
    if (n == -1 && PyErr_Occurred()) return false;
    if (n < 2 || n > 65535) {
      PyErr_SetString(PyExc_ValueError,
                      "invalid density volume: dimensions must be between 2 and 65535");
      return false;
    }
    zyx[i] = static_cast<std::uint64_t>(n);
  }
  // Cannot overflow: with each axis at most 65535 the product stays below 2.9e14, far inside 64
  // bits. The axis checks must therefore stay ahead of the multiplication, or the limit test could
  // see a wrapped value.
  const std::uint64_t count = zyx[0] * zyx[1] * zyx[2];
  if (count > api::kMaxDensityValues) {
    PyErr_Format(PyExc_ValueError, "density grid of %llu values exceeds the limit of %llu",
                 static_cast<unsigned long long>(count),
                 static_cast<unsigned long long>(api::kMaxDensityValues));
    return false;
  }
  std::vector<float> grid;
  try {
    // Turned into a MemoryError here, as a C++ exception must not travel through the interpreter's
    // C frames.
    grid.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  if (!copy_into(numpy.get(), array.get(), shape.get(), &grid)) return false;
  out->values = std::make_shared<const std::vector<float>>(std::move(grid));
  // The order is reversed, because NumPy's shape names the slowest axis first: shape (4, 5, 6)
  // gives dimensions {6, 5, 4}. The values need no reordering, since the last axis, x, already
  // varies fastest in the copied layout.
  out->dimensions = {static_cast<std::uint32_t>(zyx[2]), static_cast<std::uint32_t>(zyx[1]),
                     static_cast<std::uint32_t>(zyx[0])};
  return true;
}

bool to_f32_triple(PyObject* value, std::array<float, 3>* out) {
  return trevanix::py::to_tuple(value, out, to_f32);
}

bool optional_text(PyObject* value, std::optional<std::string>* out) {
  // Omitted and None count alike: both succeed and leave `out` without a value. A text, even an
  // empty one, sets it.
  if (value == nullptr || value == Py_None) return true;
  std::string text;
  if (!trevanix::py::to_text(value, &text)) return false;
  *out = std::move(text);
  return true;
}

// Takes two floats or nothing. The order of the bounds is not looked at here.
bool optional_domain(PyObject* value, std::optional<std::array<float, 2>>* out) {
  if (value == nullptr || value == Py_None) return true;
  std::array<float, 2> domain{};
  if (!trevanix::py::to_tuple(value, &domain, to_f32)) return false;
  *out = domain;
  return true;
}

bool structure_argument(PyObject* value, api::StructureId* out) {
  std::uint64_t id = 0;
  if (!id_binding::structure_id(value, &id)) return false;
  *out = api::StructureId{id};
  return true;
}

bool frame_argument(const char* name, PyObject* value, api::TrajectoryFrame* out) {
  const api::TrajectoryFrame* frame = science_binding::trajectory_frame_of(value);
  if (frame == nullptr) {
    trevanix::py::instance_error(value, "TrajectoryFrame");
    return note_parameter(name);
  }
  *out = *frame;  // the positions are shared, not copied
  return true;
}

PyObject* scene_bind_property(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  std::array<PyObject*, 6> bound{};
  if (!kBindProperty.bind(args, nargs, kwnames, bound)) return nullptr;
  // Held across the conversions, since turning `values` into floats can run Python code of its
  // items. A callback into the scene from there gets a borrow error.
  ExclusiveBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  std::string name;
  std::string source_hash;
  std::shared_ptr<const std::vector<float>> values;
  std::optional<std::string> units;
  std::optional<std::array<float, 2>> domain;
  api::StructureId structure;
  // The conversions stop at the first failure, and the scene is not touched until all have
  // succeeded. The structure is converted last, so its error shows when the other arguments are
  // good.
  if (!argument("name", bound[1], trevanix::py::to_text, &name) ||
      !argument("source_hash", bound[2], trevanix::py::to_text, &source_hash) ||
      !argument("values", bound[3], to_f32_values, &values) ||
      !argument("units", bound[4], optional_text, &units) ||
      !argument("domain", bound[5], optional_domain, &domain) ||
      !structure_argument(bound[0], &structure)) {
    return nullptr;
  }
  auto property =
      held_state(self).scene.bind_property(structure, std::move(name), std::move(source_hash),
                                           std::move(values), std::move(units), domain);
  if (!property) return binding::error(std::move(property).error());
  return authoring_binding::make_scalar_property(std::move(property).value());
}

PyObject* scene_bind_trajectory(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  std::array<PyObject*, 4> bound{};
  if (!kBindTrajectory.bind(args, nargs, kwnames, bound)) return nullptr;
  ExclusiveBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  std::string source_hash;
  api::TrajectoryFrame start;
  api::TrajectoryFrame end;
  float sample_time = 0;
  if (!argument("source_hash", bound[0], trevanix::py::to_text, &source_hash) ||
      !frame_argument("start", bound[1], &start) || !frame_argument("end", bound[2], &end)) {
    return nullptr;
  }
  // Tested here because `to_f32` itself is not meant to see a missing value or None. In both cases
  // the scene is given a sample time of 0, whatever times the two frames carry.
  if (bound[3] != nullptr && bound[3] != Py_None &&
      !argument("sample_time", bound[3], to_f32, &sample_time)) {
    return nullptr;
  }
  // A transaction that is still open is not refused here, but going through `held_state` still
  // ends one that was dropped.
  auto made = held_state(self).scene.bind_trajectory(std::move(source_hash), std::move(start),
                                                     std::move(end), sample_time);
  if (!made) return binding::error(std::move(made).error());
  Py_RETURN_NONE;
}

PyObject* scene_bind_density(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  std::array<PyObject*, 4> bound{};
  if (!kBindDensity.bind(args, nargs, kwnames, bound)) return nullptr;
  ExclusiveBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  std::string source_hash;
  DensityGrid grid;
  std::array<float, 3> spacing{};
  std::array<float, 3> origin{};
  // Spacing and origin are merely converted to three floats each. Judging the numbers is left to
  // `bind_density` of the scene, whose refusal is raised below.
  if (!argument("source_hash", bound[0], trevanix::py::to_text, &source_hash) ||
      !argument("values", bound[1], to_density_grid, &grid) ||
      !argument("spacing", bound[2], to_f32_triple, &spacing) ||
      !argument("origin", bound[3], to_f32_triple, &origin)) {
    return nullptr;
  }
  auto made = held_state(self).scene.bind_density(std::move(source_hash), std::move(grid.values),
                                                  grid.dimensions, spacing, origin);
  if (!made) return binding::error(std::move(made).error());
  Py_RETURN_NONE;
}

PyObject* scene_set_trajectory_time(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
  std::array<PyObject*, 2> bound{};
  if (!kSetTrajectoryTime.bind(args, nargs, kwnames, bound)) return nullptr;
  ExclusiveBorrow borrow(object_of(self)->borrow);
  if (!borrow) return nullptr;
  float seconds = 0;
  api::StructureId structure;
  // Both arguments are converted before the scene is called, so a bad structure id leaves the
  // presentation time as it was.
  if (!argument("seconds", bound[1], to_f32, &seconds) ||
      !structure_argument(bound[0], &structure)) {
    return nullptr;
  }
  auto moved = held_state(self).scene.set_trajectory_time(structure, seconds);
  if (!moved) return binding::error(std::move(moved).error());
  Py_RETURN_NONE;
}

// The setter column is null throughout, so assigning to one of these attributes raises an
// AttributeError. The empty last row ends the table.
PyGetSetDef scene_getset[] = {
    {"revision", scene_revision, nullptr, nullptr, nullptr},
    {"structure_id", scene_structure_id, nullptr, nullptr, nullptr},
    {"spec", scene_spec, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The class's own methods; `methods` adds those of the state edits and of
// transactions.
const PyMethodDef own_methods[] = {
    {"add", binding::method(scene_add), kCall, kAddDoc},
    {"apply", binding::method(scene_apply), kCall, kApplyDoc},
    {"focus", binding::method(scene_focus), kCall, kFocusDoc},
    {"set_visible", binding::method(scene_set_visible), kCall, kSetVisibleDoc},
    {"set_opacity", binding::method(scene_set_opacity), kCall, kSetOpacityDoc},
    {"set_visual", binding::method(scene_set_visual), kCall, kSetVisualDoc},
    {"_add_structure", binding::method(scene_add_structure), kCall, kAddStructureDoc},
    {"_browser_sources", binding::method(scene_browser_sources), METH_NOARGS, kBrowserSourcesDoc},
    {"_subscribe", binding::method(scene_subscribe), kCall, kSubscribeDoc},
    {"to_json", binding::method(scene_to_json), METH_NOARGS, kToJsonDoc},
    {"explain", binding::method(scene_explain), METH_NOARGS, kExplainDoc},
    {"bind_property", binding::method(scene_bind_property), kCall, kBindPropertyDoc},
    {"bind_trajectory", binding::method(scene_bind_trajectory), kCall, kBindTrajectoryDoc},
    {"bind_density", binding::method(scene_bind_density), kCall, kBindDensityDoc},
    {"set_trajectory_time", binding::method(scene_set_trajectory_time), kCall,
     kSetTrajectoryTimeDoc},
};

// Gathered once, before the class is made, and kept for the life of the
// process, as the class keeps pointers into it.
PyMethodDef* methods() {
  // The pointer is taken from the finished static table. Appending to it afterwards could move the
  // rows that the class points to.
  static std::vector<PyMethodDef> table = [] {
    std::vector<PyMethodDef> all(std::begin(own_methods), std::end(own_methods));
    for (const PyMethodDef& m : scene_state_binding::scene_methods()) all.push_back(m);
    for (const PyMethodDef& m : transaction_binding::scene_methods()) all.push_back(m);
    // Python reads the table up to the first null name, so this row has to come after the rows
    // gathered from the other modules.
    all.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    return all;
  }();
  return table.data();
}

// Not const, because `scene_type` writes the method table into its slot, which cannot be known
// while this array is initialised.
PyType_Slot scene_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(scene_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(scene_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(scene_clear)},
    {Py_tp_new, reinterpret_cast<void*>(scene_new)},
    {Py_tp_getset, scene_getset},
    {Py_tp_methods, nullptr},  // filled by `scene_type`
    {Py_tp_doc, const_cast<char*>(kSceneDoc)},
    {0, nullptr},
};

// The GC flag requires the traverse slot above. The immutable flag stops Python code from
// replacing methods on the class, and without the base-type flag the class cannot be subclassed.
PyType_Spec scene_spec_type = {"_engine.Scene", sizeof(SceneObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE,
                               scene_slots};

PyObject* scene_cell = nullptr;

}  // namespace

// The method slot must be filled before the class is created from the spec. Repeating the fill
// while the cell is still empty does no harm, since `methods` returns the same table again.
PyTypeObject* scene_type() {
  if (scene_cell == nullptr) {
    for (PyType_Slot& slot : scene_slots) {
      if (slot.slot == Py_tp_methods) slot.pfunc = methods();
    }
  }
  return trevanix::py::shared_type(scene_cell, scene_spec_type);
}

bool install(PyObject* module) {
  PyTypeObject* type = scene_type();
  return type != nullptr && binding::add(module, "Scene", reinterpret_cast<PyObject*>(type));
}

// Returns nullptr with no Python error set, both for an object of another type and when the class
// cannot be made, so the caller raises its own error. No borrow is taken: the caller must hold one
// before using the state.
PyScene* state_of(PyObject* object) {
  PyTypeObject* type = scene_type();
  if (type == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  if (!PyObject_TypeCheck(object, type)) return nullptr;
  return &object_of(object)->state;
}

// The caller must hold the exclusive borrow, since this may discard the staging, and must pass a
// real `Scene`. The exchange reads and clears the flag in one step, so one drop ends the staging
// once and a transaction opened later is not affected.
PyScene& held_state(PyObject* object) {
  SceneObject* scene = object_of(object);
  if (scene->transaction_dropped.exchange(false, std::memory_order_acquire)) {
    scene->state.staged.reset();
  }
  return scene->state;
}

void mark_transaction_dropped(PyObject* object) {
  // Touches nothing but the atomic flag, so it can be called while someone else holds the borrow.
  // The release store pairs with the acquire in `held_state`: whoever sees the flag also sees what
  // was written before it was set.
  object_of(object)->transaction_dropped.store(true, std::memory_order_release);
}

BorrowFlag* borrow_of(PyObject* object) {
  // The pointer leads into the object itself, so the caller must keep a reference to the object
  // for as long as it uses the flag. For anything but a `Scene` the result is nullptr.
  return state_of(object) == nullptr ? nullptr : &object_of(object)->borrow;
}

}  // namespace vexora::py::scene_binding
