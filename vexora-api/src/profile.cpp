/*
 * Turns a Quality into its enumerator's name, or "?" when no case matches the value.
 */
#include "vexora/api/profile.hpp"

namespace vexora::api {

std::string_view debug_text(Quality quality) {
  switch (quality) {
    case Quality::Auto:
      return "Auto";
    case Quality::Interactive:
      return "Interactive";
    case Quality::Publication:
      return "Publication";
  }
  return "?";
}

}  // namespace vexora::api
