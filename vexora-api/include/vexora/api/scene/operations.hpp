// The scene explanation: a short fixed-format summary of a scene document,
// what the engine module's `Scene.explain()` returns.
#pragma once

#include <string>

#include "vexora/api/scene_spec.hpp"

namespace vexora::api {

// "SceneSpec\nrevision: {}\nstructures: {}\nrepresentations: {} ({} visible)
// \ncanonical selections: {}" without a final line feed. The canonical
// selections are the distinct (structure or none, target text) pairs of the
// representations, texts compared byte for byte.
std::string explain(const SceneSpec& spec);

}  // namespace vexora::api
