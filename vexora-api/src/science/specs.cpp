/*
 * Validates volumes, anchors, measurements and trajectories, returning the first failure as an
 * error and an empty result on success. Volumes and trajectories share the data source check, and
 * measurements hand their anchors to Anchor::validate, which looks structures up in the map it is
 * given.
 */
#include "vexora/api/science/specs.hpp"

#include <cmath>

namespace vexora::api {
namespace {

using trevanix::core::err;

bool finite3(const std::array<float, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// N is deduced, so measurement kinds with different anchor counts share this loop.
template <std::size_t N>
CheckResult validate_all(const std::array<Anchor, N>& anchors, const StructureMap& structures) {
  for (const Anchor& anchor : anchors) {
    if (auto r = Anchor::validate(anchor, structures); !r) return r;
  }
  return {};
}

}  // namespace

// A URI that is present but empty counts as absent, so it cannot stand in for a missing content
// hash.
CheckResult check_data_source(const DataSource& source) {
  if (!source.content_hash.empty() || (source.uri && !source.uri->empty())) return {};
  return err(Error::invalid_spec("a data source needs a content hash or URI"));
}

CheckResult VolumeSpec::validate(const VolumeSpec& spec) {
  if (auto r = check_data_source(spec.source); !r) return r;
  bool ok = std::isfinite(spec.isovalue) && finite3(spec.origin);
  for (int i = 0; i < 3; ++i) {
    // Once false, ok stays false: dimensions 2, 1, 4 fail on the second axis and the volume is
    // refused.
    ok = ok && spec.dimensions[i] >= 2;
    // `> 0` also refuses -0.0 and NaN; positive subnormals pass.
    ok = ok && std::isfinite(spec.spacing[i]) && spec.spacing[i] > 0.0f;
  }
  if (!ok) return err(Error::invalid_spec("invalid density volume metadata"));
  return {};
}

CheckResult Anchor::validate(const Anchor& anchor, const StructureMap& structures) {
  if (const auto* world = std::get_if<World>(&anchor.value)) {
    if (!finite3(world->position)) {
      return err(Error::invalid_spec("world anchors must contain finite coordinates"));
    }
    return {};
  }
  // Selection is taken to be the one alternative left; std::get would throw on a third.
  const auto& selection = std::get<Selection>(anchor.value);
  if (!structures.contains(selection.structure)) {
    return err(Error::invalid_spec("anchor targets an unknown structure"));
  }
  // The value itself is not used. Asking for it forces the selection text to compile, so an
  // unusable selection is refused here.
  auto fingerprint = selection.selection.fingerprint();
  if (!fingerprint) return err(std::move(fingerprint).error());
  return {};
}

CheckResult MeasurementSpec::validate(const MeasurementSpec& spec,
                                      const StructureMap& structures) {
  return std::visit([&](const auto& m) { return validate_all(m.anchors, structures); },
                    spec.value);
}

CheckResult TrajectorySpec::validate(const TrajectorySpec& spec, const StructureMap& structures) {
  if (auto r = check_data_source(spec.source); !r) return r;
  if (!structures.contains(spec.structure) || spec.frame_count < 1) {
    return err(Error::invalid_spec("trajectory needs a known structure and at least one frame"));
  }
  // An absent time step is accepted, while a present one of 0.0, NaN or infinity is refused.
  if (spec.time_step && !(std::isfinite(*spec.time_step) && *spec.time_step > 0.0)) {
    return err(Error::invalid_spec("trajectory time step must be finite and positive"));
  }
  return {};
}

}  // namespace vexora::api
