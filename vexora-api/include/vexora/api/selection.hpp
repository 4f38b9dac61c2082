// Selection: how the scene document refers to atoms. The query text is kept
// exactly as given; the first call for its fingerprint compiles it once and
// caches the outcome, success or failure, for the selection's lifetime.
// Reading a document never compiles, so a text that does not compile shows
// only when it is first used.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {

class Selection {
 public:
  // Keeps the text, compiles nothing, never fails.
  explicit Selection(std::string text) : text_(std::move(text)) {}

  // A copy carries the source's outcome when the source has one, so it never
  // compiles again; a source not yet compiled (or being compiled right now)
  // gives a copy that compiles on its own first use.
  Selection(const Selection& other);
  Selection& operator=(const Selection& other);
  Selection(Selection&& other) noexcept;
  Selection& operator=(Selection&& other) noexcept;
  ~Selection() = default;

  Selection clone() const { return *this; }

  const std::string& text() const { return text_; }

  // The FNV-1a 64 fingerprint of the compiled expression tree, or
  // `InvalidSpec` naming the text and why it cannot be used: "selection
  // {label} does not compile" or "selection {label} cannot be evaluated"
  // (a value or geometric number that no structure can evaluate), then the
  // findings one per line. Concurrent first calls compile once; the others
  // wait for that outcome.
  trevanix::core::Result<std::uint64_t, Error> fingerprint() const;
  // "query-fnv1a64:" and 16 zero-padded lower-case hexadecimal digits.
  trevanix::core::Result<std::string, Error> stable_hash() const;

  // Equal texts; the cache is not part of the value.
  friend bool operator==(const Selection& a, const Selection& b) { return a.text_ == b.text_; }

  // Compiles done by all selections of the process so far; lets tests see
  // that the cache holds.
  static std::uint64_t compile_count();

 private:
  void fill() const;
  void take_outcome(const Selection& other);
  void take_outcome(Selection&& other) noexcept;

  std::string text_;
  // Written once under `mutex_`, then published by `filled_`; read without
  // locking afterwards.
  mutable std::mutex mutex_;
  mutable std::atomic<bool> filled_{false};
  mutable bool compiled_ = false;
  mutable std::uint64_t fingerprint_ = 0;
  mutable std::string failure_;
};

// The selection text as messages show it: as a JSON string, or for a long
// text its first bytes, an ellipsis and its length in bytes.
std::string selection_label(std::string_view text);
// Findings one per line, each as `Diagnostic::line` reads.
std::string finding_lines(const std::vector<trevanix::core::Diagnostic>& findings);
// "selection {label} {what}", then a line break and `findings` when there
// are any: the invalid-specification text of an unusable selection.
std::string selection_failure_text(std::string_view text, std::string_view what,
                                   std::string_view findings);

// A JSON string as a selection with an empty cache; other values are refused
// with "invalid type: {}, expected a string".
JsonResult<Selection> read_selection_json(JsonReader& reader);
// null as none, else a selection.
JsonResult<std::optional<Selection>> read_optional_selection_json(JsonReader& reader);
JsonResult<Selection> read_selection_buffered(const JsonValue& content);

void write_selection_json(std::string& out, const Selection& selection);
// One member: the key, then the text as a JSON string or null.
void write_optional_selection_field_json(ObjectWriter& object, std::string_view key,
                                         const std::optional<Selection>& selection);

}  // namespace vexora::api
