// SpatialRequest: one geometric question as it crosses to the spatial
// resolver. Eight kinds in declaration order; "within" and "around" share kind
// 0 and differ only in `include_target`. Numbers are the tree's 32-bit floats,
// unchanged and in source order. `domain` and `target` are borrowed for the
// duration of one `resolve` call: a request never outlives the selections it
// names.
#pragma once

#include <cstddef>
#include <type_traits>
#include <variant>

#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/query/language/geometry.hpp"

namespace trevanix::query {

struct SpatialRequest {
  struct Within {
    bool include_target;  // true for «within», false for «around»
    float radius;
    const core::AtomSelection& domain;
    const core::AtomSelection& target;
  };
  struct Beyond {
    float radius;
    const core::AtomSelection& domain;
    const core::AtomSelection& target;
  };
  struct SphericalZone {
    float radius;
    const core::AtomSelection& domain;
    const core::AtomSelection& target;
  };
  struct SphericalLayer {
    float inner;
    float outer;
    const core::AtomSelection& domain;
    const core::AtomSelection& target;
  };
  struct IsoLayer {
    float inner;
    float outer;
    const core::AtomSelection& domain;
    const core::AtomSelection& target;
  };
  struct CylindricalZone {
    float radius;
    float z_max;
    float z_min;
    const core::AtomSelection& domain;
    const core::AtomSelection& target;
  };
  struct CylindricalLayer {
    float inner;
    float outer;
    float z_max;
    float z_min;
    const core::AtomSelection& domain;
    const core::AtomSelection& target;
  };
  // A point has no target.
  struct Point {
    float x;
    float y;
    float z;
    float radius;
    const core::AtomSelection& domain;
  };

  // The index is the request kind.
  using Form = std::variant<Within, Beyond, SphericalZone, SphericalLayer, IsoLayer,
                            CylindricalZone, CylindricalLayer, Point>;

  Form form;

  std::size_t kind() const { return form.index(); }
  const core::AtomSelection& domain() const {
    return std::visit([](const auto& f) -> const core::AtomSelection& { return f.domain; }, form);
  }
  // The evaluated target; nullptr for a point.
  const core::AtomSelection* target() const {
    return std::visit(
        [](const auto& f) -> const core::AtomSelection* {
          if constexpr (requires { f.target; }) {
            return &f.target;
          } else {
            return nullptr;
          }
        },
        form);
  }

  // The request of a geometric tree node evaluated within `domain`, with its
  // target already evaluated (`target` is not read for a point and may be
  // null there; for every other form it must point at the evaluated target).
  static SpatialRequest of(const Geometry& geometry, const core::AtomSelection& domain,
                           const core::AtomSelection* target) {
    return std::visit(
        [&](const auto& g) -> SpatialRequest {
          using G = std::decay_t<decltype(g)>;
          if constexpr (std::is_same_v<G, Geometry::Within>) {
            return {Within{true, g.radius, domain, *target}};
          } else if constexpr (std::is_same_v<G, Geometry::Around>) {
            return {Within{false, g.radius, domain, *target}};
          } else if constexpr (std::is_same_v<G, Geometry::Beyond>) {
            return {Beyond{g.radius, domain, *target}};
          } else if constexpr (std::is_same_v<G, Geometry::SphericalZone>) {
            return {SphericalZone{g.radius, domain, *target}};
          } else if constexpr (std::is_same_v<G, Geometry::SphericalLayer>) {
            return {SphericalLayer{g.inner, g.outer, domain, *target}};
          } else if constexpr (std::is_same_v<G, Geometry::IsoLayer>) {
            return {IsoLayer{g.inner, g.outer, domain, *target}};
          } else if constexpr (std::is_same_v<G, Geometry::CylindricalZone>) {
            return {CylindricalZone{g.radius, g.z_max, g.z_min, domain, *target}};
          } else if constexpr (std::is_same_v<G, Geometry::CylindricalLayer>) {
            return {CylindricalLayer{g.inner, g.outer, g.z_max, g.z_min, domain, *target}};
          } else {
            return {Point{g.x, g.y, g.z, g.radius, domain}};
          }
        },
        geometry.form);
  }
};

}  // namespace trevanix::query
