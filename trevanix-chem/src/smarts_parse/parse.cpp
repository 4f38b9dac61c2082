/*
 * Parses SMARTS text into a pattern of atom expressions and bonds in one left-to-right pass.
 * Parser::run picks a handler by the next character, and the handlers share the previous atom, a
 * pending bond, the open branches and the open ring labels. Bracket atoms are split into
 * alternatives by the nesting scans and read one primitive at a time; a "$(" starts another Parser
 * on the inner range of the same text. The first error ends the parse and carries its offset in
 * the whole text.
 */
#include "trevanix/chem/smarts_parse/parse.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "smarts_parse/nesting.hpp"

namespace trevanix::chem::smarts_parse {

namespace {

using core::BondOrder;
using core::err;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

SmartsError failure(std::size_t offset, const char* message) {
  return SmartsError{offset, message};
}

// [#6 and aromatic] as a pattern of its own, so that a negation covers both.
AtomTest aromatic_element(core::Element element) {
  SmartsPattern inner;
  inner.atoms.push_back(AtomExpression{
      {AtomAlternative{SignedAtomTest{AtomTest::Element{element}, false},
                       SignedAtomTest{AtomTest::Aromatic{}, false}}}});
  return AtomTest::Recursive(std::move(inner));
}

// The directional bonds "/" and "\" are read as plain single bonds.
std::optional<BondOrder> order_of(char c) {
  switch (c) {
    case '-':
    case '/':
    case '\\':
      return BondOrder::Single;
    case '=':
      return BondOrder::Double;
    case '#':
      return BondOrder::Triple;
    case ':':
      return BondOrder::Aromatic;
    default:
      return std::nullopt;
  }
}

// Apart from "~", "@" and "!", a symbol listed here also needs an order in order_of, because
// bond_symbol dereferences that result unchecked.
bool is_bond_symbol(char c) {
  switch (c) {
    case '!':
    case '#':
    case '-':
    case '/':
    case ':':
    case '=':
    case '@':
    case '\\':
    case '~':
      return true;
    default:
      return false;
  }
}

// Parses text[begin, end) as one pattern; `depth` counts the "$(" levels
// around it. Offsets are always into the whole text.
class Parser {
 public:
  Parser(std::string_view text, std::size_t begin, std::size_t end, std::size_t depth)
      : text_(text), begin_(begin), end_(end), depth_(depth), pos_(begin) {}

  core::Result<SmartsPattern, SmartsError> run();

 private:
  // The first use of a ring label: the atom it stood on and the bond symbol written before it, if
  // there was one.
  struct OpenRing {
    std::uint32_t atom = 0;
    std::optional<BondExpression> bond;
  };

  std::optional<SmartsError> bond_symbol();
  std::optional<SmartsError> ring_label();
  std::optional<SmartsError> bare_atom();
  std::optional<SmartsError> bracket_atom();
  void add_atom(AtomExpression expression);

  core::Result<AtomAlternative, SmartsError> alternative(std::size_t begin, std::size_t end);
  // One primitive at pos within [.., end), appended to `out`; moves pos.
  std::optional<SmartsError> primitive(std::size_t& pos, std::size_t end, bool negated,
                                       AtomAlternative& out);
  std::optional<SmartsError> charge(std::size_t& pos, std::size_t end, bool negated,
                                    AtomAlternative& out);

  std::string_view text_;
  std::size_t begin_;
  std::size_t end_;
  std::size_t depth_;
  std::size_t pos_;

  SmartsPattern pattern_;
  // The atom that the next atom or ring label attaches to; empty at the start and after a ".".
  std::optional<std::uint32_t> previous_;
  // A bond symbol that was read but not yet used by an atom or a ring label.
  std::optional<BondExpression> pending_;
  // Parent atoms of the open branches, innermost last.
  std::vector<std::uint32_t> branches_;
  // Labels opened but not yet closed. A nested pattern has its own Parser, so its labels cannot
  // pair with those outside.
  std::map<std::uint16_t, OpenRing> rings_;
};

// Good for one call per Parser, since it moves the finished pattern out.
core::Result<SmartsPattern, SmartsError> Parser::run() {
  // Also catches "$()", whose inner range is empty.
  if (begin_ == end_) {
    return err(failure(begin_, "empty pattern"));
  }
  while (pos_ < end_) {
    const char c = text_[pos_];
    std::optional<SmartsError> failed;
    if (is_bond_symbol(c)) {
      failed = bond_symbol();
    } else if (c == '(') {
      if (!previous_) {
        return err(failure(pos_, "branch has no parent atom"));
      }
      // A pending bond stays pending and attaches to the branch's first atom.
      branches_.push_back(*previous_);
      ++pos_;
    } else if (c == ')') {
      if (pending_) {
        return err(failure(pos_, "branch ends after a bond"));
      }
      if (branches_.empty()) {
        return err(failure(pos_, "unmatched closing parenthesis"));
      }
      // Going back to the parent makes the next atom its neighbour: "C(N)O" gives bonds 0-1 and
      // 0-2.
      previous_ = branches_.back();
      branches_.pop_back();
      ++pos_;
    } else if (c == '.') {
      if (!previous_ || pending_) {
        return err(failure(pos_, "invalid disconnected-component separator"));
      }
      // With no previous atom, the next atom is added without a bond and starts a new component.
      previous_.reset();
      ++pos_;
    } else if (is_digit(c) || c == '%') {
      failed = ring_label();
    } else if (c == '[') {
      failed = bracket_atom();
    } else {
      failed = bare_atom();
    }
    if (failed) {
      return err(std::move(*failed));
    }
  }
  // Reaching the end is not enough: an open branch, an unpaired ring label or a bond with no
  // second atom would leave the pattern incomplete.
  if (!branches_.empty()) {
    return err(failure(end_, "unclosed branch"));
  }
  if (!rings_.empty()) {
    return err(failure(end_, "unclosed ring bond"));
  }
  if (pending_) {
    return err(failure(end_, "bond without a following atom or ring"));
  }
  return std::move(pattern_);
}

std::optional<SmartsError> Parser::bond_symbol() {
  const char c = text_[pos_];
  // A bond needs an atom on its left, and a second symbol would silently replace the first.
  if (!previous_ || pending_) {
    return failure(pos_, "misplaced or repeated bond expression");
  }
  if (c == '~') {
    pending_ = BondExpression::Any{};
    ++pos_;
    return std::nullopt;
  }
  if (c == '@') {
    pending_ = BondExpression::Ring{true};
    ++pos_;
    return std::nullopt;
  }
  if (c != '!') {
    pending_ = BondExpression::Order{*order_of(c)};
    ++pos_;
    return std::nullopt;
  }
  if (pos_ + 1 >= end_) {
    return failure(pos_ + 1, "incomplete negated bond");
  }
  const char next = text_[pos_ + 1];
  if (next == '@') {
    pending_ = BondExpression::Ring{false};
  } else if (next == '-' || next == '=' || next == '#' || next == ':') {
    pending_ = BondExpression::NotOrder{*order_of(next)};
  } else {
    return failure(pos_, "unsupported bond expression");
  }
  pos_ += 2;
  return std::nullopt;
}

std::optional<SmartsError> Parser::ring_label() {
  const std::size_t at = pos_;
  if (!previous_) {
    return failure(at, "ring closure has no atom");
  }
  std::uint16_t label = 0;
  if (text_[at] == '%') {
    // Since at is below end_, the subtraction cannot wrap. The three characters are the "%" and
    // its two digits.
    if (end_ - at < 3) {
      return failure(at, "ring label after % needs two digits");
    }
    const char tens = text_[at + 1];
    const char ones = text_[at + 2];
    if (!is_digit(tens) || !is_digit(ones)) {
      return failure(at + 3, "invalid ring label");
    }
    label = static_cast<std::uint16_t>((tens - '0') * 10 + (ones - '0'));
    pos_ = at + 3;
  } else {
    // Both spellings share one label space, so "%05" closes a ring opened by "5".
    label = static_cast<std::uint16_t>(text_[at] - '0');
    pos_ = at + 1;
  }
  // Taking the pending bond here gives it to the ring closure, so it does not also attach to the
  // next atom.
  std::optional<BondExpression> bond = std::exchange(pending_, std::nullopt);
  const auto open = rings_.find(label);
  if (open == rings_.end()) {
    rings_.emplace(label, OpenRing{*previous_, std::move(bond)});
    return std::nullopt;
  }
  // Stops input such as "C11", where both labels stand on one atom.
  if (open->second.atom == *previous_) {
    return failure(pos_, "ring closure forms a self bond");
  }
  BondExpression expression;
  // A bond symbol may stand at either end: "C=1CC1" closes with a double bond. If both ends have
  // one they must be equal, so "C=1CC-1" fails; if neither has, the default expression is used.
  if (open->second.bond && bond) {
    if (!(*open->second.bond == *bond)) {
      return failure(pos_, "conflicting ring bond expressions");
    }
    expression = std::move(*bond);
  } else if (open->second.bond) {
    expression = std::move(*open->second.bond);
  } else if (bond) {
    expression = std::move(*bond);
  }
  pattern_.bonds.push_back(SmartsBond{open->second.atom, *previous_, std::move(expression)});
  // Frees the label for a later ring, and comes after the last use of open, which it invalidates.
  rings_.erase(open);
  return std::nullopt;
}

// Adds the atom, bonds it to the previous one if there is one, and makes it the new previous atom.
// In "C=N" the second call finds previous_ at 0 and the double bond pending, and adds bond 0-1.
void Parser::add_atom(AtomExpression expression) {
  const auto index = static_cast<std::uint32_t>(pattern_.atoms.size());
  pattern_.atoms.push_back(std::move(expression));
  if (previous_) {
    BondExpression bond = pending_ ? std::move(*pending_) : BondExpression{};
    pattern_.bonds.push_back(SmartsBond{*previous_, index, std::move(bond)});
  }
  // Moving from an optional leaves it engaged, so without this reset the next bond symbol would be
  // refused as repeated.
  pending_.reset();
  previous_ = index;
}

std::optional<SmartsError> Parser::bare_atom() {
  const std::size_t at = pos_;
  const char c = text_[at];
  if (c == '*') {
    add_atom(AtomExpression{{AtomAlternative{SignedAtomTest{AtomTest::Any{}, false}}}});
    ++pos_;
    return std::nullopt;
  }
  // Two plain tests are enough here, because a bare atom cannot be negated. The lookup has to
  // accept these lower-case letters, as its result is used unchecked.
  if (c == 'b' || c == 'c' || c == 'n' || c == 'o' || c == 'p' || c == 's') {
    const auto element = core::Element::from_symbol(text_.substr(at, 1));
    add_atom(AtomExpression{{AtomAlternative{SignedAtomTest{AtomTest::Element{*element}, false},
                                             SignedAtomTest{AtomTest::Aromatic{}, false}}}});
    ++pos_;
    return std::nullopt;
  }
  // The cast is needed because char may be signed, in which case such bytes compare as negative.
  if (static_cast<unsigned char>(c) >= 0x80) {
    return failure(at, "unknown bare atom symbol");
  }
  // Any element may stand bare, so an upper-case letter takes a following
  // lower-case letter as part of its symbol: "Cn" is copernicium.
  std::size_t length = 1;
  if (is_upper(c) && at + 1 < end_ && is_lower(text_[at + 1])) {
    length = 2;
  }
  const auto element = core::Element::from_symbol(text_.substr(at, length));
  if (!element) {
    return failure(at, "unknown bare atom symbol");
  }
  add_atom(AtomExpression{{AtomAlternative{SignedAtomTest{AtomTest::Element{*element}, false}}}});
  pos_ = at + length;
  return std::nullopt;
}

std::optional<SmartsError> Parser::bracket_atom() {
  const std::size_t open = pos_;
  const auto close = nesting::closing_bracket(text_, open, end_);
  if (!close) {
    return failure(open, "unclosed atom expression");
  }
  // Reported here so that "[]" gets its own message instead of that of an empty alternative.
  if (*close == open + 1) {
    return failure(open + 1, "empty atom expression");
  }
  auto ranges = nesting::alternatives(text_, open + 1, *close);
  if (!ranges) {
    return std::move(ranges).error();
  }
  AtomExpression expression;
  for (const auto& [first, last] : *ranges) {
    // Each range is parsed separately, and the atom is added only after they have all succeeded.
    auto alt = alternative(first, last);
    if (!alt) {
      return std::move(alt).error();
    }
    expression.alternatives.push_back(std::move(*alt));
  }
  add_atom(std::move(expression));
  pos_ = *close + 1;
  return std::nullopt;
}

// Collects the tests of one comma-free range in a single list. Separators add nothing to it, so
// [C&H1] and [CH1] yield the same two tests.
core::Result<AtomAlternative, SmartsError> Parser::alternative(std::size_t begin,
                                                               std::size_t end) {
  AtomAlternative out;
  std::size_t pos = begin;
  while (pos < end) {
    const char c = text_[pos];
    if (c == ';' || c == '&') {
      ++pos;
      continue;
    }
    bool negated = false;
    // One "!" applies to the next primitive alone. A second one is left for primitive, which
    // rejects it.
    if (c == '!') {
      negated = true;
      ++pos;
      if (pos >= end) {
        return err(failure(pos, "missing atom test"));
      }
    }
    if (auto failed = primitive(pos, end, negated, out)) {
      return err(std::move(*failed));
    }
  }
  // Catches empty ranges, as in "C,,N", and ranges made of nothing but separators.
  if (out.empty()) {
    return err(failure(begin, "empty SMARTS alternative"));
  }
  return out;
}

// On success pos has moved past the primitive, which is what lets the loop in alternative end.
std::optional<SmartsError> Parser::primitive(std::size_t& pos, std::size_t end, bool negated,
                                             AtomAlternative& out) {
  const std::size_t at = pos;
  const char c = text_[at];
  const auto push = [&](AtomTest test) { out.push_back(SignedAtomTest{std::move(test), negated}); };
  const auto number_after = [&](std::size_t from) {
    return read_number(text_.substr(from, end - from));
  };
  // A primitive whose number is required: "number required" right after it.
  const auto counted = [&](std::size_t from, auto make) -> std::optional<SmartsError> {
    const auto number = number_after(from);
    if (!number) {
      return failure(from, "number required");
    }
    push(make(number->value));
    pos = from + number->digits;
    return std::nullopt;
  };
  // A primitive with an optional number; a run of digits too large to read
  // is left for the next primitive, which then fails on it.
  const auto optional_count = [&](std::size_t from) -> std::optional<std::uint8_t> {
    const auto number = number_after(from);
    if (!number) {
      pos = from;
      return std::nullopt;
    }
    pos = from + number->digits;
    return number->value;
  };

  switch (c) {
    case '*':
      push(AtomTest::Any{});
      pos = at + 1;
      return std::nullopt;
    case '#':
      return counted(at + 1, [](std::uint8_t n) {
        // Numbers from 119 to 255 become element 0. Larger ones cannot be read and fail as "number
        // required".
        return AtomTest::Element{core::Element{static_cast<std::uint8_t>(n >= 119 ? 0 : n)}};
      });
    case '$': {
      if (at + 1 >= end || text_[at + 1] != '(') {
        return failure(at, "unsupported atom primitive");
      }
      // The limit bounds how deeply the parsers call one another, and with that the stack they
      // use.
      if (depth_ + 1 > kMaxRecursiveNesting) {
        return failure(at, "recursive pattern nesting exceeds 64 levels");
      }
      // The alternative scan has balanced the parentheses, so the match exists.
      const auto close = nesting::matching_parenthesis(text_, at + 1, end);
      if (!close) {
        return failure(at + 1, "unclosed parenthesis");
      }
      // The inner parser gets the whole text and a range, not a substring, so its error offsets
      // need no shifting.
      auto inner = Parser(text_, at + 2, *close, depth_ + 1).run();
      if (!inner) {
        return std::move(inner).error();
      }
      push(AtomTest::Recursive(std::move(*inner)));
      pos = *close + 1;
      return std::nullopt;
    }
    case '+':
    case '-':
      return charge(pos, end, negated, out);
    case '@':
      // The pair is tested first; otherwise "@@" would be read as two anticlockwise marks.
      if (at + 1 < end && text_[at + 1] == '@') {
        push(AtomTest::Chirality{ChiralMark::Clockwise});
        pos = at + 2;
      } else {
        push(AtomTest::Chirality{ChiralMark::Anticlockwise});
        pos = at + 1;
      }
      return std::nullopt;
    case 'A':
      push(AtomTest::Aliphatic{});
      pos = at + 1;
      return std::nullopt;
    case 'a':
      push(AtomTest::Aromatic{});
      pos = at + 1;
      return std::nullopt;
    case 'D':
      return counted(at + 1, [](std::uint8_t n) { return AtomTest::Degree{n}; });
    case 'X':
      return counted(at + 1, [](std::uint8_t n) { return AtomTest::Connectivity{n}; });
    case 'v':
      return counted(at + 1, [](std::uint8_t n) { return AtomTest::Valence{n}; });
    case 'x':
      return counted(at + 1, [](std::uint8_t n) { return AtomTest::RingConnectivity{n}; });
    case 'H':
    case 'h': {
      const auto n = optional_count(at + 1);
      // A bare "H" means one hydrogen, while "H0" keeps its 0 because a number was read.
      push(AtomTest::HydrogenCount{n.value_or(1)});
      return std::nullopt;
    }
    case 'R': {
      const auto n = optional_count(at + 1);
      // Unlike "H", a missing number is passed on as missing, so "R" and "R1" remain different
      // tests.
      push(AtomTest::RingMembership{n});
      return std::nullopt;
    }
    case 'r': {
      const auto n = optional_count(at + 1);
      push(AtomTest::RingSize{n});
      return std::nullopt;
    }
    default:
      break;
  }
  if (is_upper(c)) {
    // The longer symbol is preferred, so "Cl" is chlorine and not carbon followed by "l".
    const std::size_t length = (at + 1 < end && is_lower(text_[at + 1])) ? 2 : 1;
    const auto element = core::Element::from_symbol(text_.substr(at, length));
    if (!element) {
      return failure(at, "unknown element symbol");
    }
    push(AtomTest::Element{*element});
    pos = at + length;
    return std::nullopt;
  }
  if (is_lower(c)) {
    const auto element = core::Element::from_symbol(text_.substr(at, 1));
    if (!element) {
      return failure(at, "unknown element symbol");
    }
    // Pushed as one test, so that a "!" before the letter applies to element and aromaticity
    // together.
    push(aromatic_element(*element));
    pos = at + 1;
    return std::nullopt;
  }
  return failure(at, "unsupported atom primitive");
}

// Takes either repeated signs or one sign with a number: "++" and "+2" both give 2, a lone "-"
// gives -1, and "++2" is refused.
std::optional<SmartsError> Parser::charge(std::size_t& pos, std::size_t end, bool negated,
                                          AtomAlternative& out) {
  const std::size_t at = pos;
  const char sign = text_[at];
  const int direction = sign == '+' ? 1 : -1;
  std::size_t run = 0;
  while (at + run < end && text_[at + run] == sign) {
    ++run;
  }
  const std::size_t after = at + run;
  const bool digit_follows = after < end && is_digit(text_[after]);
  if (run >= 2 && digit_follows) {
    return failure(at, "mixed repeated and numeric charge");
  }
  std::size_t magnitude = run;
  std::size_t consumed = run;
  if (digit_follows) {
    if (const auto number = read_number(text_.substr(after, end - after))) {
      magnitude = number->value;
      // One sign plus the digits: "+2" consumes two characters.
      consumed = 1 + number->digits;
      // The bound of 127 here and on the run below keeps the signed result within the int8_t it is
      // cast to.
      if (magnitude > 127) {
        return failure(at, "charge too large");
      }
    }
    // A number above 255 is not read: the sign counts alone.
  } else if (run > 127) {
    return failure(at, "charge too large");
  }
  out.push_back(SignedAtomTest{
      AtomTest::Charge{static_cast<std::int8_t>(direction * static_cast<int>(magnitude))},
      negated});
  // After an unreadable number such as "+300", pos stands on the first digit, and the next
  // primitive fails there.
  pos = at + consumed;
  return std::nullopt;
}

}  // namespace

core::Result<SmartsPattern, SmartsError> parse(std::string_view text) {
  return Parser(text, 0, text.size(), 0).run();
}

// Returns none for no digits as well as for a value above 255. Leading zeros count as digits, so
// "007" gives value 7 and 3 digits.
std::optional<Number> read_number(std::string_view text) {
  std::size_t digits = 0;
  unsigned value = 0;
  while (digits < text.size() && is_digit(text[digits])) {
    // Stop accumulating once too large; the whole run still counts.
    if (value <= 255) {
      // Adding stops above 255, so value peaks at 255 * 10 + 9 = 2559 and cannot overflow however
      // long the run is.
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
    }
    ++digits;
  }
  if (digits == 0 || value > 255) {
    return std::nullopt;
  }
  return Number{static_cast<std::uint8_t>(value), digits};
}

}  // namespace trevanix::chem::smarts_parse
