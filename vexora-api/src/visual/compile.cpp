/*
 * Turns a visual style, made of a colour, an opacity and a visibility expression, into three WGSL
 * functions and a record of the inputs they read. VisualStyle::compile first bounds the size of
 * the expressions written out as full trees, then runs an Emitter over each, with one Inputs
 * shared by all three. The flags gathered there choose the stage, and the texts are joined under a
 * header holding the style's hash. Operands may be shared between nodes: emitted text repeats them
 * at each use, while expanded_size and channels_read remember node addresses and expand each node
 * once.
 */
#include "vexora/api/visual/compile.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "vexora/api/json/float_text.hpp"
#include "vexora/api/renderer_inputs.hpp"
#include "vexora/api/visual/style.hpp"
#include "visual/operands.hpp"

namespace vexora::api::visual {
namespace compile {
namespace {

using detail::NodeRef;
using detail::Overloaded;
using trevanix::core::err;

Error refuse(std::string text) { return Error::invalid_spec(std::move(text)); }

// Digits are produced lowest first and then written in reverse: 0x1b yields 'b', '1' and comes out
// as "1b". Eight places hold any 32-bit value, and the do loop makes zero come out as "0" instead
// of nothing.
void append_hex(std::string& out, std::uint32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHex[cp & 0xf];
    cp >>= 4;
  } while (cp != 0);
  while (n > 0) out += digits[--n];
}

// The next code point of UTF-8 text, or U+FFFD for a byte that starts no
// well-formed sequence (which then consumes one byte).
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xc3 shifted right by five is 0x6, so two
  // bytes. A continuation byte such as 0x80 matches no pattern and gets 0.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  // The size test also catches a sequence cut off by the end of the text, so the loop below cannot
  // read past it.
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xfffd;
  }
  // The mask strips the length bits from the lead byte. For 0xc3 0xa9 it is 0x1f, leaving 3; the
  // loop then adds six bits, (3 << 6) | 0x29, which is 0xe9.
  std::uint32_t cp = len == 1 ? b0 : b0 & (0x7f >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b >> 6) != 0x2) {
      // Only the lead byte is consumed, so the byte that broke the sequence is read again as a
      // possible start of its own.
      ++i;
      return 0xfffd;
    }
    cp = (cp << 6) | (b & 0x3f);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

// The escape of a character that has a short one, else nullptr.
const char* short_escape(std::uint32_t cp) {
  switch (cp) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case 0:
      return "\\0";
    default:
      return nullptr;
  }
}

// The name between double quotation marks, with quotation marks,
// backslashes and non-printable characters escaped.
std::string debug_quoted(std::string_view name) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t start = i;
    // Advances i past the character, so start and i bound its original bytes for the copy below.
    const std::uint32_t cp = next_code_point(name, i);
    const char* escape = short_escape(cp);
    if (escape != nullptr) {
      out += escape;
      continue;
    }
    // Controls (C0, DEL, C1) and bytes that are not UTF-8 are escaped;
    // every other character is copied as it was given.
    const bool control = cp < 0x20 || (cp >= 0x7f && cp < 0xa0);
    const bool malformed = cp == 0xfffd && name.substr(start, i - start) != "\xef\xbf\xbd";
    if (control || malformed) {
      out += "\\u{";
      append_hex(out, cp);
      out += '}';
    } else {
      out.append(name.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

// Used for clamp bounds and ramp domains. Equal bounds are refused as well as reversed ones, and a
// NaN or infinity on either side fails.
Check domain(float low, float high) {
  if (!(std::isfinite(low) && std::isfinite(high) && low < high)) {
    return err(refuse("visual domains must be finite and increasing"));
  }
  return {};
}

// Ends the enclosing check with the first failure.
#define VX_TRY(expr)                      \
  do {                                    \
    if (auto r_ = (expr); !r_) return r_; \
  } while (0)

// On failure, out may already hold the opening text and earlier components, so a caller must
// discard it.
Check vec3_text(const Vec3& v, std::string& out) {
  out += "vec3<f32>(";
  VX_TRY(finite(v[0], out));
  out += ", ";
  VX_TRY(finite(v[1], out));
  out += ", ";
  VX_TRY(finite(v[2], out));
  out += ')';
  return {};
}

// The four emitters as one walk with a work list, so the stack a style
// needs does not grow with its depth. Taking a node from the list makes its
// own checks and writes its opening text; its operands and the texts
// between and after them are queued last first. The walk is in the order a
// recursive descent would take, so the first fault met is the same one.
class Emitter {
 public:
  // Keeps references to both arguments, which must outlive the emitter. Text is appended to out,
  // and nothing is rolled back if a check fails.
  Emitter(Inputs& in, std::string& out) : in_(in), out_(out) {}

  // A node counts one level more than the node that queued it; the root
  // counts one more than `in.depth`, which is left as it was on success.
  Check run(NodeRef root) {
    const std::uint32_t base = in_.depth;
    pending_.emplace_back(Visit{root, base + 1});
    while (!pending_.empty()) {
      // The task is moved out and removed before it is handled, because open() pushes onto the
      // same vector and could reallocate it under a reference.
      Task task = std::move(pending_.back());
      pending_.pop_back();
      if (const auto* visit = std::get_if<Visit>(&task)) {
        // On a failure the count stays at the failing node's level, as a
        // descent that stops there leaves it.
        in_.depth = visit->level;
        // With a starting depth of 0 the root is level 1, so levels 1 to kMaxDepth are accepted
        // and the next one is refused.
        if (visit->level > kMaxDepth) {
          return err(refuse("visual expression nests deeper than " + std::to_string(kMaxDepth) +
                            " levels"));
        }
        // The inner visit picks the open() overload for the node's type. Operands queued there get
        // the level below this node.
        VX_TRY(std::visit([&](const auto* node) { return open(*node, visit->level + 1); },
                          visit->node));
      } else if (const auto* fixed = std::get_if<std::string_view>(&task)) {
        out_ += *fixed;
      } else {
        out_ += std::get<std::string>(task);
      }
    }
    // Restoring the count lets the next expression compiled with the same Inputs start from the
    // same level.
    in_.depth = base;
    return {};
  }

 private:
  // A node still to be opened, with the level it counts at. The pointer does not own the node, so
  // the expression must stay alive for the whole run.
  struct Visit {
    NodeRef node;
    std::uint32_t level;
  };
  using Task = std::variant<Visit, std::string_view, std::string>;

  template <class T>
  void operand(const Shared<T>& node, std::uint32_t level) {
    pending_.emplace_back(Visit{NodeRef(node.get()), level});
  }
  // A literal, queued without a copy.
  void text(const char* fixed) { pending_.emplace_back(std::string_view(fixed)); }
  // Takes ownership of text built on the spot, which would otherwise be gone by the time the walk
  // reaches it.
  void text(std::string written) { pending_.emplace_back(std::move(written)); }

  // "(" left op right ")".
  template <class L, class R>
  void binary(const Shared<L>& left, const char* op, const Shared<R>& right, std::uint32_t level) {
    // The bracket is written at once and the rest is queued in reverse, since the list is popped
    // from its end. For a + b the pops give a, " + ", b and ")". The brackets keep the tree's
    // grouping whatever the WGSL precedence of the operators is.
    out_ += '(';
    text(")");
    operand(right, level);
    text(op);
    operand(left, level);
  }

  // Leaves write their whole text here; nodes with operands write their opening and queue the
  // rest. A leaf that depends on outside data also records it in in_, which later decides the
  // stage and the lists of the compiled visual.
  Check open(const ScalarExpr& node, std::uint32_t level) {
    return std::visit(
        Overloaded{
            [&](const ScalarExpr::Constant& a) { return finite(a.value, out_); },
            [&](const ScalarExpr::Property& a) -> Check {
              // The name goes into the shader text unquoted, so it has to pass as an identifier
              // before it is recorded or written.
              VX_TRY(identifier(a.property.name));
              in_.entity = true;
              in_.properties.insert(a.property.name);
              // The structure is recorded apart from the name, and the emitted text carries the
              // name alone: the same property name on two structures yields the same WGSL.
              in_.property_structures.insert(a.property.structure.value);
              out_ += "properties.";
              out_ += a.property.name;
              return {};
            },
            [&](const ScalarExpr::Input& a) -> Check {
              // Parsing is done only to refuse unknown names; the parsed value is not kept.
              if (auto r = ScalarInput::parse(a.name); !r) return err(std::move(r).error());
              in_.entity = true;
              out_ += "inputs.";
              out_ += a.name;
              return {};
            },
            [&](const Parameter<float>& a) -> Check {
              VX_TRY(identifier(a.name));
              // The default is formatted into a scratch string just to have it checked. The shader
              // refers to the parameter by name, and the value travels in in_.parameters.
              std::string unused;
              VX_TRY(finite(a.default_value, unused));
              // Fails if the name was already declared with another default, even in a different
              // expression of the same style, because they share in_.
              VX_TRY(Inputs::parameter(in_, a.name, ParameterValue::scalar(a.default_value)));
              out_ += "parameters.";
              out_ += a.name;
              return {};
            },
            [&](const ScalarExpr::Add& a) -> Check {
              binary(a.left, " + ", a.right, level);
              return {};
            },
            [&](const ScalarExpr::Multiply& a) -> Check {
              binary(a.left, " * ", a.right, level);
              return {};
            },
            [&](const ScalarExpr::Clamp& a) -> Check {
              // The bounds are checked before the operand is visited, so a bad range is reported
              // ahead of any fault inside the clamped value.
              VX_TRY(domain(a.minimum, a.maximum));
              out_ += "clamp(";
              // The bounds are formatted now but must follow the operand. The tail is therefore
              // queued first and the operand last, which gives "clamp(", the value, then ",
              // minimum, maximum)".
              std::string rest = ", ";
              write_f32_fixed8(rest, a.minimum);
              rest += ", ";
              write_f32_fixed8(rest, a.maximum);
              rest += ')';
              text(std::move(rest));
              operand(a.value, level);
              return {};
            },
            [&](const ScalarExpr::VectorDot& a) -> Check {
              out_ += "dot(";
              text(")");
              operand(a.right, level);
              text(", ");
              operand(a.left, level);
              return {};
            },
        },
        node.node());
  }

  Check open(const VectorExpr& node, std::uint32_t level) {
    return std::visit(
        Overloaded{
            [&](const VectorExpr::Constant& a) { return vec3_text(a.value, out_); },
            [&](const VectorExpr::Property& a) -> Check {
              if (auto r = VectorInput::parse(a.name); !r) return err(std::move(r).error());
              in_.entity = true;
              out_ += "inputs.";
              out_ += a.name;
              return {};
            },
            [&](const Parameter<Vec3>& a) -> Check {
              VX_TRY(identifier(a.name));
              std::string unused;
              // Checks the three components of the default; as with scalars, the text is
              // discarded.
              VX_TRY(vec3_text(a.default_value, unused));
              VX_TRY(Inputs::parameter(in_, a.name, ParameterValue::vector(a.default_value)));
              out_ += "parameters.";
              out_ += a.name;
              return {};
            },
            [&](const VectorExpr::Add& a) -> Check {
              binary(a.left, " + ", a.right, level);
              return {};
            },
            [&](const VectorExpr::Scale& a) -> Check {
              // The operand types differ here, which WGSL accepts: a vector times a scalar scales
              // each component.
              binary(a.vector, " * ", a.scalar, level);
              return {};
            },
            [&](const VectorExpr::Normalize& a) -> Check {
              // This is not a WGSL built-in and the text assembled by VisualStyle::compile does
              // not define it, so the shader that includes the result has to.
              out_ += "safe_normalize(";
              text(")");
              operand(a.operand, level);
              return {};
            },
        },
        node.node());
  }

  Check open(const BoolExpr& node, std::uint32_t level) {
    return std::visit(
        Overloaded{
            [&](const BoolExpr::Constant& a) -> Check {
              out_ += a.value ? "true" : "false";
              return {};
            },
            [&](const BoolExpr::State& a) -> Check {
              VX_TRY(identifier(a.name));
              in_.entity = true;
              // Every state name read is recorded, including the built-in ones that channels_read
              // leaves out.
              in_.states.insert(a.name);
              out_ += "interaction.";
              out_ += a.name;
              return {};
            },
            [&](const BoolExpr::Less& a) -> Check {
              binary(a.left, " < ", a.right, level);
              return {};
            },
            [&](const BoolExpr::And& a) -> Check {
              binary(a.left, " && ", a.right, level);
              return {};
            },
            [&](const BoolExpr::Or& a) -> Check {
              binary(a.left, " || ", a.right, level);
              return {};
            },
            [&](const BoolExpr::Not& a) -> Check {
              // The operand is bracketed so that the negation covers all of it.
              out_ += "!(";
              text(")");
              operand(a.operand, level);
              return {};
            },
        },
        node.node());
  }

  Check open(const ColorExpr& node, std::uint32_t level) {
    return std::visit(
        Overloaded{
            [&](const ColorExpr::Constant& a) -> Check {
              // Colour constants have no finiteness check and so cannot fail, unlike scalars and
              // vectors.
              color_literal(a.value, out_);
              return {};
            },
            [&](const Parameter<Color>& a) -> Check {
              VX_TRY(identifier(a.name));
              // The default is kept as the Color given, whereas constants are written to the
              // shader in linear form.
              VX_TRY(Inputs::parameter(in_, a.name, ParameterValue::color(a.default_value)));
              out_ += "parameters.";
              out_ += a.name;
              return {};
            },
            [&](const ColorExpr::Select& a) -> Check {
              // select(no, yes, condition): the operands are met in that order.
              out_ += "select(";
              // WGSL's select takes the value for a false condition first, so no is queued last
              // and comes out ahead of yes.
              text(")");
              operand(a.condition, level);
              text(", ");
              operand(a.yes, level);
              text(", ");
              operand(a.no, level);
              return {};
            },
            [&](const ColorExpr::Ramp& a) -> Check {
              // The palette name becomes part of a function name, so it is checked before it is
              // written.
              if (auto r = palette(a.palette); !r) return err(std::move(r).error());
              VX_TRY(domain(a.domain[0], a.domain[1]));
              // Forces the fragment stage for the whole style, even if the ramp sits deep inside a
              // select.
              in_.ramp = true;
              out_ += "ramp_";
              out_ += a.palette;
              out_ += '(';
              // The tail carries the domain and the colour for missing values. It is queued
              // beneath the operand and so follows it in the output.
              std::string rest = ", vec2<f32>(";
              write_f32_fixed8(rest, a.domain[0]);
              rest += ", ";
              write_f32_fixed8(rest, a.domain[1]);
              rest += "), ";
              color_literal(a.missing, rest);
              rest += ')';
              text(std::move(rest));
              operand(a.value, level);
              return {};
            },
        },
        node.node());
  }

  Inputs& in_;
  std::string& out_;
  // Used as a stack. After a failure it still holds unvisited tasks, so an emitter is made for one
  // run and not reused.
  std::vector<Task> pending_;
};

#undef VX_TRY

}  // namespace

std::string_view debug_name(VisualStage stage) {
  switch (stage) {
    case VisualStage::Uniform:
      return "Uniform";
    case VisualStage::Entity:
      return "Entity";
    case VisualStage::Fragment:
      return "Fragment";
  }
  // Reached only by a value outside the enumerators; it keeps the function returning a name in
  // that case.
  return "Uniform";
}

// Declaring a parameter again is fine as long as the value is equal, so one parameter can be used
// many times in a style. A different value under the same name is refused, since the shader has
// one slot per name.
Check Inputs::parameter(Inputs& inputs, std::string_view name, const ParameterValue& value) {
  const auto it = inputs.parameters.find(std::string(name));
  if (it == inputs.parameters.end()) {
    inputs.parameters.emplace(std::string(name), value);
    return {};
  }
  if (it->second == value) return {};
  return err(refuse("visual parameter '" + std::string(name) + "' has conflicting declarations"));
}

// The four entry points differ only in the root's type. Each call makes a fresh Emitter, while
// inputs and out keep what earlier calls put there.
Check scalar_wgsl(const ScalarExpr& node, Inputs& inputs, std::string& out) {
  return Emitter(inputs, out).run(&node);
}
Check vector_wgsl(const VectorExpr& node, Inputs& inputs, std::string& out) {
  return Emitter(inputs, out).run(&node);
}
Check bool_wgsl(const BoolExpr& node, Inputs& inputs, std::string& out) {
  return Emitter(inputs, out).run(&node);
}
Check color_wgsl(const ColorExpr& node, Inputs& inputs, std::string& out) {
  return Emitter(inputs, out).run(&node);
}

Check identifier(std::string_view name) {
  if (name.empty()) return err(refuse("visual input names cannot be empty"));
  // Plain ASCII ranges keep the result independent of the locale.
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  // Indexing is valid because the empty name was refused above. Digits are allowed from the second
  // character on: "b_2" passes and "2b" does not.
  bool ok = letter(name[0]);
  for (std::size_t i = 1; ok && i < name.size(); ++i) {
    ok = letter(name[i]) || (name[i] >= '0' && name[i] <= '9');
  }
  if (!ok) {
    // The name is quoted with escapes because it may hold control characters or broken UTF-8,
    // which is why it was refused.
    return err(refuse("visual input name " + debug_quoted(name) + " is not a WGSL identifier"));
  }
  return {};
}

Check finite(float x, std::string& out) {
  // WGSL has no literal for infinity or NaN, so such a value is stopped before anything is
  // written.
  if (!std::isfinite(x)) return err(refuse("visual values must be finite"));
  write_f32_fixed8(out, x);
  return {};
}

void color_literal(const Color& color, std::string& out) {
  // The shader receives linear components, converted once here and not at run time.
  const auto linear = color.to_linear_f32();
  out += "vec4<f32>(";
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out += ", ";
    write_f32_fixed8(out, linear[i]);
  }
  out += ')';
}

// Counts the nodes the style would have if shared operands were copied out at each use. An Add
// whose two sides are the same constant counts 3, though only 2 nodes exist. Sharing at 30
// successive levels would already pass two billion, so sizes are worked out once per distinct node
// and added up instead of walking the uses.
std::uint64_t expanded_size(const VisualStyle& style) {
  // One above the limit is enough to tell that a style is too large. Holding sums at this value
  // keeps them from overflowing however much is shared.
  constexpr std::uint64_t kCap = kMaxExpandedNodes + 1;
  // Keyed by address: nodes of different types never share one.
  std::unordered_map<const void*, std::uint64_t> sizes;
  std::vector<NodeRef> work;
  const auto address = [](NodeRef n) {
    return std::visit([](const auto* p) { return static_cast<const void*>(p); }, n);
  };
  std::uint64_t total = 0;
  for (const NodeRef top :
       {NodeRef(&style.color), NodeRef(&style.opacity), NodeRef(&style.visible)}) {
    work.push_back(top);
    while (!work.empty()) {
      const NodeRef next = work.back();
      // A shared node can be queued several times before its size is known; the later entries are
      // dropped here.
      if (sizes.contains(address(next))) {
        work.pop_back();
        continue;
      }
      // A node stays on the stack until its operands are sized. The first look queues the missing
      // ones and discards the partial sum, and a later look finds them all and stores the total.
      bool all = true;
      std::uint64_t size = 1;
      detail::for_each_operand(next, [&](NodeRef operand) {
        const auto it = sizes.find(address(operand));
        if (it == sizes.end()) {
          work.push_back(operand);
          all = false;
        } else {
          size = std::min(size + it->second, kCap);
        }
      });
      if (all) {
        work.pop_back();
        sizes.emplace(address(next), size);
      }
    }
    // The loop above ends only when this root has been sized, so the lookup cannot miss.
    total = std::min(total + sizes.at(address(top)), kCap);
  }
  return total;
}

}  // namespace compile

// Nothing is returned unless all three expressions pass, and the first failure is reported in the
// order colour, opacity, visibility. The caller's style is not changed by the folding, which works
// on copies.
trevanix::core::Result<CompiledVisual, Error> VisualStyle::compile(const VisualStyle& style) {
  using trevanix::core::err;
  // Before any other check and before hashing: both walk every use of a
  // shared node.
  if (compile::expanded_size(style) > compile::kMaxExpandedNodes) {
    return err(Error::invalid_spec("visual style is too large"));
  }
  // One record for all three expressions, so that a parameter declared in the colour and again in
  // the opacity must agree.
  compile::Inputs inputs;
  std::string color_text;
  if (auto r = compile::color_wgsl(style.color, inputs, color_text); !r) {
    return err(std::move(r).error());
  }
  std::string opacity_text;
  // Folding happens before emission: an opacity of 0.5 * 0.5 is written as the constant 0.25. A
  // product that overflows becomes an infinity, which the emitter then refuses.
  if (auto r = compile::scalar_wgsl(ScalarExpr::canonical(style.opacity), inputs, opacity_text);
      !r) {
    return err(std::move(r).error());
  }
  std::string visible_text;
  if (auto r = compile::bool_wgsl(BoolExpr::canonical(style.visible), inputs, visible_text); !r) {
    return err(std::move(r).error());
  }
  CompiledVisual out;
  // The ramp flag is tested first because a ramp over a property sets both flags, and such a style
  // must run per fragment. A style made of constants and parameters sets neither and stays
  // uniform.
  out.stage = inputs.ramp     ? compile::VisualStage::Fragment
              : inputs.entity ? compile::VisualStage::Entity
                              : compile::VisualStage::Uniform;
  // Taken from the style as given, not from the folded copies, so an opacity written 0.5 * 0.5 is
  // not hashed as 0.25.
  out.hash = stable_hash(style);
  out.wgsl.reserve(color_text.size() + opacity_text.size() + visible_text.size() + 200);
  out.wgsl += "// visual-style ";
  out.wgsl += out.hash;
  out.wgsl += "\nfn visual_color() -> vec4<f32> { return ";
  out.wgsl += color_text;
  out.wgsl += "; }\nfn visual_opacity() -> f32 { return ";
  out.wgsl += opacity_text;
  out.wgsl += "; }\nfn visual_visible() -> bool { return ";
  out.wgsl += visible_text;
  out.wgsl += "; }\n";
  out.properties.assign(inputs.properties.begin(), inputs.properties.end());
  for (const std::uint64_t id : inputs.property_structures) {
    out.property_structures.push_back(StructureId{id});
  }
  out.states.assign(inputs.states.begin(), inputs.states.end());
  // Both lists are filled in the same pass, so entry i of one belongs to entry i of the other.
  for (auto& [name, value] : inputs.parameters) {
    out.parameter_names.push_back(name);
    out.parameters.emplace_back(name, value);
  }
  return out;
}

// Lists the custom states a style reads, sorted and without duplicates, as the set holds them. No
// expression is checked or compiled, so this also works on a style that compile would refuse.
std::vector<std::string> VisualStyle::channels_read(const VisualStyle& style) {
  static constexpr std::array<std::string_view, 5> kBuiltins = {"selected", "hovered", "focused",
                                                                "muted", "hidden"};
  std::set<std::string> names;
  // Shared operands are met once: the walk is linear in the distinct nodes.
  std::unordered_set<const void*> seen;
  std::vector<detail::NodeRef> work = {detail::NodeRef(&style.color),
                                       detail::NodeRef(&style.opacity),
                                       detail::NodeRef(&style.visible)};
  while (!work.empty()) {
    const detail::NodeRef next = work.back();
    work.pop_back();
    const void* address =
        std::visit([](const auto* p) { return static_cast<const void*>(p); }, next);
    // Marks the node before its operands are queued, so a subtree reached by several paths is
    // expanded once.
    if (!seen.insert(address).second) continue;
    // Only boolean nodes can be states, but the others are still walked: a colour select has a
    // condition that may hold one.
    if (const auto* const* boolean = std::get_if<const BoolExpr*>(&next)) {
      if (const auto* state = (*boolean)->get<BoolExpr::State>()) {
        if (std::find(kBuiltins.begin(), kBuiltins.end(), state->name) == kBuiltins.end()) {
          names.insert(state->name);
        }
      }
    }
    detail::for_each_operand(next, [&](detail::NodeRef operand) { work.push_back(operand); });
  }
  return {names.begin(), names.end()};
}

}  // namespace vexora::api::visual
