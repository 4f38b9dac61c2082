// The WGSL shader library: the text of every file below vexora-render/shaders,
// compiled into the library at build time, and the composition of a program
// from a source and the includes it names.
//
// A line whose first non-blank characters are `#include "path"` is replaced
// by the file at `path` below `shaders/include/` (itself composed). Each file
// enters a program at most once, at its first include, so two includes that
// share a third one (every visual include needs `visual/program_types.wgsl`)
// combine without duplicate declarations. Expansion is depth first in the
// order of the lines, so the same source always composes to the same text.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "trevanix/core/result.hpp"

namespace vexora::render::shaders {

struct ShaderFile {
  std::string_view path;  // below vexora-render/shaders, with '/' separators
  std::string_view text;
};

// Every file of the tree, by path in ascending byte order.
std::span<const ShaderFile> files();

// The text of the file at `path`, or empty when there is none.
std::string_view file(std::string_view path);

struct ComposeError {
  std::string include;     // the path the directive names, or the malformed line
  std::string in;          // the file holding the directive ("<source>" for a caller's text)
  bool malformed = false;  // the line starts a directive but names no quoted path alone

  std::string text() const;
  friend bool operator==(const ComposeError&, const ComposeError&) = default;
};

// `source` with its includes expanded; fails on an include that names no
// file or a malformed directive.
trevanix::core::Result<std::string, ComposeError> compose(std::string_view source);
// The file at `path` (below shaders/) composed; fails as above, or when the
// path names no file (the error then names it with an empty `in`).
trevanix::core::Result<std::string, ComposeError> compose_file(std::string_view path);

}  // namespace vexora::render::shaders
