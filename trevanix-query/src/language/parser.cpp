/*
 * Turns a selection text into an expression tree, holding one token of the lexer at a time. parse
 * drives the work with a stack of unfinished constructs in place of recursion: descend goes down
 * to the next leaf and pushes what it enters, and parse then joins the finished value with those
 * frames. The open_ methods for prefixes build a node with an empty slot that parse fills later,
 * while the parse_ methods called from descend return complete values. Failure travels as a null
 * pointer, with the first finding kept in `failure`, so a null result has to be passed up at once.
 */
#include "language/parser.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "language/ascii.hpp"
#include "language/number.hpp"
#include "language/syntax.hpp"
#include "trevanix/chem/smarts_parse/parse.hpp"

namespace trevanix::query {
namespace {

// Geometric keywords, indexed by their Geometry form.
constexpr std::array<std::string_view, 9> kGeometricKeywords = {
    "within", "beyond", "around", "sphzone", "sphlayer", "isolayer", "cyzone", "cylayer", "point",
};
constexpr std::size_t kPointForm = 8;

// The index is shared: it selects the keyword, the entry of kNumberCount and the case in
// make_form, so the three must keep one order. «cyzone» is 6, reads 3 numbers and becomes a
// CylindricalZone.
std::optional<std::size_t> geometric_form(std::string_view word) {
  for (std::size_t i = 0; i < kGeometricKeywords.size(); ++i) {
    if (ascii::is_keyword(word, kGeometricKeywords[i])) return i;
  }
  return std::nullopt;
}

// How many numbers each form reads before its target.
constexpr std::array<std::size_t, 9> kNumberCount = {1, 1, 1, 1, 2, 2, 3, 4, 4};

Geometry::Form make_form(std::size_t form, const std::array<float, 4>& n, ExprPtr target) {
  switch (form) {
    case 0: return Geometry::Within{n[0], std::move(target)};
    case 1: return Geometry::Beyond{n[0], std::move(target)};
    case 2: return Geometry::Around{n[0], std::move(target)};
    case 3: return Geometry::SphericalZone{n[0], std::move(target)};
    case 4: return Geometry::SphericalLayer{n[0], n[1], std::move(target)};
    case 5: return Geometry::IsoLayer{n[0], n[1], std::move(target)};
    case 6: return Geometry::CylindricalZone{n[0], n[1], n[2], std::move(target)};
    case 7: return Geometry::CylindricalLayer{n[0], n[1], n[2], n[3], std::move(target)};
    default: return Geometry::Point{n[0], n[1], n[2], n[3]};
  }
}

core::Diagnostic keyword_finding(std::string_view label, std::string_view word) {
  return core::Diagnostic(kKeywordCode).with_context(label, word);
}

}  // namespace

// Keeps the first finding and ignores later ones. The null result converts to ExprPtr, so a parse
// method can report and give up in one return.
std::nullptr_t Parser::fail(core::Diagnostic finding) {
  if (!failure) failure = std::move(finding);
  return nullptr;
}

void Parser::note_equality(CompareOp op) {
  if (op == CompareOp::Equal || op == CompareOp::NotEqual) {
    warnings.emplace_back(kFloatEqualityCode);
  }
}

// Counts parentheses and notes «and» and «or» as each token becomes current, before it is known
// whether it parses. Only words outside all parentheses set the flags; a stray «)» leaves the
// depth at 0.
void Parser::advance() {
  current_ = lexer_.next();
  if (!current_) return;
  switch (current_->kind) {
    case Token::Kind::LeftParen:
      ++paren_depth_;
      break;
    case Token::Kind::RightParen:
      if (paren_depth_ > 0) --paren_depth_;
      break;
    case Token::Kind::Operator:
      break;
    case Token::Kind::Word:
      if (paren_depth_ == 0) {
        saw_and_ = saw_and_ || ascii::is_keyword(current_->text, "and");
        saw_or_ = saw_or_ || ascii::is_keyword(current_->text, "or");
      }
      break;
  }
}

bool Parser::next_is_keyword(std::string_view keyword) const {
  return next_is_word() && ascii::is_keyword(current_->text, keyword);
}

// Each successful call must be matched by one close_level, which parse makes when the construct is
// complete. A chain of «and» or «or» opens no level, so its length is not limited here; max_depth_
// keeps the deepest point reached.
bool Parser::open_level(std::size_t offset) {
  if (depth_ >= kMaxNesting) {
    fail(syntax(offset, "selection nesting exceeds 256 levels"));
    return false;
  }
  ++depth_;
  max_depth_ = std::max(max_depth_, depth_);
  return true;
}

std::optional<std::string> Parser::required_value(std::string_view message) {
  if (!next_is_word()) {
    fail(syntax(offset_here(), message));
    return std::nullopt;
  }
  return take().text;
}

std::optional<CompareOp> Parser::operator_() {
  if (at_end() || current_->kind != Token::Kind::Operator) {
    fail(syntax(offset_here(), "comparison operator expected"));
    return std::nullopt;
  }
  const Token token = take();
  const std::optional<CompareOp> op = compare_op_from_text(token.text);
  if (!op) {
    // The one syntax finding without a message or offset of its own.
    fail(core::Diagnostic(kSyntaxCode).with_context("operator", token.text));
  }
  return op;
}

std::optional<float> Parser::number() {
  if (!next_is_word()) {
    fail(syntax(offset_here(), "number expected"));
    return std::nullopt;
  }
  const Token token = take();
  const std::optional<float> value = number::read_f32(token.text);
  if (!value) fail(core::Diagnostic(kValueCode).with_context("value", token.text));
  return value;
}

bool Parser::require_keyword(std::string_view keyword) {
  if (!next_is_keyword(keyword)) {
    fail(syntax(offset_here(), "required selection keyword is missing"));
    return false;
  }
  advance();
  return true;
}

struct Parser::Pending {
  enum class Kind : std::uint8_t { Or, And, Paren, Prefix };
  Kind kind;
  // Or, And: the chain so far (empty before its first term). Prefix: the
  // node whose operand or target slot the next value fills.
  ExprPtr node;
};

namespace {

// The slot a prefix node's operand or target fills; nullptr for a node that
// is no prefix.
ExprPtr* operand_slot(Expr& node) {
  if (auto* g = std::get_if<Expr::Geometric>(&node.node)) return g->geometry.target_slot();
  return std::visit(
      [](auto& n) -> ExprPtr* {
        if constexpr (requires { n.operand; }) {
          return &n.operand;
        } else {
          return nullptr;
        }
      },
      node.node);
}

}  // namespace

// Alternates two steps: descend goes down to a value, then the value is handed up through the
// pending frames until a chain wants another term or the stack is empty. For «a or b and c»,
// descend pushes Or and And and returns a. The And frame is popped, and Or keeps a and asks for a
// term at level And. There b waits in a new And frame for c; the joined pair then goes up and Or
// joins it to a.
ExprPtr Parser::parse(Level level) {
  std::vector<Pending> pending;
  while (true) {
    ExprPtr value = descend(level, pending);
    if (!value) return nullptr;
    // Hands the value up until a chain wants another term.
    bool another_term = false;
    while (!pending.empty() && !another_term) {
      Pending& top = pending.back();
      switch (top.kind) {
        case Pending::Kind::Or:
        case Pending::Kind::And: {
          const bool is_or = top.kind == Pending::Kind::Or;
          // Joining before looking for the next keyword makes chains lean left: «a and b and c»
          // becomes ((a and b) and c).
          if (top.node) {
            value = is_or ? either(std::move(top.node), std::move(value))
                          : Expr::make(Expr::And{std::move(top.node), std::move(value)});
          }
          if (next_is_keyword(is_or ? "or" : "and")) {
            advance();
            top.node = std::move(value);
            // The frame of this chain stays on the stack, so the next term starts one level below
            // it; starting at the chain's own level would nest a second chain.
            level = is_or ? Level::And : Level::Not;
            another_term = true;
          } else {
            pending.pop_back();
          }
          break;
        }
        case Pending::Kind::Paren:
          if (at_end() || current_->kind != Token::Kind::RightParen) {
            return fail(syntax(offset_here(), "selection is missing a closing parenthesis"));
          }
          advance();
          close_level();
          pending.pop_back();
          break;
        case Pending::Kind::Prefix: {
          // Every Prefix frame was pushed after one open_level, so closing one here keeps the
          // count balanced. The node leaves the frame before the pop destroys it.
          close_level();
          ExprPtr node = std::move(top.node);
          *operand_slot(*node) = std::move(value);
          value = std::move(node);
          pending.pop_back();
          break;
        }
      }
    }
    if (!another_term) return value;
  }
}

// Walks down from `level`, pushing a frame for each construct it enters, until it reaches a leaf
// or a point and returns it. It never pops; that is left to parse. A null result means a finding
// has been recorded.
ExprPtr Parser::descend(Level level, std::vector<Pending>& pending) {
  while (true) {
    switch (level) {
      case Level::Or:
        pending.push_back({Pending::Kind::Or, nullptr});
        level = Level::And;
        break;
      case Level::And:
        pending.push_back({Pending::Kind::And, nullptr});
        level = Level::Not;
        break;
      // The level stays at Not after a prefix, so «not not x» nests twice. The operand ends before
      // «and»: «not a and b» reads as (not a) and b, because parse closes the Prefix frame before
      // the And frame looks for its keyword.
      case Level::Not: {
        const bool is_not = next_is_keyword("not");
        if (!is_not && !next_is_keyword("global")) {
          level = Level::Modifier;
          break;
        }
        if (!open_level(offset_here())) return nullptr;
        advance();
        pending.push_back(
            {Pending::Kind::Prefix, is_not ? Expr::make(Expr::Not{}) : Expr::make(Expr::Global{})});
        break;
      }
      // Modifiers may follow each other, as in «byres within 5 of x», but «not» and «global» are
      // not looked for after one; a parenthesis, which starts again at Or, makes room for them.
      case Level::Modifier: {
        if (!next_is_word()) {
          level = Level::Primary;
          break;
        }
        const std::string_view word = current_->text;
        ExprPtr opened;
        if (ascii::is_keyword(word, "same")) {
          opened = open_same();
        } else if (ascii::is_keyword(word, "bonded")) {
          opened = open_bonded();
        } else if (ascii::is_keyword(word, "byres")) {
          if (!open_level(offset_here())) return nullptr;
          advance();
          opened = Expr::make(Expr::ByResidue{});
        } else if (const auto form = geometric_form(word)) {
          if (*form == kPointForm) return parse_point();
          opened = open_geometric(*form);
        } else {
          level = Level::Primary;
          break;
        }
        if (!opened) return nullptr;
        pending.push_back({Pending::Kind::Prefix, std::move(opened)});
        break;
      }
      case Level::Primary: {
        const Token* token = peek();
        if (token == nullptr || token->kind == Token::Kind::RightParen ||
            token->kind == Token::Kind::Operator) {
          return fail(syntax(offset_here(), "selection expression expected"));
        }
        if (token->kind != Token::Kind::LeftParen) return parse_leaf();
        if (!open_level(token->offset)) return nullptr;
        advance();
        pending.push_back({Pending::Kind::Paren, nullptr});
        level = Level::Or;
        break;
      }
    }
  }
}

ExprPtr Parser::open_bonded() {
  if (!open_level(offset_here())) return nullptr;
  advance();
  // Stays 1 when no count is written: «bonded x» has 1 hop, «bonded 2 x» has 2.
  std::uint32_t hops = 1;
  // A word that does not read as a count stays for the operand: «bonded -1 x».
  if (next_is_word()) {
    if (const auto count = number::read_u32(current_->text)) {
      hops = *count;
      advance();
    }
  }
  return Expr::make(Expr::Bonded{hops, nullptr});
}

ExprPtr Parser::open_same() {
  if (!open_level(offset_here())) return nullptr;
  advance();
  if (!next_is_word()) return fail(syntax(offset_here(), "same relation expected"));
  const Token key_word = take();
  const std::optional<SameKey> key = SameKey::from_word(key_word.text);
  if (!key) return fail(keyword_finding("same key", key_word.text));
  if (!require_keyword("as")) return nullptr;
  return Expr::make(Expr::Same{*key, nullptr});
}

ExprPtr Parser::open_geometric(std::size_t form) {
  if (!open_level(offset_here())) return nullptr;
  advance();
  std::array<float, 4> numbers{};
  for (std::size_t i = 0; i < kNumberCount[form]; ++i) {
    const std::optional<float> n = number();
    if (!n) return nullptr;
    numbers[i] = *n;
  }
  // Only "within" and "beyond" take "of".
  if ((form == 0 || form == 1) && !require_keyword("of")) return nullptr;
  return Expr::make(Expr::Geometric{Geometry{make_form(form, numbers, nullptr)}});
}

ExprPtr Parser::parse_point() {
  // A point encloses no subtree, so it opens no level.
  advance();
  std::array<float, 4> numbers{};
  for (std::size_t i = 0; i < kNumberCount[kPointForm]; ++i) {
    const std::optional<float> n = number();
    if (!n) return nullptr;
    numbers[i] = *n;
  }
  return Expr::make(Expr::Geometric{Geometry{make_form(kPointForm, numbers, nullptr)}});
}

// The order of the tests decides what a word means: fixed keywords, then categories, then columns,
// and a number last, which opens a flipped comparison such as «5 < x». Each test that needs `word`
// runs before advance, since it is a view into the current token.
ExprPtr Parser::parse_leaf() {
  const std::string_view word = current_->text;
  if (ascii::is_keyword(word, "all")) {
    advance();
    return Expr::make(Expr::All{});
  }
  if (ascii::is_keyword(word, "none")) {
    advance();
    return Expr::make(Expr::None{});
  }
  if (ascii::is_keyword(word, "prop")) {
    advance();
    return parse_property();
  }
  if (ascii::is_keyword(word, "atom")) {
    advance();
    return parse_atom();
  }
  if (ascii::is_keyword(word, "group")) {
    advance();
    // Any word serves as a name, keywords included: «group and» names the group «and».
    auto name = required_value("group name expected");
    if (!name) return nullptr;
    return Expr::make(Expr::Group{std::move(*name)});
  }
  if (ascii::is_keyword(word, "smarts")) {
    advance();
    const auto text = required_value("SMARTS pattern expected");
    if (!text) return nullptr;
    auto pattern = chem::smarts_parse::parse(*text);
    if (!pattern) {
      return fail(keyword_finding("smarts", pattern.error().text()));
    }
    return Expr::make(Expr::Smarts{std::move(pattern).value()});
  }
  if (ascii::is_keyword(word, "chirality")) {
    advance();
    auto text = required_value("chirality expected");
    if (!text) return nullptr;
    return Expr::make(Expr::Chirality{std::move(*text)});
  }
  if (const auto category = category_from_keyword(word)) {
    advance();
    return Expr::make(Expr::Category{*category});
  }
  if (const auto column = Column::from_name(word)) {
    advance();
    if (!at_end() && current_->kind == Token::Kind::Operator) {
      return comparison(*column, false);
    }
    return parse_values(*column);
  }
  if (const auto value = number::read_f64(word)) {
    advance();
    return parse_flipped_comparison_with(false, *value);
  }
  return fail(keyword_finding("keyword", word));
}

ExprPtr Parser::parse_property() {
  bool absolute = false;
  if (next_is_keyword("abs")) {
    absolute = true;
    advance();
  }
  if (!next_is_word()) return fail(syntax(offset_here(), "numeric property expected"));
  const std::string_view word = current_->text;
  if (const auto value = number::read_f64(word)) {
    advance();
    return parse_flipped_comparison_with(absolute, *value);
  }
  const auto column = Column::from_name(word);
  if (!column) return fail(keyword_finding("property", word));
  advance();
  return comparison(*column, absolute);
}

ExprPtr Parser::comparison(Column column, bool absolute) {
  if (!column.is_numeric()) {
    return fail(core::Diagnostic(kValueCode).with_context("column", column.name()));
  }
  const std::optional<CompareOp> op = operator_();
  if (!op) return nullptr;
  const std::optional<float> value = number();
  if (!value) return nullptr;
  // Noted only once the comparison has been read in full, so a failed one leaves no warning.
  note_equality(*op);
  // Widened exactly: «x > 1.1» holds the 32-bit float nearest to 1.1.
  return Expr::make(Expr::Comparison{column, *op, static_cast<double>(*value), absolute});
}

// Reads the form with the number first. The node holds the column on the left, so the operator
// goes through mirrored: «5 < x» becomes x > 5. The number keeps its 64-bit value here, while
// comparison reads 32 bits and widens, so the 1.1 of «1.1 < x» and that of «x > 1.1» are slightly
// different limits.
ExprPtr Parser::parse_flipped_comparison_with(bool absolute, double value) {
  const std::optional<CompareOp> op = operator_();
  if (!op) return nullptr;
  if (!next_is_word()) return fail(syntax(offset_here(), "numeric property expected"));
  const Token word = take();
  const auto column = Column::from_name(word.text);
  if (!column) return fail(keyword_finding("property", word.text));
  if (!column->is_numeric()) {
    return fail(core::Diagnostic(kValueCode).with_context("column", column->name()));
  }
  note_equality(*op);
  return Expr::make(Expr::Comparison{*column, mirrored(*op), value, absolute});
}

ExprPtr Parser::parse_atom() {
  auto segment = required_value("atom selector segment expected");
  if (!segment) return nullptr;
  auto residue_word = required_value("atom selector residue expected");
  if (!residue_word) return nullptr;
  // Signed, so a negative residue number such as -5 is accepted; a value outside 32 bits or with
  // other characters is a finding.
  const std::optional<std::int32_t> residue = number::read_i32(*residue_word);
  if (!residue) return fail(core::Diagnostic(kValueCode).with_context("value", *residue_word));
  auto name = required_value("atom selector name expected");
  if (!name) return nullptr;
  return Expr::make(Expr::Atom{std::move(*segment), *residue, std::move(*name)});
}

ExprPtr Parser::parse_values(Column column) {
  ValueList values;
  // Only «and», «or», a token that is no word, or the end of the text stops the list, so «not» or
  // a column name here is one more value.
  while (next_is_word() && !next_is_keyword("and") && !next_is_keyword("or")) {
    const Token token = take();
    std::string_view value = token.text;
    // A leading backslash lets a value spell a keyword: «resname \and».
    if (value.starts_with('\\')) value.remove_prefix(1);
    values.push_back(value);
  }
  if (values.empty()) {
    return fail(syntax(offset_here(), "selection column requires at least one value"));
  }
  return Expr::make(Expr::ColumnValues{column, std::move(values)});
}

// Folds predicates on one column into the left node, so a long chain of them stays flat; other
// pairs get an Or node.
ExprPtr Parser::either(ExprPtr left, ExprPtr right) {
  auto* head = std::get_if<Expr::ColumnValues>(&left->node);
  const auto* term = std::get_if<Expr::ColumnValues>(&right->node);
  // Only a single predicate continues a run: a parenthesised run on the
  // right is a chain of its own, nested, not a continuation.
  if (head != nullptr && term != nullptr && head->column == term->column &&
      term->term_count() == 1) {
    // Must run before the append, because it stores where the previous term ended. «resname A or
    // resname B or resname C» goes from values A, B with ends 1 to values A, B, C with ends 1, 2;
    // the last term has no entry and runs to the end of the values.
    head->term_ends.push_back(static_cast<std::uint32_t>(head->values.size()));
    head->values.append(term->values);
    return left;
  }
  return Expr::make(Expr::Or{std::move(left), std::move(right)});
}

}  // namespace trevanix::query
