// A parsed SMARTS pattern: atoms with their test expressions and the bonds
// between them. The declaration orders of every variant below are part of
// the query fingerprint; never reorder them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "trevanix/core/bond/bond_record.hpp"
#include "trevanix/core/element/element.hpp"

namespace trevanix::chem {

struct SmartsPattern;

// "@" is anticlockwise, "@@" clockwise.
enum class ChiralMark : std::uint8_t {
  Anticlockwise = 0,
  Clockwise = 1,
};

struct AtomTest {
  struct Any {
    friend bool operator==(const Any&, const Any&) = default;
  };
  struct Element {
    core::Element element;  // 0 for numbers past the periodic table
    friend bool operator==(const Element&, const Element&) = default;
  };
  struct Aromatic {
    friend bool operator==(const Aromatic&, const Aromatic&) = default;
  };
  struct Aliphatic {
    friend bool operator==(const Aliphatic&, const Aliphatic&) = default;
  };
  struct Degree {
    std::uint8_t count = 0;
    friend bool operator==(const Degree&, const Degree&) = default;
  };
  struct Connectivity {
    std::uint8_t count = 0;
    friend bool operator==(const Connectivity&, const Connectivity&) = default;
  };
  struct HydrogenCount {
    std::uint8_t count = 0;
    friend bool operator==(const HydrogenCount&, const HydrogenCount&) = default;
  };
  struct Charge {
    std::int8_t charge = 0;
    friend bool operator==(const Charge&, const Charge&) = default;
  };
  struct RingMembership {
    std::optional<std::uint8_t> count;  // none: in any ring
    friend bool operator==(const RingMembership&, const RingMembership&) = default;
  };
  struct RingSize {
    std::optional<std::uint8_t> size;  // none: in any ring
    friend bool operator==(const RingSize&, const RingSize&) = default;
  };
  struct Valence {
    std::uint8_t valence = 0;
    friend bool operator==(const Valence&, const Valence&) = default;
  };
  struct RingConnectivity {
    std::uint8_t count = 0;
    friend bool operator==(const RingConnectivity&, const RingConnectivity&) = default;
  };
  struct Chirality {
    ChiralMark mark = ChiralMark::Anticlockwise;
    friend bool operator==(const Chirality&, const Chirality&) = default;
  };
  // An inner pattern, owned; copies are deep and equality compares contents.
  class Recursive {
   public:
    explicit Recursive(SmartsPattern pattern);
    Recursive(const Recursive& other);
    Recursive& operator=(const Recursive& other);
    Recursive(Recursive&&) noexcept;
    Recursive& operator=(Recursive&&) noexcept;
    ~Recursive();

    const SmartsPattern& pattern() const { return *pattern_; }

    friend bool operator==(const Recursive& a, const Recursive& b);

   private:
    std::unique_ptr<SmartsPattern> pattern_;
  };

  // The index of each alternative is its discriminant.
  using Variant = std::variant<Any, Element, Aromatic, Aliphatic, Degree, Connectivity,
                               HydrogenCount, Charge, RingMembership, RingSize, Valence,
                               RingConnectivity, Chirality, Recursive>;

  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  AtomTest(T&& test) : value(std::forward<T>(test)) {}  // NOLINT: implicit by design

  std::size_t kind() const { return value.index(); }

  Variant value;

  friend bool operator==(const AtomTest&, const AtomTest&) = default;
};

struct SignedAtomTest {
  AtomTest test;
  bool negated = false;
  friend bool operator==(const SignedAtomTest&, const SignedAtomTest&) = default;
};

// All tests of one alternative must hold.
using AtomAlternative = std::vector<SignedAtomTest>;

// One pattern atom: true when any alternative holds. Never empty, and no
// alternative is empty.
struct AtomExpression {
  std::vector<AtomAlternative> alternatives;
  friend bool operator==(const AtomExpression&, const AtomExpression&) = default;
};

struct BondExpression {
  // Nothing written: single, aromatic or unknown order.
  struct Default {
    friend bool operator==(const Default&, const Default&) = default;
  };
  struct Any {
    friend bool operator==(const Any&, const Any&) = default;
  };
  struct Order {
    core::BondOrder order = core::BondOrder::Single;
    friend bool operator==(const Order&, const Order&) = default;
  };
  struct Ring {
    bool in_ring = true;
    friend bool operator==(const Ring&, const Ring&) = default;
  };
  struct NotOrder {
    core::BondOrder order = core::BondOrder::Single;
    friend bool operator==(const NotOrder&, const NotOrder&) = default;
  };

  using Variant = std::variant<Default, Any, Order, Ring, NotOrder>;

  BondExpression() = default;
  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  BondExpression(T&& expression) : value(std::forward<T>(expression)) {}  // NOLINT

  std::size_t kind() const { return value.index(); }

  Variant value;

  friend bool operator==(const BondExpression&, const BondExpression&) = default;
};

// For a chain or branch bond `first` is the earlier atom; for a ring
// closure the atom that opened the label.
struct SmartsBond {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  BondExpression expression;
  friend bool operator==(const SmartsBond&, const SmartsBond&) = default;
};

struct SmartsPattern {
  // In the order the atoms are written; atom 0 is the first.
  std::vector<AtomExpression> atoms;
  // In the order the bonds are completed in the text.
  std::vector<SmartsBond> bonds;
  friend bool operator==(const SmartsPattern&, const SmartsPattern&) = default;
};

}  // namespace trevanix::chem
