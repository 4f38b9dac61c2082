// Structures made of bare coordinates, and readable selections and
// findings, for the resolver's tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/spatial/model/positions.hpp"

namespace trevanix::spatial::testing_fixture {

// An atom's number is its index in the list, which is what lets tests name atoms by position. The
// count is narrowed to 32 bits, so the list must be shorter than 2^32.
inline core::CoordinateBlock block_of(const std::vector<Point>& positions) {
  auto block = core::CoordinateBlock::with_capacity(static_cast<std::uint32_t>(positions.size()));
  for (const Point& p : positions) {
    block.push(p);
  }
  return block;
}

// One coordinate block, optionally with a unit cell.
inline core::Structure structure_of(const std::vector<Point>& positions,
                                    std::optional<core::UnitCell> cell = std::nullopt) {
  core::StructureData data = core::StructureData::empty();
  data.coords = core::CoordinateStore::Single{block_of(positions)};
  data.cell = cell;
  return core::Structure(std::move(data));
}

// One structure per model: a ragged ensemble, which has no positions of its
// own.
inline core::Structure ragged_of(const std::vector<std::vector<Point>>& models) {
  std::vector<core::Structure> parts;
  for (const auto& m : models) {
    // The parts are built without a unit cell, and each model may have its own atom count.
    parts.push_back(structure_of(m));
  }
  core::StructureData data = core::StructureData::empty();
  data.coords = core::CoordinateStore::Ragged{std::move(parts)};
  return core::Structure(std::move(data));
}

// Copies the atoms out in iteration order, so a mismatch prints as a plain list.
inline std::vector<std::uint32_t> ids(const core::AtomSelection& s) {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t a : s) {
    out.push_back(a);
  }
  return out;
}

// The caller must pass the atoms in ascending order; nothing here sorts them.
inline core::AtomSelection set_of(std::vector<std::uint32_t> atoms) {
  return core::AtomSelection::from_sorted(std::move(atoms));
}

using Context = std::vector<std::pair<std::string, std::string>>;

// Labels and values are copied into strings, in the order the finding holds them, so the result
// can outlive the finding.
inline Context context_of(const core::Diagnostic& d) {
  Context out;
  for (const auto& item : d.context) {
    out.emplace_back(std::string(item.label), item.value);
  }
  return out;
}

// "E6009 atom=3"-style text of a finding, for exact comparisons.
inline std::string finding_text(const core::Diagnostic& d) {
  std::string out = d.code.text();
  // Cuts at the last dash, so a prefix with dashes of its own goes too; a code without a dash is
  // kept whole.
  if (const auto dash = out.rfind('-'); dash != std::string::npos) {
    out = out.substr(dash + 1);  // "E6009" without the product prefix
  }
  for (const auto& item : d.context) {
    out += " " + std::string(item.label) + "=" + item.value;
  }
  return out;
}

// Folds success and failure into one string, so a single comparison covers both and a failed test
// shows the finding itself.
template <class T>
std::string outcome(const core::Result<T, core::Diagnostic>& r) {
  if (r) {
    // Must be decided at compile time: the loop would not compile for a result type that cannot be
    // iterated.
    if constexpr (std::is_same_v<T, core::AtomSelection>) {
      std::string out = "[";
      for (const std::uint32_t a : *r) {
        // Only the opening bracket is there before the first atom, so it gets no comma: atoms 3
        // and 11 give "[3,11]", and an empty selection gives "[]".
        out += (out.size() > 1 ? "," : "") + std::to_string(a);
      }
      return out + "]";
    } else {
      return "ok";
    }
  }
  return finding_text(r.error());
}

}  // namespace trevanix::spatial::testing_fixture
