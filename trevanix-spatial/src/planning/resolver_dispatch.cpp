// Answering the selection language's geometric requests: distance to a
// target set through the searches, distance from a target's centroid or a
// fixed point by one pass over the domain.
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "trevanix/query/execution/spatial_request.hpp"
#include "trevanix/spatial/periodic/single_precision.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"
#include "trevanix/spatial/queries/pair_handlers.hpp"

namespace trevanix::spatial {

using core::AtomSelection;
using core::Code;
using core::Diagnostic;
using core::err;
using query::SpatialRequest;

namespace {

// Shared by a target with no atoms, one with no finite atom, and a centroid that f32 cannot hold.
Diagnostic empty_target() { return Diagnostic(Code::E(5003)); }

// Finite and not negative, judged on the bits so that -0.0 passes and a
// negative subnormal does not.
bool finite_not_negative(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return std::isfinite(value) && ((bits & 0x80000000U) == 0 || bits == 0x80000000U);
}

}  // namespace

// Equal bounds pass, so an interval from 2 to 2 is valid. NaN in either bound fails, as does an
// infinite outer bound.
core::Result<void, Diagnostic> check_radius_interval(float inner, float outer) {
  if (finite_not_negative(inner) && std::isfinite(outer) && outer >= inner) {
    return {};
  }
  return err(Diagnostic(Code::E(4002)).with_context("geometry", "invalid radius interval"));
}

// Checks only the numbers written in the geometry, without atoms or positions, and returns nothing
// when they are acceptable.
std::optional<Diagnostic> geometry_number_finding(const query::Geometry& geometry) {
  using query::Geometry;
  return std::visit(
      [](const auto& f) -> std::optional<Diagnostic> {
        using F = std::decay_t<decltype(f)>;
        // Starts out as success, so a form that passes the cutoff rule in the first branch falls
        // through to the nullopt at the end.
        core::Result<void, Diagnostic> checked;
        if constexpr (std::is_same_v<F, Geometry::Within> || std::is_same_v<F, Geometry::Beyond> ||
                      std::is_same_v<F, Geometry::Around>) {
          // The searches' cutoff rule.
          if (!std::isfinite(f.radius) || f.radius < 0.0F) return Diagnostic(Code::E(4002));
        } else if constexpr (requires { f.inner; }) {
          checked = check_radius_interval(f.inner, f.outer);
        } else {
          // Forms with a single radius are treated as an interval from zero, which reduces the
          // check to a finite radius that is not negative.
          checked = check_radius_interval(0.0F, f.radius);
        }
        if (!checked) return std::move(checked).error();
        return std::nullopt;
      },
      geometry.form);
}

SelectionResult StructureSpatial::resolve(const SpatialRequest& request) const {
  return std::visit(
      [this](const auto& r) -> SelectionResult {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, SpatialRequest::Within>) {
          return within_as(r.domain, r.target, r.radius,
                           r.include_target ? WithinForm::Within : WithinForm::Around);
        } else if constexpr (std::is_same_v<R, SpatialRequest::Beyond>) {
          return within_as(r.domain, r.target, r.radius, WithinForm::Beyond);
        } else if constexpr (std::is_same_v<R, SpatialRequest::SphericalZone>) {
          return radial_from_target(r.domain, r.target, RadialShape::sphere(), 0.0F, r.radius);
        } else if constexpr (std::is_same_v<R, SpatialRequest::SphericalLayer>) {
          return radial_from_target(r.domain, r.target, RadialShape::sphere(), r.inner, r.outer);
        } else if constexpr (std::is_same_v<R, SpatialRequest::IsoLayer>) {
          // Checked here because iso_layer does not compare the two bounds itself, whereas the
          // radial paths get the same check inside radial.
          if (auto interval = check_radius_interval(r.inner, r.outer); !interval) {
            return err(std::move(interval).error());
          }
          return iso_layer(r.domain, r.target, r.inner, r.outer);
        } else if constexpr (std::is_same_v<R, SpatialRequest::CylindricalZone>) {
          return radial_from_target(r.domain, r.target, RadialShape::cylinder(r.z_min, r.z_max),
                                    0.0F, r.radius);
        } else if constexpr (std::is_same_v<R, SpatialRequest::CylindricalLayer>) {
          return radial_from_target(r.domain, r.target, RadialShape::cylinder(r.z_min, r.z_max),
                                    r.inner, r.outer);
        } else {
          // Takes whatever form is left and reads x, y and z from it, so a new request form
          // without those fields fails to compile here until it gets its own branch.
          return radial(r.domain, Point{r.x, r.y, r.z}, RadialShape::sphere(), 0.0F, r.radius);
        }
      },
      request.form);
}

// Keeps the domain atoms whose offset from centre lies in the shape. An index beyond the positions
// fails the whole call, while an atom with a non-finite coordinate is merely left out.
SelectionResult StructureSpatial::radial(const AtomSelection& domain, const Point& centre,
                                         const RadialShape& shape, float inner,
                                         float outer) const {
  if (auto interval = check_radius_interval(inner, outer); !interval) {
    return err(std::move(interval).error());
  }
  const Positions positions = this->positions();
  // Squared bounds spare a square root per atom. Both ends are inclusive: 3 to 5 keeps squared
  // distances from 9 to 25.
  const float inner2 = inner * inner;
  const float outer2 = outer * outer;
  const Vec3d from{centre[0], centre[1], centre[2]};
  std::vector<std::uint32_t> kept;
  kept.reserve(static_cast<std::size_t>(domain.len()));
  for (const std::uint32_t a : domain) {
    if (a >= positions.size()) {
      return err(helpers::atom_out_of_bounds(a));
    }
    const Point& p = positions[a];
    if (!is_finite(p)) {
      continue;
    }
    float d[3];
    if (periodic_box_) {
      // Measured from the centre to the atom, so that d[2] has the same sign as in the plain
      // difference below and the cylinder's z bounds mean the same in both cases.
      const MinimumImage image = periodic_box_->image_f64(from, Vec3d{p[0], p[1], p[2]});
      for (int k = 0; k < 3; ++k) {
        d[k] = narrow_to_f32(image.delta[k]);
      }
    } else {
      for (int k = 0; k < 3; ++k) {
        d[k] = p[k] - centre[k];
      }
    }
    float s = 0.0F;
    if (shape.tag == RadialShape::Tag::Cylinder) {
      // The z bounds are signed offsets from the centre, not absolute heights, and the axis runs
      // along z. The negated test also drops atoms when a bound is NaN. After it, only the
      // distance in the xy plane is held against the radii.
      if (!(shape.z_min <= d[2] && d[2] <= shape.z_max)) {
        continue;
      }
      s = d[0] * d[0] + d[1] * d[1];
    } else {
      s = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
    }
    if (inner2 <= s && s <= outer2) {
      kept.push_back(a);
    }
  }
  // Atoms are appended in the order the domain yields them, which is what from_sorted relies on.
  return AtomSelection::from_sorted(std::move(kept));
}

// Reduces the target to the mean of its finite atoms and hands that point to radial, which checks
// the interval; an empty target is therefore reported before a bad radius. The mean uses the
// stored coordinates as they are, with or without a periodic box.
SelectionResult StructureSpatial::radial_from_target(const AtomSelection& domain,
                                                     const AtomSelection& target,
                                                     const RadialShape& shape, float inner,
                                                     float outer) const {
  if (target.is_empty()) {
    return err(empty_target());
  }
  const Positions positions = this->positions();
  double sum[3] = {0.0, 0.0, 0.0};
  std::uint32_t count = 0;
  for (const std::uint32_t t : target) {
    if (t >= positions.size()) {
      return err(helpers::atom_out_of_bounds(t));
    }
    const Point& p = positions[t];
    if (!is_finite(p)) {
      continue;
    }
    // Tested before the increment, so the count cannot wrap to zero and pass for a target with no
    // finite atoms.
    if (count == std::numeric_limits<std::uint32_t>::max()) {
      return err(Diagnostic(Code::E(3001)));
    }
    for (int k = 0; k < 3; ++k) {
      sum[k] += static_cast<double>(p[k]);
    }
    ++count;
  }
  // The target had members, but each was skipped as non-finite; this also keeps the division below
  // from dividing by zero.
  if (count == 0) {
    return err(empty_target());
  }
  Point centroid{};
  for (int k = 0; k < 3; ++k) {
    const double c = sum[k] / static_cast<double>(count);
    // Judged in double before the cast, because converting a value outside the float range is
    // undefined.
    if (!std::isfinite(c) || std::fabs(c) > kLargestF32) {
      return err(empty_target());
    }
    centroid[k] = static_cast<float>(c);
  }
  return radial(domain, centroid, shape, inner, outer);
}

}  // namespace trevanix::spatial
