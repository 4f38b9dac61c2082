// A ragged ensemble read from a real file keeps its atoms in its members: the
// container has no positions, so a geometric request over atoms it names
// fails at the lowest one.
#include <gtest/gtest.h>

#include <string>

#include "support/front_support.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/query/execution/spatial_request.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"

namespace trevanix {
namespace {

using query::SpatialRequest;

// Turns success and failure into one string, so a case needs a single expected value. Atoms 5 and
// 9 give "[5,9]"; a finding gives its code followed by label=value pairs. If a request wrongly
// succeeds, the mismatch shows the atoms it selected.
std::string outcome(const core::Result<core::AtomSelection, core::Diagnostic>& r) {
  if (r) {
    std::string out = "[";
    // The text has length 1 only while it holds just the bracket, so the first number gets no
    // comma.
    for (const std::uint32_t a : *r) out += (out.size() > 1 ? "," : "") + std::to_string(a);
    return out + "]";
  }
  std::string out = r.error().code.text();
  for (const auto& item : r.error().context)
    out += " " + std::string(item.label) + "=" + item.value;
  return out;
}

TEST(RaggedGeometry, RequestsOverAWholeRaggedReadFailAtTheLowestDomainAtom) {
  auto read = read_buffer(testing::read_testdata("2axd.cif"), "2axd.cif", core::ReadOptions{});
  ASSERT_TRUE(read.ok()) << testing::texts(read.error());
  const core::Structure& structure = read->structure;
  const auto* ragged = structure->coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  ASSERT_EQ(ragged->models.size(), 12u);
  // The requests name atoms up to index 12, so a member must have more than 12 atoms for them to
  // exist there.
  ASSERT_GT(ragged->models[0].atom_count(), 12u);

  core::ExecutionContext context;
  const spatial::StructureSpatial spatial(structure, context, std::nullopt);
  const core::AtomSelection domain = core::AtomSelection::indices({5, 9, 12});
  const core::AtomSelection nine = core::AtomSelection::indices({9});
  const core::AtomSelection twelve = core::AtomSelection::indices({12});
  // Within reports atom 5, the lowest of its domain, not its target 9. The zone reports its target
  // atom 12 although its domain holds 5, so there the target's positions are needed first.
  const struct {
    const char* name;
    SpatialRequest::Form form;
    const char* expected;
  } cases[] = {
      {"point", SpatialRequest::Point{0, 0, 0, 3, domain}, "TREVANIX-E6009 atom=5"},
      {"within", SpatialRequest::Within{true, 3, domain, nine}, "TREVANIX-E6009 atom=5"},
      {"zone of a target without positions", SpatialRequest::SphericalZone{3, domain, twelve},
       "TREVANIX-E6009 atom=12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(spatial.resolve(SpatialRequest{c.form})), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace trevanix
