#include "trevanix/core/structure/structure_editor.hpp"

#include <string>
#include <utility>

#include "trevanix/core/validate/validate.hpp"

namespace trevanix::core {

namespace {

constexpr Code kEditLimitCode = Code::E(1901);
constexpr Code kExtensionsInvalidated = Code::E(3014);
constexpr Code kNoSuchChain = Code::E(6006);
constexpr Code kEmptyIdentifier = Code::E(6007);

Diagnostic no_such_chain(std::uint32_t chain) {
  return Diagnostic(kNoSuchChain).with_context("chain", chain);
}

}  // namespace

StructureEditor::StructureEditor(const Structure& origin)
    : origin_(origin), data_(origin.data().clone()) {}

Result<void, Diagnostic> StructureEditor::rename_chain(std::uint32_t chain,
                                                       std::string_view label) {
  ChainTable& chains = data_.topology.chains;
  if (chain >= chains.len()) return err(no_such_chain(chain));
  if (label.empty()) return err(Diagnostic(kEmptyIdentifier));
  if (!data_.extensions.empty()) {
    // Extensions describe the topology as read; a renamed chain would leave
    // them describing chains that no longer exist under those names.
    std::string keys;
    for (const auto& [key, value] : data_.extensions.entries()) {
      if (!keys.empty()) keys += ',';
      keys.append(key);
    }
    return err(Diagnostic(kExtensionsInvalidated).with_context("extensions", std::move(keys)));
  }
  // Both columns are checked before the label is interned, so a refused
  // rename leaves the dictionary as it was too.
  if (chain >= chains.auth_asym_id.size()) return err(no_such_chain(chain));
  auto symbol = data_.dictionary.intern(label);
  if (!symbol) {
    return err(Diagnostic(kEditLimitCode)
                   .with_context("limit", "dictionary entries")
                   .with_context("identifier", label));
  }
  chains.label_asym_id.make_unique()[chain] = *symbol;
  chains.auth_asym_id.make_unique()[chain] = OptionalSymbol(*symbol);
  topology_changed_ = true;
  return {};
}

Findings StructureEditor::validate() const {
  if (topology_changed_) return core::validate(data_);
  Diagnostics into;
  check_coordinate_counts(data_, data_.atom_count(), into);
  check_coordinates(data_, into);
  return std::move(into).finish();
}

Result<Structure, Findings> StructureEditor::finish() && {
  Findings findings = validate();
  if (!findings.empty()) return err(std::move(findings));
  // No coordinate is edited here, so the generation stays the opened one's.
  return Structure(std::move(data_));
}

}  // namespace trevanix::core
