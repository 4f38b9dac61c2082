// Camera and Projection: the plain values that describe a viewpoint. They
// hold no invariant of their own; finiteness and non-degeneracy are checked by
// the validation of scene documents before a camera is used.
#pragma once

#include <cstdint>
#include <variant>

#include "vexora/math/vec3.hpp"

namespace vexora::math {

class Projection {
 public:
  // fov_y is the full vertical field of view in radians; aspect is
  // width / height; near and far are the clip distances.
  struct Perspective {
    float fov_y = 0.0f;
    float aspect = 0.0f;
    float near = 0.0f;
    float far = 0.0f;
  };
  // height is the full vertical extent of the view volume in world units.
  struct Orthographic {
    float height = 0.0f;
    float aspect = 0.0f;
    float near = 0.0f;
    float far = 0.0f;
  };
  // The order is part of the type's meaning (it is the variant index).
  enum class Kind : std::uint8_t { Perspective = 0, Orthographic = 1 };

  Projection(Perspective p) : form_(p) {}  // NOLINT: implicit by design
  Projection(Orthographic o) : form_(o) {}  // NOLINT: implicit by design

  Kind kind() const { return static_cast<Kind>(form_.index()); }
  // The variant's numbers, or nothing for the other variant.
  const Perspective* perspective() const { return std::get_if<Perspective>(&form_); }
  const Orthographic* orthographic() const { return std::get_if<Orthographic>(&form_); }

  // Same variant and all four numbers equal under IEEE comparison, pairwise
  // in declaration order: a NaN parameter never compares equal (so a
  // projection holding one is unequal to itself) and +0 equals -0. The
  // renderer relies on the NaN case to drop temporal history.
  static bool eq(const Projection& a, const Projection& b);
  friend bool operator==(const Projection& a, const Projection& b) { return eq(a, b); }

 private:
  std::variant<Perspective, Orthographic> form_;
};

// Fields in declaration order, which is also the order of the JSON form.
struct Camera {
  Vec3 eye;     // camera position in world space
  Vec3 target;  // the point looked at
  Vec3 up;      // up direction
  Projection projection = Projection::Perspective{};

  // Field by field: eye, target and up componentwise, then Projection::eq.
  friend bool operator==(const Camera&, const Camera&) = default;
};

}  // namespace vexora::math
