// Named per-atom annotation columns beyond the fixed chunk columns, such as
// "charge" or "radius" from the PDB-family readers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "trevanix/core/annotation/annotation_column.hpp"
#include "trevanix/core/symbol/symbol_id.hpp"

namespace trevanix::core {

// One annotation: Boolean, Integer, Real or Symbol, in that order. Copies
// share the values and the mask's words.
using AtomAnnotation = std::variant<AnnotationColumn<bool>, AnnotationColumn<std::int64_t>,
                                    AnnotationColumn<double>, AnnotationColumn<SymbolId>>;

class AtomAnnotations {
 public:
  // Stores under a copy of the name; gives back the column that was there.
  std::optional<AtomAnnotation> insert(std::string_view name, AtomAnnotation annotation);
  // Exactly that name, compared bytewise.
  const AtomAnnotation* get(std::string_view name) const;

  // Ordered by the bytes of the name.
  const std::map<std::string, AtomAnnotation, std::less<>>& columns() const { return columns_; }
  bool empty() const { return columns_.empty(); }

 private:
  std::map<std::string, AtomAnnotation, std::less<>> columns_;
};

}  // namespace trevanix::core
