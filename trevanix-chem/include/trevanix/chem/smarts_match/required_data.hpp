// What a SMARTS pattern needs a structure to carry before it can be matched.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "trevanix/chem/smarts_parse/smarts_pattern.hpp"

namespace trevanix::chem::smarts_match {

// Whether some test of the expression, or of any expression inside its
// recursive tests at any depth, satisfies the predicate.
bool pattern_uses(const AtomExpression& expression,
                  const std::function<bool(const AtomTest&)>& predicate);

// What the structure has of the data patterns may need.
struct StructureDataPresent {
  bool bonds_available = false;  // the bond table is marked available
  bool aromatic = false;         // an annotation named "aromatic"
  bool formal_charge = false;    // an annotation named "formalcharge"
  bool chirality = false;        // an annotation named "chirality"
};

// The first missing piece, as the text of the "required" context item:
// "resolved connectivity", "CCD aromaticity", "CCD formal charges" or
// "CCD stereochemistry"; none when everything needed is there.
std::optional<std::string_view> required_structure_data(const SmartsPattern& pattern,
                                                        const StructureDataPresent& present);

}  // namespace trevanix::chem::smarts_match
