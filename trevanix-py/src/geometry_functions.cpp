#include "geometry_functions.hpp"

namespace trevanix::py {

bool add_geometry_functions(PyObject* geometry, PyObject* analysis) {
  (void)geometry;
  (void)analysis;
  PyErr_SetString(PyExc_NotImplementedError, "geometry functions are not built yet");
  return false;
}

}  // namespace trevanix::py
