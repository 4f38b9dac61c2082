// A value read as an identifier: none, text borrowed from storage that
// outlives the caller's use, or text made for the call (a printed number).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace trevanix::cif {

class Identifier {
 public:
  Identifier() = default;
  // Built in place: one of these is made per atom_site value read.
  static Identifier borrowed(std::string_view text) {
    Identifier id;
    id.storage_.emplace<1>(text);
    return id;
  }
  static Identifier owned(std::string text) {
    Identifier id;
    id.storage_.emplace<2>(std::move(text));
    return id;
  }

  bool has_value() const { return storage_.index() != 0; }
  explicit operator bool() const { return has_value(); }
  bool is_owned() const { return storage_.index() == 2; }

  // Empty view when there is no value.
  std::string_view view() const {
    if (storage_.index() == 1) return std::get<1>(storage_);
    if (storage_.index() == 2) return std::get<2>(storage_);
    return {};
  }
  std::string_view operator*() const { return view(); }

  std::optional<std::string_view> as_optional() const {
    if (!has_value()) return std::nullopt;
    return view();
  }

  friend bool operator==(const Identifier& a, const Identifier& b) { return a.as_optional() == b.as_optional(); }
  friend bool operator==(const Identifier& a, std::string_view b) { return a.has_value() && a.view() == b; }
  friend bool operator==(const Identifier& a, std::nullopt_t) { return !a.has_value(); }

 private:
  using Storage = std::variant<std::monostate, std::string_view, std::string>;
  explicit Identifier(Storage s) : storage_(std::move(s)) {}
  Storage storage_;
};

}  // namespace trevanix::cif
