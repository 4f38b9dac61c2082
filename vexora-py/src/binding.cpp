#include "binding.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "authoring_binding.hpp"
#include "vexora/api/hash/sha256.hpp"
#include "vexora/api/patch_inversion.hpp"
#include "vexora/api/representation/spec_json.hpp"
#include "vexora/api/spec_operations.hpp"
#include "vexora/api/validation.hpp"
#include "visual_binding.hpp"

namespace vexora::py::binding {
namespace {

// Made once per process and shared by every module object, so that an
// `except` clause written against one import catches what another raises.
PyObject* new_exception(PyObject*& cell, const char* qualified_name, PyObject* base) {
  if (cell == nullptr) {
    PyObject* made = PyErr_NewException(qualified_name, base, nullptr);
    if (made == nullptr) return nullptr;
    // Making a class runs no Python code, so the interpreter lock is held
    // throughout; should that change, the first class made stays the one.
    if (cell == nullptr) {
      cell = made;
    } else {
      Py_DECREF(made);
    }
  }
  return cell;
}

ExceptionClasses classes{};

}  // namespace

const ExceptionClasses* exception_classes() {
  if (new_exception(classes.vexora_error, "_engine.VexoraError", PyExc_Exception) == nullptr ||
      new_exception(classes.spec_error, "_engine.SpecError", classes.vexora_error) == nullptr ||
      new_exception(classes.revision_conflict, "_engine.RevisionConflict", classes.vexora_error) ==
          nullptr) {
    return nullptr;
  }
  return &classes;
}

PyObject* error(api::Error error) {
  const std::string text = error.text();
  const api::PatchError* patch = error.patch();
  const bool conflict =
      patch != nullptr && patch->kind() == api::PatchError::Kind::RevisionConflict;
  const bool spec = error.kind() == api::Error::Kind::InvalidSpec || patch != nullptr;
  const ExceptionClasses* made = exception_classes();
  if (made == nullptr) return nullptr;
  PyObject* type = conflict ? made->revision_conflict
                   : spec   ? made->spec_error
                            : made->vexora_error;
  // Carried texts (a file's JSON, the platform's message) need not be valid
  // UTF-8; the exception is still raised, with the bad bytes replaced.
  Ref message(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return nullptr;
  PyErr_SetObject(type, message.get());
  return nullptr;
}

PyObject* new_submodule(const char* name, std::span<PyMethodDef> functions) {
  Ref submodule(PyModule_New(name));
  if (!submodule) return nullptr;
  Ref module_name(PyModule_GetNameObject(submodule.get()));
  if (!module_name) return nullptr;
  for (PyMethodDef& definition : functions) {
    Ref function(PyCFunction_NewEx(&definition, submodule.get(), module_name.get()));
    if (!function || !add(submodule.get(), definition.ml_name, function.get())) return nullptr;
  }
  return submodule.release();
}

bool add_submodule(PyObject* module, const char* name, std::span<PyMethodDef> functions) {
  Ref submodule(new_submodule(name, functions));
  return submodule && add(module, name, submodule.get());
}

PyObject* text(std::string_view value) {
  return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

bool add_exceptions(PyObject* module) {
  const ExceptionClasses* made = exception_classes();
  return made != nullptr && add(module, "VexoraError", made->vexora_error) &&
         add(module, "SpecError", made->spec_error) &&
         add(module, "RevisionConflict", made->revision_conflict);
}

// --- the document classes ----------------------------------------------------------
//
// Each holds one document value that never changes after it was made, and
// no Python object, so none takes part in garbage collection. Derived
// documents are new objects.

namespace {

using trevanix::py::to_f32;
using trevanix::py::to_text;

PyTypeObject* scene_spec_type();
PyTypeObject* scene_patch_type();
PyTypeObject* representation_type();

// A text argument; a str that cannot be encoded raises the codec's error.
bool source_text(PyObject* value, std::string* out) {
  return argument("source", value, to_text, out);
}

// An argument that must be an instance of one of the module's classes.
template <class V>
const V* instance_argument(PyObject* value, const V* held, const char* parameter,
                           const char* expected) {
  if (held == nullptr) {
    trevanix::py::instance_error(value, expected);
    trevanix::py::note_parameter(parameter);
  }
  return held;
}

// --- SceneSpec

constexpr char kSceneSpecDoc[] = "SceneSpec(source)\n--\n\n";
constexpr Signature kSceneSpec(kSceneSpecDoc);
constexpr char kToJsonDoc[] = "to_json($self)\n--\n\n";
constexpr char kStableHashDoc[] = "stable_hash($self)\n--\n\n";
constexpr char kPatchedDoc[] = "patched($self, patch)\n--\n\n";
constexpr Signature kPatched(kPatchedDoc, "SceneSpec");

PyObject* scene_spec_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, 1> bound{};
  if (!kSceneSpec.bind_call(args, kwargs, bound)) return nullptr;
  std::string source;
  if (!source_text(bound[0], &source)) return nullptr;
  auto spec = api::build_scene_spec(source);
  if (!spec) return error(std::move(spec).error());
  return wrap(type, std::move(*spec));
}

PyObject* scene_spec_revision(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(scene_spec_of(self)->revision);
}

PyObject* scene_spec_to_json(PyObject* self, PyObject*) {
  return text(api::write_scene_spec_json(*scene_spec_of(self)));
}

// Of exactly the text `to_json` returns. The writer never fails, so there
// is no error text to hash in its place.
PyObject* scene_spec_stable_hash(PyObject* self, PyObject*) {
  return text(api::sha256_hex(api::write_scene_spec_json(*scene_spec_of(self))));
}

// The revision is compared first, so a patch made for another revision is
// a conflict whatever its operations would have done.
PyObject* scene_spec_patched(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kPatched.bind(args, nargs, kwnames, bound)) return nullptr;
  const api::ScenePatch* patch =
      instance_argument(bound[0], scene_patch_of(bound[0]), "patch", "ScenePatch");
  if (patch == nullptr) return nullptr;
  const api::SceneSpec& spec = *scene_spec_of(self);
  if (patch->base_revision != spec.revision) {
    return error(
        api::Error(api::PatchError::revision_conflict(patch->base_revision, spec.revision)));
  }
  auto candidate = api::candidate_spec(spec, patch->operations);
  if (!candidate) return error(std::move(candidate).error());
  return wrap_scene_spec(std::move(*candidate));
}

PyGetSetDef scene_spec_getset[] = {
    {"revision", scene_spec_revision, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef scene_spec_methods[] = {
    {"to_json", method(scene_spec_to_json), METH_NOARGS, kToJsonDoc},
    {"stable_hash", method(scene_spec_stable_hash), METH_NOARGS, kStableHashDoc},
    {"patched", method(scene_spec_patched), kCall, kPatchedDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot scene_spec_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<api::SceneSpec>)},
    {Py_tp_new, reinterpret_cast<void*>(scene_spec_new)},
    {Py_tp_getset, scene_spec_getset},
    {Py_tp_methods, scene_spec_methods},
    {Py_tp_doc, const_cast<char*>(kSceneSpecDoc)},
    {0, nullptr},
};

PyType_Spec scene_spec_spec = {"_engine.SceneSpec", sizeof(Holder<api::SceneSpec>), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, scene_spec_slots};

PyObject* scene_spec_cell = nullptr;

PyTypeObject* scene_spec_type() {
  return trevanix::py::shared_type(scene_spec_cell, scene_spec_spec);
}

// --- ScenePatch

constexpr char kScenePatchDoc[] = "ScenePatch(source)\n--\n\n";
constexpr Signature kScenePatch(kScenePatchDoc);
constexpr char kInverseDoc[] = "inverse($self, base)\n--\n\n";
constexpr Signature kInverse(kInverseDoc, "ScenePatch");

// Only the text is read here: whether the operations fit a document shows
// when the patch is applied.
PyObject* scene_patch_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, 1> bound{};
  if (!kScenePatch.bind_call(args, kwargs, bound)) return nullptr;
  std::string source;
  if (!source_text(bound[0], &source)) return nullptr;
  auto patch = api::read_scene_patch_text(source);
  if (!patch) return error(api::Error(std::move(patch).error()));
  return wrap(type, std::move(*patch));
}

PyObject* scene_patch_base_revision(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(scene_patch_of(self)->base_revision);
}

PyObject* scene_patch_to_json(PyObject* self, PyObject*) {
  auto json = api::ScenePatch::to_json(*scene_patch_of(self));
  if (!json) return error(std::move(json).error());
  return text(*json);
}

PyObject* scene_patch_inverse(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kInverse.bind(args, nargs, kwnames, bound)) return nullptr;
  const api::SceneSpec* base =
      instance_argument(bound[0], scene_spec_of(bound[0]), "base", "SceneSpec");
  if (base == nullptr) return nullptr;
  auto inverse = api::inverse_operations(*scene_patch_of(self), *base);
  if (!inverse) return error(std::move(inverse).error());
  return wrap(scene_patch_type(), std::move(*inverse));
}

PyGetSetDef scene_patch_getset[] = {
    {"base_revision", scene_patch_base_revision, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef scene_patch_methods[] = {
    {"to_json", method(scene_patch_to_json), METH_NOARGS, kToJsonDoc},
    {"inverse", method(scene_patch_inverse), kCall, kInverseDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot scene_patch_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<api::ScenePatch>)},
    {Py_tp_new, reinterpret_cast<void*>(scene_patch_new)},
    {Py_tp_getset, scene_patch_getset},
    {Py_tp_methods, scene_patch_methods},
    {Py_tp_doc, const_cast<char*>(kScenePatchDoc)},
    {0, nullptr},
};

PyType_Spec scene_patch_spec = {"_engine.ScenePatch", sizeof(Holder<api::ScenePatch>), 0,
                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, scene_patch_slots};

PyObject* scene_patch_cell = nullptr;

PyTypeObject* scene_patch_type() {
  return trevanix::py::shared_type(scene_patch_cell, scene_patch_spec);
}

// --- Representation

constexpr char kExplainDoc[] = "explain($self)\n--\n\n";
constexpr char kVisualDoc[] = "visual($self, style)\n--\n\n";
constexpr Signature kVisual(kVisualDoc, "Representation");

// The hash covers the whole spec, so two representations that differ only
// in their visual style explain alike but for it. The writer never fails.
PyObject* representation_explain(PyObject* self, PyObject*) {
  const api::RepresentationSpec& spec = *representation_of(self);
  std::string json;
  api::write_representation_spec_json(json, spec);
  std::string out = "Representation\nform: ";
  out += api::debug_text(spec.form);
  out += "\nselection: ";
  out += spec.common.target.text();
  out += "\nhash: ";
  out += api::sha256_hex(json);
  return text(out);
}

// Parameter values are kept even though they were set for the old style:
// a scene checks them against the new one when the representation is used.
PyObject* representation_visual(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kVisual.bind(args, nargs, kwnames, bound)) return nullptr;
  const api::visual::VisualStyle* style = instance_argument(
      bound[0], visual_binding::visual_style_of(bound[0]), "style", "VisualStyle");
  if (style == nullptr) return nullptr;
  api::RepresentationSpec changed = *representation_of(self);
  changed.common.visual = *style;
  return wrap_representation(std::move(changed));
}

PyMethodDef representation_methods[] = {
    {"explain", method(representation_explain), METH_NOARGS, kExplainDoc},
    {"visual", method(representation_visual), kCall, kVisualDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot representation_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<api::RepresentationSpec>)},
    {Py_tp_methods, representation_methods},
    {0, nullptr},
};

// Made only by the builders of `rep` and by `visual`.
PyType_Spec representation_spec = {
    "_engine.Representation", sizeof(Holder<api::RepresentationSpec>), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    representation_slots};

PyObject* representation_cell = nullptr;

PyTypeObject* representation_type() {
  return trevanix::py::shared_type(representation_cell, representation_spec);
}

// --- the builders of `rep` -----------------------------------------------------------
//
// Every builder has the parameters `target`, then its form's own (sizes and
// enumeration names), then `opacity` and `color`. They only convert and fill
// in: no size or opacity is range-checked here, a scene does that when the
// representation is used.

using Form = api::RepresentationFormSpec;

// Form arguments by position among the form's own parameters; None and
// absent alike leave them empty, which means the default.
constexpr std::size_t kMaxFormArguments = 4;
struct FormValues {
  std::array<std::optional<float>, kMaxFormArguments> sizes;
  std::array<std::optional<std::string>, kMaxFormArguments> names;
};

enum class Conversion : std::uint8_t { size, name };
constexpr Conversion kSize = Conversion::size;
constexpr Conversion kName = Conversion::name;

// A parameter of the form: a size (float) or an enumeration name (str).
struct FormArgument {
  const char* name;
  Conversion conversion;
};

void set(float& field, const std::optional<float>& given) {
  if (given) field = *given;
}

// The enumerator named exactly `given` (its index in `names`), or ValueError
// "unknown {what} '{given}'; expected one of {names}".
template <class E, std::size_t N>
bool enumeration(const std::optional<std::string>& given,
                 const std::array<std::string_view, N>& names, const char* what, E* out) {
  if (!given) return true;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == *given) {
      *out = static_cast<E>(i);
      return true;
    }
  }
  std::string message = "unknown ";
  message += what;
  message += " '";
  message += *given;
  message += "'; expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) message += ", ";
    message += names[i];
  }
  Ref value(text(message));
  if (value) PyErr_SetObject(PyExc_ValueError, value.get());
  return false;
}

// One builder: its signature, the kinds of its form arguments, and how they
// fill the form (false with ValueError set for an unknown name).
struct Builder {
  Signature signature;
  std::span<const FormArgument> arguments;
  bool (*fill)(const FormValues&, Form*);
};

// The steps in their fixed order: form arguments and opacity converted in
// parameter order, then the target, then the enumeration names, then the
// colour; the first failure ends the call.
PyObject* build(const Builder& builder, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
  const std::size_t n = builder.arguments.size();
  std::array<PyObject*, kMaxFormArguments + 3> bound{};
  if (!builder.signature.bind(args, nargs, kwnames, std::span(bound.data(), n + 3))) {
    return nullptr;
  }
  FormValues values;
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* given = bound[1 + i];
    if (given == nullptr || given == Py_None) continue;
    const char* name = builder.arguments[i].name;
    if (builder.arguments[i].conversion == Conversion::size) {
      float size = 0;
      if (!argument(name, given, to_f32, &size)) return nullptr;
      values.sizes[i] = size;
    } else {
      std::string word;
      if (!argument(name, given, to_text, &word)) return nullptr;
      values.names[i] = std::move(word);
    }
  }
  api::RepresentationSpec spec;
  // Only leaving `opacity` out gives 1; None fails as a float.
  if (bound[n + 1] != nullptr && !argument("opacity", bound[n + 1], to_f32, &spec.common.opacity)) {
    return nullptr;
  }
  std::optional<api::Selection> target;
  if (!usable_selection(bound[0], &target)) return nullptr;
  spec.common.target = std::move(*target);
  if (!builder.fill(values, &spec.form)) return nullptr;
  std::optional<api::ColorSpec> color;
  if (!color_spec(bound[n + 2] != nullptr ? bound[n + 2] : Py_None, &color)) return nullptr;
  if (color) spec.common.color = std::move(*color);
  return wrap_representation(std::move(spec));
}

bool fill_cartoon(const FormValues& v, Form* out) {
  Form::Cartoon form{1.2f, api::CartoonStyle::Ribbon};
  set(form.width, v.sizes[0]);
  if (!enumeration(v.names[1], api::kCartoonStyleNames, "cartoon style", &form.style)) return false;
  *out = form;
  return true;
}

// The kind is looked up before the style, so with both unknown the kind is
// reported.
bool fill_surface(const FormValues& v, Form* out) {
  Form::Surface form{api::SurfaceKind::SolventExcluded, api::SurfaceStyle::Solid, 1.4f, 0.0f};
  if (!enumeration(v.names[0], api::kSurfaceKindNames, "surface kind", &form.surface) ||
      !enumeration(v.names[1], api::kSurfaceStyleNames, "surface style", &form.style)) {
    return false;
  }
  set(form.probe_radius, v.sizes[2]);
  set(form.isolevel, v.sizes[3]);
  *out = form;
  return true;
}

// Forms whose fields are sizes only, given in field order with their
// defaults. The defaults come as a reference to a constant array rather than
// as float template arguments, which not every compiler accepts.
template <class F, const auto& Defaults>
bool fill_sizes(const FormValues& v, Form* out) {
  auto sizes = Defaults;
  for (std::size_t i = 0; i < sizes.size(); ++i) set(sizes[i], v.sizes[i]);
  *out = std::apply([](auto... s) { return F{s...}; }, sizes);
  return true;
}

constexpr char kCartoonDoc[] =
    "cartoon(*, target, width=None, style=None, opacity=1.0, color=None)\n--\n\n";
constexpr char kBallAndStickDoc[] =
    "ball_and_stick(*, target, radius=None, bond_radius=None, opacity=1.0, color=None)\n--\n\n";
constexpr char kSpacefillDoc[] =
    "spacefill(*, target, radius=None, opacity=1.0, color=None)\n--\n\n";
constexpr char kLicoriceDoc[] =
    "licorice(*, target, radius=None, bond_radius=None, opacity=1.0, color=None)\n--\n\n";
constexpr char kLinesDoc[] = "lines(*, target, width=None, opacity=1.0, color=None)\n--\n\n";
constexpr char kPointsDoc[] = "points(*, target, size=None, opacity=1.0, color=None)\n--\n\n";
constexpr char kSurfaceDoc[] =
    "surface(*, target, kind=None, style=None, probe_radius=None, isolevel=None, opacity=1.0, "
    "color=None)\n--\n\n";
constexpr char kNucleicAcidDoc[] =
    "nucleic_acid(*, target, width=None, opacity=1.0, color=None)\n--\n\n";
constexpr char kBasesDoc[] = "bases(*, target, radius=None, opacity=1.0, color=None)\n--\n\n";
constexpr char kBasePairsDoc[] =
    "base_pairs(*, target, radius=None, bond_radius=None, opacity=1.0, color=None)\n--\n\n";
constexpr char kGlycanDoc[] = "glycan(*, target, width=None, opacity=1.0, color=None)\n--\n\n";

constexpr FormArgument kWidth[] = {{"width", kSize}};
constexpr FormArgument kRadius[] = {{"radius", kSize}};
constexpr FormArgument kRadii[] = {{"radius", kSize}, {"bond_radius", kSize}};
constexpr FormArgument kCartoonArguments[] = {{"width", kSize}, {"style", kName}};
constexpr FormArgument kPointsArguments[] = {{"size", kSize}};
constexpr FormArgument kSurfaceArguments[] = {
    {"kind", kName}, {"style", kName}, {"probe_radius", kSize}, {"isolevel", kSize}};

constexpr std::array kBallAndStickSizes{0.25f, 0.18f};
constexpr std::array kSpacefillSizes{1.0f};
constexpr std::array kLicoriceSizes{1.0f, 0.18f};
constexpr std::array kLinesSizes{1.5f};
constexpr std::array kPointsSizes{3.0f};
constexpr std::array kNucleicAcidSizes{1.2f};
constexpr std::array kBasesSizes{0.25f};
constexpr std::array kBasePairsSizes{0.25f, 0.18f};
constexpr std::array kGlycanSizes{1.2f};

constexpr Builder kBuilders[] = {
    {Signature(kCartoonDoc), kCartoonArguments, fill_cartoon},
    {Signature(kBallAndStickDoc), kRadii, fill_sizes<Form::BallAndStick, kBallAndStickSizes>},
    {Signature(kSpacefillDoc), kRadius, fill_sizes<Form::Spacefill, kSpacefillSizes>},
    {Signature(kLicoriceDoc), kRadii, fill_sizes<Form::Licorice, kLicoriceSizes>},
    {Signature(kLinesDoc), kWidth, fill_sizes<Form::Lines, kLinesSizes>},
    {Signature(kPointsDoc), kPointsArguments, fill_sizes<Form::Points, kPointsSizes>},
    {Signature(kSurfaceDoc), kSurfaceArguments, fill_surface},
    {Signature(kNucleicAcidDoc), kWidth, fill_sizes<Form::NucleicAcid, kNucleicAcidSizes>},
    {Signature(kBasesDoc), kRadius, fill_sizes<Form::Bases, kBasesSizes>},
    {Signature(kBasePairsDoc), kRadii, fill_sizes<Form::BasePairs, kBasePairsSizes>},
    {Signature(kGlycanDoc), kWidth, fill_sizes<Form::Glycan, kGlycanSizes>},
};

// The form arguments are the parameters between `target` and `opacity`, by
// the same names, so the text signature and the conversions cannot drift.
constexpr bool matches_signature(const Builder& b) {
  const Signature& s = b.signature;
  if (s.size() != b.arguments.size() + 3 || s[0].name != "target" ||
      s[s.size() - 2].name != "opacity" || s[s.size() - 1].name != "color") {
    return false;
  }
  for (std::size_t i = 0; i < b.arguments.size(); ++i) {
    if (s[1 + i].name != std::string_view(b.arguments[i].name)) return false;
  }
  return true;
}
static_assert([] {
  for (const Builder& b : kBuilders) {
    if (!matches_signature(b)) return false;
  }
  return true;
}());

template <std::size_t I>
PyObject* builder(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return build(kBuilders[I], args, nargs, kwnames);
}

PyMethodDef rep_functions[] = {
    {"cartoon", method(builder<0>), kCall, kCartoonDoc},
    {"ball_and_stick", method(builder<1>), kCall, kBallAndStickDoc},
    {"spacefill", method(builder<2>), kCall, kSpacefillDoc},
    {"licorice", method(builder<3>), kCall, kLicoriceDoc},
    {"lines", method(builder<4>), kCall, kLinesDoc},
    {"points", method(builder<5>), kCall, kPointsDoc},
    {"surface", method(builder<6>), kCall, kSurfaceDoc},
    {"nucleic_acid", method(builder<7>), kCall, kNucleicAcidDoc},
    {"bases", method(builder<8>), kCall, kBasesDoc},
    {"base_pairs", method(builder<9>), kCall, kBasePairsDoc},
    {"glycan", method(builder<10>), kCall, kGlycanDoc},
};

constexpr char kNotTarget[] = "target must be a query string or trevanix Query";
constexpr char kNotColor[] = "color must be a ColorSpec or RGB tuple";

bool value_error(const char* message) {
  PyErr_SetString(PyExc_ValueError, message);
  return false;
}

}  // namespace

PyObject* wrap_scene_spec(api::SceneSpec spec) { return wrap(scene_spec_type(), std::move(spec)); }

PyObject* wrap_representation(api::RepresentationSpec representation) {
  return wrap(representation_type(), std::move(representation));
}

const api::SceneSpec* scene_spec_of(PyObject* object) {
  return unwrap<api::SceneSpec>(scene_spec_type(), object);
}

const api::ScenePatch* scene_patch_of(PyObject* object) {
  return unwrap<api::ScenePatch>(scene_patch_type(), object);
}

const api::RepresentationSpec* representation_of(PyObject* object) {
  return unwrap<api::RepresentationSpec>(representation_type(), object);
}

bool add_document_classes(PyObject* module) {
  const struct {
    const char* name;
    PyTypeObject* (*type)();
  } classes[] = {
      {"Representation", representation_type},
      {"SceneSpec", scene_spec_type},
      {"ScenePatch", scene_patch_type},
  };
  for (const auto& c : classes) {
    PyTypeObject* type = c.type();
    if (type == nullptr || !add(module, c.name, reinterpret_cast<PyObject*>(type))) return false;
  }
  return true;
}

bool add_rep(PyObject* module) { return add_submodule(module, "rep", rep_functions); }

// A str that cannot be encoded raises the codec's error rather than the
// fixed text: it is a text, only not one that can name atoms.
bool selection(PyObject* object, std::string* out) {
  if (PyUnicode_Check(object)) return to_text(object, out);
  Ref source(PyObject_GetAttrString(object, "source"));
  if (source && PyUnicode_Check(source.get())) return to_text(source.get(), out);
  PyErr_Clear();
  return value_error(kNotTarget);
}

bool usable_selection(PyObject* object, std::optional<api::Selection>* out) {
  std::string text;
  if (!selection(object, &text)) return false;
  api::Selection checked(std::move(text));
  if (auto usable = checked.fingerprint(); !usable) {
    error(std::move(usable).error());
    return false;
  }
  out->emplace(std::move(checked));
  return true;
}

bool color_spec(PyObject* object, std::optional<api::ColorSpec>* out) {
  if (object == Py_None) {
    out->reset();
    return true;
  }
  if (const api::ColorSpec* held = authoring_binding::color_spec_of(object)) {
    *out = *held;
    return true;
  }
  // Whatever the conversion raised, the fixed text replaces it.
  std::array<std::uint8_t, 3> rgb{};
  if (!trevanix::py::to_rgb(object, &rgb)) {
    PyErr_Clear();
    return value_error(kNotColor);
  }
  *out = api::ColorSpec::Uniform{api::Color{rgb[0], rgb[1], rgb[2], 255}};
  return true;
}

}  // namespace vexora::py::binding
