/*
 * Appends a text to a string in double quotes, escaping quotes, backslashes and ASCII control
 * characters.
 */
#include "trevanix/core/text/debug_quote.hpp"

#include <cstdio>

namespace trevanix::core {

void append_debug_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
      out += escaped;
    } else {
      // Bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 sequences whole.
      out += c;
    }
  }
  out += '"';
}

}  // namespace trevanix::core
