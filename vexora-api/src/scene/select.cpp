/*
 * Evaluates a selection's text against the store under its fingerprint; a failed fingerprint
 * returns before the store is asked.
 */
#include "vexora/api/scene/select.hpp"

namespace vexora::api {

trevanix::core::Result<core::SelectionHandle, Error> select_everywhere(core::Scene& store,
                                                                       const Selection& selection) {
  auto fingerprint = selection.fingerprint();
  if (!fingerprint) return trevanix::core::err(std::move(fingerprint).error());
  auto stored = store.select_text(selection.text(), *fingerprint);
  if (stored) return *stored;
  core::CoreError error = std::move(stored).error();
  // Only InvalidSelection is reworded, so its message quotes the selection text; other kinds are
  // wrapped with their original error inside.
  if (error.kind() != core::CoreError::Kind::InvalidSelection) {
    return trevanix::core::err(Error(std::move(error)));
  }
  return trevanix::core::err(Error::invalid_spec(
      selection_failure_text(selection.text(), "cannot be evaluated", error.detail())));
}

}  // namespace vexora::api
