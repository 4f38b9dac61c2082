// Column: the per-atom columns a selection can name, in a fixed declaration
// order. The order is part of the query fingerprint, so a new column goes at
// the end and no column is ever moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trevanix::query {

class Column {
 public:
  enum Value : std::uint8_t {
    Index = 0,
    ByNumber = 1,
    AtomSiteId = 2,
    ResidueIndex = 3,
    ChainIndex = 4,
    ModelIndex = 5,
    Chain = 6,
    LabelChain = 7,
    AuthChain = 8,
    ResidueId = 9,
    LabelResidueId = 10,
    AuthResidueId = 11,
    ResidueName = 12,
    LabelResidueName = 13,
    AuthResidueName = 14,
    AtomName = 15,
    LabelAtomName = 16,
    AuthAtomName = 17,
    AlternateLocation = 18,
    Model = 19,
    Entity = 20,
    EntityType = 21,
    Element = 22,
    SegmentId = 23,
    InsertionCode = 24,
    RecordType = 25,
    X = 26,
    Y = 27,
    Z = 28,
    Mass = 29,
    Charge = 30,
    FormalCharge = 31,
    Radius = 32,
    BFactor = 33,
    Occupancy = 34,
    Plddt = 35,
    Pae = 36,
  };
  static constexpr std::size_t kCount = 37;

  constexpr Column(Value v) : value_(v) {}  // NOLINT: a column is its enumerator

  constexpr Value value() const { return value_; }
  constexpr operator Value() const { return value_; }  // NOLINT: lets a switch name the enumerators
  constexpr std::uint8_t number() const { return value_; }

  // The column a keyword names: ASCII letters are lower-cased and the whole
  // word is compared ("bfactor" and "tempfactor" both give BFactor). An empty
  // or unknown word gives nothing.
  static std::optional<Column> from_name(std::string_view word);

  // The display form used in finding context, e.g. "AtomName".
  std::string_view name() const;
  // The selection keyword, e.g. "name".
  std::string_view keyword() const;
  // Whether comparisons accept the column (18 columns).
  bool is_numeric() const;

  friend constexpr bool operator==(Column, Column) = default;
  // Lets a column be compared with an enumerator directly.
  friend constexpr bool operator==(Column a, Value b) { return a.value_ == b; }

 private:
  Value value_;
};

}  // namespace trevanix::query
