/*
 * Converts scalar, vector, boolean and color expression trees, the style record built from them,
 * and parameter values to JSON and back. A node travels as an envelope of a variant name and its
 * payload: op and args for expressions, type and value for parameter values. Writing walks a tree
 * with a work list and appends to the caller's string, while reading recurses from envelope to
 * payload to child envelope. The readers are templates over a source, either live text or a value
 * already parsed, and a text envelope changes to the parsed path when its payload comes before its
 * name. Both directions share the name tables, where the position of a name is the variant index.
 */
#include "vexora/api/visual/expr_json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexora/api/json/fixed_array.hpp"
#include "vexora/api/json/float_text.hpp"
#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/struct_form.hpp"

namespace vexora::api::visual {
namespace {

using trevanix::core::err;
namespace text = json_text;
using Names = std::span<const std::string_view>;

// The largest size_t value, which cannot be a position in a name table, so it can stand for a
// failed search.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A linear scan is enough because the tables passed here hold at most eight names. The comparison
// is exact, so a name in other letter case gives kNone.
std::size_t find_name(Names names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return kNone;
}

// ---------------------------------------------------------------------------
// Writing

constexpr std::array<std::string_view, 8> kScalarNames = {
    "constant", "property", "input", "parameter", "add", "multiply", "clamp", "vector_dot"};
// In these tables the position of a name is its meaning. The writers look a name up with the
// variant's index(), and the readers cast the position they find to the type's Kind. The order
// must therefore match both the alternatives of the node variant and the Kind enumerators. For
// example, clamp stands at position 6 of the scalar table, so it has to be alternative 6 and Kind
// value 6.
constexpr std::array<std::string_view, 6> kVectorNames = {"constant", "property", "parameter",
                                                          "add",      "scale",    "normalize"};
constexpr std::array<std::string_view, 6> kBoolNames = {"constant", "state", "less",
                                                        "and",      "or",    "not"};
constexpr std::array<std::string_view, 4> kColorNames = {"constant", "parameter", "select",
                                                         "ramp"};
// Follows the same rule as the expression tables: position 2, vector, is both the index of the
// stored alternative and the Kind that the reader casts to.
constexpr std::array<std::string_view, 3> kParameterValueNames = {"scalar", "color", "vector"};

// `{"op":<name>,"args":` of an inner node; its writer adds the rest.
void open_envelope(std::string& out, std::string_view name) {
  out += "{\"op\":";
  write_json_string(out, name);
  out += ",\"args\":";
}

// Shared by the scalar, vector and color trees, whose parameter nodes differ just in the type of
// the default. The callback receives the payload writer rather than a string because the color
// helper writes its key and value together, while the others ask for the member first. The inner
// object is finished before the outer one, since both append to the same string and the braces
// must close in that order.
template <class T, class W>
void write_parameter(std::string& out, const Parameter<T>& parameter, W&& write_default) {
  ObjectWriter node(out);
  write_json_string(node.member("op"), "parameter");
  ObjectWriter payload(node.member("args"));
  write_json_string(payload.member("name"), parameter.name);
  write_default(payload, parameter.default_value);
  payload.finish();
  node.finish();
}

// Writes trees of any depth without recursing: an inner node writes its
// opening text at once and queues its operands and the texts between and
// after them, last first, on one work list shared by all four types.
class TreeWriter {
 public:
  // Keeps a reference to the caller's string and appends to it, so text already there stays in
  // front.
  explicit TreeWriter(std::string& out) : out_(out) {}

  // Runs until the work list is empty. For an add of the inputs a and b, the first step writes the
  // add envelope up to its opening bracket and queues four tasks. The next steps write the
  // envelope of a, a comma, the envelope of b, and the closing bracket and brace. The list grows
  // with the depth of the tree, and the call stack does not.
  template <class T>
  void write(const T& root) {
    pending_.emplace_back(&root);
    while (!pending_.empty()) {
      // The task is moved out and popped before it is visited, because emit may queue more tasks.
      // That can reallocate the vector, and a reference into it would then dangle.
      Task next = std::move(pending_.back());
      pending_.pop_back();
      std::visit([&](const auto& task) { emit(task); }, next);
    }
  }

 private:
  using Task = std::variant<const ScalarExpr*, const VectorExpr*, const BoolExpr*,
                            const ColorExpr*, std::string>;

  void emit(const std::string& text) { out_ += text; }

  // Queues `[left,right]}` after an opened envelope.
  template <class L, class R>
  void pair(const Shared<L>& left, const Shared<R>& right) {
    // The list is taken from its back, so the four parts are queued in reverse: the closing text
    // goes in first and comes out last, and the left operand goes in last and is written next.
    out_ += '[';
    pending_.emplace_back(std::string("]}"));
    pending_.emplace_back(right.get());
    pending_.emplace_back(std::string(","));
    pending_.emplace_back(left.get());
  }

  // Leaf nodes write their whole envelope here. Nodes with operands write just the opening and
  // queue the rest, so the closing brace of the envelope has to be part of a queued text.
  void emit(const ScalarExpr* expr) {
    const std::string_view name = kScalarNames[expr->node().index()];
    std::visit(
        [&](const auto& n) {
          using N = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<N, ScalarExpr::Constant>) {
            open_envelope(out_, name);
            write_f32(out_, n.value);
            out_ += '}';
          } else if constexpr (std::is_same_v<N, ScalarExpr::Property>) {
            // This leaf goes through an ObjectWriter instead of open_envelope because the property
            // helper writes the args key together with its value.
            ObjectWriter node(out_);
            write_json_string(node.member("op"), name);
            write_scalar_property_field_json(node, "args", n.property);
            node.finish();
          } else if constexpr (std::is_same_v<N, ScalarExpr::Input>) {
            open_envelope(out_, name);
            write_json_string(out_, n.name);
            out_ += '}';
          } else if constexpr (std::is_same_v<N, Parameter<float>>) {
            write_parameter(out_, n,
                            [](ObjectWriter& p, float v) { write_f32(p.member("default"), v); });
          } else if constexpr (std::is_same_v<N, ScalarExpr::Clamp>) {
            open_envelope(out_, name);
            out_ += "{\"value\":";
            // The limits follow the operand in the output, but the operand is not written yet.
            // They are formatted now into one string and queued beneath it. Its two closing braces
            // end the args object and then the envelope.
            std::string rest = ",\"minimum\":";
            write_f32(rest, n.minimum);
            rest += ",\"maximum\":";
            write_f32(rest, n.maximum);
            rest += "}}";
            pending_.emplace_back(std::move(rest));
            pending_.emplace_back(n.value.get());
          } else {
            // Takes the alternatives that have left and right members. A new alternative without
            // them fails to compile here, which shows that it needs a branch of its own.
            open_envelope(out_, name);
            pair(n.left, n.right);  // add, multiply, vector_dot
          }
        },
        expr->node());
  }

  void emit(const VectorExpr* expr) {
    const std::string_view name = kVectorNames[expr->node().index()];
    std::visit(
        [&](const auto& n) {
          using N = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<N, VectorExpr::Constant>) {
            open_envelope(out_, name);
            write_f32_array(out_, n.value);
            out_ += '}';
          } else if constexpr (std::is_same_v<N, VectorExpr::Property>) {
            open_envelope(out_, name);
            write_json_string(out_, n.name);
            out_ += '}';
          } else if constexpr (std::is_same_v<N, Parameter<Vec3>>) {
            write_parameter(out_, n, [](ObjectWriter& p, const Vec3& v) {
              write_f32_array(p.member("default"), v);
            });
          } else if constexpr (std::is_same_v<N, VectorExpr::Add>) {
            open_envelope(out_, name);
            pair(n.left, n.right);
          } else if constexpr (std::is_same_v<N, VectorExpr::Scale>) {
            open_envelope(out_, name);
            // The vector goes first and the scalar second. The order matters when reading, because
            // VectorTraits reads element 0 as a vector expression and element 1 as a scalar one.
            pair(n.vector, n.scalar);
          } else {
            open_envelope(out_, name);  // normalize: the operand itself
            // A single operand is written without an array around it, so the queued text closes
            // just the envelope. The reader likewise takes args as the child envelope directly.
            pending_.emplace_back(std::string("}"));
            pending_.emplace_back(n.operand.get());
          }
        },
        expr->node());
  }

  void emit(const BoolExpr* expr) {
    const std::string_view name = kBoolNames[expr->node().index()];
    std::visit(
        [&](const auto& n) {
          using N = std::decay_t<decltype(n)>;
          // The envelope can be opened ahead of the branches because no boolean alternative writes
          // through an ObjectWriter, which would open the object itself.
          open_envelope(out_, name);
          if constexpr (std::is_same_v<N, BoolExpr::Constant>) {
            out_ += n.value ? "true}" : "false}";
          } else if constexpr (std::is_same_v<N, BoolExpr::State>) {
            write_json_string(out_, n.name);
            out_ += '}';
          } else if constexpr (std::is_same_v<N, BoolExpr::Not>) {
            pending_.emplace_back(std::string("}"));  // the operand itself
            pending_.emplace_back(n.operand.get());
          } else {
            // The operands of less are scalar trees and those of and and or are boolean trees. The
            // pair template takes both, since the work list holds pointers to all four expression
            // types.
            pair(n.left, n.right);  // less, and, or
          }
        },
        expr->node());
  }

  void emit(const ColorExpr* expr) {
    const std::string_view name = kColorNames[expr->node().index()];
    std::visit(
        [&](const auto& n) {
          using N = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<N, ColorExpr::Constant>) {
            // As with the scalar property, the color helper writes its own key, so the node needs
            // an ObjectWriter.
            ObjectWriter node(out_);
            write_json_string(node.member("op"), name);
            write_color_field_json(node, "args", n.value);
            node.finish();
          } else if constexpr (std::is_same_v<N, Parameter<Color>>) {
            write_parameter(out_, n, [](ObjectWriter& p, const Color& c) {
              write_color_field_json(p, "default", c);
            });
          } else if constexpr (std::is_same_v<N, ColorExpr::Select>) {
            open_envelope(out_, name);
            out_ += "{\"condition\":";
            // Queued in reverse of the output order, which is condition, yes, no. Each key text
            // carries the comma before it, so the output needs no other separators.
            pending_.emplace_back(std::string("}}"));
            pending_.emplace_back(n.no.get());
            pending_.emplace_back(std::string(",\"no\":"));
            pending_.emplace_back(n.yes.get());
            pending_.emplace_back(std::string(",\"yes\":"));
            pending_.emplace_back(n.condition.get());
          } else {
            open_envelope(out_, name);
            out_ += "{\"value\":";
            // Everything after the value operand is fixed by this node alone, so it is built as
            // one string and queued under the operand. The palette name goes through
            // write_json_string, which keeps quotes and other special characters valid inside the
            // prepared text.
            std::string rest = ",\"palette\":";
            write_json_string(rest, n.palette);
            rest += ",\"domain\":[";
            write_f32(rest, n.domain[0]);
            rest += ',';
            write_f32(rest, n.domain[1]);
            rest += "],\"missing\":";
            write_color_json(rest, n.missing);
            rest += "}}";
            pending_.emplace_back(std::move(rest));
            pending_.emplace_back(n.value.get());
          }
        },
        expr->node());
  }

  // Borrowed from the caller, and must outlive the writer.
  std::string& out_;
  // The queued pointers do not own their nodes. They point into the tree passed to write, which
  // must stay alive and unchanged until that call returns.
  std::vector<Task> pending_;
};

}  // namespace

// The four expression writers differ just in the type of the root. Each makes a new TreeWriter, so
// no work list outlives a call.
void write_scalar_expr_json(const ScalarExpr& expr, std::string& out) {
  TreeWriter(out).write(expr);
}
void write_vector_expr_json(const VectorExpr& expr, std::string& out) {
  TreeWriter(out).write(expr);
}
void write_bool_expr_json(const BoolExpr& expr, std::string& out) { TreeWriter(out).write(expr); }
void write_color_expr_json(const ColorExpr& expr, std::string& out) {
  TreeWriter(out).write(expr);
}

// The member call writes the key and returns the string to append to, so each value must be
// complete before the next member is asked for. The keys match kStyleFields, which the reader
// uses.
void write_visual_style_json(const VisualStyle& style, std::string& out) {
  ObjectWriter object(out);
  write_color_expr_json(style.color, object.member("color"));
  write_scalar_expr_json(style.opacity, object.member("opacity"));
  write_bool_expr_json(style.visible, object.member("visible"));
  object.finish();
}

// The key is written in both cases. A missing style becomes null, which read_optional_visual_json
// turns back into an empty optional.
void write_visual_field_json(ObjectWriter& object, const std::optional<VisualStyle>& style) {
  std::string& out = object.member("visual");
  if (style) {
    write_visual_style_json(*style, out);
  } else {
    out += "null";
  }
}

// Uses type and value as keys where the expressions use op and args. A parameter value has no
// children, so it can be written directly without the work list.
void write_parameter_value_json(const ParameterValue& value, std::string& out) {
  ObjectWriter object(out);
  write_json_string(object.member("type"), kParameterValueNames[value.value().index()]);
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, float>) {
          write_f32(object.member("value"), v);
        } else if constexpr (std::is_same_v<V, Color>) {
          // The color helper takes the object and the key, while the other two branches ask for
          // the member and write after it.
          write_color_field_json(object, "value", v);
        } else {
          write_f32_array(object.member("value"), v);
        }
      },
      value.value());
  object.finish();
}

// Members come out in the iteration order of the container. An empty set gives an empty object.
void write_parameters_json(const Parameters& parameters, std::string& out) {
  ObjectWriter object(out);
  for (const auto& [name, value] : parameters) {
    write_parameter_value_json(value, object.member(name));
  }
  object.finish();
}

// ---------------------------------------------------------------------------
// Reading. The payload readers are written once over a source: `TextIn`
// reads tokens from the text, `HeldIn` reads a parsed value. The few
// operations below are where the two paths differ; records and fixed-length
// arrays are read by the shared struct reader.

namespace {

// Each pair of overloads below gives both sources the same call, so the payload templates can be
// written once. Both versions here pass the same overflow mode, which keeps numbers beyond the
// float range alike on the two paths.
JsonResult<float> read_number(TextIn in) { return in.reader.read_f32(F32Overflow::infinity); }
JsonResult<float> read_number(HeldIn in) { return held_f32(in.value, F32Overflow::infinity); }
JsonResult<std::string> read_name(TextIn in) { return in.reader.read_string(); }
JsonResult<std::string> read_name(HeldIn in) { return held_string(in.value); }
JsonResult<bool> read_truth(TextIn in) { return in.reader.read_bool(); }
JsonResult<bool> read_truth(HeldIn in) { return held_bool(in.value); }
JsonResult<Color> read_rgba(TextIn in) { return read_color_json(in.reader); }
JsonResult<Color> read_rgba(HeldIn in) { return read_color_buffered(in.value); }

// Stores a read value into `slot`, or passes the refusal on.
template <class T, class U>
JsonResult<void> store(T& slot, JsonResult<U> read) {
  // On a refusal the slot keeps its old value. The result has no value type, so the field
  // callbacks of the struct and tuple readers can return it directly.
  if (!read) return err(std::move(read).error());
  slot = std::move(*read);
  return {};
}

// --- Envelopes ---------------------------------------------------------------

struct EnvelopeShape {
  std::string_view tag_key;      // "op", "type"
  std::string_view payload_key;  // "args", "value"
  std::string_view enum_text;    // "adjacently tagged enum ScalarExpr"
  std::string_view index_text;   // "variant index 0 <= i < 8"
  // A view of one of the constant tables above. Its size is also the limit for a numeric tag, so
  // index_text must name the same count.
  Names names;
};

// The refusal carries no position, because this function serves both sources and has no reader.
// Text callers pass it through located, and buffered callers return it as it is.
JsonResult<std::size_t> variant_named(const std::string& name, const EnvelopeShape& shape) {
  const std::size_t index = find_name(shape.names, name);
  if (index == kNone) return err(json_error(text::unknown_variant(name, shape.names)));
  return index;
}

// The tag value: a variant name, or an object of one member named after the
// variant whose value is null. Anything else is "expected value".
JsonResult<std::size_t> read_tag(TextIn in, const EnvelopeShape& shape) {
  // The text form takes a tag such as "add" or {"add":null}, and both give index 4 for a scalar.
  // Peeking does not consume the character, so the string or object is still whole for the call
  // that reads it.
  JsonReader& r = in.reader;
  const auto c = r.peek_value();
  if (!c) return err(c.error());
  if (*c == '"') {
    auto name = r.read_string();
    if (!name) return err(std::move(name).error());
    auto index = variant_named(*name, shape);
    // The name has been consumed by now, so the reader supplies the position that variant_named
    // could not.
    if (!index) return err(r.located(std::move(index).error()));
    return index;
  }
  if (*c != '{') return err(r.error(text::kExpectedValue));
  if (auto e = r.enter_object(); !e) return err(std::move(e).error());
  bool first = true;
  auto more = r.next_member(first);
  if (!more) return err(std::move(more).error());
  // An empty object names no variant.
  if (!*more) return err(r.error(text::kExpectedValue));
  auto name = r.read_key();
  if (!name) return err(std::move(name).error());
  auto index = variant_named(*name, shape);
  if (!index) return err(r.located(std::move(index).error()));
  auto null = r.take_null();
  if (!null) return err(std::move(null).error());
  // take_null reports through its value whether a null was there, and through its error whether
  // reading failed. Here the text was readable, but the member holds something other than null.
  if (!*null) return err(r.invalid_type("unit variant"));
  // Asking for another member also consumes the closing brace when there is none. Without this
  // step the reader would stand inside the tag object when the envelope goes on.
  more = r.next_member(first);
  if (!more) return err(std::move(more).error());
  if (*more) return err(r.error(text::kExpectedValue));
  return index;
}

// The buffered counterpart works on a parsed value, so its refusals have no position. It checks
// the member count before it looks at the name, whereas the text form meets a second member after
// reading the first.
JsonResult<std::size_t> read_tag(HeldIn in, const EnvelopeShape& shape) {
  const JsonValue& v = in.value;
  if (v.kind() == JsonValue::Kind::string) return variant_named(v.as_string(), shape);
  if (v.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(v), "string or map")));
  }
  if (v.members().size() != 1) {
    return err(json_error(text::invalid_value("map", "map with a single key")));
  }
  const auto& [name, unit] = v.members().front();
  auto index = variant_named(name, shape);
  if (!index) return index;
  // On this path an empty object counts as a unit value besides null, so {"add":{}} is accepted
  // here.
  const bool empty_object = unit.kind() == JsonValue::Kind::object && unit.members().empty();
  if (!unit.is_null() && !empty_object) {
    return err(json_error(text::invalid_type(describe(unit), "unit variant")));
  }
  return index;
}

// The first element of the array form: a variant name (or, buffered, a
// variant index).
JsonResult<std::size_t> read_array_tag(TextIn in, const EnvelopeShape& shape) {
  JsonReader& r = in.reader;
  const auto c = r.peek_value();
  if (!c) return err(c.error());
  // The array form allows just a plain name in this place. The check keeps the object form, which
  // read_tag would otherwise accept, out of the array.
  if (*c != '"') return err(r.invalid_type("variant identifier"));
  return read_tag(in, shape);
}

JsonResult<std::size_t> read_array_tag(HeldIn in, const EnvelopeShape& shape) {
  const JsonValue& v = in.value;
  if (v.kind() == JsonValue::Kind::string) return variant_named(v.as_string(), shape);
  // An unsigned number is taken as the position itself. For scalars 4 means add, and 8 is refused
  // because the table has eight names. Negative and fractional numbers are not of kind u64 and
  // fall through to the refusal at the end.
  if (v.kind() == JsonValue::Kind::number && v.as_number().kind == JsonNumber::Kind::u64) {
    const std::uint64_t index = v.as_number().u;
    // The payload readers cast the index to a Kind without checking it again, so this limit has to
    // hold before the index is returned.
    if (index >= shape.names.size()) {
      return err(json_error(text::invalid_value(describe(v), shape.index_text)));
    }
    return static_cast<std::size_t>(index);
  }
  return err(json_error(text::invalid_type(describe(v), "variant identifier")));
}

// The envelope forms over text. Expressions nest, and each level of nesting
// is one call of `read_envelope`, so what is rarely needed (the array form,
// a payload held before its tag) lives in functions of its own that are
// not inlined: their locals then take no room in every level's frame.

// `[tag, payload]`.
template <class Traits>
[[gnu::noinline]] JsonResult<typename Traits::Type> read_array_envelope(TextIn in) {
  // The order is fixed here: the tag always precedes its payload, so nothing has to be held. An
  // empty array is refused with length 0 and an array with just a tag with length 1.
  const EnvelopeShape& shape = Traits::kShape;
  JsonReader& r = in.reader;
  if (auto e = r.enter_array(); !e) return err(std::move(e).error());
  bool first = true;
  auto more = r.next_element(first);
  if (!more) return err(std::move(more).error());
  if (!*more) return err(r.error(text::invalid_length(0, shape.enum_text)));
  auto variant = read_array_tag(in, shape);
  if (!variant) return err(std::move(variant).error());
  more = r.next_element(first);
  if (!more) return err(std::move(more).error());
  if (!*more) return err(r.error(text::invalid_length(1, shape.enum_text)));
  auto node = Traits::payload(*variant, in);
  if (!node) return node;
  // A third element is refused here, after the payload has been read, so an error inside the
  // payload is reported first.
  if (auto e = r.close_array(first); !e) return err(std::move(e).error());
  return node;
}

// A payload met before its tag, parsed whole.
[[gnu::noinline]] JsonResult<void> hold_payload(JsonReader& r, std::unique_ptr<JsonValue>& kept) {
  auto held = r.read_held();
  if (!held) return err(std::move(held).error());
  // The value lives on the heap, so a pending read_envelope call keeps just a pointer in its frame
  // instead of a whole JsonValue.
  kept = std::make_unique<JsonValue>(std::move(*held));
  return {};
}

// The held payload, read on the buffered path once its tag is known.
template <class Traits>
[[gnu::noinline]] JsonResult<void> read_held_payload(JsonReader& r, std::size_t variant,
                                                     const JsonValue& kept,
                                                     std::optional<typename Traits::Type>& node) {
  // From here the whole subtree is read through the HeldIn overloads, including nested envelopes.
  // Their refusals know no place in the text, so the reader adds it on the way out.
  auto read = Traits::payload(variant, HeldIn{kept});
  if (!read) return err(r.located(std::move(read).error()));
  node = std::move(*read);
  return {};
}

// Reads one envelope of `Traits::Type` over text. A payload met before its
// tag is parsed whole and read on the buffered path once the tag is known.
template <class Traits>
JsonResult<typename Traits::Type> read_envelope(TextIn in) {
  using T = typename Traits::Type;
  // Starts one level of the recursion. Three locals carry the state of the loop: variant is set
  // once the tag is read, kept holds a payload still waiting for it, and node is the finished
  // result. For {"args":["x","y"],"op":"add"} the array goes to kept, the tag sets variant to 4,
  // and the held array is then read as the operands of add.
  const EnvelopeShape& shape = Traits::kShape;
  JsonReader& r = in.reader;
  const auto c = r.peek_value();
  if (!c) return err(c.error());
  if (*c == '[') return read_array_envelope<Traits>(in);
  if (*c != '{') return err(r.invalid_type(shape.enum_text));
  if (auto e = r.enter_object(); !e) return err(std::move(e).error());
  std::optional<std::size_t> variant;
  std::unique_ptr<JsonValue> kept;  // a payload that came before the tag
  std::optional<T> node;
  bool first = true;
  while (true) {
    auto more = r.next_member(first);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    // The key is read without its colon so that a duplicate can be refused right after the name,
    // before any of the second value is looked at.
    auto key = r.read_key_name();
    if (!key) return err(std::move(key).error());
    const bool is_tag = *key == shape.tag_key;
    const bool is_payload = *key == shape.payload_key;
    // A payload counts as seen when it is held or already read. Both must be tested, because kept
    // is emptied once node is filled.
    if ((is_tag && variant) || (is_payload && (kept || node))) {
      return err(r.error(text::duplicate_field(*key)));
    }
    if (auto e = r.read_colon(); !e) return err(std::move(e).error());
    if (is_tag) {
      auto tag = read_tag(in, shape);
      if (!tag) return err(std::move(tag).error());
      variant = *tag;
      if (kept) {
        if (auto e = read_held_payload<Traits>(r, *variant, *kept, node); !e) {
          return err(std::move(e).error());
        }
        // The parsed copy is no longer needed. From here node marks the payload as seen.
        kept.reset();
      }
    } else if (is_payload) {
      // With the tag known, the payload is read straight from the text and no intermediate value
      // is built. This is the path that the writer's own output takes.
      if (variant) {
        auto read = Traits::payload(*variant, in);
        if (!read) return read;
        node = std::move(*read);
      } else if (auto e = hold_payload(r, kept); !e) {
        return err(std::move(e).error());
      }
    } else if (auto e = r.skip_value(); !e) {
      return err(std::move(e).error());
    }
  }
  // The tag is checked first, so an empty object is reported as missing the tag, and so is one
  // that holds just a payload.
  if (!variant) return err(r.error(text::missing_field(shape.tag_key)));
  if (!node) return err(r.error(text::missing_field(shape.payload_key)));
  return std::move(*node);
}

template <class Traits>
JsonResult<typename Traits::Type> read_envelope(HeldIn in) {
  // Accepts the same two envelope forms, but over a parsed value, where both members can be
  // reached without consuming anything. It returns refusals without a position, and a text caller
  // above it adds one.
  const EnvelopeShape& shape = Traits::kShape;
  const JsonValue& v = in.value;
  if (v.kind() == JsonValue::Kind::array) {
    const auto& items = v.items();
    if (items.size() < 2) {
      return err(json_error(text::invalid_length(items.size(), shape.enum_text)));
    }
    auto variant = read_array_tag(HeldIn{items[0]}, shape);
    if (!variant) return err(std::move(variant).error());
    auto node = Traits::payload(*variant, HeldIn{items[1]});
    if (!node) return node;
    // Checked after the tag and payload, so their errors are reported before a surplus element, in
    // the same order as on the text path.
    if (items.size() > 2) {
      return err(json_error(text::invalid_length(items.size(), text::in_sequence(2))));
    }
    return node;
  }
  if (v.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(v), shape.enum_text)));
  }
  std::optional<std::size_t> variant;
  std::optional<JsonValue> kept;
  bool read = false;
  std::optional<typename Traits::Type> node;
  for (const auto& [key, member] : v.members()) {
    const bool is_tag = key == shape.tag_key;
    const bool is_payload = key == shape.payload_key;
    // Once a payload has been seen, kept stays set, so a second one is refused whether it comes
    // before or after the tag.
    if ((is_tag && variant) || (is_payload && (kept || read))) {
      return err(json_error(text::duplicate_field(key)));
    }
    if (is_tag) {
      auto tag = read_tag(HeldIn{member}, shape);
      if (!tag) return err(std::move(tag).error());
      variant = *tag;
      if (kept) {
        auto payload = Traits::payload(*variant, HeldIn{*kept});
        if (!payload) return payload;
        node = std::move(*payload);
        read = true;
      }
    } else if (is_payload) {
      // Stored even when the tag is already known, because this is what marks the payload as seen.
      // If the tag is still to come, the tag branch reads the payload from here.
      kept = member;
      if (variant) {
        auto payload = Traits::payload(*variant, HeldIn{member});
        if (!payload) return payload;
        node = std::move(*payload);
        read = true;
      }
    }
  }
  if (!variant) return err(json_error(text::missing_field(shape.tag_key)));
  // Reached with a tag but no payload. Members with other names were passed over by the loop
  // without an error.
  if (!node) return err(json_error(text::missing_field(shape.payload_key)));
  return std::move(*node);
}

// --- Payloads ------------------------------------------------------------------

struct ScalarTraits;
// Declared ahead because the traits refer to each other in a circle: vector_dot in a scalar reads
// vectors, and scale in a vector reads a scalar. Booleans read scalars through less, and colors
// read both booleans and scalars.
struct VectorTraits;
struct BoolTraits;
struct ColorTraits;

// Closes the recursion: a payload reader calls this for a child, which is again a whole envelope.
// The traits choose the expected type of the child, so a vector envelope in a scalar slot is
// looked up in the scalar names. The slot is filled just on success.
template <class Traits, class In>
JsonResult<void> read_child(In in, Shared<typename Traits::Type>& slot) {
  auto node = read_envelope<Traits>(in);
  if (!node) return err(std::move(node).error());
  slot = share(std::move(*node));
  return {};
}

// Two operands as an array: `tuple_text` names the variant in refusals.
template <class LeftTraits, class RightTraits, class In>
JsonResult<void> read_operands(In in, std::string_view tuple_text,
                               Shared<typename LeftTraits::Type>& left,
                               Shared<typename RightTraits::Type>& right) {
  // For add this gives "tuple variant ScalarExpr::Add with 2 elements". The string is a local
  // because read_tuple takes it as a view, which must stay valid for the whole call.
  const std::string short_text = std::string(tuple_text) + " with 2 elements";
  return read_tuple(in, 2, tuple_text, short_text, [&](std::size_t i, auto source) {
    // The two operands may be of different types, as in scale, so the position chooses both the
    // traits and the slot.
    return i == 0 ? read_child<LeftTraits>(source, left) : read_child<RightTraits>(source, right);
  });
}

// Records in expressions: every field is required, and a held array form
// that is too long refuses after its elements, where the text form meets
// its `]`.
constexpr StructShape record_shape(std::string_view name, Names fields, bool array_form) {
  return StructShape{name, fields, fields.size(), false, array_form, LongArray::after_elements};
}

// The position of a field in such a list is the index that read_struct passes to the callback. A
// changed order here needs the same change in the callback, or values land in the wrong member.
constexpr std::array<std::string_view, 2> kParameterFields = {"name", "default"};
constexpr StructShape kParameterShape = record_shape("struct Parameter", kParameterFields, true);

// The callback for the default is generic over the source, so one lambda per type serves both the
// text and the held path.
template <class T, class In, class D>
JsonResult<Parameter<T>> read_parameter(In in, D&& read_default) {
  Parameter<T> parameter;
  auto r = read_struct(in, kParameterShape, [&](std::size_t i, auto source) -> JsonResult<void> {
    if (i == 0) return store(parameter.name, read_name(source));
    return store(parameter.default_value, read_default(source));
  });
  if (!r) return err(std::move(r).error());
  return parameter;
}

template <class In>
JsonResult<Vec3> read_vec3(In in) {
  Vec3 v{};
  // The same wording is passed for a wrong type and for too few elements, so both refusals expect
  // "an array of length 3".
  auto r = read_tuple(in, 3, "an array of length 3", "an array of length 3",
                      [&](std::size_t i, auto source) { return store(v[i], read_number(source)); });
  if (!r) return err(std::move(r).error());
  return v;
}

constexpr std::array<std::string_view, 2> kPropertyFields = {"structure", "name"};
constexpr StructShape kPropertyShape = record_shape("struct ScalarProperty", kPropertyFields, true);

// The text path reads the two fields itself, while the held overload below hands the whole value
// to the shared buffered reader.
JsonResult<ScalarProperty> read_property(TextIn in) {
  ScalarProperty property;
  auto r = read_struct(in, kPropertyShape, [&](std::size_t i, auto source) -> JsonResult<void> {
    if (i == 1) return store(property.name, read_name(source));
    // There is no overload pair for unsigned 64-bit numbers as there is for names and floats, so
    // the type of the source chooses the call at compile time.
    if constexpr (std::is_same_v<decltype(source), TextIn>) {
      return store(property.structure.value, source.reader.read_u64());
    } else {
      return store(property.structure.value, held_u64(source.value));
    }
  });
  if (!r) return err(std::move(r).error());
  return property;
}

JsonResult<ScalarProperty> read_property(HeldIn in) {
  return read_scalar_property_buffered(in.value);
}

constexpr std::array<std::string_view, 3> kClampFields = {"value", "minimum", "maximum"};
constexpr std::array<std::string_view, 3> kSelectFields = {"condition", "yes", "no"};
constexpr std::array<std::string_view, 4> kRampFields = {"value", "palette", "domain", "missing"};
constexpr std::array<std::string_view, 3> kStyleFields = {"color", "opacity", "visible"};
// Clamp, select and ramp turn the array form off, so their args must be an object. Parameter,
// property and style leave it on and may also come as an array in field order.
constexpr StructShape kClampShape =
    record_shape("struct variant ScalarExpr::Clamp", kClampFields, false);
constexpr StructShape kSelectShape =
    record_shape("struct variant ColorExpr::Select", kSelectFields, false);
constexpr StructShape kRampShape =
    record_shape("struct variant ColorExpr::Ramp", kRampFields, false);
constexpr StructShape kStyleShape = record_shape("struct VisualStyle", kStyleFields, true);

// Supplies read_envelope with the names and the payload reader for scalars. The payload function
// expects an index below eight, which the tag readers have already checked, and casts it to a
// Kind.
struct ScalarTraits {
  using Type = ScalarExpr;
  static constexpr EnvelopeShape kShape{"op", "args", "adjacently tagged enum ScalarExpr",
                                        "variant index 0 <= i < 8", kScalarNames};

  template <class In>
  static JsonResult<ScalarExpr> payload(std::size_t variant, In in) {
    // The switch has no default, so a compiler can warn when a new Kind is not handled. The last
    // kind leaves the switch and is read below it, which gives the function a return at its end on
    // every path.
    switch (static_cast<ScalarExpr::Kind>(variant)) {
      case ScalarExpr::Kind::constant: {
        auto value = read_number(in);
        if (!value) return err(std::move(value).error());
        return ScalarExpr(ScalarExpr::Constant{*value});
      }
      case ScalarExpr::Kind::property: {
        auto property = read_property(in);
        if (!property) return err(std::move(property).error());
        return ScalarExpr(ScalarExpr::Property{std::move(*property)});
      }
      case ScalarExpr::Kind::input: {
        auto name = read_name(in);
        if (!name) return err(std::move(name).error());
        return ScalarExpr(ScalarExpr::Input{std::move(*name)});
      }
      case ScalarExpr::Kind::parameter: {
        auto parameter = read_parameter<float>(in, [](auto source) { return read_number(source); });
        if (!parameter) return err(std::move(parameter).error());
        return ScalarExpr(std::move(*parameter));
      }
      case ScalarExpr::Kind::add: {
        ScalarExpr::Add node;
        // Each operand goes through read_child and so through a full envelope. The nesting of add
        // nodes in the input therefore becomes nesting of these calls.
        auto r = read_operands<ScalarTraits, ScalarTraits>(in, "tuple variant ScalarExpr::Add",
                                                           node.left, node.right);
        if (!r) return err(std::move(r).error());
        return ScalarExpr(std::move(node));
      }
      case ScalarExpr::Kind::multiply: {
        ScalarExpr::Multiply node;
        auto r = read_operands<ScalarTraits, ScalarTraits>(
            in, "tuple variant ScalarExpr::Multiply", node.left, node.right);
        if (!r) return err(std::move(r).error());
        return ScalarExpr(std::move(node));
      }
      case ScalarExpr::Kind::clamp: {
        ScalarExpr::Clamp node;
        auto r = read_struct(in, kClampShape, [&](std::size_t i, auto source) -> JsonResult<void> {
          // Index 0 is a nested expression, and indexes 1 and 2 are plain numbers. This follows
          // kClampFields, whatever order the members have in an object.
          if (i == 0) return read_child<ScalarTraits>(source, node.value);
          return store(i == 1 ? node.minimum : node.maximum, read_number(source));
        });
        if (!r) return err(std::move(r).error());
        return ScalarExpr(std::move(node));
      }
      case ScalarExpr::Kind::vector_dot:
        break;
    }
    ScalarExpr::VectorDot node;
    // The one scalar variant whose operands are vectors, so the recursion passes from ScalarTraits
    // to VectorTraits here.
    auto r = read_operands<VectorTraits, VectorTraits>(in, "tuple variant ScalarExpr::VectorDot",
                                                       node.left, node.right);
    if (!r) return err(std::move(r).error());
    return ScalarExpr(std::move(node));
  }
};

// The vector counterpart of ScalarTraits, with six names and the same rule for the index. Scale is
// where it goes back to scalars.
struct VectorTraits {
  using Type = VectorExpr;
  static constexpr EnvelopeShape kShape{"op", "args", "adjacently tagged enum VectorExpr",
                                        "variant index 0 <= i < 6", kVectorNames};

  template <class In>
  static JsonResult<VectorExpr> payload(std::size_t variant, In in) {
    switch (static_cast<VectorExpr::Kind>(variant)) {
      case VectorExpr::Kind::constant: {
        auto value = read_vec3(in);
        if (!value) return err(std::move(value).error());
        return VectorExpr(VectorExpr::Constant{*value});
      }
      case VectorExpr::Kind::property: {
        auto name = read_name(in);
        if (!name) return err(std::move(name).error());
        return VectorExpr(VectorExpr::Property{std::move(*name)});
      }
      case VectorExpr::Kind::parameter: {
        auto parameter = read_parameter<Vec3>(in, [](auto source) { return read_vec3(source); });
        if (!parameter) return err(std::move(parameter).error());
        return VectorExpr(std::move(*parameter));
      }
      case VectorExpr::Kind::add: {
        VectorExpr::Add node;
        auto r = read_operands<VectorTraits, VectorTraits>(in, "tuple variant VectorExpr::Add",
                                                           node.left, node.right);
        if (!r) return err(std::move(r).error());
        return VectorExpr(std::move(node));
      }
      case VectorExpr::Kind::scale: {
        VectorExpr::Scale node;
        // Element 0 is read as a vector and element 1 as a scalar, in the order that the writer
        // queues them.
        auto r = read_operands<VectorTraits, ScalarTraits>(in, "tuple variant VectorExpr::Scale",
                                                           node.vector, node.scalar);
        if (!r) return err(std::move(r).error());
        return VectorExpr(std::move(node));
      }
      case VectorExpr::Kind::normalize:
        break;
    }
    VectorExpr::Normalize node;
    // The args value is the operand's own envelope, as in
    // {"op":"normalize","args":{"op":"property","args":"n"}}. The source is passed on unchanged,
    // since there is no array or record to open.
    if (auto r = read_child<VectorTraits>(in, node.operand); !r) return err(std::move(r).error());
    return VectorExpr(std::move(node));
  }
};

struct BoolTraits {
  using Type = BoolExpr;
  static constexpr EnvelopeShape kShape{"op", "args", "adjacently tagged enum BoolExpr",
                                        "variant index 0 <= i < 6", kBoolNames};

  // Builds a node from two boolean operands. It serves and and or, which differ just in node type
  // and message, while less has scalar operands and reads them itself.
  template <class N, class In>
  static JsonResult<BoolExpr> pair(In in, std::string_view tuple_text) {
    N node;
    auto r = read_operands<BoolTraits, BoolTraits>(in, tuple_text, node.left, node.right);
    if (!r) return err(std::move(r).error());
    return BoolExpr(std::move(node));
  }

  template <class In>
  static JsonResult<BoolExpr> payload(std::size_t variant, In in) {
    switch (static_cast<BoolExpr::Kind>(variant)) {
      case BoolExpr::Kind::constant: {
        auto value = read_truth(in);
        if (!value) return err(std::move(value).error());
        return BoolExpr(BoolExpr::Constant{*value});
      }
      case BoolExpr::Kind::state: {
        auto name = read_name(in);
        if (!name) return err(std::move(name).error());
        return BoolExpr(BoolExpr::State{std::move(*name)});
      }
      case BoolExpr::Kind::less: {
        BoolExpr::Less node;
        auto r = read_operands<ScalarTraits, ScalarTraits>(in, "tuple variant BoolExpr::Less",
                                                           node.left, node.right);
        if (!r) return err(std::move(r).error());
        return BoolExpr(std::move(node));
      }
      case BoolExpr::Kind::and_:
        return pair<BoolExpr::And>(in, "tuple variant BoolExpr::And");
      case BoolExpr::Kind::or_:
        return pair<BoolExpr::Or>(in, "tuple variant BoolExpr::Or");
      case BoolExpr::Kind::not_:
        break;
    }
    BoolExpr::Not node;
    // Like normalize, not has a single operand and takes it directly as args, without an array.
    if (auto r = read_child<BoolTraits>(in, node.operand); !r) return err(std::move(r).error());
    return BoolExpr(std::move(node));
  }
};

// The color counterpart. Its select reads a condition through BoolTraits and two branches through
// itself, and its ramp reads a scalar, so all the other kinds of expression can occur beneath a
// color.
struct ColorTraits {
  using Type = ColorExpr;
  static constexpr EnvelopeShape kShape{"op", "args", "adjacently tagged enum ColorExpr",
                                        "variant index 0 <= i < 4", kColorNames};

  template <class In>
  static JsonResult<ColorExpr> payload(std::size_t variant, In in) {
    switch (static_cast<ColorExpr::Kind>(variant)) {
      case ColorExpr::Kind::constant: {
        auto value = read_rgba(in);
        if (!value) return err(std::move(value).error());
        return ColorExpr(ColorExpr::Constant{*value});
      }
      case ColorExpr::Kind::parameter: {
        auto parameter = read_parameter<Color>(in, [](auto source) { return read_rgba(source); });
        if (!parameter) return err(std::move(parameter).error());
        return ColorExpr(std::move(*parameter));
      }
      case ColorExpr::Kind::select: {
        ColorExpr::Select node;
        auto r = read_struct(in, kSelectShape, [&](std::size_t i, auto source) -> JsonResult<void> {
          if (i == 0) return read_child<BoolTraits>(source, node.condition);
          // Indexes 1 and 2 are yes and no, both color envelopes. Both branches are read and kept,
          // since the condition is not evaluated here.
          return read_child<ColorTraits>(source, i == 1 ? node.yes : node.no);
        });
        if (!r) return err(std::move(r).error());
        return ColorExpr(std::move(node));
      }
      case ColorExpr::Kind::ramp:
        break;
    }
    ColorExpr::Ramp node;
    auto r =
        read_struct(in, kRampShape, [&](std::size_t i, auto source) -> JsonResult<void> {
          switch (i) {
            case 0:
              return read_child<ScalarTraits>(source, node.value);
            case 1:
              return store(node.palette, read_name(source));
            case 2:
              // The domain is a tuple inside a record, so it has a callback and an index of its
              // own: j chooses the lower or upper element while i stays at 2.
              return read_tuple(source, 2, "an array of length 2", "an array of length 2",
                                [&](std::size_t j, auto bound) {
                                  return store(node.domain[j], read_number(bound));
                                });
            default:
              return store(node.missing, read_rgba(source));
          }
        });
    if (!r) return err(std::move(r).error());
    return ColorExpr(std::move(node));
  }
};

// Reuses the envelope reader with type and value as keys. None of the payloads contains another
// envelope, so this one does not recurse.
struct ParameterValueTraits {
  using Type = ParameterValue;
  static constexpr EnvelopeShape kShape{"type", "value", "adjacently tagged enum ParameterValue",
                                        "variant index 0 <= i < 3", kParameterValueNames};

  template <class In>
  static JsonResult<ParameterValue> payload(std::size_t variant, In in) {
    switch (static_cast<ParameterValue::Kind>(variant)) {
      case ParameterValue::Kind::scalar: {
        auto value = read_number(in);
        if (!value) return err(std::move(value).error());
        return ParameterValue::scalar(*value);
      }
      case ParameterValue::Kind::color: {
        auto value = read_rgba(in);
        if (!value) return err(std::move(value).error());
        return ParameterValue::color(*value);
      }
      case ParameterValue::Kind::vector:
        break;
    }
    auto value = read_vec3(in);
    if (!value) return err(std::move(value).error());
    return ParameterValue::vector(*value);
  }
};

// The three fields have different expression types, and each is read with its own traits. The
// style is returned just when read_struct accepts the whole record, so a refused field yields no
// partly filled style.
template <class In>
JsonResult<VisualStyle> read_style(In in) {
  VisualStyle style;
  auto r = read_struct(in, kStyleShape, [&](std::size_t i, auto source) -> JsonResult<void> {
    switch (i) {
      case 0:
        return store(style.color, read_envelope<ColorTraits>(source));
      case 1:
        return store(style.opacity, read_envelope<ScalarTraits>(source));
      default:
        return store(style.visible, read_envelope<BoolTraits>(source));
    }
  });
  if (!r) return err(std::move(r).error());
  return style;
}

}  // namespace

// The text entry points start at the reader's current position and read one value. They do not
// look at what follows it, so they can be used in the middle of a larger document.
JsonResult<ScalarExpr> read_scalar_expr_json(JsonReader& reader) {
  return read_envelope<ScalarTraits>(TextIn{reader});
}
JsonResult<VectorExpr> read_vector_expr_json(JsonReader& reader) {
  return read_envelope<VectorTraits>(TextIn{reader});
}
JsonResult<BoolExpr> read_bool_expr_json(JsonReader& reader) {
  return read_envelope<BoolTraits>(TextIn{reader});
}
JsonResult<ColorExpr> read_color_expr_json(JsonReader& reader) {
  return read_envelope<ColorTraits>(TextIn{reader});
}
JsonResult<VisualStyle> read_visual_style_json(JsonReader& reader) {
  return read_style(TextIn{reader});
}
JsonResult<ParameterValue> read_parameter_value_json(JsonReader& reader) {
  return read_envelope<ParameterValueTraits>(TextIn{reader});
}

// The null is tried first and, if present, consumed, which leaves the reader ready for what
// follows. If it is absent, nothing has been taken and the style is read from the same place.
JsonResult<std::optional<VisualStyle>> read_optional_visual_json(JsonReader& reader) {
  auto none = reader.take_null();
  if (!none) return err(std::move(none).error());
  if (*none) return std::optional<VisualStyle>();
  auto style = read_style(TextIn{reader});
  if (!style) return err(std::move(style).error());
  return std::optional<VisualStyle>(std::move(*style));
}

JsonResult<Parameters> read_parameters_json(JsonReader& reader) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  // Unlike the envelopes and the style, a parameter set has no array form, so anything but an
  // object is refused before the reader moves on.
  if (*c != '{') return err(reader.invalid_type("a map"));
  if (auto e = reader.enter_object(); !e) return err(std::move(e).error());
  Parameters parameters;
  bool first = true;
  while (true) {
    auto more = reader.next_member(first);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    auto name = reader.read_key();
    if (!name) return err(std::move(name).error());
    auto value = read_envelope<ParameterValueTraits>(TextIn{reader});
    if (!value) return err(std::move(value).error());
    // A repeated name is not an error here: the later value replaces the earlier one. The envelope
    // readers, by contrast, refuse a repeated tag or payload.
    parameters.insert_or_assign(std::move(*name), *value);
  }
  return parameters;
}

// The buffered entry points take a value that is already parsed. Their refusals carry no position
// in the text, so a caller that still has the reader must add it.
JsonResult<ScalarExpr> read_scalar_expr_buffered(const JsonValue& value) {
  return read_envelope<ScalarTraits>(HeldIn{value});
}
JsonResult<VectorExpr> read_vector_expr_buffered(const JsonValue& value) {
  return read_envelope<VectorTraits>(HeldIn{value});
}
JsonResult<BoolExpr> read_bool_expr_buffered(const JsonValue& value) {
  return read_envelope<BoolTraits>(HeldIn{value});
}
JsonResult<ColorExpr> read_color_expr_buffered(const JsonValue& value) {
  return read_envelope<ColorTraits>(HeldIn{value});
}
JsonResult<VisualStyle> read_visual_style_buffered(const JsonValue& value) {
  return read_style(HeldIn{value});
}
JsonResult<ParameterValue> read_parameter_value_buffered(const JsonValue& value) {
  return read_envelope<ParameterValueTraits>(HeldIn{value});
}

// Keeps the rules of the text version: just an object is accepted, the first refused value ends
// the reading, and the last of several equal names wins.
JsonResult<Parameters> read_parameters_buffered(const JsonValue& value) {
  if (value.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(value), "a map")));
  }
  Parameters parameters;
  for (const auto& [name, member] : value.members()) {
    auto parameter = read_parameter_value_buffered(member);
    if (!parameter) return err(std::move(parameter).error());
    parameters.insert_or_assign(name, *parameter);
  }
  return parameters;
}

// A null pointer stands for a member that is absent, and a JSON null gives the same empty result.
// The text version has no such case, since its reader already stands at a value.
JsonResult<std::optional<VisualStyle>> read_optional_visual_buffered(const JsonValue* value) {
  if (value == nullptr || value->is_null()) return std::optional<VisualStyle>();
  auto style = read_visual_style_buffered(*value);
  if (!style) return err(std::move(style).error());
  return std::optional<VisualStyle>(std::move(*style));
}

// Absent and null are treated alike here too, so the caller cannot tell them apart in the result.
// A value that is present but malformed is still refused, not turned into an empty one.
JsonResult<std::optional<ParameterValue>> read_optional_parameter_value_buffered(
    const JsonValue* value) {
  if (value == nullptr || value->is_null()) return std::optional<ParameterValue>();
  auto parameter = read_parameter_value_buffered(*value);
  if (!parameter) return err(std::move(parameter).error());
  return std::optional<ParameterValue>(*parameter);
}

}  // namespace vexora::api::visual
