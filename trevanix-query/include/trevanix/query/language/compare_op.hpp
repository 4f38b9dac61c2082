// CompareOp: the comparison operators, in a fixed declaration order that the
// fingerprint feeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trevanix::query {

enum class CompareOp : std::uint8_t {
  Less = 0,
  LessEqual = 1,
  Greater = 2,
  GreaterEqual = 3,
  Equal = 4,
  NotEqual = 5,
};

// The operator a token text spells ("<", "<=", ">", ">=", "==", "!="), else nothing.
std::optional<CompareOp> compare_op_from_text(std::string_view text);
std::string_view compare_op_text(CompareOp op);

// The operator seen from the other side: used when the number is written first,
// so «5 < x» means x > 5. Equal and NotEqual are their own mirrors.
constexpr CompareOp mirrored(CompareOp op) {
  switch (op) {
    case CompareOp::Less: return CompareOp::Greater;
    case CompareOp::LessEqual: return CompareOp::GreaterEqual;
    case CompareOp::Greater: return CompareOp::Less;
    case CompareOp::GreaterEqual: return CompareOp::LessEqual;
    case CompareOp::Equal:
    case CompareOp::NotEqual: return op;
  }
  return op;
}

}  // namespace trevanix::query
