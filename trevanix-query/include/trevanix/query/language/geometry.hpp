// Geometry: the nine geometric forms of the selection language. Numbers are
// 32-bit floats in the order they are written and are not validated here; the
// spatial resolver judges them. Every form but Point owns a target subtree.
#pragma once

#include <cstddef>
#include <memory>
#include <variant>

namespace trevanix::query {

class Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Geometry {
  struct Within {
    float radius;
    ExprPtr target;
  };
  struct Beyond {
    float radius;
    ExprPtr target;
  };
  struct Around {
    float radius;
    ExprPtr target;
  };
  struct SphericalZone {
    float radius;
    ExprPtr target;
  };
  struct SphericalLayer {
    float inner;
    float outer;
    ExprPtr target;
  };
  struct IsoLayer {
    float inner;
    float outer;
    ExprPtr target;
  };
  struct CylindricalZone {
    float radius;
    float z_max;
    float z_min;
    ExprPtr target;
  };
  struct CylindricalLayer {
    float inner;
    float outer;
    float z_max;
    float z_min;
    ExprPtr target;
  };
  struct Point {
    float x;
    float y;
    float z;
    float radius;
  };

  // Alternatives in declaration order; the index is the form's number in the
  // fingerprint.
  using Form = std::variant<Within, Beyond, Around, SphericalZone, SphericalLayer, IsoLayer,
                            CylindricalZone, CylindricalLayer, Point>;

  Form form;

  std::size_t kind() const { return form.index(); }
  // The target subtree; nullptr for Point.
  const Expr* target() const;
  // The owning slot of the target; nullptr for Point.
  ExprPtr* target_slot();
  const ExprPtr* target_slot() const;
};

}  // namespace trevanix::query
