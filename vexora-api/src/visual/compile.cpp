#include "vexora/api/visual/compile.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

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
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xfffd;
  }
  std::uint32_t cp = len == 1 ? b0 : b0 & (0x7f >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b >> 6) != 0x2) {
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

Check domain(float low, float high) {
  if (!(std::isfinite(low) && std::isfinite(high) && low < high)) {
    return err(refuse("visual domains must be finite and increasing"));
  }
  return {};
}

// Counts one nesting level for the node about to be compiled.
Check enter(Inputs& inputs) {
  if (++inputs.depth > kMaxDepth) {
    return err(refuse("visual expression nests deeper than " + std::to_string(kMaxDepth) +
                      " levels"));
  }
  return {};
}

// Ends the enclosing check with the first failure.
#define VX_TRY(expr)                      \
  do {                                    \
    if (auto r_ = (expr); !r_) return r_; \
  } while (0)

Check scalar_body(const ScalarExpr& node, Inputs& in, std::string& out) {
  return std::visit(
      Overloaded{
          [&](const ScalarExpr::Constant& a) { return finite(a.value, out); },
          [&](const ScalarExpr::Property& a) -> Check {
            VX_TRY(identifier(a.property.name));
            in.entity = true;
            in.properties.insert(a.property.name);
            out += "properties.";
            out += a.property.name;
            return {};
          },
          [&](const ScalarExpr::Input& a) -> Check {
            if (auto r = ScalarInput::parse(a.name); !r) return err(std::move(r).error());
            in.entity = true;
            out += "inputs.";
            out += a.name;
            return {};
          },
          [&](const Parameter<float>& a) -> Check {
            VX_TRY(identifier(a.name));
            std::string unused;
            VX_TRY(finite(a.default_value, unused));
            VX_TRY(Inputs::parameter(in, a.name, ParameterValue::scalar(a.default_value)));
            out += "parameters.";
            out += a.name;
            return {};
          },
          [&](const ScalarExpr::Add& a) -> Check {
            out += '(';
            VX_TRY(scalar_wgsl(*a.left, in, out));
            out += " + ";
            VX_TRY(scalar_wgsl(*a.right, in, out));
            out += ')';
            return {};
          },
          [&](const ScalarExpr::Multiply& a) -> Check {
            out += '(';
            VX_TRY(scalar_wgsl(*a.left, in, out));
            out += " * ";
            VX_TRY(scalar_wgsl(*a.right, in, out));
            out += ')';
            return {};
          },
          [&](const ScalarExpr::Clamp& a) -> Check {
            VX_TRY(domain(a.minimum, a.maximum));
            out += "clamp(";
            VX_TRY(scalar_wgsl(*a.value, in, out));
            out += ", ";
            write_f32_fixed8(out, a.minimum);
            out += ", ";
            write_f32_fixed8(out, a.maximum);
            out += ')';
            return {};
          },
          [&](const ScalarExpr::VectorDot& a) -> Check {
            out += "dot(";
            VX_TRY(vector_wgsl(*a.left, in, out));
            out += ", ";
            VX_TRY(vector_wgsl(*a.right, in, out));
            out += ')';
            return {};
          },
      },
      node.node());
}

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

Check vector_body(const VectorExpr& node, Inputs& in, std::string& out) {
  return std::visit(
      Overloaded{
          [&](const VectorExpr::Constant& a) { return vec3_text(a.value, out); },
          [&](const VectorExpr::Property& a) -> Check {
            if (auto r = VectorInput::parse(a.name); !r) return err(std::move(r).error());
            in.entity = true;
            out += "inputs.";
            out += a.name;
            return {};
          },
          [&](const Parameter<Vec3>& a) -> Check {
            VX_TRY(identifier(a.name));
            std::string unused;
            VX_TRY(vec3_text(a.default_value, unused));
            VX_TRY(Inputs::parameter(in, a.name, ParameterValue::vector(a.default_value)));
            out += "parameters.";
            out += a.name;
            return {};
          },
          [&](const VectorExpr::Add& a) -> Check {
            out += '(';
            VX_TRY(vector_wgsl(*a.left, in, out));
            out += " + ";
            VX_TRY(vector_wgsl(*a.right, in, out));
            out += ')';
            return {};
          },
          [&](const VectorExpr::Scale& a) -> Check {
            out += '(';
            VX_TRY(vector_wgsl(*a.vector, in, out));
            out += " * ";
            VX_TRY(scalar_wgsl(*a.scalar, in, out));
            out += ')';
            return {};
          },
          [&](const VectorExpr::Normalize& a) -> Check {
            out += "safe_normalize(";
            VX_TRY(vector_wgsl(*a.operand, in, out));
            out += ')';
            return {};
          },
      },
      node.node());
}

Check bool_body(const BoolExpr& node, Inputs& in, std::string& out) {
  const auto binary = [&](const auto& left, const auto& right, const char* op,
                          auto emit) -> Check {
    out += '(';
    VX_TRY(emit(*left, in, out));
    out += op;
    VX_TRY(emit(*right, in, out));
    out += ')';
    return {};
  };
  return std::visit(
      Overloaded{
          [&](const BoolExpr::Constant& a) -> Check {
            out += a.value ? "true" : "false";
            return {};
          },
          [&](const BoolExpr::State& a) -> Check {
            VX_TRY(identifier(a.name));
            in.entity = true;
            out += "interaction.";
            out += a.name;
            return {};
          },
          [&](const BoolExpr::Less& a) { return binary(a.left, a.right, " < ", scalar_wgsl); },
          [&](const BoolExpr::And& a) { return binary(a.left, a.right, " && ", bool_wgsl); },
          [&](const BoolExpr::Or& a) { return binary(a.left, a.right, " || ", bool_wgsl); },
          [&](const BoolExpr::Not& a) -> Check {
            out += "!(";
            VX_TRY(bool_wgsl(*a.operand, in, out));
            out += ')';
            return {};
          },
      },
      node.node());
}

Check color_body(const ColorExpr& node, Inputs& in, std::string& out) {
  return std::visit(
      Overloaded{
          [&](const ColorExpr::Constant& a) -> Check {
            color_literal(a.value, out);
            return {};
          },
          [&](const Parameter<Color>& a) -> Check {
            VX_TRY(identifier(a.name));
            VX_TRY(Inputs::parameter(in, a.name, ParameterValue::color(a.default_value)));
            out += "parameters.";
            out += a.name;
            return {};
          },
          [&](const ColorExpr::Select& a) -> Check {
            out += "select(";
            VX_TRY(color_wgsl(*a.no, in, out));
            out += ", ";
            VX_TRY(color_wgsl(*a.yes, in, out));
            out += ", ";
            VX_TRY(bool_wgsl(*a.condition, in, out));
            out += ')';
            return {};
          },
          [&](const ColorExpr::Ramp& a) -> Check {
            if (auto r = palette(a.palette); !r) return err(std::move(r).error());
            VX_TRY(domain(a.domain[0], a.domain[1]));
            in.ramp = true;
            out += "ramp_";
            out += a.palette;
            out += '(';
            VX_TRY(scalar_wgsl(*a.value, in, out));
            out += ", vec2<f32>(";
            write_f32_fixed8(out, a.domain[0]);
            out += ", ";
            write_f32_fixed8(out, a.domain[1]);
            out += "), ";
            color_literal(a.missing, out);
            out += ')';
            return {};
          },
      },
      node.node());
}

// Each emitter counts its node's level; on failure the compilation ends,
// so the count is only given back on success.
template <class T>
Check emit(const T& node, Inputs& in, std::string& out, Check (*body)(const T&, Inputs&,
                                                                       std::string&)) {
  VX_TRY(enter(in));
  VX_TRY(body(node, in, out));
  --in.depth;
  return {};
}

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
  return "Uniform";
}

Check Inputs::parameter(Inputs& inputs, std::string_view name, const ParameterValue& value) {
  const auto it = inputs.parameters.find(std::string(name));
  if (it == inputs.parameters.end()) {
    inputs.parameters.emplace(std::string(name), value);
    return {};
  }
  if (it->second == value) return {};
  return err(refuse("visual parameter '" + std::string(name) + "' has conflicting declarations"));
}

Check scalar_wgsl(const ScalarExpr& node, Inputs& inputs, std::string& out) {
  return emit(node, inputs, out, scalar_body);
}
Check vector_wgsl(const VectorExpr& node, Inputs& inputs, std::string& out) {
  return emit(node, inputs, out, vector_body);
}
Check bool_wgsl(const BoolExpr& node, Inputs& inputs, std::string& out) {
  return emit(node, inputs, out, bool_body);
}
Check color_wgsl(const ColorExpr& node, Inputs& inputs, std::string& out) {
  return emit(node, inputs, out, color_body);
}

Check identifier(std::string_view name) {
  if (name.empty()) return err(refuse("visual input names cannot be empty"));
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  bool ok = letter(name[0]);
  for (std::size_t i = 1; ok && i < name.size(); ++i) {
    ok = letter(name[i]) || (name[i] >= '0' && name[i] <= '9');
  }
  if (!ok) {
    return err(refuse("visual input name " + debug_quoted(name) + " is not a WGSL identifier"));
  }
  return {};
}

Check finite(float x, std::string& out) {
  if (!std::isfinite(x)) return err(refuse("visual values must be finite"));
  write_f32_fixed8(out, x);
  return {};
}

void color_literal(const Color& color, std::string& out) {
  const auto linear = color.to_linear_f32();
  out += "vec4<f32>(";
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out += ", ";
    write_f32_fixed8(out, linear[i]);
  }
  out += ')';
}

std::uint64_t expanded_size(const VisualStyle& style) {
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
      if (sizes.contains(address(next))) {
        work.pop_back();
        continue;
      }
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
    total = std::min(total + sizes.at(address(top)), kCap);
  }
  return total;
}

}  // namespace compile

trevanix::core::Result<CompiledVisual, Error> VisualStyle::compile(const VisualStyle& style) {
  using trevanix::core::err;
  // Before any other check and before hashing: both walk every use of a
  // shared node.
  if (compile::expanded_size(style) > compile::kMaxExpandedNodes) {
    return err(Error::invalid_spec("visual style is too large"));
  }
  compile::Inputs inputs;
  std::string color_text;
  if (auto r = compile::color_wgsl(style.color, inputs, color_text); !r) {
    return err(std::move(r).error());
  }
  std::string opacity_text;
  if (auto r = compile::scalar_wgsl(ScalarExpr::canonical(style.opacity), inputs, opacity_text);
      !r) {
    return err(std::move(r).error());
  }
  std::string visible_text;
  if (auto r = compile::bool_wgsl(BoolExpr::canonical(style.visible), inputs, visible_text); !r) {
    return err(std::move(r).error());
  }
  CompiledVisual out;
  out.stage = inputs.ramp     ? compile::VisualStage::Fragment
              : inputs.entity ? compile::VisualStage::Entity
                              : compile::VisualStage::Uniform;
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
  for (auto& [name, value] : inputs.parameters) {
    out.parameter_names.push_back(name);
    out.parameters.emplace_back(name, value);
  }
  return out;
}

}  // namespace vexora::api::visual
