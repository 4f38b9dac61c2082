/*
 * Turns the scientific items of a document into objects in the core store. Anchored items resolve
 * their anchors to world positions, find an owning structure, check the geometry and then insert
 * their object. Volumes and trajectories start instead from a binding looked up by content hash,
 * and an unbound source yields no entry and no error. Structures must be placed in the context
 * beforehand, since anchors, owners and trajectories are looked up there. Items that name the same
 * selection share one stored handle through the context's cache.
 */
#include "vexora/api/science/lower.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "vexora/api/science/density_check.hpp"
#include "vexora/core/representation/annotation.hpp"
#include "vexora/core/representation/representation.hpp"

namespace vexora::api::lower {
namespace {

using core::CoreError;
using math::Vec3;
using trevanix::core::err;

// Single-precision machine epsilon, the coincidence threshold on squared
// lengths.
constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr std::size_t kMaxAnnotationBytes = 4096;

Error spec_error(std::string text) { return Error::invalid_spec(std::move(text)); }

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
bool finite(Vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Returns null for a structure that was not placed. The pointer refers to the map's own entry, so
// it must not be kept once that entry is erased.
const core::StructureHandle* placed_handle(const Context& context, StructureId id) {
  const auto it = context.placed.find(id);
  return it == context.placed.end() ? nullptr : &it->second;
}

// Sum and count of the selected positions below `limit`, in one pass over
// the selection's own form.
struct Centroid {
  Vec3 sum;
  std::uint32_t count = 0;

  void add(Vec3 p) {
    sum.x += p.x;
    sum.y += p.y;
    sum.z += p.z;
    // The count stops at its maximum instead of wrapping to zero, because zero is read later as an
    // empty selection.
    if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
  }
  // The end is exclusive and is cut to the number of coordinates, so a range reaching past them
  // adds just the part that exists. With 10 coordinates, the range 8 to 20 adds indices 8 and 9.
  void add_range(std::span<const Vec3> coords, std::uint32_t start, std::uint64_t end) {
    const std::uint64_t stop = std::min<std::uint64_t>(end, coords.size());
    for (std::uint64_t i = start; i < stop; ++i) add(coords[i]);
  }
};

// Walks the selection in whichever form it is stored, so no index list has to be built first.
// Indices at or beyond the coordinate count are left out of both sum and count, and a selection
// with nothing left returns a count of zero for the caller to refuse.
Centroid centroid_of(const core::AtomSelection& selection, std::span<const Vec3> coords) {
  Centroid c;
  using Kind = core::AtomSelection::Kind;
  switch (selection.kind()) {
    case Kind::Empty:
      break;
    case Kind::All:
      c.add_range(coords, 0, coords.size());
      break;
    case Kind::Range:
      c.add_range(coords, selection.as_range()->start, selection.as_range()->end);
      break;
    case Kind::Ranges:
      for (const auto& r : selection.as_ranges()->ranges()) c.add_range(coords, r.start, r.end);
      break;
    case Kind::Sorted:
      for (const std::uint32_t i : *selection.as_sorted()) {
        if (i >= coords.size()) break;  // ascending: nothing further lies below the limit
        c.add(coords[i]);
      }
      break;
    case Kind::Bitmap:
      for (const std::uint32_t i : *selection.as_bitmap()) {
        // Leaving the loop here relies on the bitmap yielding its indices in ascending order, as
        // the sorted form does.
        if (i >= coords.size()) break;
        c.add(coords[i]);
      }
      break;
  }
  return c;
}

// Resolves a selection once per structure and selection hash. A cache hit returns before the
// provider is asked; a miss runs the selection text through the structure's provider and adds the
// atoms to the store. Both the placed handle and a non-null provider are needed for that.
Result<core::SelectionHandle> stored_selection(Context& context, const SelectionAnchor& anchor) {
  auto key = selection_key(anchor.structure, anchor.selection);
  if (!key) return err(std::move(key).error());
  if (const auto it = context.selections.find(key.value()); it != context.selections.end()) {
    return it->second;
  }
  const core::StructureHandle* placed = placed_handle(context, anchor.structure);
  const auto provider = context.providers.find(anchor.structure);
  if (placed == nullptr || provider == context.providers.end() || !provider->second) {
    return err(spec_error("anchor targets an unbound structure"));
  }
  auto atoms = provider->second->select(anchor.selection.text());
  if (!atoms) return err(Error(std::move(atoms).error()));
  auto handle = context.store.add_structure_selection(*placed, std::move(atoms).value());
  if (!handle) return err(Error(std::move(handle).error()));
  // The cache is filled only after the store has accepted the selection, so a failed attempt
  // leaves no entry and is tried again by the next item. The key is moved from here and must not
  // be used afterwards.
  context.selections.emplace(std::move(key).value(), handle.value());
  return handle.value();
}

// Gives the world position of a selection: the unweighted mean of its atoms' coordinates, moved by
// the structure's placement. A selection that leaves no atom with a coordinate is an error, which
// also keeps the division below away from zero.
Result<Vec3> selection_position(Context& context, const SelectionAnchor& anchor) {
  auto selection = stored_selection(context, anchor);
  if (!selection) return err(std::move(selection).error());
  const core::StructureHandle* placed = placed_handle(context, anchor.structure);
  if (placed == nullptr) return err(spec_error("anchor targets an unbound structure"));
  const core::PlacedStructure* structure = context.store.structure(*placed);
  const core::AtomSelection* atoms =
      structure == nullptr ? nullptr : context.store.selection_for(selection.value(), *placed);
  // A null structure has already made atoms null, so testing atoms first also guards the structure
  // access that follows it.
  if (atoms == nullptr || !structure->provider) {
    return err(spec_error("anchor selection resolves to no atoms"));
  }
  std::span<const Vec3> coords = structure->provider->coordinates();
  // Coordinates beyond the structure's atom count are cut off, so they can never enter the mean,
  // not even for a selection of all atoms.
  coords = coords.first(std::min<std::size_t>(coords.size(), structure->atom_count()));
  const Centroid c = centroid_of(*atoms, coords);
  if (c.count == 0) return err(spec_error("anchor selection resolves to no atoms"));
  const float n = std::max(static_cast<float>(c.count), 1.0f);
  const Vec3 centre{c.sum.x / n, c.sum.y / n, c.sum.z / n};
  // The fourth row is not read: placements are affine, and no division by w
  // is made.
  const auto& m = structure->placement.c;
  return Vec3{centre.x * m[0] + centre.y * m[4] + centre.z * m[8] + m[12],
              centre.x * m[1] + centre.y * m[5] + centre.z * m[9] + m[13],
              centre.x * m[2] + centre.y * m[6] + centre.z * m[10] + m[14]};
}

core::annotation::WorldPoint world_point(Vec3 p) { return core::annotation::WorldPoint::free(p); }

// Computes a distance in the units of the positions, or an angle or dihedral in degrees. The span
// is indexed without a size check, so it must hold at least two, three or four points
// respectively. Degenerate geometry is an error, so a returned value describes a real measurement.
Result<float> measured_value(const MeasurementSpec& item, std::span<const Vec3> p) {
  switch (item.kind()) {
    case MeasurementSpec::Kind::distance: {
      const Vec3 d = sub(p[1], p[0]);
      const float len2 = dot(d, d);
      const float v = std::sqrt(len2);
      // Writing the test as a negated comparison also catches NaN, for which any ordering is
      // false. The finite check catches points so far apart that the squared length overflows.
      if (!(len2 > 0.0f) || !std::isfinite(v)) {
        return err(spec_error("distance anchors must resolve to distinct finite positions"));
      }
      return v;
    }
    case MeasurementSpec::Kind::angle: {
      const Vec3 u = sub(p[0], p[1]);
      const Vec3 w = sub(p[2], p[1]);
      const float l = std::sqrt(dot(u, u)) * std::sqrt(dot(w, w));
      if (l == 0.0f || !std::isfinite(l)) {
        return err(spec_error("angle anchors must resolve to distinct finite positions"));
      }
      // Rounding can push the cosine of nearly parallel arms just past 1, where acos would give
      // NaN, hence the clamp. Points (1,0,0), (0,0,0), (0,1,0) give a dot product of 0 over a
      // length of 1, so 90 degrees at the middle point.
      return std::acos(std::clamp(dot(u, w) / l, -1.0f, 1.0f)) * kDegreesPerRadian;
    }
    case MeasurementSpec::Kind::dihedral: {
      const Vec3 a = sub(p[1], p[0]);
      const Vec3 b = sub(p[2], p[1]);
      const Vec3 c = sub(p[3], p[2]);
      // These are the normals of the two planes that meet along the middle bond b. If three
      // neighbouring points lie on one line, their normal vanishes and the angle is undefined,
      // which the threshold test below refuses.
      const Vec3 m = cross(a, b);
      const Vec3 n = cross(b, c);
      const float b2 = dot(b, b);
      const float b_len = std::sqrt(b2);
      if (b2 == 0.0f || !std::isfinite(b_len) || dot(m, m) <= kEpsilon ||
          dot(n, n) <= kEpsilon) {
        return err(spec_error("dihedral anchors must resolve to distinct finite positions"));
      }
      // Using atan2 keeps the sign, so the result spans -180 to 180. For points (1,0,0), (0,0,0),
      // (0,0,1), (0,1,1) the normals are (0,1,0) and (-1,0,0); their cross product along b is 1
      // and their dot product is 0, giving +90.
      return std::atan2(dot(cross(m, n), b) / b_len, dot(m, n)) * kDegreesPerRadian;
    }
  }
  return err(spec_error("unknown measurement kind"));
}

// The span points into the item's own anchor array, so the item must outlive it. Its length
// follows from the measurement's kind, which is what satisfies the size needs of measured_value.
std::span<const Anchor> anchors_of(const MeasurementSpec& item) {
  return std::visit([](const auto& v) { return std::span<const Anchor>(v.anchors); }, item.value);
}

// Indexed by the numeric value of the measurement kind, so the order must follow the enumerators:
// distance, angle, dihedral.
constexpr const char* kMeasurementNames[] = {"vexora:distance", "vexora:angle",
                                             "vexora:dihedral"};

}  // namespace

// Joins the structure's number and the selection's hash with a colon, so structure 7 gives a key
// starting with "7:". The prefix keeps equal selections on different structures apart, since they
// resolve to different atoms.
Result<std::string> selection_key(StructureId structure, const Selection& selection) {
  auto hash = selection.stable_hash();
  if (!hash) return err(std::move(hash).error());
  return std::to_string(structure.value) + ":" + hash.value();
}

// Returns one position per anchor in the anchors' order, which callers rely on when they index the
// result. The first anchor that fails ends the whole call. World positions pass through unchecked,
// so callers must test them for finite values themselves.
Result<std::vector<Vec3>> positions(Context& context, std::span<const Anchor> anchors) {
  std::vector<Vec3> out;
  out.reserve(anchors.size());
  for (const Anchor& anchor : anchors) {
    if (const auto* world = std::get_if<WorldAnchor>(&anchor.value)) {
      out.push_back({world->position[0], world->position[1], world->position[2]});
      continue;
    }
    auto p = selection_position(context, std::get<SelectionAnchor>(anchor.value));
    if (!p) return err(std::move(p).error());
    out.push_back(p.value());
  }
  return out;
}

// Picks the first selection anchor whose structure is placed. When no anchor qualifies, as with
// purely world-anchored items, the first structure in the store owns the item; an empty store is
// an error. The order of the anchors therefore decides the owner when they name different
// structures.
Result<core::StructureHandle> owner_of(const Context& context, std::span<const Anchor> anchors) {
  for (const Anchor& anchor : anchors) {
    if (const auto* selection = std::get_if<SelectionAnchor>(&anchor.value)) {
      if (const core::StructureHandle* h = placed_handle(context, selection->structure)) return *h;
    }
  }
  for (auto entry : context.store.structures) return entry.handle;
  return err(spec_error("a scientific item requires a bound structure"));
}

// Several kinds share a style: both pi interactions give 2, and hydrophobic and plain contacts
// give 3. The kind cannot be recovered from the code. A value outside the enumeration falls
// through to 0, the hydrogen bond style.
std::uint32_t style_code(InteractionKind kind) {
  switch (kind) {
    case InteractionKind::hydrogen_bond:
      return 0;
    case InteractionKind::salt_bridge:
      return 1;
    case InteractionKind::pi_stacking:
    case InteractionKind::cation_pi:
      return 2;
    case InteractionKind::hydrophobic:
    case InteractionKind::contact:
      return 3;
    case InteractionKind::metal_coordination:
      return 4;
  }
  return 0;
}

// Stores a bound grid together with the representation that shows it. An unbound source returns an
// empty optional, which the caller skips, whereas a binding that disagrees with the descriptor is
// an error. All failing steps come before the first insert, so an error leaves no half-made volume
// in the store.
Result<std::optional<std::pair<VolumeId, core::VolumeHandle>>> volume(Context& context,
                                                                      VolumeId id,
                                                                      const VolumeSpec& item) {
  const auto found = context.bindings.density_bindings.find(item.source.content_hash);
  if (found == context.bindings.density_bindings.end()) {
    return std::optional<std::pair<VolumeId, core::VolumeHandle>>();
  }
  const DensityBinding& bound = found->second;
  if (!matches_descriptor(bound, item)) {
    return err(spec_error("density source '" + bound.source.content_hash +
                          "' does not match its descriptor"));
  }
  // A grid the live scene bound was checked then; its values cannot have
  // changed since, as they are shared immutably.
  std::shared_ptr<const CheckedDensity> checked = bound.checked;
  // A binding without a stored result is checked now, which costs a full pass over its values.
  if (!checked) {
    auto made = check_density(bound);
    if (!made) return err(std::move(made).error());
    checked = std::make_shared<const CheckedDensity>(std::move(made).value());
  }
  const auto& s = bound.spacing;
  const auto& o = bound.origin;
  const auto& d = bound.dimensions;

  core::DenseVolume dense;
  dense.dims = {d[0], d[1], d[2]};
  // Column order again: spacing on the diagonal, origin in the last column. With a spacing of 0.5
  // and an origin of 10 on x, voxel index 1 lies at 10.5.
  dense.voxel_to_local.c = {s[0], 0, 0, 0, 0, s[1], 0, 0, 0, 0, s[2], 0, o[0], o[1], o[2], 1};
  dense.values = bound.values;
  dense.brick_bounds = checked->brick_bounds;
  dense.value_count = std::uint64_t{d[0]} * d[1] * d[2];
  dense.min_value = checked->minimum;
  dense.max_value = checked->maximum;
  dense.bricks = checked->bricks;
  // The voxel transform is a world one. Resolution places every structure
  // at the identity, so the first placed structure's frame is the world and
  // the volume is owned by it, as world-anchored items are; without an
  // owner the volume would have no place in the world box.
  for (auto entry : context.store.structures) {
    dense.owner = entry.handle;
    break;
  }
  const float minimum = dense.min_value;
  const float maximum = dense.max_value;
  const core::VolumeHandle handle = context.store.volumes.insert(core::StoredVolume{dense});
  // The renderer uploads volumes only when this counter moves.
  context.store.raise_revision(core::kVolumesRevision);

  // The descriptor draws its grid as the isosurface at its isovalue in its
  // colour: one volume representation, which the document does not list.
  // Both transfer points carry the colour, so the surface has it wherever
  // the level lies in the value range.
  core::Representation surface;
  surface.kind = core::RepresentationKind::Volume;
  // The target names the volume by its handle, so the volume has to be inserted before this
  // representation can be built.
  surface.target = core::RepresentationTarget{1, handle.raw.index, handle.raw.generation};
  surface.volume.render_mode = 1;
  surface.volume.isovalue = item.isovalue;
  const core::Rgba8 color{item.color.r, item.color.g, item.color.b, item.color.a};
  surface.volume.transfer_count = 2;
  surface.volume.transfer[0] = core::TransferPoint{minimum, color, 1.0f};
  surface.volume.transfer[1] = core::TransferPoint{maximum, color, 1.0f};
  core::StoredRepresentation stored;
  stored.representation = std::move(surface);
  context.store.representations.insert(std::move(stored));
  context.store.raise_revision(core::kRepresentationsRevision);
  return std::optional(std::pair(id, handle));
}

// Stores a text label at the anchor's position. The position, the text and the owner are all
// checked before the label is inserted.
Result<std::pair<AnnotationId, core::RawHandle>> annotation(Context& context, AnnotationId id,
                                                            const AnnotationSpec& item) {
  // Views the single anchor as a list of one, so the shared helpers for positions and ownership
  // can be used; their result then has exactly one entry.
  const std::span<const Anchor> anchors(&item.anchor, 1);
  auto p = positions(context, anchors);
  if (!p) return err(std::move(p).error());
  auto owner = owner_of(context, anchors);
  if (!owner) return err(std::move(owner).error());
  const Vec3 at = p.value()[0];
  if (!finite(at)) {
    return err(Error(CoreError::invalid_annotation("annotation anchor must be finite")));
  }
  // The limit counts bytes, not characters, so text outside ASCII reaches it sooner. A text of
  // 4096 bytes passes and one of 4097 is refused, as is a blank one.
  if (item.text.size() > kMaxAnnotationBytes || core::annotation::is_blank(item.text)) {
    return err(
        Error(CoreError::invalid_annotation("annotation text must contain 1 to 4096 bytes")));
  }
  if (context.store.structure(owner.value()) == nullptr) {
    return err(Error(CoreError::stale_handle()));
  }
  core::annotation::TextLabel label;
  label.text = std::make_shared<const std::string>(item.text);
  label.owner = owner.value();
  label.point = world_point(at);
  label.color = {242, 174, 55, 255};
  label.size = 6.0f;
  // The picking pages and label upload follow this counter, as they do for
  // measurements stored through the store.
  context.store.raise_revision(core::kLabelsRevision);
  const core::RawHandle handle = context.store.labels.insert(core::LabelObject{std::move(label)});
  return std::pair(id, handle);
}

// Computes the value from the resolved anchors and stores it with the points it came from. The
// value is fixed at this moment, so later movement of the atoms does not change it through this
// code.
Result<std::pair<MeasurementId, core::RawHandle>> measurement(Context& context, MeasurementId id,
                                                              const MeasurementSpec& item) {
  const std::span<const Anchor> anchors = anchors_of(item);
  auto p = positions(context, anchors);
  if (!p) return err(std::move(p).error());
  auto value = measured_value(item, p.value());
  if (!value) return err(std::move(value).error());
  for (const Vec3& q : p.value()) {
    if (!finite(q)) {
      return err(Error(CoreError::invalid_annotation("annotation anchor must be finite")));
    }
  }
  auto owner = owner_of(context, anchors);
  if (!owner) return err(std::move(owner).error());
  // There is room for the largest case, a dihedral with four points. Shorter measurements leave
  // the remaining slots at their defaults, and the anchor count passed below tells how many are in
  // use.
  std::array<core::annotation::WorldPoint, 4> points{};
  for (std::size_t i = 0; i < p.value().size(); ++i) points[i] = world_point(p.value()[i]);
  const auto kind = static_cast<std::size_t>(item.kind());
  // The API kind is cast straight to the core kind and also indexes the name table, so both
  // enumerations must number their kinds alike. Adding or reordering a kind means changing all
  // three together.
  auto made = core::annotation::Measurement::make(
      owner.value(), static_cast<core::annotation::MeasurementKind>(kind), points,
      static_cast<std::uint8_t>(anchors.size()), value.value(), kMeasurementNames[kind]);
  if (!made) return err(Error(std::move(made).error()));
  auto handle = context.store.add_measurement(core::LabelObject{std::move(made).value()});
  if (!handle) return err(Error(std::move(handle).error()));
  return std::pair(id, handle.value());
}

// Stores an edge between two resolved endpoints, with their distance and the style for the kind.
// The endpoints keep the order of the item, so the first becomes a and the second b.
Result<std::pair<ScientificInteractionId, core::RawHandle>> interaction(
    Context& context, ScientificInteractionId id, const ScientificInteractionSpec& item) {
  const std::span<const Anchor> anchors(item.endpoints);
  auto p = positions(context, anchors);
  if (!p) return err(std::move(p).error());
  auto owner = owner_of(context, anchors);
  if (!owner) return err(std::move(owner).error());
  const Vec3 a = p.value()[0];
  const Vec3 b = p.value()[1];
  const Vec3 diff = sub(b, a);
  const float len2 = dot(diff, diff);
  const float distance = std::sqrt(len2);
  // Catches identical endpoints, and also NaN or overflowing coordinates, since either makes the
  // distance non-finite.
  if (len2 == 0.0f || !std::isfinite(distance)) {
    return err(spec_error("interaction endpoints must resolve to distinct finite positions"));
  }
  if (!finite(a) || !finite(b)) {
    return err(Error(CoreError::invalid_interaction("anchor position must be finite")));
  }
  const Vec3 back = sub(a, b);
  // The threshold applies to the squared length, so endpoints closer than about 0.00035 are
  // refused. At 0.0003 apart the square is 9e-8, which passes the zero test above but fails here.
  if (dot(back, back) <= kEpsilon) {
    return err(Error(CoreError::invalid_interaction("interaction anchors must not coincide")));
  }
  core::InteractionEdge edge;
  edge.structure = owner.value();
  edge.a = a;
  edge.b = b;
  edge.name = std::make_shared<const std::string>("vexora:explicit");
  edge.distance = distance;
  edge.style = style_code(item.kind);
  edge.flag = true;
  auto handle = context.store.add_interaction(std::move(edge));
  if (!handle) return err(Error(std::move(handle).error()));
  return std::pair(id, handle.value());
}

// Installs a bound pair of frames on the structure the item names. No separate object is created:
// the returned handle is that of the placed structure itself. As with volumes, an unbound source
// is skipped without an error.
Result<std::optional<std::pair<TrajectoryId, core::StructureHandle>>> trajectory(
    Context& context, TrajectoryId id, const TrajectorySpec& item) {
  const auto found = context.bindings.trajectory_bindings.find(item.source.content_hash);
  if (found == context.bindings.trajectory_bindings.end()) {
    return std::optional<std::pair<TrajectoryId, core::StructureHandle>>();
  }
  const TrajectoryBinding& bound = found->second;
  // Requires start < end < frame count. With 10 frames the last usable end index is 9, and a
  // segment of a single frame is refused because its two indices are equal.
  if (!(bound.end.index > bound.start.index) || !(bound.end.index < item.frame_count) ||
      !std::isfinite(bound.sample_time)) {
    return err(spec_error("trajectory source '" + bound.source.content_hash +
                          "' does not match its descriptor"));
  }
  const core::StructureHandle* placed = placed_handle(context, item.structure);
  if (placed == nullptr) return err(spec_error("trajectory targets an unbound structure"));
  const core::PlacedStructure* structure = context.store.structure(*placed);
  const std::size_t atoms = structure == nullptr ? 0 : structure->atom_count();
  const std::size_t held = bound.start.positions ? bound.start.positions->size() : 0;
  // Missing positions count as zero atoms, and so does a structure that the store no longer finds.
  // The comparison comes before the conversion below, so a wrong count is reported with both
  // numbers.
  if (held != atoms) {
    return err(spec_error("trajectory source '" + bound.source.content_hash + "' holds " +
                          std::to_string(held) + " atoms but its structure has " +
                          std::to_string(atoms)));
  }
  // The conversion shares the position lists and refuses non-finite coordinates, so the segment is
  // built from two checked frames.
  auto start = bound.start.native();
  if (!start) return err(Error(std::move(start).error()));
  auto end = bound.end.native();
  if (!end) return err(Error(std::move(end).error()));
  auto segment = core::TrajectorySegment::make(std::move(start).value(), std::move(end).value(),
                                               bound.sample_time);
  if (!segment) return err(Error(std::move(segment).error()));
  auto installed = context.store.set_trajectory_segment(*placed, std::move(segment).value());
  if (!installed) return err(Error(std::move(installed).error()));
  return std::optional(std::pair(id, *placed));
}

// Lowers the document kind by kind and records which store handle each document id received. The
// first error ends the run, and objects already inserted for earlier items stay in the store, so a
// caller that gets an error must not treat the store as unchanged.
Result<Lowered> all(Context& context) {
  Lowered out;
  for (const auto& [id, item] : context.document.volumes) {
    auto r = volume(context, id, item);
    if (!r) return err(std::move(r).error());
    // An empty result means the source was not bound, so the volume is left out of the list and
    // callers cannot expect an entry for every document id.
    if (r.value()) out.volumes.push_back(*r.value());
  }
  for (const auto& [id, item] : context.document.annotations) {
    auto r = annotation(context, id, item);
    if (!r) return err(std::move(r).error());
    out.annotations.push_back(r.value());
  }
  for (const auto& [id, item] : context.document.measurements) {
    auto r = measurement(context, id, item);
    if (!r) return err(std::move(r).error());
    out.measurements.push_back(r.value());
  }
  for (const auto& [id, item] : context.document.scientific_interactions) {
    auto r = interaction(context, id, item);
    if (!r) return err(std::move(r).error());
    out.interactions.push_back(r.value());
  }
  for (const auto& [id, item] : context.document.trajectories) {
    auto r = trajectory(context, id, item);
    if (!r) return err(std::move(r).error());
    if (r.value()) out.trajectories.push_back(*r.value());
  }
  return out;
}

}  // namespace vexora::api::lower
