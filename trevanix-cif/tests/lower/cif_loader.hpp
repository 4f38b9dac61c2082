// Test helper: CIF text read into a Document through the lexer and the
// document sink (tags, loops and data blocks; save frames are passed over).
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/cif/document/document.hpp"
#include "trevanix/cif/lexer/lexer.hpp"

namespace trevanix::cif::testing {

// None when the lexer refuses the text.
inline std::optional<Document> load_cif_text(std::string_view text) {
  Lexer lexer(text);
  DocumentSink sink;
  using Tag = std::pair<std::string, std::string>;
  std::vector<Tag> loop_tags;
  std::size_t loop_value = 0;
  bool in_loop = false;
  // True from the loop keyword until the loop's first value. A tag seen in that time names a
  // column; a later one ends the loop.
  bool loop_header = false;
  // A tag outside a loop header, waiting for its value.
  std::optional<Tag> pending;
  // Cuts a tag at its first dot: "_atom_site.id" gives "atom_site" and "id", while "_x" gives "x"
  // and an empty item. The tag must not be empty.
  const auto split = [](std::string_view tag) {
    tag.remove_prefix(1);  // the underscore
    const std::size_t dot = tag.find('.');
    if (dot == std::string_view::npos) return Tag{std::string(tag), std::string()};
    return Tag{std::string(tag.substr(0, dot)), std::string(tag.substr(dot + 1))};
  };
  const auto append = [&](const Tag& tag, const CifToken& token) {
    if (token.owned) {
      sink.append(tag.first, tag.second, token.owned, token.quoting, token.span);
    } else {
      sink.append(tag.first, tag.second, token.text, token.quoting, token.span);
    }
  };
  while (true) {
    auto next = lexer.next_token();
    if (!next) return std::nullopt;
    const CifToken& token = *next;
    switch (token.kind) {
      case TokenKind::DataHeader:
        sink.add_block(token.text);
        // A new block ends an open loop and drops a tag still without a value.
        in_loop = false;
        pending.reset();
        break;
      case TokenKind::LoopKeyword:
        in_loop = true;
        loop_header = true;
        loop_tags.clear();
        loop_value = 0;
        break;
      case TokenKind::Tag:
        if (in_loop && loop_header) {
          loop_tags.push_back(split(token.text));
        } else {
          in_loop = false;
          pending = split(token.text);
        }
        break;
      case TokenKind::Value:
        // A waiting tag takes the value before any loop does. A value with neither is ignored.
        if (pending) {
          append(*pending, token);
          pending.reset();
        } else if (in_loop && !loop_tags.empty()) {
          loop_header = false;
          // Values fill the columns in turn: with three tags, value 4 goes to column 1 of the
          // second row.
          append(loop_tags[loop_value % loop_tags.size()], token);
          ++loop_value;
        }
        break;
      case TokenKind::End:
        return std::move(sink).finish();
      default:
        break;
    }
  }
}

// None means either that the file did not open or that the lexer refused its text. Binary mode
// hands the line endings over unchanged.
inline std::optional<Document> load_cif_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  return load_cif_text(text);
}

}  // namespace trevanix::cif::testing
