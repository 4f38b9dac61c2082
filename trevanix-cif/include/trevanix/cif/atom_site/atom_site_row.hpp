// A typed view of one atom_site row: how the lowering reads every value,
// whatever source holds it. Answers depend only on the field asked about,
// never on the order of calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "trevanix/cif/atom_site/field.hpp"
#include "trevanix/cif/document/identifier.hpp"

namespace trevanix::cif {

class AtomSiteRow {
 public:
  virtual ~AtomSiteRow() = default;

  // Used only to place findings.
  virtual std::uint64_t row() const = 0;
  // A Text value, borrowed; none for numbers, nulls and missing values.
  virtual std::optional<std::string_view> text(Field field) const = 0;
  // Text as written (numbers by their source text when there is one);
  // none for nulls and missing values.
  virtual Identifier identifier(Field field) const = 0;
  // An Integer value; a Float is no integer.
  virtual std::optional<std::int64_t> integer(Field field) const = 0;
  // A Float value, or an Integer widened.
  virtual std::optional<double> float_value(Field field) const = 0;
  // True when the value is present and is Text, Integer or Float.
  virtual bool is_recorded(Field field) const = 0;

 protected:
  AtomSiteRow() = default;
  AtomSiteRow(const AtomSiteRow&) = default;
  AtomSiteRow& operator=(const AtomSiteRow&) = default;
};

}  // namespace trevanix::cif
