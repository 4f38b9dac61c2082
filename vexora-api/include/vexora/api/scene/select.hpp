// Evaluating a selection of the document on the structures of the core store.
#pragma once

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/selection.hpp"
#include "vexora/core/scene/state.hpp"

namespace vexora::api {

// The selection evaluated on every placed structure and stored once (the
// store's `select_text`, under the selection's fingerprint). The selection's
// own refusal (it does not compile, or no structure can evaluate it) is
// returned unchanged; a provider that fails to evaluate it gives the
// invalid-specification error "selection {label} cannot be evaluated" with
// the provider's reason on the next line, so every unusable selection is
// refused the same way, naming its text and the cause.
trevanix::core::Result<core::SelectionHandle, Error> select_everywhere(core::Scene& store,
                                                                       const Selection& selection);

}  // namespace vexora::api
