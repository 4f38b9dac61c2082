/*
 * Builds immutable Python objects around the engine's plain value types and gives them back to C++
 * callers. A builder function binds its arguments, converts each into a local value, and wraps
 * that value in the class registered for its C++ type; the `*_of` functions do the reverse and
 * yield a pointer into the object. The link from C++ type to Python class is `kClassOf`, whose
 * number indexes the shared tables of specs, names and type cells. Builders feed each other: a
 * data source goes into a volume or a trajectory, and anchors go into labels, measurements and
 * interactions. `install` registers the classes first and then one submodule per group of
 * builders.
 */
#include "science_binding.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "id_binding.hpp"

namespace vexora::py::science_binding {
namespace {

using binding::method;
using trevanix::py::to_f32;
using trevanix::py::to_rgb;
using trevanix::py::to_text;
using trevanix::py::to_tuple;

using Rgb = std::array<std::uint8_t, 3>;

using binding::kCall;

// --- the eight classes ------------------------------------------------------------
//
// Every object holds one value that never changes and no Python object, so
// none takes part in garbage collection. Only `TrajectoryFrame` can be
// called; the others come from the builders alone.

enum Class : std::size_t {
  // These numbers index `specs`, `kClassNames` and `cells`, so a new class must take the same
  // position in the enum and in both filled tables, ahead of `kClassCount`.
  kDataSourceClass,
  kAnchorClass,
  kVolumeClass,
  kLabelClass,
  kMeasurementClass,
  kInteractionClass,
  kTrajectoryClass,
  kFrameClass,
  kClassCount,
};

// A type without a specialisation gets `kClassCount`, one past the last record, so each type given
// to `wrap` or `unwrap` needs its own line below.
template <class V>
constexpr Class kClassOf = kClassCount;
template <>
constexpr Class kClassOf<api::DataSource> = kDataSourceClass;
template <>
constexpr Class kClassOf<api::Anchor> = kAnchorClass;
template <>
constexpr Class kClassOf<api::Volume> = kVolumeClass;
template <>
constexpr Class kClassOf<api::Label> = kLabelClass;
template <>
constexpr Class kClassOf<api::MeasurementSpec> = kMeasurementClass;
template <>
constexpr Class kClassOf<api::ScientificInteractionSpec> = kInteractionClass;
template <>
constexpr Class kClassOf<api::TrajectorySpec> = kTrajectoryClass;
template <>
constexpr Class kClassOf<api::TrajectoryFrame> = kFrameClass;

// Declared ahead because of a cycle: `unwrap` needs it, while its definition needs `specs`, which
// leads through `frame_slots` to getters that call `unwrap`.
PyTypeObject* type_of(Class c);

template <class V>
PyObject* wrap(V value) {
  return binding::wrap(type_of(kClassOf<V>), std::move(value));
}

// The result points into the Python object and is good only while that object lives. It is nullptr
// when the object is not of the class, which `instance` uses as its type check.
template <class V>
const V* unwrap(PyObject* object) {
  return binding::unwrap<V>(type_of(kClassOf<V>), object);
}

// --- conversions: false with the conversion's own exception set

// An instance of one of the science classes, copied.
template <class V>
bool instance(PyObject* value, V* out, const char* expected) {
  // The held value is copied out, so a label or volume built from it does not depend on the
  // argument object staying alive.
  const V* held = unwrap<V>(value);
  if (held == nullptr) {
    trevanix::py::instance_error(value, expected);
    return false;
  }
  *out = *held;
  return true;
}

bool to_anchor(PyObject* value, api::Anchor* out) { return instance(value, out, "Anchor"); }
bool to_data_source(PyObject* value, api::DataSource* out) {
  return instance(value, out, "DataSource");
}

bool to_xyz(PyObject* value, std::array<float, 3>* out) { return to_tuple(value, out, to_f32); }

bool to_dimensions(PyObject* value, std::array<std::uint32_t, 3>* out) {
  return to_tuple(value, out, trevanix::py::to_unsigned<std::uint32_t>);
}

// Anything with `__index__`, 0 to 2^64 - 1; the interpreter's OverflowError
// outside.
bool to_u64(PyObject* value, std::uint64_t* out) {
  // `PyNumber_Index` refuses a float such as 3.0 with a TypeError instead of truncating it.
  Ref integer(PyNumber_Index(value));
  if (!integer) return false;
  const unsigned long long v = PyLong_AsUnsignedLongLong(integer.get());
  // 2^64 - 1 is both a valid result and the error return, so only a pending exception tells the
  // two apart.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  *out = v;
  return true;
}

// The float protocol, kept in double precision.
bool to_f64(PyObject* value, double* out) {
  const double v = PyFloat_AsDouble(value);
  // -1.0 is a legal input as well as the error return, hence the second test.
  if (v == -1.0 && PyErr_Occurred()) return false;
  *out = v;
  return true;
}

// None or absent leaves `out` empty.
template <class T, class Convert>
bool optional_argument(const char* name, PyObject* value, Convert convert, std::optional<T>* out) {
  if (value == nullptr || value == Py_None) return true;
  // Converting into a local first keeps `out` empty when the conversion fails, and lets plain
  // converters such as `to_text` serve optional fields.
  T converted{};
  if (!argument(name, value, convert, &converted)) return false;
  *out = std::move(converted);
  return true;
}

// Any sequence but a str, of sequences of exactly three numbers. Only a
// list or tuple reserves ahead: another sequence's length is its own claim.
bool to_positions(PyObject* value, std::shared_ptr<const std::vector<math::Vec3>>* out) {
  // The size is read once. Converting an item may run Python code that changes the sequence: items
  // appended meanwhile are ignored, and a list that has shrunk raises IndexError in
  // `PySequence_GetItem`.
  const Py_ssize_t size = trevanix::py::sequence_size(value);
  if (size < 0) return false;
  auto positions = std::make_shared<std::vector<math::Vec3>>();
  if (PyList_Check(value) || PyTuple_Check(value)) {
    positions->reserve(static_cast<std::size_t>(size));
  }
  for (Py_ssize_t i = 0; i < size; ++i) {
    // `PySequence_GetItem` returns a new reference, so the item outlives its conversion even if
    // the sequence drops it. The null test must come before `item.get()` is used.
    Ref item(PySequence_GetItem(value, i));
    std::array<float, 3> xyz{};
    if (!item || !trevanix::py::to_sequence(item.get(), &xyz, to_f32)) return false;
    // An empty input skips the loop and still yields a non-null pointer to an empty vector, which
    // `frame_positions` relies on.
    positions->push_back(math::Vec3{xyz[0], xyz[1], xyz[2]});
  }
  *out = std::move(positions);
  return true;
}

api::Color opaque(const Rgb& rgb) { return api::Color{rgb[0], rgb[1], rgb[2], 255}; }

// --- TrajectoryFrame

constexpr char kFrameDoc[] =
    "TrajectoryFrame(index, time, positions)\n--\n\n"
    "One decoded coordinate frame handed to `Scene.bind_trajectory`, kept as its own type\n"
    "because the renderer samples between frames.";
// The class's doc also holds a description, so the signature is written out a second time here;
// the two parameter lists have to be kept in step.
constexpr Signature kFrameNew("TrajectoryFrame(index, time, positions)\n--\n\n");
constexpr char kFunctionFrameDoc[] = "frame(index, time, positions)\n--\n\n";
constexpr Signature kFunctionFrame(kFunctionFrameDoc);

// Shared by the class's constructor and the `frame` function, so both accept the same input and
// report errors in the same order: index, time, positions. On failure `out` may be partly filled,
// and both callers then discard it.
bool convert_frame(PyObject* index, PyObject* time, PyObject* positions,
                   api::TrajectoryFrame* out) {
  return argument("index", index, to_u64, &out->index) &&
         argument("time", time, to_f32, &out->time) &&
         argument("positions", positions, to_positions, &out->positions);
}

// Python calls a constructor with a tuple and a dict, hence `bind_call` where the functions use
// `bind`. The class does not set `Py_TPFLAGS_BASETYPE`, so it cannot be subclassed and `type` is
// the class itself.
PyObject* frame_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, 3> bound{};
  if (!kFrameNew.bind_call(args, kwargs, bound)) return nullptr;
  api::TrajectoryFrame frame;
  if (!convert_frame(bound[0], bound[1], bound[2], &frame)) return nullptr;
  return binding::wrap(type, std::move(frame));
}

// The getters use the result of `unwrap` unchecked: Python's getset descriptor has already refused
// a `self` of another type.
PyObject* frame_index(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(unwrap<api::TrajectoryFrame>(self)->index);
}

PyObject* frame_time(PyObject* self, void*) {
  // The time is held as a float and widened here, so a frame made with 0.1 reads back as about
  // 0.1000000015.
  return PyFloat_FromDouble(double{unwrap<api::TrajectoryFrame>(self)->time});
}

// Builds a fresh list of `[x, y, z]` lists on each read, so changing the result leaves the frame
// alone, and reading the attribute in a loop costs a full copy each time.
PyObject* frame_positions(PyObject* self, void*) {
  const std::vector<math::Vec3>& positions = *unwrap<api::TrajectoryFrame>(self)->positions;
  Ref list(PyList_New(static_cast<Py_ssize_t>(positions.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const math::Vec3& p = positions[i];
    // The "d" format reads a double from the variable arguments, so the coordinates are widened
    // explicitly.
    PyObject* xyz = Py_BuildValue("[ddd]", double{p.x}, double{p.y}, double{p.z});
    // Returning here drops the partly filled list through `Ref`; list deallocation accepts the
    // slots that are still null.
    if (xyz == nullptr) return nullptr;
    // The macro takes over the reference to `xyz`, so it must not be released here. It also does
    // not release an old item, which is right only because each slot of the new list is filled
    // once.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), xyz);
  }
  return list.release();
}

PyGetSetDef frame_getset[] = {
    {"index", frame_index, nullptr, "This frame's stable identity in its source.", nullptr},
    {"time", frame_time, nullptr, "Presentation time this frame was recorded at, in seconds.",
     nullptr},
    {"positions", frame_positions, nullptr, "The frame's coordinates, one per atom.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- the classes' records

template <class V>
PyType_Slot plain_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<V>)},
    {0, nullptr},
};

// Unlike `plain_slots`, this adds a constructor, getters and a doc, so a frame is the one value
// here whose contents Python code can read back through attributes.
PyType_Slot frame_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<api::TrajectoryFrame>)},
    {Py_tp_new, reinterpret_cast<void*>(frame_new)},
    {Py_tp_getset, frame_getset},
    {Py_tp_doc, const_cast<char*>(kFrameDoc)},
    {0, nullptr},
};

// The instantiation flag leaves the type without `tp_new`, so calling the class raises TypeError.
// The immutable flag stops Python code from setting attributes on the class, which the whole
// process shares.
constexpr unsigned kMadeByBuilders =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE;

// The size must be that of the holder with the Python object header, not of `V` alone, and
// `PyType_Spec` stores it as an int.
template <class V>
constexpr int size_of() {
  return static_cast<int>(sizeof(binding::Holder<V>));
}

// In the order of `Class`, which is the order of registration.
std::array<PyType_Spec, kClassCount> specs = {{
    {"_engine.DataSource", size_of<api::DataSource>(), 0, kMadeByBuilders,
     plain_slots<api::DataSource>},
    {"_engine.Anchor", size_of<api::Anchor>(), 0, kMadeByBuilders, plain_slots<api::Anchor>},
    {"_engine.Volume", size_of<api::Volume>(), 0, kMadeByBuilders, plain_slots<api::Volume>},
    {"_engine.Label", size_of<api::Label>(), 0, kMadeByBuilders, plain_slots<api::Label>},
    {"_engine.Measurement", size_of<api::MeasurementSpec>(), 0, kMadeByBuilders,
     plain_slots<api::MeasurementSpec>},
    {"_engine.ScientificInteraction", size_of<api::ScientificInteractionSpec>(), 0, kMadeByBuilders,
     plain_slots<api::ScientificInteractionSpec>},
    {"_engine.Trajectory", size_of<api::TrajectorySpec>(), 0, kMadeByBuilders,
     plain_slots<api::TrajectorySpec>},
    {"_engine.TrajectoryFrame", size_of<api::TrajectoryFrame>(), 0,
     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, frame_slots},
}};
// These are the attribute names in the module and follow the order of `Class`, like `specs`;
// `install` walks both by the same index.
constexpr std::array<const char*, kClassCount> kClassNames = {
    "DataSource", "Anchor",          "Volume", "Label", "Measurement", "ScientificInteraction",
    "Trajectory", "TrajectoryFrame",
};
std::array<PyObject*, kClassCount> cells{};

// `c` must be below `kClassCount`, as neither array access is checked. The result can be nullptr,
// which `install` tests before it uses the type.
PyTypeObject* type_of(Class c) { return trevanix::py::shared_type(cells[c], specs[c]); }

// --- data

constexpr char kSourceDoc[] = "source(content_hash, *, uri=None, format=None)\n--\n\n";
constexpr Signature kSource(kSourceDoc);

// The texts are copied unchecked; an empty hash too.
PyObject* source(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 3> bound{};
  if (!kSource.bind(args, nargs, kwnames, bound)) return nullptr;
  api::DataSource made;
  // The chain stops at the first failure, so the exception of the leftmost bad argument is the one
  // raised and no later conversion runs while it is pending. The other builders depend on the same
  // order.
  if (!argument("content_hash", bound[0], to_text, &made.content_hash) ||
      !optional_argument("uri", bound[1], to_text, &made.uri) ||
      !optional_argument("format", bound[2], to_text, &made.format)) {
    return nullptr;
  }
  return wrap(std::move(made));
}

PyMethodDef data_functions[] = {
    {"source", method(source), kCall, kSourceDoc},
};

// --- annotation

constexpr char kWorldDoc[] = "world(position)\n--\n\n";
constexpr Signature kWorld(kWorldDoc);
constexpr char kSelectionDoc[] = "selection(*, structure, target)\n--\n\n";
constexpr Signature kSelection(kSelectionDoc);
constexpr char kLabelDoc[] = "label(*, anchor, text, color=...)\n--\n\n";
constexpr Signature kLabel(kLabelDoc);

PyObject* world(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kWorld.bind(args, nargs, kwnames, bound)) return nullptr;
  api::Anchor::World anchor;
  if (!argument("position", bound[0], to_xyz, &anchor.position)) return nullptr;
  return wrap(api::Anchor{anchor});
}

// The id's and the target's errors are their coercions' own.
PyObject* selection_anchor(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 2> bound{};
  if (!kSelection.bind(args, nargs, kwnames, bound)) return nullptr;
  std::uint64_t structure = 0;
  if (!id_binding::structure_id(bound[0], &structure)) return nullptr;
  std::optional<api::Selection> target;
  if (!binding::usable_selection(bound[1], &target)) return nullptr;
  // `usable_selection` has filled `target` once it returns true; dereferencing the optional before
  // that test would be undefined.
  return wrap(api::Anchor{api::Anchor::Selection{api::StructureId{structure}, std::move(*target)}});
}

// Only leaving `color` out gives white; None is not a tuple.
PyObject* label(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 3> bound{};
  if (!kLabel.bind(args, nargs, kwnames, bound)) return nullptr;
  api::Label made;
  // White is set before the conversions, and `to_rgb` replaces it only when `color` was passed.
  Rgb color{255, 255, 255};
  if (!argument("anchor", bound[0], to_anchor, &made.spec.anchor) ||
      !argument("text", bound[1], to_text, &made.spec.text) ||
      (bound[2] != nullptr && !argument("color", bound[2], to_rgb, &color))) {
    return nullptr;
  }
  made.spec.color = opaque(color);
  return wrap(std::move(made));
}

PyMethodDef annotation_functions[] = {
    {"world", method(world), kCall, kWorldDoc},
    {"selection", method(selection_anchor), kCall, kSelectionDoc},
    {"label", method(label), kCall, kLabelDoc},
};

// --- density

constexpr char kVolumeDoc[] =
    "volume(*, source, dimensions, spacing=..., origin=..., isovalue=1.0, color=...)\n--\n\n";
constexpr Signature kVolume(kVolumeDoc);

// Only leaving an argument out gives its default; None converts to none of
// them.
PyObject* volume(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 6> bound{};
  if (!kVolume.bind(args, nargs, kwnames, bound)) return nullptr;
  api::Volume made;
  api::VolumeSpec& spec = made.spec;
  // The defaults go in first and are overwritten by whichever arguments were passed. The signature
  // shows most of them only as `...`, so these lines are where their values are defined.
  spec.spacing = {1.0f, 1.0f, 1.0f};
  spec.origin = {0.0f, 0.0f, 0.0f};
  spec.isovalue = 1.0f;
  Rgb color{49, 104, 142};
  // `source` and `dimensions` are required, so their slots are filled once `bind` succeeds; the
  // other four may be null and are tested before conversion.
  if (!argument("source", bound[0], to_data_source, &spec.source) ||
      !argument("dimensions", bound[1], to_dimensions, &spec.dimensions) ||
      (bound[2] != nullptr && !argument("spacing", bound[2], to_xyz, &spec.spacing)) ||
      (bound[3] != nullptr && !argument("origin", bound[3], to_xyz, &spec.origin)) ||
      (bound[4] != nullptr && !argument("isovalue", bound[4], to_f32, &spec.isovalue)) ||
      (bound[5] != nullptr && !argument("color", bound[5], to_rgb, &color))) {
    return nullptr;
  }
  spec.color = opaque(color);
  return wrap(std::move(made));
}

PyMethodDef density_functions[] = {
    {"volume", method(volume), kCall, kVolumeDoc},
};

// --- measurement

constexpr char kDistanceDoc[] = "distance(first, second)\n--\n\n";
constexpr Signature kDistance(kDistanceDoc);
constexpr char kAngleDoc[] = "angle(first, middle, last)\n--\n\n";
constexpr Signature kAngle(kAngleDoc);
constexpr char kDihedralDoc[] = "dihedral(first, second, third, fourth)\n--\n\n";
constexpr Signature kDihedral(kDihedralDoc);

// The anchors in argument order; nothing about them is checked here, one
// anchor object given twice included.
template <class Kind, const Signature& S>
PyObject* measure(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The number of arguments comes from the kind's own `anchors` array, 2 for a distance and 4 for
  // a dihedral if the arrays match their signatures. `S` must declare exactly as many parameters
  // as there are anchors.
  constexpr std::size_t n = std::tuple_size_v<decltype(Kind::anchors)>;
  Kind kind;
  std::array<PyObject*, n> bound{};
  if (!S.bind(args, nargs, kwnames, bound)) return nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    // The name in an error comes from the signature, so a bad second anchor is reported as
    // `middle` by `angle` but as `second` by `dihedral`. The copy into a string provides the
    // terminated text that `argument` takes.
    const std::string name(S[i].name);
    if (!argument(name.c_str(), bound[i], to_anchor, &kind.anchors[i])) return nullptr;
  }
  return wrap(api::MeasurementSpec{std::move(kind)});
}

PyMethodDef measurement_functions[] = {
    {"distance", method(measure<api::MeasurementSpec::Distance, kDistance>), kCall, kDistanceDoc},
    {"angle", method(measure<api::MeasurementSpec::Angle, kAngle>), kCall, kAngleDoc},
    {"dihedral", method(measure<api::MeasurementSpec::Dihedral, kDihedral>), kCall, kDihedralDoc},
};

// --- interaction

constexpr char kExplicitDoc[] = "explicit(*, kind, first, second)\n--\n\n";
constexpr Signature kExplicit(kExplicitDoc);

// In the order of `InteractionKind`.
constexpr std::array<std::string_view, api::kInteractionKindCount> kKindNames = {
    "hydrogen_bond", "salt_bridge",        "pi_stacking", "cation_pi",
    "hydrophobic",   "metal_coordination", "contact",
};

// The kind's name is looked up only after both anchors converted, so a bad
// anchor is what a call with both wrong reports.
PyObject* explicit_interaction(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  std::array<PyObject*, 3> bound{};
  if (!kExplicit.bind(args, nargs, kwnames, bound)) return nullptr;
  std::string kind;
  api::ScientificInteractionSpec made;
  // A `kind` that cannot be converted to text is still reported before either anchor; only an
  // unknown name waits until both have converted.
  if (!argument("kind", bound[0], to_text, &kind) ||
      !argument("first", bound[1], to_anchor, &made.endpoints[0]) ||
      !argument("second", bound[2], to_anchor, &made.endpoints[1])) {
    return nullptr;
  }
  std::size_t i = 0;
  while (i < kKindNames.size() && kKindNames[i] != kind) ++i;
  // Reaching the end of the table means no match. Otherwise the position is the enum value:
  // "pi_stacking" stops at 2 and "contact" at 6. The match is exact, so "Contact" is unknown.
  if (i == kKindNames.size()) {
    PyErr_SetString(PyExc_TypeError, "unknown scientific interaction kind");
    return nullptr;
  }
  made.kind = static_cast<api::InteractionKind>(i);
  return wrap(std::move(made));
}

PyMethodDef interaction_functions[] = {
    {"explicit", method(explicit_interaction), kCall, kExplicitDoc},
};

// --- trajectory

constexpr char kBindDoc[] =
    "bind(*, structure, source, frame_count, time_step=None, time_unit=None)\n--\n\n";
constexpr Signature kBind(kBindDoc);

// The structure is converted last, so with it and another argument wrong
// the other one is reported.
PyObject* bind_trajectory(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 5> bound{};
  if (!kBind.bind(args, nargs, kwnames, bound)) return nullptr;
  api::TrajectorySpec made;
  std::uint64_t structure = 0;
  // The slots follow the signature, where `structure` is first, so `bound[0]` is read at the end
  // of the chain. `time_step` and `time_unit` stay empty when left out or None, and neither
  // requires the other.
  if (!argument("source", bound[1], to_data_source, &made.source) ||
      !argument("frame_count", bound[2], to_u64, &made.frame_count) ||
      !optional_argument("time_step", bound[3], to_f64, &made.time_step) ||
      !optional_argument("time_unit", bound[4], to_text, &made.time_unit) ||
      !id_binding::structure_id(bound[0], &structure)) {
    return nullptr;
  }
  made.structure = api::StructureId{structure};
  return wrap(std::move(made));
}

// Gives the same object as calling `TrajectoryFrame`, but takes the class from `type_of` instead
// of receiving it from Python.
PyObject* trajectory_frame(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 3> bound{};
  if (!kFunctionFrame.bind(args, nargs, kwnames, bound)) return nullptr;
  api::TrajectoryFrame frame;
  if (!convert_frame(bound[0], bound[1], bound[2], &frame)) return nullptr;
  return wrap(std::move(frame));
}

PyMethodDef trajectory_functions[] = {
    {"bind", method(bind_trajectory), kCall, kBindDoc},
    {"frame", method(trajectory_frame), kCall, kFunctionFrameDoc},
};

}  // namespace

// These accessors return nullptr for an object of another class and set no exception of their own,
// so a caller can try one after another. The pointer is borrowed: the caller must keep the object
// alive while using it.
const api::Volume* volume_of(PyObject* object) { return unwrap<api::Volume>(object); }
const api::Label* label_of(PyObject* object) { return unwrap<api::Label>(object); }
const api::MeasurementSpec* measurement_of(PyObject* object) {
  return unwrap<api::MeasurementSpec>(object);
}
const api::ScientificInteractionSpec* interaction_of(PyObject* object) {
  return unwrap<api::ScientificInteractionSpec>(object);
}
const api::TrajectorySpec* trajectory_of(PyObject* object) {
  return unwrap<api::TrajectorySpec>(object);
}
const api::TrajectoryFrame* trajectory_frame_of(PyObject* object) {
  return unwrap<api::TrajectoryFrame>(object);
}

// Stops at the first failure and returns false. Nothing already added is taken back, so the module
// may then be partly filled.
bool install(PyObject* module) {
  for (std::size_t c = 0; c < kClassCount; ++c) {
    PyTypeObject* type = type_of(static_cast<Class>(c));
    if (type == nullptr ||
        !binding::add(module, kClassNames[c], reinterpret_cast<PyObject*>(type))) {
      return false;
    }
  }
  if (!binding::add_submodule(module, "data", data_functions) ||
      !binding::add_submodule(module, "annotation", annotation_functions) ||
      !binding::add_submodule(module, "density", density_functions) ||
      !binding::add_submodule(module, "measurement", measurement_functions) ||
      !binding::add_submodule(module, "interaction", interaction_functions)) {
    return false;
  }
  // `trajectory` also carries the class, after its two functions, so it is
  // reachable by both names.
  Ref trajectory(binding::new_submodule("trajectory", trajectory_functions));
  // The submodule is completed before it is attached, so `module` never gets a `trajectory`
  // without its class. If a step fails, `Ref` releases it.
  if (!trajectory) return false;
  PyTypeObject* frame = type_of(kFrameClass);
  return frame != nullptr &&
         binding::add(trajectory.get(), "TrajectoryFrame", reinterpret_cast<PyObject*>(frame)) &&
         binding::add(module, "trajectory", trajectory.get());
}

}  // namespace vexora::py::science_binding
