/*
 * Walks a query expression tree and feeds a canonical byte stream into an Encoder, whose running
 * state becomes the fingerprint. The small writers fix the width and byte order of numbers and put
 * a length before text. The tree walk and the SMARTS walk build on them and add tags and counts
 * ahead of variable parts. Everything goes through the one state in sequence, so changing a tag, a
 * width or the order of two writes changes the resulting fingerprints.
 */
#include "trevanix/query/execution/fingerprint.hpp"

#include <array>
#include <bit>
#include <cstdio>
#include <optional>
#include <type_traits>
#include <vector>

namespace trevanix::query {
namespace {

// A work list that lives on the stack while it stays short, so ordinary
// queries fingerprint without allocating; long left-nested chains spill.
class WorkList {
 public:
  // size_ counts both stores together: the first 32 entries sit in the array and spill_ holds
  // exactly the ones beyond them.
  void push(const Expr* e) {
    if (size_ < inline_.size()) {
      inline_[size_] = e;
    } else {
      spill_.push_back(e);
    }
    ++size_;
  }
  // The list must not be empty, since size_ is unsigned and would wrap. With 33 entries the first
  // pop lowers size_ to 32 and takes from spill_; the next lowers it to 31 and reads inline_[31].
  const Expr* pop() {
    --size_;
    if (size_ < inline_.size()) return inline_[size_];
    const Expr* e = spill_.back();
    spill_.pop_back();
    return e;
  }
  bool empty() const { return size_ == 0; }

 private:
  std::array<const Expr*, 32> inline_{};
  std::vector<const Expr*> spill_;
  std::size_t size_ = 0;
};

}  // namespace

std::string QueryFingerprint::text() const {
  // Sixteen hex digits and the terminating null. Zero padding keeps the length constant, so a
  // value of 255 ends in 00000000000000ff.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return std::string("query-fnv1a64:") + digits;
}

// Shifting out the low byte first makes the stream independent of the host's byte order:
// 0x01020304 feeds 04, 03, 02, 01.
void Encoder::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Encoder::word(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Floats feed their bit patterns, so 0.0 and -0.0 give different streams although they compare
// equal.
void Encoder::f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
void Encoder::f64(double v) { word(std::bit_cast<std::uint64_t>(v)); }

// The length goes first so that adjacent texts cannot run together: "ab", "c" and "a", "bc" feed
// different bytes.
void Encoder::text(std::string_view t) {
  word(t.size());
  for (char c : t) byte(static_cast<std::uint8_t>(c));
}

// For (a or b) or c, the root feeds its tag and leaves c waiting, the inner Or leaves b waiting,
// and the stream becomes Or, Or, a, b, c. Depth costs list entries, not call stack.
void Encoder::expression(const Expr& root) {
  WorkList pending;
  pending.push(&root);
  while (!pending.empty()) {
    // Follow the leftmost path; right subtrees wait on the list, so the
    // stream stays depth first, left before right.
    const Expr* e = pending.pop();
    while (e != nullptr) {
      // A column predicate feeds its own tags (it may stand for a chain).
      if (e->kind() != Expr::Kind::ColumnValues) byte(static_cast<std::uint8_t>(e->node.index()));
      const Expr* next = nullptr;
      // A node type without a branch here contributes its tag alone. A new type that carries data
      // needs a branch, or nodes differing only in that data would feed the same bytes.
      std::visit(
          [&]<class T>(const T& n) {
            if constexpr (std::is_same_v<T, Expr::And> || std::is_same_v<T, Expr::Or>) {
              pending.push(n.right.get());
              next = n.left.get();
            } else if constexpr (std::is_same_v<T, Expr::Not> || std::is_same_v<T, Expr::Global> ||
                                 std::is_same_v<T, Expr::ByResidue>) {
              next = n.operand.get();
            } else if constexpr (std::is_same_v<T, Expr::Same>) {
              word(static_cast<std::uint64_t>(n.key.kind()));
              if (const auto column = n.key.column()) word(column->number());
              next = n.operand.get();
            } else if constexpr (std::is_same_v<T, Expr::Bonded>) {
              u32(n.hops);
              next = n.operand.get();
            } else if constexpr (std::is_same_v<T, Expr::Geometric>) {
              byte(static_cast<std::uint8_t>(n.geometry.kind()));
              // Forms are recognised by their field names, not their types, so a parameter under
              // any other name would be left out of the stream without a compile error.
              std::visit(
                  [&](const auto& f) {
                    if constexpr (requires { f.x; }) {
                      f32(f.x);
                      f32(f.y);
                      f32(f.z);
                    }
                    if constexpr (requires { f.radius; }) f32(f.radius);
                    if constexpr (requires { f.inner; }) {
                      f32(f.inner);
                      f32(f.outer);
                    }
                    if constexpr (requires { f.z_max; }) {
                      f32(f.z_max);
                      f32(f.z_min);
                    }
                  },
                  n.geometry.form);
              // A form with no target gives null, which ends the inner loop and resumes with the
              // waiting right subtrees.
              next = n.geometry.target();
            } else if constexpr (std::is_same_v<T, Expr::Comparison>) {
              word(n.column.number());
              word(static_cast<std::uint64_t>(n.op));
              f64(n.value);
              byte(n.absolute ? 1 : 0);
            } else if constexpr (std::is_same_v<T, Expr::ColumnValues>) {
              // A run of terms feeds as the left-nested chain it stands
              // for: one Or tag per link, then each term in order.
              const std::size_t terms = n.term_count();
              // Counting from 1 gives one tag fewer than terms: three terms feed Or, Or, then the
              // three terms. The Kind numbers must equal the variant indexes used as tags for
              // other nodes, or a run and its written-out chain would differ.
              for (std::size_t k = 1; k < terms; ++k) {
                byte(static_cast<std::uint8_t>(Expr::Kind::Or));
              }
              for (std::size_t k = 0; k < terms; ++k) {
                byte(static_cast<std::uint8_t>(Expr::Kind::ColumnValues));
                const auto [first, end] = n.term(k);
                word(n.column.number());
                // The value count marks where a term ends, so {a, b} or {c} differs from {a} or
                // {b, c}.
                word(end - first);
                for (std::size_t i = first; i < end; ++i) text(n.values[i]);
              }
            } else if constexpr (std::is_same_v<T, Expr::Group>) {
              text(n.name);
            } else if constexpr (std::is_same_v<T, Expr::Atom>) {
              text(n.segment);
              i32(n.residue);
              text(n.name);
            } else if constexpr (std::is_same_v<T, Expr::Category>) {
              word(static_cast<std::uint64_t>(n.category));
            } else if constexpr (std::is_same_v<T, Expr::Chirality>) {
              text(n.text);
            } else if constexpr (std::is_same_v<T, Expr::Smarts>) {
              smarts(n.pattern);
            }
          },
          e->node);
      e = next;
    }
  }
}

// Each nested list is preceded by its size, which keeps the boundaries between atoms, alternatives
// and tests in the stream.
void Encoder::smarts(const chem::SmartsPattern& pattern) {
  using chem::AtomTest;
  using chem::BondExpression;
  word(pattern.atoms.size());
  for (const chem::AtomExpression& atom : pattern.atoms) {
    word(atom.alternatives.size());
    for (const chem::AtomAlternative& alternative : atom.alternatives) {
      word(alternative.size());
      for (const chem::SignedAtomTest& signed_test : alternative) {
        byte(signed_test.negated ? 1 : 0);
        // Several tests below feed just one count byte, so a degree of 2 and a hydrogen count of 2
        // can be told apart only by the kind.
        word(signed_test.test.kind());
        std::visit(
            [&]<class T>(const T& t) {
              if constexpr (std::is_same_v<T, AtomTest::Element>) {
                byte(t.element.z);
              } else if constexpr (std::is_same_v<T, AtomTest::Degree> ||
                                   std::is_same_v<T, AtomTest::Connectivity> ||
                                   std::is_same_v<T, AtomTest::HydrogenCount> ||
                                   std::is_same_v<T, AtomTest::RingConnectivity>) {
                byte(t.count);
              } else if constexpr (std::is_same_v<T, AtomTest::Charge>) {
                // The cast wraps negative charges modulo 256, so -1 feeds 255.
                byte(static_cast<std::uint8_t>(t.charge));
              } else if constexpr (std::is_same_v<T, AtomTest::Valence>) {
                byte(t.valence);
              } else if constexpr (std::is_same_v<T, AtomTest::RingMembership> ||
                                   std::is_same_v<T, AtomTest::RingSize>) {
                std::optional<std::uint8_t> number;
                if constexpr (std::is_same_v<T, AtomTest::RingMembership>) {
                  number = t.count;
                } else {
                  number = t.size;
                }
                // The flag separates a test with no number from one whose number is 0; a ring size
                // of 6 feeds the word 1, then the byte 6.
                word(number ? 1 : 0);
                if (number) byte(*number);
              } else if constexpr (std::is_same_v<T, AtomTest::Chirality>) {
                word(static_cast<std::uint64_t>(t.mark));
              } else if constexpr (std::is_same_v<T, AtomTest::Recursive>) {
                // The nested pattern goes into the same stream in place. Unlike the expression
                // walk this recurses, so call depth follows the nesting of patterns.
                smarts(t.pattern());
              }
            },
            signed_test.test.value);
      }
    }
  }
  word(pattern.bonds.size());
  for (const chem::SmartsBond& bond : pattern.bonds) {
    // Ends are fed as stored, so the same bond with its ends exchanged gives another stream.
    word(bond.first);
    word(bond.second);
    word(bond.expression.kind());
    std::visit(
        [&]<class T>(const T& e) {
          if constexpr (std::is_same_v<T, BondExpression::Order> ||
                        std::is_same_v<T, BondExpression::NotOrder>) {
            word(static_cast<std::uint64_t>(e.order));
          } else if constexpr (std::is_same_v<T, BondExpression::Ring>) {
            byte(e.in_ring ? 1 : 0);
          }
        },
        bond.expression.value);
  }
}

// A fresh Encoder per call keeps results independent of earlier ones. The written form is what
// counts: "a or b" and "b or a" feed different streams although they select the same atoms.
QueryFingerprint fingerprint(const Expr& expression) {
  Encoder encoder;
  encoder.expression(expression);
  return QueryFingerprint{encoder.state};
}

}  // namespace trevanix::query
