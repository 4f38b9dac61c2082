#include "vexora/math/camera.hpp"

namespace vexora::math {

namespace {

// Written out rather than defaulted so the IEEE rule is visible: a NaN field
// makes the whole comparison false.
bool same_numbers(float a0, float a1, float a2, float a3, float b0, float b1, float b2, float b3) {
  return a0 == b0 && a1 == b1 && a2 == b2 && a3 == b3;
}

}  // namespace

bool Projection::eq(const Projection& a, const Projection& b) {
  if (const auto* pa = a.perspective()) {
    const auto* pb = b.perspective();
    return pb != nullptr &&
           same_numbers(pa->fov_y, pa->aspect, pa->near, pa->far, pb->fov_y, pb->aspect, pb->near,
                        pb->far);
  }
  const auto* oa = a.orthographic();
  const auto* ob = b.orthographic();
  return oa != nullptr && ob != nullptr &&
         same_numbers(oa->height, oa->aspect, oa->near, oa->far, ob->height, ob->aspect, ob->near,
                      ob->far);
}

}  // namespace vexora::math
