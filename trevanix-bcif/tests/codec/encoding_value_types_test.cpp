// Expected-type names in the texts of step fields read with the wrong type.
#include <gtest/gtest.h>

#include "support/msgpack_builder.hpp"
#include "trevanix/bcif/codec/encoding.hpp"

namespace {

using bcif_test::Bytes;
using namespace trevanix::bcif;

// Returns the marker <ok> for a chain that reads well, so a missing error fails the text
// comparison.
std::string chain_error(const Bytes& b) {
  msgpack::Reader reader(b.span());
  auto r = read_encoding_chain(reader);
  return r.ok() ? std::string("<ok>") : r.error().text;
}

// The double fields factor and min must name f64 as the expected type, and the integer field
// origin must name i64.
TEST(EncodingValueTypes, WrongTypesNameTheExpectedOne) {
  struct Case {
    const char* name;
    Bytes chain;
    std::string text;
  };
  // Name and text are assigned first with empty bytes, then each chain is built in place inside
  // the vector.
  std::vector<Case> cases(4);
  cases[0] = {"factor as text", {}, "invalid type: string \"x\", expected f64"};
  cases[0].chain.arr(1).arr(3).str("FixedPoint").str("x").uint(3);
  cases[1] = {"factor as boolean", {}, "invalid type: boolean `true`, expected f64"};
  cases[1].chain.arr(1).arr(3).str("FixedPoint").boolean(true).uint(3);
  cases[2] = {"min as nil", {}, "invalid type: unit value, expected f64"};
  // The map form is used here, and the remaining fields are valid, so the nil min is the only
  // thing to refuse.
  cases[2].chain.arr(1).map(5).str("kind").str("IntervalQuantization").str("min").nil();
  cases[2].chain.str("max").f64(1).str("numSteps").uint(2).str("srcType").uint(32);
  cases[3] = {"origin as float", {}, "invalid type: floating point `1.5`, expected i64"};
  cases[3].chain.arr(1).arr(3).str("Delta").f64(1.5).uint(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chain_error(c.chain), c.text);
  }
}

}  // namespace
