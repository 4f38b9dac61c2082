// A provider standing in front of another one: it counts the selections
// asked of it, can answer every selection with a fixed atom set instead,
// and can be made to fail from a given selection call on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "vexora/core/structure/source.hpp"

namespace vexora::api::testing {

class CountingProvider final : public core::MolecularProvider {
 public:
  explicit CountingProvider(core::MolecularSource inner) : inner_(std::move(inner)) {}

  std::string debug_text() const override { return "CountingProvider"; }
  std::uint64_t identity() const override { return identity_value; }
  std::span<const math::Vec3> coordinates() const override { return inner_->coordinates(); }
  std::uint64_t coordinate_revision() const override { return inner_->coordinate_revision(); }
  core::SourceTopology topology() const override { return inner_->topology(); }
  core::CoreResult<core::AtomSelection> select(std::string_view text) const override {
    if (auto refused = count()) return trevanix::core::err(*refused);
    if (answer) return answer->clone();
    return inner_->select(text);
  }
  core::CoreResult<core::AtomSelection> select_compiled(
      const trevanix::query::Query& query) const override {
    if (auto refused = count()) return trevanix::core::err(*refused);
    if (answer) return answer->clone();
    return inner_->select_compiled(query);
  }
  std::optional<trevanix::handle::Structure> trevanix() const override {
    return inner_->trevanix();
  }

  std::uint64_t identity_value = 1;
  std::optional<core::AtomSelection> answer;
  // Calls numbered from 1; from this one on every selection fails.
  std::optional<int> fail_from;
  mutable int selections = 0;

 private:
  std::optional<core::CoreError> count() const {
    ++selections;
    if (fail_from && selections >= *fail_from) {
      return core::CoreError::invalid_selection("refused by the test provider");
    }
    return std::nullopt;
  }

  core::MolecularSource inner_;
};

}  // namespace vexora::api::testing
