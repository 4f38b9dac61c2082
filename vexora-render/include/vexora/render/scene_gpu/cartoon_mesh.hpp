// The cartoon mesh of a ribbon slot: swept on the CPU into the GPU scene's
// one scratch mesh, then uploaded into the slot's four growable buffers
// with its indirect draw arguments. The scratch keeps its capacity, so
// rebuilding a cartoon of the same size allocates nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexora/core/representation/representation.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/core/selection/atom_selection.hpp"
#include "vexora/geometry/cartoon/nucleic.hpp"
#include "vexora/geometry/cartoon/paper_chain.hpp"
#include "vexora/geometry/cartoon/recolor.hpp"
#include "vexora/geometry/cartoon/ribbon_mesh.hpp"
#include "vexora/geometry/cartoon/ribbon_style.hpp"
#include "vexora/math/bounds/aabb.hpp"
#include "vexora/math/mat4.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"
#include "vexora/render/scene_gpu/ribbon_poses.hpp"
#include "vexora/render/scene_gpu/slot_snapshot.hpp"
#include "vexora/render/scene_gpu/slot_types.hpp"

namespace vexora::render {

// The GPU scene's one cartoon workspace, shared by every ribbon slot.
struct CartoonScratch {
  geometry::RibbonMesh mesh;
  std::vector<geometry::SecondaryStructure> codes;
};

struct CartoonSources {
  const core::PlacedStructure& placed;
  const core::Representation& representation;
  const core::AtomSelection& selection;
  // The representation's colour and appearance properties on this
  // structure, when it has them.
  const core::StoredAtomProperty* colour = nullptr;
  const core::StoredAtomProperty* appearance = nullptr;
};

namespace cartoon_detail {

inline RenderError entity_row(const geometry::EntityRowLimit& limit) {
  return RenderError::picking_entity_row(limit.row);
}

inline std::optional<std::span<const float>> scalars_of(const core::StoredAtomProperty* p) {
  if (p == nullptr || p->property.scalars.empty()) return std::nullopt;
  return std::span<const float>(p->property.scalars);
}

inline geometry::RibbonAppearance ribbon_appearance(const core::Representation& r) {
  geometry::RibbonAppearance out;
  out.color_scheme = r.color_scheme;
  if (r.appearance && r.appearance->domain_low < r.appearance->domain_high) {
    out.opacity_mapped = true;
    out.opacity_domain = {r.appearance->domain_low, r.appearance->domain_high};
    out.opacity_range = {r.appearance->opacity_low, r.appearance->opacity_high};
    out.opacity_missing = r.appearance->missing_opacity;
  }
  return out;
}

}  // namespace cartoon_detail

// Sweeps the representation's cartoon into `mesh` (steps 1 to 6 of a
// rebuild, before the upload): the kind's builder, the base slabs of a
// Cartoon or the rings of a PaperChain, the recolouring, and one static
// deformation record per vertex. Fails when the source has no full
// structure or an atom row passes the picking limit.
inline RenderResult<void> build_cartoon_mesh(CartoonScratch& scratch, const CartoonSources& in) {
  using K = core::RepresentationKind;
  using trevanix::core::err;
  const core::Representation& r = in.representation;
  const std::optional<trevanix::handle::Structure> full = in.placed.provider->trevanix();
  if (!full) return err(RenderError::missing_source_capability("ribbon topology"));
  const trevanix::core::Structure& structure = full->core();

  std::optional<core::Rgba8> uniform;
  if (const auto* u = r.color_scheme.uniform()) uniform = u->color;
  const geometry::RibbonStyle style =
      geometry::ribbon_style_for(r.kind, r.form.ribbon_width, r.form.tube_radius, uniform);
  geometry::RibbonMesh& mesh = scratch.mesh;
  scratch.codes.clear();
  for (const std::uint8_t code : in.placed.residue_codes.values) {
    scratch.codes.push_back(static_cast<geometry::SecondaryStructure>(code));
  }
  const std::span<const geometry::SecondaryStructure> codes(scratch.codes);

  switch (geometry::cartoon_builder(r.kind)) {
    case geometry::CartoonBuilder::Glycan:
      mesh.generate_glycan(structure, in.selection, style);
      break;
    case geometry::CartoonBuilder::None:
      mesh.vertices.clear();
      mesh.indices.clear();
      mesh.deformations.clear();
      break;
    case geometry::CartoonBuilder::Structure: {
      auto swept = mesh.generate_structure(structure, in.selection, codes, style);
      if (!swept.ok()) return err(cartoon_detail::entity_row(swept.error()));
      break;
    }
  }
  if (r.kind == K::Cartoon || r.kind == K::PaperChain) {
    const auto appended =
        r.kind == K::Cartoon
            ? geometry::append_base_slabs(structure, in.selection, mesh.vertices, mesh.indices)
            : geometry::append_paper_chain(structure, in.selection, mesh.vertices, mesh.indices);
    if (!appended.ok()) return err(cartoon_detail::entity_row(appended.error()));
  }
  if (r.kind != K::Twister && r.kind != K::PaperChain && in.placed.atoms &&
      in.placed.hierarchy) {
    geometry::recolor_ribbon_with_appearance(
        mesh.vertices, *in.placed.atoms, core::view(in.placed.hierarchy->chain_residue_start),
        codes, cartoon_detail::scalars_of(in.colour), cartoon_detail::scalars_of(in.appearance),
        cartoon_detail::ribbon_appearance(r));
  }
  mesh.pad_static_deformations();
  return {};
}

// The index count a draw reads: the indices, 0xFFFFFFFF when they do not
// fit 32 bits.
inline std::uint32_t cartoon_index_count(const geometry::RibbonMesh& mesh) {
  return mesh.indices.size() > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(mesh.indices.size());
}

// (index count, 1 when there is anything to draw, 0, 0): the cartoon
// program pulls its indices itself, so the count is the vertex count.
inline DrawIndirectArgs cartoon_draw_arguments(std::uint32_t index_count) {
  return DrawIndirectArgs{index_count, index_count != 0 ? 1u : 0u, 0, 0};
}

// Consecutive vertices lie along one stretch of a chain (rings follow each
// other along the spline), so a box per run of this many stays close to the
// ribbon where one box of the whole mesh would hold its empty middle too.
inline constexpr std::size_t kRibbonBoxVertices = 256;

// The boxes of runs of kRibbonBoxVertices vertices (the last run may be
// shorter); none when a position is not finite, since such a vertex could
// land anywhere.
inline std::optional<std::vector<math::Aabb>> ribbon_vertex_boxes(
    std::span<const geometry::RibbonVertex> vertices) {
  std::vector<math::Aabb> boxes;
  boxes.reserve((vertices.size() + kRibbonBoxVertices - 1) / kRibbonBoxVertices);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const math::Vec3 p{vertices[i].position[0], vertices[i].position[1], vertices[i].position[2]};
    if (!math::is_finite(p)) return std::nullopt;
    if (i % kRibbonBoxVertices == 0) boxes.emplace_back();
    boxes.back().widen(p);
  }
  return boxes;
}

// Where one part of a ribbon mesh lies: the vertices [first_vertex,
// first_vertex + vertex_count) and the indices [first_index, first_index +
// index_count), which name vertices of that stretch only.
struct RibbonPartRange {
  std::size_t first_vertex = 0;
  std::size_t vertex_count = 0;
  std::size_t first_index = 0;
  std::size_t index_count = 0;

  friend bool operator==(const RibbonPartRange&, const RibbonPartRange&) = default;
};

// What one vertex takes in the mesh's own per-vertex buffers, and in the
// largest per-vertex buffer of a part, its posed vertices.
inline constexpr std::uint64_t kRibbonMeshVertexBytes =
    std::max(std::uint64_t{sizeof(geometry::RibbonVertex)},
             std::uint64_t{sizeof(geometry::RibbonDeformation)});
inline constexpr std::uint64_t kRibbonPartVertexBytes =
    std::max(kRibbonMeshVertexBytes, kRibbonPosedBytes);

// The parts a mesh is uploaded in when each buffer may hold `limit` bytes:
// the whole mesh as one part when its vertices, deformation records and
// indices fit, so that such a mesh is drawn exactly as built (its poses,
// which are larger, are dropped when they do not fit). Otherwise parts
// sized so that their poses fit too: the triangles in
// order, a part closed before the triangle that would take its vertex span
// or its indices past the limit; a part's stretch of vertices is copied
// whole, so two parts may share vertices. Absent when one triangle alone
// spans more vertices than a part holds or names a vertex that does not
// exist. A trailing group of fewer than three indices counts as a
// triangle. One pass over the indices.
inline std::optional<std::vector<RibbonPartRange>> ribbon_part_ranges(
    std::size_t vertex_count, std::span<const std::uint32_t> indices, std::uint64_t limit) {
  const std::uint64_t vertex_room = limit / kRibbonPartVertexBytes;
  const std::uint64_t index_room = limit / sizeof(std::uint32_t);
  std::vector<RibbonPartRange> parts;
  if (vertex_count <= limit / kRibbonMeshVertexBytes && indices.size() <= index_room) {
    parts.push_back(RibbonPartRange{0, vertex_count, 0, indices.size()});
    return parts;
  }
  if (index_room < 3) return std::nullopt;
  std::size_t first_index = 0;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  const auto close = [&](std::size_t end) {
    if (end > first_index) {
      parts.push_back(RibbonPartRange{low, std::size_t{high} - low + 1, first_index,
                                      end - first_index});
    }
    first_index = end;
  };
  for (std::size_t at = 0; at < indices.size(); at += 3) {
    const std::size_t end = std::min(at + 3, indices.size());
    std::uint32_t tri_low = indices[at];
    std::uint32_t tri_high = indices[at];
    for (std::size_t i = at + 1; i < end; ++i) {
      tri_low = std::min(tri_low, indices[i]);
      tri_high = std::max(tri_high, indices[i]);
    }
    if (tri_high >= vertex_count || std::uint64_t{tri_high} - tri_low + 1 > vertex_room) {
      return std::nullopt;
    }
    if (at > first_index) {
      const std::uint32_t joined_low = std::min(low, tri_low);
      const std::uint32_t joined_high = std::max(high, tri_high);
      if (std::uint64_t{joined_high} - joined_low + 1 > vertex_room ||
          end - first_index > index_room) {
        close(at);
      } else {
        low = joined_low;
        high = joined_high;
        continue;
      }
    }
    low = tri_low;
    high = tri_high;
  }
  close(indices.size());
  return parts;
}

namespace cartoon_detail {

// Uploads one part's four buffers and its draw arguments, and makes room
// for its poses. `rebased` is scratch for the part's indices taken relative
// to its first vertex; a part that starts at vertex 0 uploads its indices
// as they are.
template <class D, class Q>
RenderResult<void> upload_ribbon_part(const D& device, Q& queue, RibbonSlot<D>& part,
                                      const geometry::RibbonMesh& mesh,
                                      const RibbonPartRange& range,
                                      std::vector<std::uint32_t>& rebased) {
  using trevanix::core::err;
  const auto upload = [&](std::string_view label, std::span<const std::byte> bytes,
                          std::optional<typename D::Buffer>& buffer,
                          std::uint64_t& capacity) -> RenderResult<void> {
    auto done = GrowBuffer<D>::upload_bytes(device, queue, label, bytes, buffer, capacity);
    if (!done.ok()) return err(std::move(done).error());
    return {};
  };
  const bool whole = range.first_vertex == 0 && range.vertex_count == mesh.vertices.size();
  const auto stretch = [&range, whole](const auto& records) {
    if (whole) return std::span(records);
    const std::size_t first = std::min(range.first_vertex, records.size());
    return std::span(records).subspan(first, std::min(range.vertex_count, records.size() - first));
  };
  // The deformation records are padded to one per vertex; a mesh of one
  // part uploads every record it holds, as it always did.
  const auto vertices = stretch(mesh.vertices);
  const auto deformations = stretch(mesh.deformations);
  std::span<const std::uint32_t> indices =
      std::span(mesh.indices).subspan(range.first_index, range.index_count);
  if (range.first_vertex != 0) {
    rebased.assign(indices.begin(), indices.end());
    const auto first = static_cast<std::uint32_t>(range.first_vertex);
    for (std::uint32_t& index : rebased) index -= first;
    indices = rebased;
  }
  if (auto v = upload("cartoon vertices", std::as_bytes(vertices), part.vertices,
                      part.vertex_capacity);
      !v.ok()) {
    return err(std::move(v).error());
  }
  if (auto i = upload("cartoon indices", std::as_bytes(indices), part.indices,
                      part.index_capacity);
      !i.ok()) {
    return err(std::move(i).error());
  }
  if (auto d = upload("cartoon GPU deformation recipes", std::as_bytes(deformations),
                      part.deformations, part.deformation_capacity);
      !d.ok()) {
    return err(std::move(d).error());
  }
  // The builders keep no guide radius sources; the buffer still binds.
  if (auto s = upload("cartoon guide radius sources", {}, part.radius_sources,
                      part.radius_source_capacity);
      !s.ok()) {
    return err(std::move(s).error());
  }
  if (!part.draw_arguments) {
    auto made = device.create_buffer(typename D::BufferDesc{
        "cartoon draw arguments", sizeof(DrawIndirectArgs), argument_usage<D>()});
    if (!made.ok()) return err(RenderError::gpu(std::move(made).error()));
    part.draw_arguments.emplace(std::move(made).value());
  }
  keep_ribbon_poses(device, part, range.vertex_count);
  const DrawIndirectArgs args = cartoon_draw_arguments(static_cast<std::uint32_t>(
      std::min<std::size_t>(range.index_count, std::numeric_limits<std::uint32_t>::max())));
  queue.write_buffer(*part.draw_arguments, 0, grow_detail::bytes_of(&args, sizeof(args)));
  return {};
}

}  // namespace cartoon_detail

// Uploading a rebuilt mesh: the mesh cut into the parts one buffer each
// can hold (ribbon_part_ranges), then per part the four uploads, each
// written in place while its buffer holds it and otherwise replaced by one
// grown to a power of two (256 bytes at least, so an empty upload still
// binds), room for the posed vertices, then the draw arguments. Returns the
// index count of the whole mesh.
template <class D, class Q>
RenderResult<std::uint32_t> upload_cartoon_mesh(const D& device, Q& queue, RibbonSlot<D>& ribbon,
                                                const geometry::RibbonMesh& mesh) {
  using trevanix::core::err;
  // Until the whole mesh is up, nothing says where it lies.
  ribbon.vertex_boxes.reset();
  const std::uint64_t limit = device.max_storage_buffer_binding_size();
  const auto ranges = ribbon_part_ranges(mesh.vertices.size(), mesh.indices, limit);
  if (!ranges) {
    return err(RenderError::gpu(gpu::GpuError::resource_limit("cartoon vertices", limit)));
  }
  // Parts kept from the last upload keep their buffers, grown as needed.
  ribbon.further_parts.resize(ranges->size() - 1);
  std::vector<std::uint32_t> rebased;
  for (std::size_t k = 0; k < ranges->size(); ++k) {
    RibbonSlot<D>& part = k == 0 ? ribbon : ribbon.further_parts[k - 1];
    auto done = cartoon_detail::upload_ribbon_part(device, queue, part, mesh, (*ranges)[k],
                                                   rebased);
    if (!done.ok()) return err(std::move(done).error());
  }
  ribbon.vertex_boxes = ribbon_vertex_boxes(mesh.vertices);
  return cartoon_index_count(mesh);
}

}  // namespace vexora::render
