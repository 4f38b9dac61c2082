// One token of CIF text with its place in the input.
#pragma once

#include <cstdint>
#include <string_view>

#include "trevanix/cif/document/shared_text.hpp"
#include "trevanix/cif/document/value.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"

namespace trevanix::cif {

enum class TokenKind : std::uint8_t {
  DataHeader = 0,   // text: block name after "data_", may be empty
  SaveHeader = 1,   // text: frame name after "save_", not empty
  SaveEnd = 2,      // "save_" alone
  LoopKeyword = 3,  // "loop_"
  Tag = 4,          // text: the tag including its leading underscore
  Value = 5,        // text: content without quotes or semicolons; quoting
  End = 6,          // input exhausted
};

struct CifToken {
  TokenKind kind = TokenKind::End;
  core::ByteSpan span;
  // Borrowed from the input, or from `owned` when the lexer had to rewrite
  // the content (a text field written with CR LF line ends).
  std::string_view text;
  Quoting quoting = Quoting::Bare;
  SharedText owned;
  // The value as classified ahead of the parser, when it was.
  const CifValueRef* classified = nullptr;

  // The value of a Value token, classified.
  CifValueRef value() const {
    return classified ? *classified : CifValueRef::parse(text, quoting != Quoting::Bare);
  }
};

}  // namespace trevanix::cif
