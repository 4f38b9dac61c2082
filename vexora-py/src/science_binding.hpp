// The science classes of the engine module (`DataSource`, `Anchor`,
// `Volume`, `Label`, `Measurement`, `ScientificInteraction`, `Trajectory`,
// `TrajectoryFrame`) and the submodules `data`, `annotation`, `density`,
// `measurement`, `interaction` and `trajectory` whose builders make them.
// The builders only convert and copy: every scientific rule is checked when
// an item is added to a scene or a frame is bound.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "vexora/api/science/bindings.hpp"
#include "vexora/api/science/specs.hpp"

namespace vexora::py::science_binding {

// Adds the eight classes, then the six submodules; false with the error set
// at the first failed addition (what was added stays).
bool install(PyObject* module);

// The values held by instances of the classes (or of subclasses); nullptr
// for any other object.
const api::Volume* volume_of(PyObject* object);
const api::Label* label_of(PyObject* object);
const api::MeasurementSpec* measurement_of(PyObject* object);
const api::ScientificInteractionSpec* interaction_of(PyObject* object);
const api::TrajectorySpec* trajectory_of(PyObject* object);
const api::TrajectoryFrame* trajectory_frame_of(PyObject* object);

}  // namespace vexora::py::science_binding
