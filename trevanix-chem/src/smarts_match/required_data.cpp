/*
 * Decides whether a structure carries the data a pattern's tests depend on, by searching the
 * pattern's atom expressions, nested patterns included, for the kinds of test that need each
 * annotation.
 */
#include "trevanix/chem/smarts_match/required_data.hpp"

#include <variant>

namespace trevanix::chem::smarts_match {

// The sign of a test is ignored, since a negated test needs the same data. Descending into
// recursive patterns matters even for [c], which the parser stores as a nested pattern holding the
// aromatic test.
bool pattern_uses(const AtomExpression& expression,
                  const std::function<bool(const AtomTest&)>& predicate) {
  for (const AtomAlternative& alternative : expression.alternatives) {
    for (const SignedAtomTest& signed_test : alternative) {
      if (predicate(signed_test.test)) return true;
      if (const auto* r = std::get_if<AtomTest::Recursive>(&signed_test.test.value)) {
        for (const AtomExpression& inner : r->pattern().atoms) {
          if (pattern_uses(inner, predicate)) return true;
        }
      }
    }
  }
  return false;
}

namespace {

template <class... Tests>
bool any_atom_uses(const SmartsPattern& pattern) {
  const auto predicate = [](const AtomTest& test) {
    return (std::holds_alternative<Tests>(test.value) || ...);
  };
  for (const AtomExpression& atom : pattern.atoms) {
    if (pattern_uses(atom, predicate)) return true;
  }
  return false;
}

}  // namespace

// Reports the first gap only, with bonds checked first and whatever the pattern holds. If [c+]
// lacks both aromaticity and charges, the answer is aromaticity.
std::optional<std::string_view> required_structure_data(const SmartsPattern& pattern,
                                                        const StructureDataPresent& present) {
  if (!present.bonds_available) return "resolved connectivity";
  if (!present.aromatic && any_atom_uses<AtomTest::Aromatic, AtomTest::Aliphatic>(pattern)) {
    return "CCD aromaticity";
  }
  if (!present.formal_charge && any_atom_uses<AtomTest::Charge>(pattern)) {
    return "CCD formal charges";
  }
  if (!present.chirality && any_atom_uses<AtomTest::Chirality>(pattern)) {
    return "CCD stereochemistry";
  }
  return std::nullopt;
}

}  // namespace trevanix::chem::smarts_match
