/*
 * Turns the arguments of three Python calls into one `PatchOperation` each. A method first binds
 * its arguments against its signature, then hands `single_edit` a lambda that converts them and
 * fills the operation; a false return from the lambda means no operation was made. The scene
 * itself is not touched here: `self` goes to `single_edit` unread. The lambdas capture the bound
 * arguments by reference, so they may run only while the method call is still active.
 */
#include "scene_state_binding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "authoring_binding.hpp"
#include "binding.hpp"
#include "id_binding.hpp"
#include "transaction_binding.hpp"
#include "visual_binding.hpp"

namespace vexora::py::scene_state_binding {
namespace {

using api::PatchOperation;
using trevanix::py::to_f32;
using trevanix::py::to_text;

using binding::kCall;

// One text serves twice: Python shows it as the method's signature, and the `Signature` built from
// it binds the call. The slots of `bound` follow its parameter order, so reordering parameters
// here means renumbering the `bound[...]` uses in the method.
constexpr char kSetParameterDoc[] =
    "set_parameter($self, representation, parameter, value)\n--\n\n";
constexpr Signature kSetParameter(kSetParameterDoc, "Scene");
constexpr char kSetCameraDoc[] = "set_camera($self, camera)\n--\n\n";
constexpr Signature kSetCamera(kSetCameraDoc, "Scene");
constexpr char kSetInteractionDoc[] =
    "set_interaction($self, *, channel, target=None, name=None)\n--\n\n";
constexpr Signature kSetInteraction(kSetInteractionDoc, "Scene");

// The value in the parameter's kind. Its conversion's error is raised as it
// is, without the parameter's name: the value belongs to the parameter
// object, whose kind decided the conversion.
bool parameter_value(visual_binding::ParameterKind kind, PyObject* value,
                     api::ParameterValue* out) {
  // The kind alone picks the conversion: three numbers become floats for a vector but 8-bit
  // channels with alpha 255 for a color. `out` is written only after a conversion succeeds.
  switch (kind) {
    case visual_binding::ParameterKind::scalar: {
      float scalar = 0;
      if (!to_f32(value, &scalar)) return false;
      *out = api::ParameterValue::scalar(scalar);
      return true;
    }
    case visual_binding::ParameterKind::vector: {
      std::array<float, 3> xyz{};
      if (!trevanix::py::to_tuple(value, &xyz, to_f32)) return false;
      *out = api::ParameterValue::vector(xyz);
      return true;
    }
    case visual_binding::ParameterKind::color: {
      std::array<std::uint8_t, 3> rgb{};
      if (!trevanix::py::to_rgb(value, &rgb)) return false;
      *out = api::ParameterValue::color(api::Color{rgb[0], rgb[1], rgb[2], 255});
      return true;
    }
  }
  return false;
}

PyObject* set_parameter(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  std::array<PyObject*, 3> bound{};
  if (!kSetParameter.bind(args, nargs, kwnames, bound)) return nullptr;
  // Conversion runs in the order id, parameter, value, and stops at the first failure. The value
  // has to come last because its conversion depends on the kind that `parameter_of` reads from the
  // parameter.
  return transaction_binding::single_edit(self, [&](PatchOperation* out) {
    std::uint64_t id = 0;
    if (!id_binding::representation_id(bound[0], &id)) return false;
    visual_binding::ParameterKind kind{};
    std::string name;
    if (!visual_binding::parameter_of(bound[1], &kind, &name)) {
      PyErr_SetString(PyExc_ValueError, "expected a scalar, vector, or color parameter");
      return false;
    }
    api::ParameterValue value;
    if (!parameter_value(kind, bound[2], &value)) return false;
    *out = PatchOperation{
        PatchOperation::SetParameter{api::RepresentationId{id}, std::move(name), value}};
    return true;
  });
}

// None clears the camera; a camera is passed on as it is, and judged when
// the patch is applied.
PyObject* set_camera(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kSetCamera.bind(args, nargs, kwnames, bound)) return nullptr;
  return transaction_binding::single_edit(self, [&](PatchOperation* out) {
    PatchOperation::SetCamera operation;
    if (bound[0] != Py_None) {
      const math::Camera* camera = authoring_binding::camera_of(bound[0]);
      if (camera == nullptr) {
        trevanix::py::instance_error(bound[0], "Camera");
        return trevanix::py::note_parameter("camera");
      }
      // The camera is copied into the operation, which therefore keeps no pointer into the Python
      // object.
      operation.camera = *camera;
    }
    *out = PatchOperation{std::move(operation)};
    return true;
  });
}

// The position in this list is cast straight to `InteractionChannel::Kind`, so the order must
// match that enum: "focused" is found at 2 and becomes kind 2. "custom" is left out because it
// needs a name and has its own branch.
constexpr std::array<std::string_view, 5> kFixedChannels = {
    "selected", "hovered", "focused", "muted", "hidden",
};

// A custom channel's name must hold something besides white space (as
// Python's `str.isspace` sees it); the name itself is kept untrimmed.
bool usable_name(PyObject* name, bool* usable) {
  // The empty name needs its own test, since `"".isspace()` is False in Python and would pass as
  // usable below.
  if (PyUnicode_GetLength(name) == 0) {
    *usable = false;
    return true;
  }
  Ref blank(PyObject_CallMethod(name, "isspace", nullptr));
  if (!blank) return false;
  *usable = blank.get() != Py_True;
  return true;
}

// The channel text, then the name, then the channel is matched, and only
// then the target is coerced.
PyObject* set_interaction(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  std::array<PyObject*, 3> bound{};
  if (!kSetInteraction.bind(args, nargs, kwnames, bound)) return nullptr;
  return transaction_binding::single_edit(self, [&](PatchOperation* out) {
    std::string channel;
    if (!argument("channel", bound[0], to_text, &channel)) return false;
    // Leaving an argument out and passing None mean the same from here on.
    PyObject* target = bound[1] != nullptr && bound[1] != Py_None ? bound[1] : nullptr;
    PyObject* name = bound[2] != nullptr && bound[2] != Py_None ? bound[2] : nullptr;
    std::string name_text;
    // The name is converted whatever the channel, so a bad one fails even for "selected"; a good
    // one is used by the custom branch alone.
    if (name != nullptr && !argument("name", name, to_text, &name_text)) return false;
    PatchOperation::SetInteraction operation;
    std::size_t fixed = 0;
    while (fixed < kFixedChannels.size() && kFixedChannels[fixed] != channel) ++fixed;
    if (fixed < kFixedChannels.size()) {
      operation.channel.kind = static_cast<api::InteractionChannel::Kind>(fixed);
    } else if (channel == "custom") {
      bool usable = false;
      // With no name given `usable` stays false, so a missing name and a blank one end in the same
      // ValueError.
      if (name != nullptr && !usable_name(name, &usable)) return false;
      if (!usable) {
        PyErr_SetString(PyExc_ValueError, "custom channels require a name");
        return false;
      }
      operation.channel = api::InteractionChannel::custom(std::move(name_text));
    } else {
      PyErr_SetString(PyExc_ValueError, "unknown interaction channel");
      return false;
    }
    // Without a target the operation keeps the selection it was constructed with.
    if (target != nullptr) {
      std::optional<api::Selection> query;
      if (!binding::usable_selection(target, &query)) return false;
      operation.selection = std::move(*query);
    }
    *out = PatchOperation{std::move(operation)};
    return true;
  });
}

const PyMethodDef methods[] = {
    {"set_parameter", binding::method(set_parameter), kCall, kSetParameterDoc},
    {"set_camera", binding::method(set_camera), kCall, kSetCameraDoc},
    {"set_interaction", binding::method(set_interaction), kCall, kSetInteractionDoc},
};

}  // namespace

// The span carries the length, as the table has no terminating entry. The table has static
// storage, which matters because CPython's method objects keep pointing at their `PyMethodDef`.
std::span<const PyMethodDef> scene_methods() { return methods; }

}  // namespace vexora::py::scene_state_binding
