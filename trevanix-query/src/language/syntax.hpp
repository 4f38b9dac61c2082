// The one builder of the parser's and the lexer's syntax findings: E4001 with
// a message of its own and the byte offset of the offending token.
#pragma once

#include <cstddef>
#include <string_view>

#include "trevanix/core/diagnostic/diagnostic.hpp"

namespace trevanix::query {

inline constexpr core::Code kSyntaxCode = core::Code::E(4001);
inline constexpr core::Code kValueCode = core::Code::E(4002);
inline constexpr core::Code kKeywordCode = core::Code::E(4004);
inline constexpr core::Code kMixedAndOrCode = core::Code::W(4001);
inline constexpr core::Code kFloatEqualityCode = core::Code::W(4002);

inline core::Diagnostic syntax(std::size_t offset, std::string_view message) {
  return core::Diagnostic(kSyntaxCode).with_message(message).with_context("offset", offset);
}

}  // namespace trevanix::query
