/*
 * Builds patch errors and turns errors into readable text. Each PatchError factory fixes the kind
 * and fills only the fields that `text` reads for that kind. `Error::text` picks by kind and
 * mostly passes on the text of the wrapped error.
 */
#include "vexora/api/error.hpp"

#include <utility>

namespace vexora::api {

PatchError PatchError::revision_conflict(std::uint64_t expected, std::uint64_t actual) {
  PatchError e(Kind::RevisionConflict);
  e.expected_ = expected;
  // With expected 4 and actual 7 the text reads "patch expects revision 4, scene is at revision
  // 7".
  e.actual_ = actual;
  return e;
}

PatchError PatchError::invalid_state(std::string text) {
  PatchError e(Kind::InvalidState);
  e.detail_ = std::move(text);
  return e;
}

std::string PatchError::text() const {
  switch (kind_) {
    case Kind::RevisionConflict:
      return "patch expects revision " + std::to_string(expected_) + ", scene is at revision " +
             std::to_string(actual_);
    case Kind::MissingObject:
      return "patch refers to an absent scene object";
    case Kind::InvalidState:
      return "patch contains invalid state: " + detail_;
  }
  // Each listed kind returns above, so this is reached only for a value outside them.
  return {};
}

std::string Error::text() const {
  switch (kind()) {
    case Kind::InvalidSpec:
      return "invalid scene specification: " + *spec_text();
    case Kind::UnknownId:
      return "scene identifier does not exist";
    case Kind::Core:
      return core()->text();
    case Kind::Render:
      return render()->text();
    case Kind::Json:
      return to_string(*json());
    case Kind::Patch:
      return patch()->text();
    case Kind::Io:
      return io_code()->message();
  }
  return {};
}

}  // namespace vexora::api
