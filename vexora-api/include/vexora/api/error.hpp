// Error: the one error type of the scene API. Its display text is what
// Python users finally read, so the texts are part of the interface.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "vexora/api/json_error.hpp"
#include "vexora/core/storage/error.hpp"
#include "vexora/render/error.hpp"

namespace vexora::api {

class PatchError {
 public:
  // The order is part of the type's meaning (it is the variant index).
  enum class Kind : std::uint8_t {
    RevisionConflict = 0,  // the patch's base revision differs from the scene's
    MissingObject = 1,     // an operation names an object the document does not hold
    InvalidState = 2,      // an operation's value cannot be applied in its place
  };

  static PatchError revision_conflict(std::uint64_t expected, std::uint64_t actual);
  static PatchError missing_object() { return PatchError(Kind::MissingObject); }
  static PatchError invalid_state(std::string text);

  Kind kind() const { return kind_; }
  std::uint64_t expected() const { return expected_; }  // RevisionConflict; 0 otherwise
  std::uint64_t actual() const { return actual_; }      // RevisionConflict; 0 otherwise
  const std::string& detail() const { return detail_; }  // InvalidState; empty otherwise

  std::string text() const;

  friend bool operator==(const PatchError&, const PatchError&) = default;

 private:
  explicit PatchError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::uint64_t expected_ = 0;
  std::uint64_t actual_ = 0;
  std::string detail_;
};

class Error {
 public:
  // The order is part of the type's meaning (it is the variant index).
  enum class Kind : std::uint8_t {
    InvalidSpec = 0,
    UnknownId = 1,
    Core = 2,
    Render = 3,
    Json = 4,
    Patch = 5,
    Io = 6,
  };

  static Error invalid_spec(std::string text) {
    return Error(Rep(std::in_place_index<0>, InvalidSpecRep{std::move(text)}));
  }
  static Error unknown_id() { return Error(Rep(std::in_place_index<1>)); }
  explicit Error(core::CoreError e) : rep_(std::in_place_index<2>, std::move(e)) {}
  explicit Error(render::RenderError e) : rep_(std::in_place_index<3>, std::move(e)) {}
  explicit Error(JsonError e) : rep_(std::in_place_index<4>, std::move(e)) {}
  explicit Error(PatchError e) : rep_(std::in_place_index<5>, std::move(e)) {}
  // An input/output failure of the platform, shown by the platform's text.
  static Error io(std::error_code code) { return Error(Rep(std::in_place_index<6>, code)); }

  Kind kind() const { return static_cast<Kind>(rep_.index()); }
  // What each kind carries, or nothing for another kind.
  const std::string* spec_text() const {
    const auto* r = std::get_if<0>(&rep_);
    return r != nullptr ? &r->text : nullptr;
  }
  const core::CoreError* core() const { return std::get_if<2>(&rep_); }
  const render::RenderError* render() const { return std::get_if<3>(&rep_); }
  const JsonError* json() const { return std::get_if<4>(&rep_); }
  const PatchError* patch() const { return std::get_if<5>(&rep_); }
  const std::error_code* io_code() const { return std::get_if<6>(&rep_); }

  // The display text; carried texts are printed as they are, without quoting.
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  struct InvalidSpecRep {
    std::string text;
    friend bool operator==(const InvalidSpecRep&, const InvalidSpecRep&) = default;
  };
  struct UnknownIdRep {
    friend bool operator==(UnknownIdRep, UnknownIdRep) { return true; }
  };
  using Rep = std::variant<InvalidSpecRep, UnknownIdRep, core::CoreError, render::RenderError,
                           JsonError, PatchError, std::error_code>;

  explicit Error(Rep rep) : rep_(std::move(rep)) {}

  Rep rep_;
};

}  // namespace vexora::api
