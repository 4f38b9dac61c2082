/*
 * Builds a single finding through chainable setters and renders it in three forms: a headline, a
 * line with context, and a full field dump. The constructor takes the severity from the catalogue,
 * and the message is looked up there only when none was set. order_key supplies the sort order
 * used when findings are collected.
 */
#include "trevanix/core/diagnostic/diagnostic.hpp"

#include <limits>
#include <utility>

#include "trevanix/core/text/debug_quote.hpp"

namespace trevanix::core {

namespace {
constexpr std::string_view kUnregisteredMessage = "unregistered diagnostic code";

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out += "None";
    return;
  }
  out += "Some(";
  append_debug_quoted(out, *text);
  out += ')';
}

void append_position(std::string& out, const Position& p) {
  out += "Position { byte_offset: " + std::to_string(p.byte_offset) +
         ", line: " + std::to_string(p.line) + ", column: " + std::to_string(p.column) + " }";
}
}  // namespace

Diagnostic::Diagnostic(Code c) : code(c) {
  // An unregistered code is a bug in the raiser; treating it as the worst
  // severity keeps it from slipping through a lenient gate.
  const CodeEntry* row = Code::entry(c);
  severity = row != nullptr ? row->severity : Severity::Breaking;
}

Diagnostic& Diagnostic::with_message(std::string_view text) & {
  message.emplace(text);
  return *this;
}

Diagnostic& Diagnostic::with_context(std::string_view label, std::string value) & {
  // The value lives as long as the finding, so spare capacity is given up before it is stored.
  value.shrink_to_fit();
  context.push_back(ContextItem{label, std::move(value)});
  return *this;
}

Diagnostic& Diagnostic::at(const ByteSpan& where) & {
  span = where;
  return *this;
}

Diagnostic& Diagnostic::with_row(std::uint64_t r) & {
  row = r;
  // The flag tells a real row 0 from a finding without a row.
  row_present = true;
  return *this;
}

Diagnostic& Diagnostic::with_category(std::string_view name) & {
  category.emplace(name);
  return *this;
}

Diagnostic& Diagnostic::with_field(std::string_view name) & {
  field.emplace(name);
  return *this;
}

// Made for an ascending sort: severity is subtracted from 255, so a numeric level of 4 becomes 251
// and sorts ahead of level 0 at 255. Byte offset comes next, and the code settles what is still
// equal.
Diagnostic::OrderKey Diagnostic::order_key() const {
  // Worst first; a finding without a place sorts after every placed finding
  // of the same severity.
  const auto reversed = static_cast<std::uint8_t>(std::numeric_limits<std::uint8_t>::max() -
                                                  static_cast<std::uint8_t>(severity));
  const std::uint64_t position =
      span.has_value() ? span->start.byte_offset : std::numeric_limits<std::uint64_t>::max();
  return {reversed, position, code};
}

// The finding's own message wins, even when it is empty; then the catalogue's, then a fixed text.
// A view of the own message is valid only while this object lives and the message is unchanged.
std::string_view Diagnostic::effective_message() const {
  if (message.has_value()) return *message;
  if (const CodeEntry* row = Code::entry(code)) return row->message;
  return kUnregisteredMessage;
}

std::string Diagnostic::text() const {
  const std::string_view level = level_word(severity);
  const std::string code_text = code.text();
  const std::string_view body = effective_message();
  std::string out;
  // The extra 4 covers the opening bracket and the three characters after the code.
  out.reserve(level.size() + code_text.size() + body.size() + 4);
  out.append(level).append("[").append(code_text).append("]: ").append(body);
  return out;
}

// Adds the context to the headline in insertion order: suppressed 3 and retained 10 append "
// (suppressed: 3, retained: 10)". Without context the result equals text().
std::string Diagnostic::line() const {
  std::string out = text();
  for (std::size_t i = 0; i < context.size(); ++i) {
    out += i == 0 ? " (" : ", ";
    out.append(context[i].label).append(": ").append(context[i].value);
  }
  if (!context.empty()) out += ')';
  return out;
}

// Prints unset fields as None, and row even when row_present is false. severity_name keeps Loose
// and Strict apart, which level_word would merge.
std::string Diagnostic::debug_text() const {
  std::string out = "Diagnostic { code: ";
  out += code.text();
  out += ", severity: ";
  out += severity_name(severity);
  out += ", row_present: ";
  out += row_present ? "true" : "false";
  out += ", row: " + std::to_string(row);
  out += ", message: ";
  append_optional(out, message);
  out += ", span: ";
  if (span) {
    out += "Some(ByteSpan { start: ";
    append_position(out, span->start);
    out += ", end: " + std::to_string(span->end) + " })";
  } else {
    out += "None";
  }
  out += ", category: ";
  append_optional(out, category);
  out += ", field: ";
  append_optional(out, field);
  out += ", context: [";
  for (std::size_t i = 0; i < context.size(); ++i) {
    if (i != 0) out += ", ";
    out += '(';
    append_debug_quoted(out, context[i].label);
    out += ", ";
    append_debug_quoted(out, context[i].value);
    out += ')';
  }
  out += "] }";
  return out;
}

// The first item wins when a label was added twice. The view points into context, so adding
// another item may invalidate it.
std::optional<std::string_view> Diagnostic::context_value(std::string_view label) const {
  for (const ContextItem& item : context) {
    if (item.label == label) return std::string_view(item.value);
  }
  return std::nullopt;
}

}  // namespace trevanix::core
