// The quoted form in which developer listings show a text: in double quotes,
// with quotes, backslashes and control bytes escaped, so the listing stays on
// one line and reads back unambiguously. Every debug text uses this one form.
#pragma once

#include <string>
#include <string_view>

namespace trevanix::core {

// `"` and `\` get a backslash, a line feed becomes \n, every other byte below
// 0x20 and 0x7f becomes \u{hex} (lower case, no padding); other bytes are
// copied as they are.
void append_debug_quoted(std::string& out, std::string_view text);

inline std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

}  // namespace trevanix::core
