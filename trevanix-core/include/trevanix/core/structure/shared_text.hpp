// SharedText: an optional text that copies of a record share. Every model of
// an ensemble carries its entry's texts, which can be as long as the file's
// header; a copy costs a reference count, and a write makes the text its own
// first, so no copy ever sees another's change.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace trevanix::core {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): optional-like
  SharedText(std::string text)   // NOLINT(google-explicit-constructor)
      : text_(std::make_shared<std::string>(std::move(text))) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string(text)) {}       // NOLINT
  SharedText(const std::optional<std::string>& text) {                   // NOLINT
    if (text) text_ = std::make_shared<std::string>(*text);
  }

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // Only when `has_value()`.
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return text_.get(); }
  std::optional<std::string_view> view() const {
    return text_ ? std::optional<std::string_view>(*text_) : std::nullopt;
  }
  // A copy of its own, for a caller that keeps a plain optional text.
  std::optional<std::string> to_optional() const {
    return text_ ? std::optional<std::string>(*text_) : std::nullopt;
  }

  // The text to change in place, made empty when absent and unshared first.
  std::string& edit() {
    if (!text_) {
      text_ = std::make_shared<std::string>();
    } else if (text_.use_count() > 1) {
      text_ = std::make_shared<std::string>(*text_);
    }
    return *text_;
  }
  void reset() { text_.reset(); }
  // Whether two values share one text (copies of each other).
  bool shares_with(const SharedText& other) const { return text_ && text_ == other.text_; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!b || *a == *b);
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) {
    return a.view() == std::string_view(b);
  }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == std::string_view(b); }

 private:
  // Never null while a value is held; changed only through `edit`.
  std::shared_ptr<std::string> text_;
};

}  // namespace trevanix::core
