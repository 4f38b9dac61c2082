/*
 * Translates relation endpoints into what a GPU resolver needs. For an endpoint, resolver_kind
 * picks the resolver, stream_source names the table it reads and anchor_payload packs four floats
 * for it; a world point carries its position and has no stream. flatten_streams then joins the
 * per-stream record lists into one table and returns a plan saying where each list lies.
 */
#include "vexora/render/scene_gpu/relation_anchor.hpp"

#include <bit>
#include <limits>
#include <string>
#include <variant>

namespace vexora::render {
namespace {

using trevanix::core::err;

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

StreamSource source_of(const core::RowDomain& domain) {
  // Every domain names its table by a raw handle; take whichever it is.
  core::RawHandle raw{};
  if (auto h = domain.structure()) raw = core::raw_of(*h);
  if (auto h = domain.point_batch()) raw = core::raw_of(*h);
  if (auto h = domain.instance_batch()) raw = core::raw_of(*h);
  if (auto h = domain.relation_batch()) raw = core::raw_of(*h);
  // The domain kind is kept beside the handle because instances and template parts share a handle
  // type; row_domain needs it to tell them apart.
  return {static_cast<std::uint32_t>(domain.kind()), raw.index, raw.generation};
}

RenderError rows_beyond_u32() {
  return RenderError::gpu(gpu::GpuError::resource_limit("generic relation rows", kU32Max));
}

}  // namespace

core::RowDomain StreamSource::row_domain() const {
  const core::RawHandle raw{index, generation};
  switch (static_cast<core::RowDomain::Kind>(domain)) {
    case core::RowDomain::Kind::Points:
      return core::RowDomain::points(core::PointBatchHandle{raw});
    case core::RowDomain::Kind::Instances:
      return core::RowDomain::instances(core::InstanceBatchHandle{raw});
    case core::RowDomain::Kind::TemplateParts:
      return core::RowDomain::template_parts(core::InstanceBatchHandle{raw});
    case core::RowDomain::Kind::Relations:
      return core::RowDomain::relations(core::RelationBatchHandle{raw});
    case core::RowDomain::Kind::Atoms:
      break;
  }
  // Atoms and unknown domain values both end here.
  return core::RowDomain::atoms(core::StructureHandle{raw});
}

ResolverKind resolver_kind(const core::RelationEndpoint& endpoint) {
  if (std::holds_alternative<core::WorldPoint>(endpoint)) return ResolverKind::World;
  if (std::holds_alternative<core::TemplateAnchor>(endpoint)) return ResolverKind::Rigid;
  switch (std::get<core::SourceRow>(endpoint).domain.kind()) {
    case core::RowDomain::Kind::Atoms:
      return ResolverKind::Atom;
    case core::RowDomain::Kind::Points:
      return ResolverKind::Point;
    default:
      // Instances and template parts resolve as rigid bodies; any other
      // domain fails later, when its stream is bound.
      return ResolverKind::Rigid;
  }
}

std::optional<StreamSource> stream_source(const core::RelationEndpoint& endpoint) {
  if (const auto* row = std::get_if<core::SourceRow>(&endpoint)) return source_of(row->domain);
  if (const auto* anchor = std::get_if<core::TemplateAnchor>(&endpoint)) {
    // A template anchor is bound to the instances domain of its batch, as it moves with one
    // instance.
    return source_of(core::RowDomain::instances(anchor->batch));
  }
  return std::nullopt;
}

// The fourth float holds the bits of an integer row, so a reader must reinterpret it and not
// convert it: row 1 appears as roughly 1.4e-45. The instance row is passed on without a check
// against the batch.
RenderResult<std::array<float, 4>> anchor_payload(const core::Scene& scene,
                                                  const core::RelationEndpoint& endpoint) {
  if (const auto* world = std::get_if<core::WorldPoint>(&endpoint)) {
    return std::array<float, 4>{world->position[0], world->position[1], world->position[2], 0.0f};
  }
  if (const auto* row = std::get_if<core::SourceRow>(&endpoint)) {
    return std::array<float, 4>{0.0f, 0.0f, 0.0f, std::bit_cast<float>(row->row)};
  }
  const auto& anchor = std::get<core::TemplateAnchor>(endpoint);
  const auto missing = [&] {
    return err(
        RenderError::dynamic_relation_not_resident(core::RowDomain::instances(anchor.batch)));
  };
  const core::InstanceBatch* batch = scene.instance_batches.get(anchor.batch);
  // A batch that is gone, one without a template and an element past the end all give the same
  // not-resident error.
  if (batch == nullptr || !batch->templ) return missing();
  const core::AnalyticTemplate& templ = *batch->templ;
  const float w = std::bit_cast<float>(anchor.instance_row);
  const std::uint64_t spheres = templ.spheres.size();
  if (anchor.element < spheres) {
    const auto& c = templ.spheres[anchor.element].centre;
    return std::array<float, 4>{c[0], c[1], c[2], w};
  }
  // Elements number the spheres first, then the capsules: with 3 spheres, element 4 is capsule 1.
  // The branch above has returned for smaller values, so the subtraction cannot wrap.
  const std::uint64_t capsule = anchor.element - spheres;
  if (capsule >= templ.capsules.size()) return missing();
  const core::TemplateCapsule& part = templ.capsules[capsule];
  // A capsule is anchored at its midpoint: ends (0, 0, 0) and (2, 0, 4) give (1, 0, 2).
  return std::array<float, 4>{(part.start[0] + part.end[0]) * 0.5f,
                              (part.start[1] + part.end[1]) * 0.5f,
                              (part.start[2] + part.end[2]) * 0.5f, w};
}

RenderResult<std::vector<StreamPlan>> flatten_streams(const StreamRecords& streams,
                                                      std::vector<RelationResolverGpu>& table) {
  table.clear();
  std::vector<StreamPlan> plans;
  plans.reserve(streams.size());
  for (const auto& [key, records] : streams) {
    // Rounds up to the next block boundary. If a block held 4 records, a table of 6 would put the
    // next stream at 8.
    const std::size_t first = (table.size() + kResolverRecordsPerBlock - 1) /
                              kResolverRecordsPerBlock * kResolverRecordsPerBlock;
    if (first > kU32Max || records.size() > kU32Max) return err(rows_beyond_u32());
    // Fills the gap before the boundary with default records; the plan's count leaves them out.
    table.resize(first);
    table.insert(table.end(), records.begin(), records.end());
    plans.push_back(StreamPlan{key, static_cast<std::uint32_t>(first),
                               static_cast<std::uint32_t>(records.size())});
  }
  return plans;
}

}  // namespace vexora::render
