/*
 * Turns style expressions into 64-bit keys that depend on their structure and not on where their
 * nodes live, and turns a whole style into a SHA-256 text. Each node is written as a byte message
 * in which an operand appears as its own hash, so operands must be hashed before their parent; a
 * work stack brings about that order without recursion. Operand hashes are kept by node address,
 * in one table per expression type. The message buffer is shared, and each node's message
 * overwrites the last one.
 */
#include "vexora/api/visual/intern.hpp"

#include <bit>
#include <cstring>
#include <string_view>

#include "vexora/api/hash/sha256.hpp"
#include "vexora/api/hash/siphash.hpp"
#include "vexora/api/visual/expr_json.hpp"
#include "vexora/api/visual/style.hpp"
#include "visual/operands.hpp"

namespace vexora::api::visual {
namespace intern {
namespace {

using detail::Overloaded;

// Writes one node's bytes into a buffer lent by the caller. The constructor empties that buffer,
// so only one Message may use it at a time. Keys are hashes of these bytes: changing a tag, a
// width or the field order changes the keys.
class Message {
 public:
  explicit Message(std::string& out) : out_(out) { out_.clear(); }

  void tag(std::uint8_t t) { out_ += static_cast<char>(t); }
  // Low byte first, whatever the host's byte order: 0x0102 becomes 02 01 and six zero bytes.
  void u64(std::uint64_t x) {
    for (int i = 0; i < 8; ++i) out_ += static_cast<char>((x >> (8 * i)) & 0xff);
  }
  // The bit pattern, so 0.0 and -0.0 (and distinct NaNs) differ.
  void f32(float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>((bits >> (8 * i)) & 0xff);
  }
  // 0xFF never occurs in UTF-8, so it ends a text unambiguously.
  void text(std::string_view s) {
    out_ += s;
    out_ += '\xff';
  }
  void color(const Color& c) {
    // The byte count goes first, so a colour takes twelve bytes: eight for the number 4, then r,
    // g, b and a.
    u64(4);
    out_ += static_cast<char>(c.r);
    out_ += static_cast<char>(c.g);
    out_ += static_cast<char>(c.b);
    out_ += static_cast<char>(c.a);
  }

 private:
  std::string& out_;
};

// The operand must have been hashed before its parent's message is built; settle_operands sees to
// that order.
template <class T, class Map>
std::uint64_t stored(const Map& map, const Shared<T>& operand) {
  return map.at(operand.get());
}

}  // namespace

bool Interner::known(NodeRef node) const {
  return std::visit(Overloaded{
                        [&](const ScalarExpr* n) { return scalars_.contains(n); },
                        [&](const VectorExpr* n) { return vectors_.contains(n); },
                        [&](const BoolExpr* n) { return booleans_.contains(n); },
                        [&](const ColorExpr* n) { return colors_.contains(n); },
                    },
                    node);
}

// Entries are keyed by address and not dropped here, so a remembered node must stay alive while
// the interner is used. Another node placed at a freed address would be given the old hash.
void Interner::remember(NodeRef node, std::uint64_t hash) {
  std::visit(Overloaded{
                 [&](const ScalarExpr* n) { scalars_.emplace(n, hash); },
                 [&](const VectorExpr* n) { vectors_.emplace(n, hash); },
                 [&](const BoolExpr* n) { booleans_.emplace(n, hash); },
                 [&](const ColorExpr* n) { colors_.emplace(n, hash); },
             },
             node);
}

// Returns true when no operand lacks a hash, which includes leaves. An operand used twice, as in a
// + a, is pushed twice; settle_operands discards the second copy.
bool Interner::push_missing_operands(NodeRef node) {
  bool all = true;
  detail::for_each_operand(node, [&](NodeRef operand) {
    if (!known(operand)) {
      work_.push_back(operand);
      all = false;
    }
  });
  return all;
}

// Hashes everything below top, but not top itself. For a + (a * b) the stack first holds a and the
// product; the product then pushes a and b. After b, a and the product are hashed, the first a is
// met again, already known, and is popped.
void Interner::settle_operands(NodeRef top) {
  work_.clear();
  push_missing_operands(top);
  while (!work_.empty()) {
    const NodeRef next = work_.back();
    // A node pushed by two parents before it was hashed is met again here.
    if (known(next)) {
      work_.pop_back();
      continue;
    }
    // True means that nothing was pushed, so next is still at the back and can be popped. False
    // leaves it in place, to be visited again after its operands.
    if (push_missing_operands(next)) {
      work_.pop_back();
      remember(next, digest(next));
    }
  }
}

// The returned reference is to the shared buffer and holds only until the next message call.
// Operands are written left then right, so a + b and b + a get different messages. A parameter is
// written by name alone, so its value has no part in the key.
const std::string& Interner::message(const ScalarExpr& node) {
  Message m(message_);
  std::visit(Overloaded{
                 [&](const ScalarExpr::Constant& a) { m.tag(0x00), m.f32(a.value); },
                 [&](const ScalarExpr::Property& a) {
                   m.tag(0x01), m.text(a.property.name), m.u64(a.property.structure.value);
                 },
                 [&](const ScalarExpr::Input& a) { m.tag(0x02), m.text(a.name); },
                 [&](const Parameter<float>& a) { m.tag(0x03), m.text(a.name); },
                 [&](const ScalarExpr::Add& a) {
                   m.tag(0x04), m.u64(stored(scalars_, a.left)), m.u64(stored(scalars_, a.right));
                 },
                 [&](const ScalarExpr::Multiply& a) {
                   m.tag(0x05), m.u64(stored(scalars_, a.left)), m.u64(stored(scalars_, a.right));
                 },
                 [&](const ScalarExpr::Clamp& a) {
                   // The bounds are plain floats in the node, not operands, so the message is 1 +
                   // 8 + 4 + 4 = 17 bytes long.
                   m.tag(0x06), m.u64(stored(scalars_, a.value)), m.f32(a.minimum),
                       m.f32(a.maximum);
                 },
                 [&](const ScalarExpr::VectorDot& a) {
                   m.tag(0x07), m.u64(stored(vectors_, a.left)), m.u64(stored(vectors_, a.right));
                 },
             },
             node.node());
  return message_;
}

// Tags begin at 0x10 for vectors, 0x20 for booleans and 0x30 for colours, so the first byte
// separates messages of different expression types.
const std::string& Interner::message(const VectorExpr& node) {
  Message m(message_);
  std::visit(Overloaded{
                 [&](const VectorExpr::Constant& a) {
                   m.tag(0x10), m.f32(a.value[0]), m.f32(a.value[1]), m.f32(a.value[2]);
                 },
                 [&](const VectorExpr::Property& a) { m.tag(0x11), m.text(a.name); },
                 [&](const Parameter<Vec3>& a) { m.tag(0x12), m.text(a.name); },
                 [&](const VectorExpr::Add& a) {
                   m.tag(0x13), m.u64(stored(vectors_, a.left)), m.u64(stored(vectors_, a.right));
                 },
                 [&](const VectorExpr::Scale& a) {
                   m.tag(0x14), m.u64(stored(vectors_, a.vector)),
                       m.u64(stored(scalars_, a.scalar));
                 },
                 [&](const VectorExpr::Normalize& a) {
                   m.tag(0x15), m.u64(stored(vectors_, a.operand));
                 },
             },
             node.node());
  return message_;
}

const std::string& Interner::message(const BoolExpr& node) {
  Message m(message_);
  std::visit(
      Overloaded{
          [&](const BoolExpr::Constant& a) { m.tag(0x20), m.tag(a.value ? 1 : 0); },
          [&](const BoolExpr::State& a) { m.tag(0x21), m.text(a.name); },
          [&](const BoolExpr::Less& a) {
            m.tag(0x22), m.u64(stored(scalars_, a.left)), m.u64(stored(scalars_, a.right));
          },
          [&](const BoolExpr::And& a) {
            m.tag(0x23), m.u64(stored(booleans_, a.left)), m.u64(stored(booleans_, a.right));
          },
          [&](const BoolExpr::Or& a) {
            m.tag(0x24), m.u64(stored(booleans_, a.left)), m.u64(stored(booleans_, a.right));
          },
          [&](const BoolExpr::Not& a) { m.tag(0x25), m.u64(stored(booleans_, a.operand)); },
      },
      node.node());
  return message_;
}

const std::string& Interner::message(const ColorExpr& node) {
  Message m(message_);
  std::visit(Overloaded{
                 [&](const ColorExpr::Constant& a) { m.tag(0x30), m.color(a.value); },
                 [&](const Parameter<Color>& a) { m.tag(0x31), m.text(a.name); },
                 [&](const ColorExpr::Select& a) {
                   m.tag(0x32), m.u64(stored(booleans_, a.condition)),
                       m.u64(stored(colors_, a.yes)), m.u64(stored(colors_, a.no));
                 },
                 [&](const ColorExpr::Ramp& a) {
                   // The palette is written by name, so the colours behind that name do not affect
                   // the key.
                   m.tag(0x33), m.u64(stored(scalars_, a.value)), m.text(a.palette),
                       m.f32(a.domain[0]), m.f32(a.domain[1]), m.color(a.missing);
                 },
             },
             node.node());
  return message_;
}

// The operands of node must be in the tables already, since message looks them up there.
std::uint64_t Interner::digest(NodeRef node) {
  return std::visit([&](const auto* n) { return siphash13_zero_key(message(*n)); }, node);
}

// Leaves the node itself out of the tables, so it may be a temporary; its operands are remembered
// and must live on.
template <class T>
std::uint64_t Interner::hash_top(const T& node) {
  settle_operands(&node);
  return digest(&node);
}

// Like hash_top, but remembers the node too, so a second call with the same address is a plain
// lookup.
template <class T>
std::uint64_t Interner::hash_child(const T& operand) {
  const NodeRef ref = &operand;
  if (!known(ref)) remember(ref, hash_top(operand));
  return std::visit(
      Overloaded{
          [&](const ScalarExpr* n) { return scalars_.at(n); },
          [&](const VectorExpr* n) { return vectors_.at(n); },
          [&](const BoolExpr* n) { return booleans_.at(n); },
          [&](const ColorExpr* n) { return colors_.at(n); },
      },
      ref);
}

std::uint64_t Interner::scalar(const ScalarExpr& node) { return hash_top(node); }
std::uint64_t Interner::vector(const VectorExpr& node) { return hash_top(node); }
std::uint64_t Interner::boolean(const BoolExpr& node) { return hash_top(node); }
std::uint64_t Interner::color(const ColorExpr& node) { return hash_top(node); }
std::uint64_t Interner::scalar_child(const ScalarExpr& operand) { return hash_child(operand); }
std::uint64_t Interner::vector_child(const VectorExpr& operand) { return hash_child(operand); }
std::uint64_t Interner::boolean_child(const BoolExpr& operand) { return hash_child(operand); }
std::uint64_t Interner::color_child(const ColorExpr& operand) { return hash_child(operand); }

}  // namespace intern

// Hashes the JSON text of the style, so any change in what the JSON writer puts out changes the
// result too.
std::string VisualStyle::stable_hash(const VisualStyle& style) {
  // Only the top opacity and visible nodes are folded; everything below is
  // written as it stands.
  const VisualStyle folded{style.color, ScalarExpr::canonical(style.opacity),
                           BoolExpr::canonical(style.visible)};
  std::string text;
  text.reserve(128);
  write_visual_style_json(folded, text);
  return sha256_hex(text);
}

// Nothing is folded here, unlike in stable_hash. One interner serves all three expressions, so an
// operand node they share is hashed once.
StructuralKey VisualStyle::structural_key(const VisualStyle& style) {
  intern::Interner interner;
  StructuralKey key;
  key.color = interner.color(style.color);
  key.opacity = interner.scalar(style.opacity);
  key.visible = interner.boolean(style.visible);
  return key;
}

}  // namespace vexora::api::visual
