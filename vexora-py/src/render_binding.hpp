// The classes `PickResult`, `Image` and `Renderer` of the engine module: a
// renderer opened on the WebGPU library of the installed `wgpu` package,
// images of a live `Scene` read back as RGBA rows and encoded as PNG, and
// what lies under one pixel of the last image. Every piece of GPU work and
// every encoding runs with the interpreter lock released while the objects
// involved stay borrowed, so another thread gets a borrow error instead of
// a half-used renderer.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vexora/api/scene/runtime.hpp"

namespace vexora::py::render_binding {

// Adds `PickResult`, `Image`, then `Renderer`; false with the error set.
bool register_classes(PyObject* module);

// The PNG of tight RGBA rows (what `Image.png_bytes` returns).
api::SceneResult<std::vector<std::uint8_t>> png(std::span<const std::byte> pixels,
                                                std::uint32_t width, std::uint32_t height);

}  // namespace vexora::py::render_binding
