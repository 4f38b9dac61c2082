/*
 * Exposes rendering to Python as three classes: a renderer that owns an opened device, the image
 * it draws, and the answer to a pick. A renderer call converts its arguments, takes borrows on the
 * objects it uses, releases the interpreter around the native work, and builds the Python result
 * or error only after taking it back. The borrows stand in for the interpreter's protection during
 * that gap: drawing and picking hold the renderer exclusively, while the scene and finished images
 * are shared. Images leave as PNG, either as bytes or through the file writer, and both ways use
 * the same encoder.
 */
#include "render_binding.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "authoring_binding.hpp"
#include "binding.hpp"
#include "image_file.hpp"
#include "scene_binding.hpp"
#include "trevanix/py/arguments.hpp"
#include "trevanix/py/borrow.hpp"
#include "vexora/api/profile.hpp"
#include "vexora/api/render/renderer.hpp"
#include "vexora/render/engine/png.hpp"

namespace vexora::py::render_binding {
namespace {

using binding::kCall;
using trevanix::core::err;
using trevanix::py::BorrowFlag;
using trevanix::py::ExclusiveBorrow;
using trevanix::py::SharedBorrow;

// --- PickResult --------------------------------------------------------------

using Pick = api::PickAnswer;

using PickHolder = binding::Holder<Pick>;

// By the entity kind recorded in the picking pages.
constexpr std::array<const char*, 14> kKindNames{
    "atom",     "bond",     "interaction", "label",        "primitive",
    "mesh",     "ligand_pose_batch",       "guide",        "dynamic_bond",
    "point",    "instance", "template_part", "relation",   "volume_segment",
};

// Unchecked cast: it is reached through the slots of `PickResult`, where Python has already
// matched the type.
const Pick& pick_of(PyObject* self) { return reinterpret_cast<PickHolder*>(self)->value; }

// The test is for presence, not for a nonzero value, so a stored 0 comes back as 0 and only a
// missing value as None.
PyObject* optional_int(const std::optional<std::uint64_t>& value) {
  if (!value) Py_RETURN_NONE;
  return PyLong_FromUnsignedLongLong(*value);
}

PyObject* pick_dataset(PyObject* self, void*) { return optional_int(pick_of(self).dataset); }
PyObject* pick_chunk(PyObject* self, void*) { return optional_int(pick_of(self).chunk); }
PyObject* pick_row(PyObject* self, void*) { return optional_int(pick_of(self).row); }
PyObject* pick_volume_label(PyObject* self, void*) {
  const auto& label = pick_of(self).volume_label;
  if (!label) Py_RETURN_NONE;
  return PyLong_FromUnsignedLong(*label);
}
PyObject* pick_kind(PyObject* self, void*) {
  // The kind indexes the name table: 0 is "atom", 13 is "volume_segment", and 14 or more reads
  // "unknown" rather than running past the end.
  const std::uint8_t kind = pick_of(self).kind;
  return PyUnicode_FromString(kind < kKindNames.size() ? kKindNames[kind] : "unknown");
}

// Goes through the getters so the text shows what the attributes return, for example
// `PickResult(kind='atom', dataset=1, chunk=0, row=7, volume_label=None)`.
PyObject* pick_repr(PyObject* self) {
  Ref dataset(pick_dataset(self, nullptr));
  Ref chunk(pick_chunk(self, nullptr));
  Ref row(pick_row(self, nullptr));
  Ref label(pick_volume_label(self, nullptr));
  Ref kind(pick_kind(self, nullptr));
  if (!dataset || !chunk || !row || !label || !kind) return nullptr;
  return PyUnicode_FromFormat("PickResult(kind=%R, dataset=%R, chunk=%R, row=%R, volume_label=%R)",
                              kind.get(), dataset.get(), chunk.get(), row.get(), label.get());
}

PyGetSetDef pick_getset[] = {
    {"dataset", pick_dataset, nullptr, nullptr, nullptr},
    {"chunk", pick_chunk, nullptr, nullptr, nullptr},
    {"row", pick_row, nullptr, nullptr, nullptr},
    {"volume_label", pick_volume_label, nullptr, nullptr, nullptr},
    {"kind", pick_kind, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot pick_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<Pick>)},
    {Py_tp_repr, reinterpret_cast<void*>(pick_repr)},
    {Py_tp_getset, pick_getset},
    {0, nullptr},
};

// Python code cannot construct this class; `renderer_pick` makes the instances.
PyType_Spec pick_spec = {
    "_engine.PickResult", sizeof(PickHolder), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, pick_slots};
PyObject* pick_cell = nullptr;

PyTypeObject* pick_type() { return trevanix::py::shared_type(pick_cell, pick_spec); }

// --- Image -------------------------------------------------------------------

struct ImageObject {
  // Python allocates and frees raw memory only, so `wrap_image` constructs both members in place
  // and `image_dealloc` must destroy both by hand.
  PyObject_HEAD BorrowFlag borrow;
  render::RenderedImage image;
};

ImageObject* image_of(PyObject* self) { return reinterpret_cast<ImageObject*>(self); }

// Members go in reverse order of construction, and the memory is released last because the
// destructors still use it.
void image_dealloc(PyObject* self) {
  ImageObject* object = image_of(self);
  object->image.~RenderedImage();
  object->borrow.~BorrowFlag();
  free_instance(self);
}

PyObject* image_width(PyObject* self, void*) {
  // A refused borrow ends the call with null; otherwise it is held until the getter returns.
  SharedBorrow borrow(image_of(self)->borrow);
  if (!borrow) return nullptr;
  return PyLong_FromUnsignedLong(image_of(self)->image.width);
}

PyObject* image_height(PyObject* self, void*) {
  SharedBorrow borrow(image_of(self)->borrow);
  if (!borrow) return nullptr;
  return PyLong_FromUnsignedLong(image_of(self)->image.height);
}

api::SceneResult<std::vector<std::uint8_t>> encode(const render::RenderedImage& image) {
  return png(image.pixels, image.width, image.height);
}

constexpr char kPngBytesDoc[] = "png_bytes($self)\n--\n\n";
constexpr char kSaveDoc[] = "save($self, path)\n--\n\n";
constexpr Signature kSave(kSaveDoc, "Image");

PyObject* image_png_bytes(PyObject* self, PyObject*) {
  SharedBorrow borrow(image_of(self)->borrow);
  if (!borrow) return nullptr;
  // `Py_BEGIN_ALLOW_THREADS` opens a C++ block, so the result is declared outside it to survive
  // past `Py_END_ALLOW_THREADS`.
  std::optional<api::SceneResult<std::vector<std::uint8_t>>> encoded;
  // Other Python threads run while the image is compressed. No Python call may be made inside this
  // block; the shared borrow stays held throughout.
  Py_BEGIN_ALLOW_THREADS
  encoded.emplace(encode(image_of(self)->image));
  Py_END_ALLOW_THREADS
  if (!encoded->ok()) return binding::error(std::move(*encoded).error());
  const std::vector<std::uint8_t>& bytes = encoded->value();
  // Python copies the data into the new bytes object, so the vector may be freed on return.
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<Py_ssize_t>(bytes.size()));
}

// The path as the file system takes it: a str in the file-system encoding,
// bytes as they are.
bool to_path(PyObject* value, std::string* out) {
  // Accepts str, bytes or an object with `__fspath__`; Python raises TypeError for anything else.
  Ref path(PyOS_FSPath(value));
  if (!path) return false;
  Ref encoded;
  PyObject* bytes = path.get();
  if (PyUnicode_Check(bytes)) {
    // `encoded` owns the temporary bytes object, which must stay alive until the data has been
    // copied into `out`.
    encoded = Ref(PyUnicode_EncodeFSDefault(bytes));
    if (!encoded) return false;
    bytes = encoded.get();
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes, &data, &size) != 0) return false;
  out->assign(data, static_cast<std::size_t>(size));
  return true;
}

// Encodes completely before touching the file system, so an encoding error leaves the target as it
// was. The two optionals keep the failures apart: `encoding` for the encoder, `failure` for what
// the file writer reports.
PyObject* image_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kSave.bind(args, nargs, kwnames, bound)) return nullptr;
  SharedBorrow borrow(image_of(self)->borrow);
  if (!borrow) return nullptr;
  std::string path;
  if (!argument("path", bound[0], to_path, &path)) return nullptr;
  std::optional<api::Error> encoding;
  std::optional<SaveFailure> failure;
  // Only the C++ copy of the path and the borrowed image are used in this block, never a Python
  // object that would need the interpreter.
  Py_BEGIN_ALLOW_THREADS
  auto encoded = encode(image_of(self)->image);
  if (encoded.ok()) {
    failure = write_image_file(path, encoded.value());
  } else {
    encoding.emplace(std::move(encoded).error());
  }
  Py_END_ALLOW_THREADS
  if (encoding) return binding::error(std::move(*encoding));
  if (!failure) Py_RETURN_NONE;
  if (failure->error) return binding::error(std::move(*failure->error));
  // The system's refusal as the OSError subclass of its code, naming the
  // path as the caller gave it.
  errno = failure->os_error;
  return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, bound[0]);
}

PyGetSetDef image_getset[] = {
    {"width", image_width, nullptr, nullptr, nullptr},
    {"height", image_height, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef image_methods[] = {
    {"png_bytes", binding::method(image_png_bytes), METH_NOARGS, kPngBytesDoc},
    {"save", binding::method(image_save), kCall, kSaveDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot image_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(image_dealloc)},
    {Py_tp_getset, image_getset},
    {Py_tp_methods, image_methods},
    {0, nullptr},
};

PyType_Spec image_spec = {
    "_engine.Image", sizeof(ImageObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, image_slots};
PyObject* image_cell = nullptr;

PyTypeObject* image_type() { return trevanix::py::shared_type(image_cell, image_spec); }

// No return lies between the allocation and the second `construct`, so `image_dealloc` never meets
// a half-built object. On either early return the pixels are freed with the by-value parameter.
PyObject* wrap_image(render::RenderedImage image) {
  PyTypeObject* type = image_type();
  if (type == nullptr) return nullptr;
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return nullptr;
  construct(&image_of(object)->borrow);
  construct(&image_of(object)->image, std::move(image));
  return object;
}

// --- Renderer ----------------------------------------------------------------

struct RendererObject {
  PyObject_HEAD BorrowFlag borrow;
  // Empty only while the constructor opens the device.
  std::optional<api::Renderer> renderer;
};

RendererObject* renderer_of(PyObject* self) { return reinterpret_cast<RendererObject*>(self); }

// Each of these strings serves twice: Python shows it as the signature, and the `Signature` beside
// it binds the arguments. The bound array follows the parameter order, so here `bound[0]` is
// `profile` and `bound[1]` is `compile_all`; reordering the text means changing those indices too.
constexpr char kRendererDoc[] = "Renderer(*, profile=None, compile_all=False)\n--\n\n";
constexpr Signature kRenderer(kRendererDoc);
constexpr char kRenderImageDoc[] = "render_image($self, scene, *, size)\n--\n\n";
constexpr Signature kRenderImage(kRenderImageDoc, "Renderer");
constexpr char kPickDoc[] = "pick($self, x, y)\n--\n\n";
constexpr Signature kPick(kPickDoc, "Renderer");
constexpr char kExplainDoc[] = "explain($self, scene)\n--\n\n";
constexpr Signature kExplain(kExplainDoc, "Renderer");

// The WebGPU library: the file VX_WGPU_NATIVE_LIBRARY names when set, else
// the one the `vexora` package found inside the installed `wgpu` package.
// Empty with no error set when there is none.
bool library_path(std::string* out) {
  // A variable that is set but empty counts as unset. A false result means a Python error is
  // pending; true with an empty path means no library was found, and the caller must test for
  // that.
  if (const char* named = std::getenv("VX_WGPU_NATIVE_LIBRARY"); named != nullptr && *named) {
    *out = named;
    return true;
  }
  Ref package(PyImport_ImportModule("vexora"));
  if (!package) return false;
  Ref found(PyObject_GetAttrString(package.get(), "_WGPU_LIBRARY"));
  if (!found) return false;
  // `out` is left untouched, so the caller's empty string reports the absence.
  if (found.get() == Py_None) return true;
  return to_path(found.get(), out);
}

// Loaded once per process and shared by every renderer: the library stays
// mapped for as long as any device made through it lives.
api::SceneResult<webgpu::SharedWgpuLibrary> load_library(const std::string& path) {
  // Callers arrive without the interpreter, so this mutex is what keeps two of them from loading
  // at once. The first successful load wins: a later call gets that library even if its path
  // differs. A failed load stores nothing, so the next call tries again.
  static std::mutex mutex;
  static webgpu::SharedWgpuLibrary loaded;
  std::lock_guard<std::mutex> lock(mutex);
  if (loaded) return loaded;
  auto library = webgpu::WgpuLibrary::load(path);
  if (!library.ok()) return err(api::Error(render::RenderError::gpu(std::move(library).error())));
  loaded = std::move(library).value();
  return loaded;
}

// The device is opened before the Python object is allocated, so a failure to open leaves no
// half-made object behind.
PyObject* renderer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, 2> bound{};
  if (!kRenderer.bind_call(args, kwargs, bound)) return nullptr;
  // Every pipeline compiled at opening, for a caller who wants each
  // compilation failure at once rather than at the first image needing it.
  bool compile_all = false;
  // Null means the argument was omitted. Only a real bool is accepted: 1 or None is refused
  // instead of being read for its truth value.
  if (bound[1] != nullptr) {
    if (!PyBool_Check(bound[1])) {
      trevanix::py::instance_error(bound[1], "bool");
      trevanix::py::note_parameter("compile_all");
      return nullptr;
    }
    compile_all = bound[1] == Py_True;
  }
  authoring_binding::RenderProfile profile;
  // Omitted and None both keep the default profile.
  if (bound[0] != nullptr && bound[0] != Py_None) {
    const authoring_binding::RenderProfile* given = authoring_binding::render_profile_of(bound[0]);
    if (given == nullptr) {
      trevanix::py::instance_error(bound[0], "RenderProfile");
      trevanix::py::note_parameter("profile");
      return nullptr;
    }
    // Copied, so that opening the device without the interpreter does not read from the caller's
    // Python object.
    profile = *given;
  }
  std::string path;
  if (!library_path(&path)) return nullptr;
  if (path.empty()) {
    PyErr_SetString(binding::exception_classes()->vexora_error,
                    "no WebGPU library: install the wgpu package or set VX_WGPU_NATIVE_LIBRARY");
    return nullptr;
  }
  std::optional<api::SceneResult<api::Renderer>> opened;
  // Loading and opening both run without the interpreter; either failure ends up in `opened` and
  // is raised after it is retaken.
  Py_BEGIN_ALLOW_THREADS
  auto library = load_library(path);
  if (library.ok()) {
    opened.emplace(api::Renderer::with_profile(library.value(), profile.target_fps,
                                               static_cast<std::uint8_t>(profile.quality),
                                               compile_all));
  } else {
    opened.emplace(err(std::move(library).error()));
  }
  Py_END_ALLOW_THREADS
  if (!opened->ok()) return binding::error(std::move(*opened).error());
  // If the allocation fails, the opened renderer is destroyed with the local `opened`.
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return nullptr;
  construct(&renderer_of(object)->borrow);
  construct(&renderer_of(object)->renderer, std::move(*opened).value());
  return object;
}

// Destroying the optional destroys the renderer it holds; as with images, the memory itself goes
// last.
void renderer_dealloc(PyObject* self) {
  RendererObject* object = renderer_of(self);
  object->renderer.~optional();
  object->borrow.~BorrowFlag();
  free_instance(self);
}

// The live scene of a `Scene` argument, with TypeError otherwise.
bool scene_argument(PyObject* value, PyObject** out) {
  // `state_of` returning null is the type test, so the functions below can dereference the state
  // without asking again. `out` receives a borrowed reference that the running call's arguments
  // keep alive.
  if (scene_binding::state_of(value) == nullptr) {
    trevanix::py::instance_error(value, "Scene");
    return false;
  }
  *out = value;
  return true;
}

bool size_argument(PyObject* value, std::array<std::uint32_t, 2>* out) {
  return trevanix::py::to_tuple<2>(value, out, trevanix::py::to_unsigned<std::uint32_t>);
}

// Both arguments are converted before any borrow is taken, so a bad argument is reported without
// touching the borrow flags.
PyObject* renderer_render_image(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  std::array<PyObject*, 2> bound{};
  if (!kRenderImage.bind(args, nargs, kwnames, bound)) return nullptr;
  PyObject* scene = nullptr;
  std::array<std::uint32_t, 2> size{};
  if (!argument("scene", bound[0], scene_argument, &scene)) return nullptr;
  if (!argument("size", bound[1], size_argument, &size)) return nullptr;
  // Exclusive, because another Python thread could call the same renderer while the interpreter is
  // released below; that call is then refused.
  ExclusiveBorrow borrow(renderer_of(self)->borrow);
  if (!borrow) return nullptr;
  // The scene is only read here, so several renderers may draw it at once, while an exclusive
  // borrow of it conflicts until the image is done.
  SharedBorrow scene_borrow(*scene_binding::borrow_of(scene));
  if (!scene_borrow) return nullptr;
  const api::Scene& live = scene_binding::state_of(scene)->scene;
  api::Renderer& renderer = *renderer_of(self)->renderer;
  std::optional<api::SceneResult<render::RenderedImage>> image;
  Py_BEGIN_ALLOW_THREADS
  image.emplace(renderer.render_image(live, size[0], size[1]));
  Py_END_ALLOW_THREADS
  if (!image->ok()) return binding::error(std::move(*image).error());
  return wrap_image(std::move(*image).value());
}

// Takes coordinates but no scene, so the answer comes from what the renderer itself holds. There
// are three outcomes: an error is raised, an empty answer becomes None, and a hit becomes a
// `PickResult`.
PyObject* renderer_pick(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  std::array<PyObject*, 2> bound{};
  if (!kPick.bind(args, nargs, kwnames, bound)) return nullptr;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  if (!argument("x", bound[0], trevanix::py::to_unsigned<std::uint32_t>, &x)) return nullptr;
  if (!argument("y", bound[1], trevanix::py::to_unsigned<std::uint32_t>, &y)) return nullptr;
  // Exclusive as in `render_image`: the native call below runs without the interpreter and works
  // on the same renderer.
  ExclusiveBorrow borrow(renderer_of(self)->borrow);
  if (!borrow) return nullptr;
  api::Renderer& renderer = *renderer_of(self)->renderer;
  std::optional<api::SceneResult<std::optional<Pick>>> picked;
  Py_BEGIN_ALLOW_THREADS
  picked.emplace(renderer.pick(x, y));
  Py_END_ALLOW_THREADS
  if (!picked->ok()) return binding::error(std::move(*picked).error());
  if (!picked->value()) Py_RETURN_NONE;
  return binding::wrap(pick_type(), *picked->value());
}

// These tables are indexed by numeric values from the engine. Each use checks the range first and
// falls back to "High", "Fragment" or "failed", so a changed order here changes the text without
// any compile error.
constexpr std::array<const char*, 4> kTierNames{"Minimal", "Reduced", "Standard", "High"};
constexpr std::array<const char*, 3> kStageNames{"Uniform", "Entity", "Fragment"};
constexpr std::array<const char*, 4> kStatusNames{"specialized", "typed-bytecode-interpreter",
                                                  "specialized-pending", "failed"};

// What explain lists of the compiled pipelines: each slot's specialisation
// keys, the slots in draw order.
std::string pipeline_entries(const render::Engine& engine) {
  std::string out;
  const auto& cache = engine.scene.pipelines;
  using Cache = std::remove_cvref_t<decltype(cache)>;
  for (const auto& slot : engine.scene.slots) {
    for (const render::SpecializationKey& key : slot.specializations) {
      // Keys marked as having no specialisation produce no entry.
      if (key.form == render::kNoSpecialization) continue;
      // The compiled case is assumed first; both strings are replaced when the cache answers
      // `NotCompiled`.
      std::string status = "specialized";
      std::string reason = "emitted-straight-line";
      const auto resolved = cache.resolve(key);
      if (const auto* refused = std::get_if<typename Cache::NotCompiled>(&resolved)) {
        // An outcome of 2 prints "specialized-pending"; 4 or more prints "failed".
        status = refused->outcome < kStatusNames.size() ? kStatusNames[refused->outcome] : "failed";
        reason = std::string(refused->reason);
      }
      // Sixteen hexadecimal digits and the terminating zero. The padding keeps the width fixed: an
      // identity of 255 prints as 00000000000000ff.
      std::array<char, 17> hash{};
      std::snprintf(hash.data(), hash.size(), "%016llx",
                    static_cast<unsigned long long>(key.identity));
      const char* stage = key.form < kStageNames.size() ? kStageNames[key.form] : "Fragment";
      // Three lines per key. The middle one joins hash, stage and family with colons, so a form of
      // 1 gives the hash followed by ":Entity:" and the family.
      out += "pipeline: " + status + "\ncache-key: " + hash.data() + ":" + stage + ":" +
             key.family + "\nreason: " + reason + "\n";
    }
  }
  return out;
}

// Reads both objects under shared borrows and keeps the interpreter for the whole call, unlike
// drawing and picking. It can therefore run beside other readers but is refused while the renderer
// is borrowed exclusively.
PyObject* renderer_explain(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kExplain.bind(args, nargs, kwnames, bound)) return nullptr;
  PyObject* scene = nullptr;
  if (!argument("scene", bound[0], scene_argument, &scene)) return nullptr;
  SharedBorrow borrow(renderer_of(self)->borrow);
  if (!borrow) return nullptr;
  SharedBorrow scene_borrow(*scene_binding::borrow_of(scene));
  if (!scene_borrow) return nullptr;
  const api::Renderer& renderer = *renderer_of(self)->renderer;
  const render::QualityState& quality = renderer.engine.quality;
  const auto tier = static_cast<std::size_t>(quality.tier);
  std::string text = scene_binding::state_of(scene)->scene.explain();
  // "target fps" appears twice on purpose of source: the first is the renderer's own setting, the
  // second the rate held in the engine's quality state.
  text += "\ntarget fps: " + std::to_string(renderer.target_fps) + "\nquality: " +
          std::string(api::debug_text(static_cast<api::Quality>(renderer.quality))) +
          "\nquality tier: " + (tier < kTierNames.size() ? kTierNames[tier] : "High") +
          "\nsmoothed frame time ns: " + std::to_string(quality.smoothed_frame_time_ns) +
          "\ntarget fps: " + std::to_string(quality.target_frame_rate) + "\n" +
          pipeline_entries(renderer.engine);
  return binding::text(text);
}

PyMethodDef renderer_methods[] = {
    {"render_image", binding::method(renderer_render_image), kCall, kRenderImageDoc},
    {"pick", binding::method(renderer_pick), kCall, kPickDoc},
    {"explain", binding::method(renderer_explain), kCall, kExplainDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot renderer_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(renderer_dealloc)},
    {Py_tp_new, reinterpret_cast<void*>(renderer_new)},
    {Py_tp_methods, renderer_methods},
    {Py_tp_doc, const_cast<char*>(kRendererDoc)},
    {0, nullptr},
};

// Unlike the other two classes this one may be called from Python, through `renderer_new`. It
// lacks `Py_TPFLAGS_BASETYPE`, so it cannot be subclassed.
PyType_Spec renderer_spec = {"_engine.Renderer", sizeof(RendererObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, renderer_slots};
PyObject* renderer_cell = nullptr;

PyTypeObject* renderer_type() { return trevanix::py::shared_type(renderer_cell, renderer_spec); }

}  // namespace

// Rewraps the encoder's error as `api::Error`, the type `binding::error` is given throughout these
// functions.
api::SceneResult<std::vector<std::uint8_t>> png(std::span<const std::byte> pixels,
                                                std::uint32_t width, std::uint32_t height) {
  auto encoded = render::encode_png(pixels, width, height);
  if (!encoded.ok()) return err(api::Error(std::move(encoded).error()));
  return std::move(encoded).value();
}

// Adds the classes one after another and stops at the first failure, which `engine_exec` turns
// into a failed module import. Classes already added are not removed.
bool register_classes(PyObject* module) {
  PyTypeObject* pick = pick_type();
  if (pick == nullptr || !binding::add(module, "PickResult", reinterpret_cast<PyObject*>(pick))) {
    return false;
  }
  PyTypeObject* image = image_type();
  if (image == nullptr || !binding::add(module, "Image", reinterpret_cast<PyObject*>(image))) {
    return false;
  }
  PyTypeObject* renderer = renderer_type();
  return renderer != nullptr &&
         binding::add(module, "Renderer", reinterpret_cast<PyObject*>(renderer));
}

}  // namespace vexora::py::render_binding
