// The coordinates of a structure in one of three forms: one block, one frame
// per model over shared atoms, or one complete structure per model.
#pragma once

#include <cstddef>
#include <variant>
#include <vector>

#include "trevanix/core/coords/coordinate_block.hpp"
#include "trevanix/core/structure/structure.hpp"

namespace trevanix::core {

class CoordinateStore {
 public:
  // The positions of the structure's only model.
  struct Single {
    CoordinateBlock block;
  };
  // One frame per model; every frame positions the same atoms.
  struct Dense {
    std::vector<CoordinateBlock> frames;
  };
  // One complete structure per model. The outer record holds only what the
  // models share: entry, cell and one model row per model.
  struct Ragged {
    std::vector<Structure> models;
  };
  using Variant = std::variant<Single, Dense, Ragged>;

  CoordinateStore() : v_(Single{}) {}
  CoordinateStore(Single v) : v_(std::move(v)) {}  // NOLINT: each form is a store
  CoordinateStore(Dense v) : v_(std::move(v)) {}   // NOLINT
  CoordinateStore(Ragged v) : v_(std::move(v)) {}  // NOLINT

  const Variant& variant() const { return v_; }
  const Single* as_single() const { return std::get_if<Single>(&v_); }
  const Dense* as_dense() const { return std::get_if<Dense>(&v_); }
  const Ragged* as_ragged() const { return std::get_if<Ragged>(&v_); }

  // The block the structure's own atoms are read from: the single block, or
  // the first dense frame; nullptr for a ragged store or a dense one without
  // frames.
  const CoordinateBlock* primary_block() const;

 private:
  // Copies share the blocks' lanes and the model structures.
  Variant v_;
};

}  // namespace trevanix::core
