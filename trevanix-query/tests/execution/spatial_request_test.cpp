// The request record built from each geometric form and handed to a resolver.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "trevanix/query/execution/query.hpp"
#include "trevanix/query/execution/spatial_resolver.hpp"

namespace trevanix::query {
namespace {

// Records what it was asked and answers with the domain minus the target.
class RecordingResolver final : public SpatialResolver {
 public:
  // Domain and target are kept as addresses, so that the test can check identity and not just
  // equal members. They may be used only while the caller's selections live.
  struct Seen {
    std::size_t kind;
    std::vector<float> numbers;
    bool include_target;
    const core::AtomSelection* domain;
    const core::AtomSelection* target;
  };
  // Mutable because `resolve` is const in the interface but has to record each request.
  mutable std::vector<Seen> seen;

  core::Result<core::AtomSelection, core::Diagnostic> resolve(
      const SpatialRequest& request) const override {
    Seen s{request.kind(), {}, false, &request.domain(), request.target()};
    std::visit(
        [&](const auto& f) {
          // Each test asks whether the form has the member at all, so one lambda serves all forms.
          // The order of these tests fixes the order of the numbers: `cylayer 1 2 3 4` records
          // inner 1, outer 2, z_max 3, z_min 4, while `point 1 2 3 4` records x, y, z and then
          // radius 4.
          if constexpr (requires { f.include_target; }) s.include_target = f.include_target;
          if constexpr (requires { f.x; }) s.numbers.insert(s.numbers.end(), {f.x, f.y, f.z});
          if constexpr (requires { f.radius; }) s.numbers.push_back(f.radius);
          if constexpr (requires { f.inner; }) {
            s.numbers.insert(s.numbers.end(), {f.inner, f.outer});
          }
          if constexpr (requires { f.z_max; }) {
            s.numbers.insert(s.numbers.end(), {f.z_max, f.z_min});
          }
        },
        request.form);
    seen.push_back(s);
    // One kind answers with an error, after it has been recorded, so that the failing side of the
    // result is covered too.
    if (request.kind() == 1) return core::err(core::Diagnostic(core::Code::E(5004)));
    if (request.target() == nullptr) return request.domain();
    return request.domain().difference(*request.target());
  }
};

TEST(SpatialRequest, EachGeometricFormMapsToItsKind) {
  const struct {
    const char* text;
    std::size_t kind;
    std::vector<float> numbers;  // x y z, radius, inner outer, z_max z_min
    bool include_target;
  } cases[] = {
      {"within 5 of all", 0, {5}, true},
      {"around 5 all", 0, {5}, false},
      {"beyond 2.5 of all", 1, {2.5f}, false},
      {"sphzone 3 all", 2, {3}, false},
      {"sphlayer 1 2 all", 3, {1, 2}, false},
      {"isolayer 1 2 all", 4, {1, 2}, false},
      {"cyzone 1 2 3 all", 5, {1, 2, 3}, false},
      {"cylayer 1 2 3 4 all", 6, {1, 2, 3, 4}, false},
      {"point 1 2 3 4", 7, {1, 2, 3, 4}, false},
  };
  const core::AtomSelection domain = core::AtomSelection::range(0, 10);
  const core::AtomSelection target = core::AtomSelection::range(2, 4);
  RecordingResolver recorder;
  // Called through the base reference, as a const resolver, so the call goes through the virtual
  // interface.
  const SpatialResolver& resolver = recorder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto q = Query::compile(c.text);
    ASSERT_TRUE(q.ok());
    const Geometry& g = std::get<Expr::Geometric>(q->expression().node).geometry;
    const bool is_point = c.kind == 7;
    // The operand `all` in the texts is never evaluated; the target is supplied by hand. A point
    // has no operand, so its target is null.
    const SpatialRequest request = SpatialRequest::of(g, domain, is_point ? nullptr : &target);
    auto answer = resolver.resolve(request);

    ASSERT_FALSE(recorder.seen.empty());
    const auto& seen = recorder.seen.back();
    EXPECT_EQ(seen.kind, c.kind);
    EXPECT_EQ(seen.numbers, c.numbers);
    EXPECT_EQ(seen.include_target, c.include_target);
    EXPECT_EQ(seen.domain, &domain);  // borrowed, not copied
    EXPECT_EQ(seen.target, is_point ? nullptr : &target);
    if (c.kind == 1) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().code, core::Code::E(5004));
    } else {
      ASSERT_TRUE(answer.ok());
      // Without a target the whole domain of 10 comes back; otherwise atoms 2 and 3 are taken out,
      // which leaves 8.
      EXPECT_EQ(answer->len(), is_point ? 10u : 8u);
    }
  }
  // Exactly one request for each case.
  EXPECT_EQ(recorder.seen.size(), std::size(cases));
}

}  // namespace
}  // namespace trevanix::query
