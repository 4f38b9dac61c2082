// ColorScheme: how the renderer colours a representation's atoms, one of
// six (element, chain, residue, secondary structure, a per-atom property
// through a three-stop ramp, one uniform colour).
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "vexora/core/representation/rgba8.hpp"
#include "vexora/core/representation/scalar_ramp.hpp"
#include "vexora/core/storage/handle.hpp"

namespace vexora::core {

class ColorScheme {
 public:
  struct Element {
    friend bool operator==(const Element&, const Element&) = default;
  };
  struct Chain {
    friend bool operator==(const Chain&, const Chain&) = default;
  };
  struct Residue {
    friend bool operator==(const Residue&, const Residue&) = default;
  };
  struct SecondaryStructure {
    friend bool operator==(const SecondaryStructure&, const SecondaryStructure&) = default;
  };
  struct Property {
    AtomPropertyHandle property;
    ScalarRamp ramp;
    Rgba8 missing;  // for atoms without a finite value
    friend bool operator==(const Property&, const Property&) = default;
  };
  struct Uniform {
    Rgba8 color;
    friend bool operator==(const Uniform&, const Uniform&) = default;
  };
  // The order is part of the type's meaning (it is the variant index and the
  // scheme code the GPU reads).
  enum class Kind : std::uint8_t {
    Element = 0,
    Chain = 1,
    Residue = 2,
    SecondaryStructure = 3,
    Property = 4,
    Uniform = 5,
  };
  using Scheme = std::variant<Element, Chain, Residue, SecondaryStructure, Property, Uniform>;

  ColorScheme() = default;
  template <class S>
    requires std::is_constructible_v<Scheme, S&&> &&
             (!std::is_same_v<std::decay_t<S>, ColorScheme>)
  ColorScheme(S&& scheme) : scheme_(std::forward<S>(scheme)) {}  // NOLINT: implicit by design

  Kind kind() const { return static_cast<Kind>(scheme_.index()); }
  const Scheme& scheme() const { return scheme_; }
  const Property* property() const { return std::get_if<Property>(&scheme_); }
  const Uniform* uniform() const { return std::get_if<Uniform>(&scheme_); }

  // Same variant; floats of a property ramp compare as numbers, so a scheme
  // holding a NaN ramp value equals not even its copy, and -0 equals 0.
  friend bool operator==(const ColorScheme&, const ColorScheme&) = default;

 private:
  Scheme scheme_;
};

}  // namespace vexora::core
