/*
 * Splits item names at their first dot, and builds the error for a name without a value.
 */
#include "trevanix/cif/parser/parse_state.hpp"

namespace trevanix::cif {

TagName split_tag(std::string_view tag) {
  if (!tag.empty() && tag.front() == '_') tag.remove_prefix(1);
  const std::size_t dot = tag.find('.');
  // Without a dot both parts are equal: "_cell" gives "cell" twice.
  if (dot == std::string_view::npos) return TagName{tag, tag};
  return TagName{tag.substr(0, dot), tag.substr(dot + 1)};
}

core::Diagnostic tag_without_value(const core::ByteSpan& span) {
  return core::Diagnostic(core::Code::E(1105))
      .with_message("an item name was not followed by a value")
      .at(span);
}

}  // namespace trevanix::cif
