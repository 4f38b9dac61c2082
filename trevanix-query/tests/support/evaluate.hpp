// Runs selection texts through the tree evaluator and through the plan path.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "trevanix/query/execution/context.hpp"
#include "trevanix/query/execution/query.hpp"

namespace trevanix::query::testing {

// Selection texts are run by tree() on the expression itself and by plan() through select(), and
// both give an Outcome that tests can compare. An Outcome holds either atoms or a finding.
// RecordingResolver can be passed to either path to answer within requests and to show which
// domain and target each request carried.
struct Outcome {
  std::optional<std::vector<std::uint32_t>> atoms;  // none on a finding
  std::optional<core::Diagnostic> finding;
  std::vector<core::Diagnostic> warnings;
};

inline std::vector<std::uint32_t> members(const core::AtomSelection& s) {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t a : s) out.push_back(a);
  return out;
}

// The text must compile. gtest's ASSERT macros need a void function, so the check here is an
// EXPECT.
inline Query compiled(std::string_view text) {
  auto q = Query::compile(text);
  EXPECT_TRUE(q.ok()) << text;
  return std::move(q).value();
}

inline Outcome tree(const core::StructureData& data, std::string_view text,
                    const AnalysisPolicy& policy = {}, const SpatialResolver* resolver = nullptr,
                    const Groups& groups = {}) {
  const Query q = compiled(text);
  // The context starts with the warnings from compiling, so the outcome lists them together with
  // those of evaluation.
  Context context(data, policy, groups, resolver, q.warnings());
  auto r = context.eval(q.expression(), core::AtomSelection::all(data.atom_count()));
  Outcome out;
  // Taken before the result is looked at, so warnings survive a finding.
  out.warnings = std::move(context.warnings);
  if (r) {
    out.atoms = members(*r);
  } else {
    out.finding = r.error();
  }
  return out;
}

inline Outcome plan(const core::StructureData& data, std::string_view text,
                    const AnalysisPolicy& policy = {}, const SpatialResolver* resolver = nullptr,
                    const Groups& groups = {}) {
  const Query q = compiled(text);
  auto r = select(q, data, policy, groups, resolver);
  Outcome out;
  if (r) {
    out.atoms = members(r->selection);
    // Warnings come with a successful result only; on a finding the list stays empty, unlike in
    // tree().
    out.warnings = std::move(r->warnings);
  } else {
    out.finding = r.error();
  }
  return out;
}

inline std::size_t count_code(const std::vector<core::Diagnostic>& list, core::Code code) {
  std::size_t n = 0;
  for (const auto& d : list) n += d.code == code ? 1 : 0;
  return n;
}

// A within-only resolver by brute force that records every request kind and
// flag it receives.
class RecordingResolver : public SpatialResolver {
 public:
  // Only the pointer is kept, so the structure must outlive the resolver.
  explicit RecordingResolver(const core::StructureData& data) : data_(&data) {}

  // For requests other than within, include_target stays false and radius 0.
  struct Call {
    std::size_t kind;
    bool include_target;
    float radius;
    std::vector<std::uint32_t> domain;
    std::vector<std::uint32_t> target;
  };
  // Mutable because resolve() is const yet has to record.
  mutable std::vector<Call> calls;

  core::Result<core::AtomSelection, core::Diagnostic> resolve(
      const SpatialRequest& request) const override {
    Call call{request.kind(), false, 0.0f, members(request.domain()), {}};
    if (request.target() != nullptr) call.target = members(*request.target());
    const auto* within = std::get_if<SpatialRequest::Within>(&request.form);
    if (within != nullptr) {
      call.include_target = within->include_target;
      call.radius = within->radius;
    }
    calls.push_back(call);
    // Other kinds are recorded above, then answered with an empty selection.
    if (within == nullptr) return core::AtomSelection::empty();
    const core::CoordinateBlock* block = data_->coords.primary_block();
    std::vector<std::uint32_t> out;
    for (const std::uint32_t a : request.domain()) {
      const bool is_target = within->target.contains(a);
      // Target atoms are either skipped here or, with include_target, accepted without a distance
      // test.
      if (is_target && !within->include_target) continue;
      bool near = is_target;
      for (const std::uint32_t t : within->target) {
        const auto p = block->position(a).value();
        const auto q = block->position(t).value();
        const float dx = p[0] - q[0];
        const float dy = p[1] - q[1];
        const float dz = p[2] - q[2];
        // Squared lengths are compared and the boundary counts: at radius 3 an offset of (3, 0, 0)
        // gives 9 <= 9.
        if (dx * dx + dy * dy + dz * dz <= within->radius * within->radius) near = true;
      }
      if (near) out.push_back(a);
    }
    // Atoms were appended in the domain's own order, which is what from_sorted relies on.
    return core::AtomSelection::from_sorted(std::move(out));
  }

 private:
  const core::StructureData* data_;
};

}  // namespace trevanix::query::testing
