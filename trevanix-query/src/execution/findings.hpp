// Builders of the evaluation's findings: catalogue code and severity, no
// message of their own, labelled context items in a fixed order.
#pragma once

#include <string_view>

#include "trevanix/core/diagnostic/diagnostic.hpp"

namespace trevanix::query::findings {

inline constexpr core::Code kIncompatible = core::Code::E(4002);
inline constexpr core::Code kMissingData = core::Code::E(4003);
inline constexpr core::Code kSymbolNotPresent = core::Code::W(4003);
inline constexpr core::Code kExplicitNamespace = core::Code::E(6001);

// E4003 with "required" = what is missing.
inline core::Diagnostic required(std::string_view what) {
  return core::Diagnostic(kMissingData).with_context("required", what);
}
inline core::Diagnostic bond_graph() { return required("bond graph"); }
inline core::Diagnostic explicit_namespace() { return core::Diagnostic(kExplicitNamespace); }
inline core::Diagnostic symbol_not_present() { return core::Diagnostic(kSymbolNotPresent); }

}  // namespace trevanix::query::findings
