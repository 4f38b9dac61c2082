/*
 * Looks up shader files by path and joins a source with its includes into one text. compose and
 * compose_file differ in where the starting text comes from; both hand it to expand, which walks
 * the lines, asks directive_path about each, and goes through an included file before resuming
 * after the directive. A file is pasted at most once, and the first bad include ends the work with
 * a ComposeError.
 */
#include "vexora/render/shaders/shader_library.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace vexora::render::shaders {

using trevanix::core::err;
using trevanix::core::Result;

namespace {

constexpr std::string_view kIncludeRoot = "include/";
constexpr std::string_view kDirective = "#include";
constexpr std::string_view kCallerSource = "<source>";

struct Frame {
  std::string_view name;  // the file's path, or kCallerSource
  std::string_view text;
  std::size_t at = 0;  // start of the next line to copy
};

// The include path of a directive line, or none when the line is not one.
// A line that starts with the directive but names no quoted path is
// malformed: `bad` is set.
std::string_view directive_path(std::string_view line, bool& bad) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  line.remove_prefix(first);
  if (!line.starts_with(kDirective)) return {};
  line.remove_prefix(kDirective.size());
  const std::size_t open = line.find_first_not_of(" \t");
  const std::size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
  // A directive needs one non-empty quoted path with only blanks or the line end after it, so a
  // trailing remark makes it malformed. A missing blank before the opening quote is accepted.
  if (open == std::string_view::npos || line[open] != '"' || close == std::string_view::npos ||
      close == open + 1 || line.find_first_not_of(" \t\r\n", close + 1) != std::string_view::npos) {
    bad = true;
    return {};
  }
  return line.substr(open + 1, close - open - 1);
}

const ShaderFile* lookup(std::string_view path) {
  const auto all = files();
  // The binary search relies on files() being sorted by path; a misplaced entry could be missed.
  auto found = std::lower_bound(all.begin(), all.end(), path,
                                [](const ShaderFile& f, std::string_view p) { return f.path < p; });
  return found == all.end() || found->path != path ? nullptr : &*found;
}

Result<std::string, ComposeError> expand(std::string_view name, std::string_view text) {
  std::string out;
  std::set<std::string_view> entered;
  // An explicit stack: nesting is bounded by the number of files (each is
  // entered once), and no recursion depends on the text.
  std::vector<Frame> stack{{name, text, 0}};
  // Entering the starting file too keeps a cycle back to it from pasting it again.
  if (name != kCallerSource) entered.insert(name);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.at >= top.text.size()) {
      stack.pop_back();
      continue;
    }
    std::size_t end = top.text.find('\n', top.at);
    end = end == std::string_view::npos ? top.text.size() : end + 1;
    const std::string_view line = top.text.substr(top.at, end - top.at);
    // Must come before the push below: the includer has to resume after its directive, and
    // push_back may move the frames and leave top dangling.
    top.at = end;
    bool bad = false;
    const std::string_view include = directive_path(line, bad);
    if (bad) {
      return err(ComposeError{std::string(line.substr(0, line.find_first_of("\r\n"))),
                              std::string(top.name), true});
    }
    if (include.empty()) {
      out.append(line);
      // Closes an unterminated last line, so the includer's next line does not join it.
      if (!line.ends_with('\n')) out.push_back('\n');
      continue;
    }
    const std::string path = std::string(kIncludeRoot) + std::string(include);
    const ShaderFile* found = lookup(path);
    if (found == nullptr) return err(ComposeError{std::string(include), std::string(top.name)});
    // A repeated or circular include is skipped without an error, and its directive line is
    // dropped.
    if (!entered.insert(found->path).second) continue;
    stack.push_back(Frame{found->path, found->text, 0});
  }
  return out;
}

}  // namespace

std::string ComposeError::text() const {
  if (malformed) return "malformed shader include `" + include + "` in " + in;
  // compose_file leaves in empty when the path it was given is itself unknown, as there is no
  // including file to name.
  if (in.empty()) return "unknown shader \"" + include + "\"";
  return "unknown shader include \"" + include + "\" in " + in;
}

std::string_view file(std::string_view path) {
  const ShaderFile* found = lookup(path);
  // An unknown path and an empty file look the same to the caller.
  return found == nullptr ? std::string_view{} : found->text;
}

Result<std::string, ComposeError> compose(std::string_view source) {
  return expand(kCallerSource, source);
}

Result<std::string, ComposeError> compose_file(std::string_view path) {
  const ShaderFile* found = lookup(path);
  if (found == nullptr) return err(ComposeError{std::string(path), ""});
  return expand(found->path, found->text);
}

}  // namespace vexora::render::shaders
