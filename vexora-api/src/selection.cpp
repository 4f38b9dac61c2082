/*
 * Holds a selection text and compiles it on demand, keeping either the fingerprint of the query or
 * a failure message. The first fingerprint call runs fill under a mutex, which publishes the
 * outcome through the atomic filled_ flag; later calls read it without locking. Copies and moves
 * carry a finished outcome along, so the same text need not be compiled again. In JSON a selection
 * is a plain string, and the readers here do not ask for its fingerprint.
 */
#include "vexora/api/selection.hpp"

#include <utility>

#include "trevanix/front/evaluable.hpp"
#include "trevanix/query/execution/fingerprint.hpp"
#include "trevanix/query/execution/query.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;

// Shared by all selections in the process. Relaxed ordering is enough because no other data is
// published through this counter.
std::atomic<std::uint64_t> selection_compiles{0};

// Texts longer than this are shown by their head and their length, so that
// a refused selection of megabytes gives a message of a line.
constexpr std::size_t kShownBytes = 120;

}  // namespace

std::string selection_label(std::string_view text) {
  std::string label;
  if (text.size() <= kShownBytes) {
    write_json_string(label, text);
    return label;
  }
  // text[120] exists because the text is longer than 120 bytes. If a three-byte character fills
  // bytes 119 to 121, the loop steps back to 119 and drops the whole character.
  std::size_t cut = kShownBytes;
  // Never inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  write_json_string(label, text.substr(0, cut));
  // The label ends with its closing quote, so inserting one place before the end puts the ellipsis
  // inside the quotes.
  label.insert(label.size() - 1, "\xE2\x80\xA6");  // an ellipsis
  label += " (" + std::to_string(text.size()) + " bytes)";
  return label;
}

std::string finding_lines(const std::vector<trevanix::core::Diagnostic>& findings) {
  std::string lines;
  for (const auto& finding : findings) {
    if (!lines.empty()) lines += '\n';
    lines += finding.line();
  }
  return lines;
}

// The findings start on a line of their own; with none, the message ends after the what part and
// has no trailing newline.
std::string selection_failure_text(std::string_view text, std::string_view what,
                                   std::string_view findings) {
  std::string out = "selection " + selection_label(text) + " ";
  out.append(what);
  if (!findings.empty()) out.append("\n").append(findings);
  return out;
}

Selection::Selection(const Selection& other) : text_(other.text_) { take_outcome(other); }

Selection& Selection::operator=(const Selection& other) {
  if (this != &other) {
    // The cell of this selection may already be filled for its old text, so
    // the assignment builds a fresh selection and takes it over.
    Selection copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The text has already been moved out of other at this point, but take_outcome touches just the
// outcome fields, so passing it on is sound.
Selection::Selection(Selection&& other) noexcept : text_(std::move(other.text_)) {
  take_outcome(std::move(other));
}

Selection& Selection::operator=(Selection&& other) noexcept {
  if (this != &other) {
    text_ = std::move(other.text_);
    // Without this reset, an unfilled source would leave the old outcome attached to the new text.
    // Nothing is locked here, so no other thread may use this selection during the assignment.
    filled_.store(false, std::memory_order_relaxed);
    compiled_ = false;
    fingerprint_ = 0;
    failure_.clear();
    take_outcome(std::move(other));
  }
  return *this;
}

// The acquire load pairs with the release store in fill, so a set flag means the fields are
// complete. If the source is still being filled, nothing is taken and this selection compiles for
// itself later.
void Selection::take_outcome(const Selection& other) {
  if (!other.filled_.load(std::memory_order_acquire)) return;
  compiled_ = other.compiled_;
  fingerprint_ = other.fingerprint_;
  failure_ = other.failure_;
  filled_.store(true, std::memory_order_release);
}

void Selection::take_outcome(Selection&& other) noexcept {
  if (!other.filled_.load(std::memory_order_acquire)) return;
  compiled_ = other.compiled_;
  fingerprint_ = other.fingerprint_;
  failure_ = std::move(other.failure_);
  filled_.store(true, std::memory_order_release);
}

void Selection::fill() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have finished the work while this one waited for the mutex; the second look
  // prevents a second compile.
  if (filled_.load(std::memory_order_relaxed)) return;
  selection_compiles.fetch_add(1, std::memory_order_relaxed);
  auto query = trevanix::query::Query::compile(text_);
  if (!query) {
    failure_ = selection_failure_text(text_, "does not compile", finding_lines(query.error()));
    compiled_ = false;
  } else if (auto finding = trevanix::unevaluable(*query)) {
    failure_ = selection_failure_text(text_, "cannot be evaluated", finding->line());
    compiled_ = false;
  } else {
    // The compiled query and its warnings are dropped; only the tree's
    // fingerprint is kept.
    trevanix::query::Encoder encoder;
    encoder.expression(query->expression());
    fingerprint_ = encoder.state;
    compiled_ = true;
  }
  // Must come after the outcome fields are written, because readers that see true read them
  // without the mutex.
  filled_.store(true, std::memory_order_release);
}

// A failure is kept just like a success, so repeated calls on a bad text return the same message
// without compiling again.
trevanix::core::Result<std::uint64_t, Error> Selection::fingerprint() const {
  if (!filled_.load(std::memory_order_acquire)) fill();
  if (compiled_) return fingerprint_;
  return err(Error::invalid_spec(failure_));
}

trevanix::core::Result<std::string, Error> Selection::stable_hash() const {
  auto value = fingerprint();
  if (!value) return err(std::move(value).error());
  return trevanix::query::QueryFingerprint{*value}.text();
}

std::uint64_t Selection::compile_count() {
  return selection_compiles.load(std::memory_order_relaxed);
}

JsonResult<Selection> read_selection_json(JsonReader& reader) {
  auto text = reader.read_string();
  if (!text) return err(std::move(text).error());
  return Selection(std::move(*text));
}

JsonResult<std::optional<Selection>> read_optional_selection_json(JsonReader& reader) {
  // The null test comes first and has three outcomes: an error, a null that gives an empty
  // optional, or some other value, which is then read as a string.
  auto none = reader.take_null();
  if (!none) return err(std::move(none).error());
  if (*none) return std::optional<Selection>();
  auto selection = read_selection_json(reader);
  if (!selection) return err(std::move(selection).error());
  return std::optional<Selection>(std::move(*selection));
}

JsonResult<Selection> read_selection_buffered(const JsonValue& content) {
  auto text = held_string(content);
  if (!text) return err(std::move(text).error());
  return Selection(std::move(*text));
}

void write_selection_json(std::string& out, const Selection& selection) {
  write_json_string(out, selection.text());
}

void write_optional_selection_field_json(ObjectWriter& object, std::string_view key,
                                         const std::optional<Selection>& selection) {
  // The key is written even without a selection, with null as its value, which
  // read_optional_selection_json turns back into an empty optional.
  std::string& out = object.member(key);
  if (selection) {
    write_selection_json(out, *selection);
  } else {
    out += "null";
  }
}

}  // namespace vexora::api
