/*
 * Lets Python code build the expression trees that describe a visual style. Builder functions and
 * operators coerce their arguments to immutable nodes, combine them into a new node and wrap that
 * in a Python object, so existing objects are never changed. `style` is where the trees meet: it
 * joins a color, an opacity and a visibility, compiles the result as a check and keeps the
 * uncompiled style. The classes come from one table indexed by `Class`, and the cells behind that
 * table are the state shared by every wrap and unwrap. `install` obtains each class once before it
 * adds the `visual` submodule with the builders.
 */
#include "visual_binding.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "authoring_binding.hpp"
#include "binding.hpp"
#include "vexora/api/visual/native.hpp"

namespace vexora::py::visual_binding {
namespace {

using api::Color;
using api::visual::BoolExpr;
using api::visual::ColorExpr;
using api::visual::ScalarExpr;
using api::visual::share;
using api::visual::Vec3;
using api::visual::VectorExpr;
using api::visual::VisualStyle;
using binding::method;
using binding::text;
using ScalarParameter = api::visual::Parameter<float>;
using VectorParameter = api::visual::Parameter<Vec3>;
using ColorParameter = api::visual::Parameter<Color>;

// --- the eight classes --------------------------------------------------------
//
// Every object holds one immutable value and no Python object, so none
// takes part in garbage collection. Operations build a new node whose
// operands are the operands' nodes, shared, never copied deeply.

enum Class : std::size_t {
  // The order is shared with `specs`, `kClassNames` and `cells`, which are indexed by these
  // values: `kBoolExprClass` is 4, so `specs[4]` and `kClassNames[4]` must both describe
  // `BoolExpr`. A new class needs the same position in both tables.
  kScalarExprClass,
  kScalarParameterClass,
  kVectorExprClass,
  kVectorParameterClass,
  kBoolExprClass,
  kColorExprClass,
  kColorParameterClass,
  kVisualStyleClass,
  // Must stay last: it sizes the tables, ends the loop in `install`, and is what `kClassOf` gives
  // for a type with no class.
  kClassCount,
};

// The class of each value type; every value type has exactly one.
template <class V>
constexpr Class kClassOf = kClassCount;
// Each wrapped type needs its own specialization. Without one the primary template gives
// `kClassCount`, which is 8 and one past the last entry of `specs` and `cells`, and nothing here
// stops that at compile time.
template <>
constexpr Class kClassOf<ScalarExpr> = kScalarExprClass;
template <>
constexpr Class kClassOf<ScalarParameter> = kScalarParameterClass;
template <>
constexpr Class kClassOf<VectorExpr> = kVectorExprClass;
template <>
constexpr Class kClassOf<VectorParameter> = kVectorParameterClass;
template <>
constexpr Class kClassOf<BoolExpr> = kBoolExprClass;
template <>
constexpr Class kClassOf<ColorExpr> = kColorExprClass;
template <>
constexpr Class kClassOf<ColorParameter> = kColorParameterClass;
template <>
constexpr Class kClassOf<VisualStyle> = kVisualStyleClass;

// Declared ahead because `wrap` and `unwrap` need it, while its definition needs the spec table,
// which in turn needs the methods that call `wrap`.
PyTypeObject* type_of(Class c);

// The static type of `value` alone picks the Python class, so callers spell out the full
// expression type: `ScalarExpr(ScalarExpr::Constant{value})`, since a bare `Constant` has no class
// of its own.
template <class V>
PyObject* wrap(V value) {
  return binding::wrap(type_of(kClassOf<V>), std::move(value));
}

// Serves both as type test and as access. Coercions and operators compare the result with nullptr;
// methods and getters dereference it directly, because the interpreter's descriptors have already
// checked that `self` is an instance of their class.
template <class V>
const V* unwrap(PyObject* object) {
  return binding::unwrap<V>(type_of(kClassOf<V>), object);
}

// --- coercions -------------------------------------------------------------------

bool value_error(const char* message) {
  // The constant false lets a coercion set the error and fail in a single return statement.
  PyErr_SetString(PyExc_ValueError, message);
  return false;
}

// One fixed text for each kind of operand. The texts do not name a parameter, so errors from a
// coercion read differently from those raised through `argument`.
constexpr const char kNotScalar[] = "expected a scalar expression, parameter, or finite number";
constexpr const char kNotVector[] = "expected a vector expression, parameter, or tuple";
constexpr const char kNotColor[] = "expected a color expression or RGB tuple";
constexpr const char kNotBool[] = "expected a boolean expression or bool";

// Used for the `visible` argument of `style`. Unlike the other coercions it has no parameter
// branch, as there is no boolean parameter class. `*out` is written only on success, so the
// caller's default survives a failure.
bool bool_expression(PyObject* object, BoolExpr* out) {
  if (const BoolExpr* expression = unwrap<BoolExpr>(object)) {
    *out = *expression;
    return true;
  }
  bool value = false;
  if (trevanix::py::plain_bool(object, &value)) {
    *out = BoolExpr::Constant{value};
    return true;
  }
  return value_error(kNotBool);
}

// --- ScalarExpr ----------------------------------------------------------------------

constexpr char kClampDoc[] = "clamp($self, minimum, maximum)\n--\n\n";
// The signature is built from the doc string, so argument names and their order are changed there.
// `$self` takes no place in the bound array: `clamp` has two arguments and binds into two slots.
constexpr Signature kClamp(kClampDoc, "ScalarExpr");
constexpr char kLessDoc[] = "less($self, right)\n--\n\n";
constexpr Signature kLess(kLessDoc, "ScalarExpr");

// The bounds go through `to_f32`, not `scalar_expression`, so they are stored in the node as plain
// floats; only the clamped value is an expression.
PyObject* scalar_clamp(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 2> bound{};
  if (!kClamp.bind(args, nargs, kwnames, bound)) return nullptr;
  float minimum = 0;
  float maximum = 0;
  // The `||` stops at the first failure, so when both bounds are bad the error is the one for
  // `minimum`.
  if (!argument("minimum", bound[0], trevanix::py::to_f32, &minimum) ||
      !argument("maximum", bound[1], trevanix::py::to_f32, &maximum)) {
    return nullptr;
  }
  // A constant folds only between ordered bounds, neither NaN; otherwise the
  // clamp node stays for `style` to refuse.
  return wrap(
      ScalarExpr::canonical(ScalarExpr::Clamp{share(*unwrap<ScalarExpr>(self)), minimum, maximum}));
}

// The right side is coerced, so `x.less(0.5)` and `x.less(parameter)` both work. The result is a
// `BoolExpr`, ready for `where`, `visible` or the operators `~`, `&` and `|`.
PyObject* scalar_less(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kLess.bind(args, nargs, kwnames, bound)) return nullptr;
  ScalarExpr right;
  if (!scalar_expression(bound[0], &right)) return nullptr;
  return wrap(BoolExpr::canonical(
      BoolExpr::Less{share(*unwrap<ScalarExpr>(self)), share(std::move(right))}));
}

// Operators have no reflected forms: with a foreign left operand they
// decline, and `2 + expression` fails as the interpreter's TypeError.
template <bool Add>
PyObject* scalar_arithmetic(PyObject* left, PyObject* right) {
  // The interpreter may call this slot for either operand's class, so `left` need not be a
  // `ScalarExpr`. A `ScalarParameter` on the left declines too: `parameter + x` fails, while
  // `parameter.expression() + x` works.
  const ScalarExpr* expression = unwrap<ScalarExpr>(left);
  if (expression == nullptr) Py_RETURN_NOTIMPLEMENTED;
  ScalarExpr other;
  // A right operand that cannot be coerced raises ValueError here instead of declining, so `x +
  // "a"` gives the fixed scalar message and the interpreter tries nothing further.
  if (!scalar_expression(right, &other)) return nullptr;
  return wrap(api::visual::fold_binary(*expression, std::move(other), Add));
}

PyMethodDef scalar_methods[] = {
    {"clamp", method(scalar_clamp), METH_FASTCALL | METH_KEYWORDS, kClampDoc},
    {"less", method(scalar_less), METH_FASTCALL | METH_KEYWORDS, kLessDoc},
    {nullptr, nullptr, 0, nullptr},
};

// One function template fills both operator slots: `true` makes the sum and `false` the product.
PyType_Slot scalar_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<ScalarExpr>)},
    {Py_tp_methods, scalar_methods},
    {Py_nb_add, reinterpret_cast<void*>(scalar_arithmetic<true>)},
    {Py_nb_multiply, reinterpret_cast<void*>(scalar_arithmetic<false>)},
    {0, nullptr},
};

// --- parameters --------------------------------------------------------------------------

constexpr char kExpressionDoc[] = "expression($self)\n--\n\n";

// Shared by the three parameter classes, whose values all carry a `name`.
template <class P>
PyObject* parameter_name(PyObject* self, void*) {
  return text(unwrap<P>(self)->name);
}

// The value was narrowed to a float when the parameter was made, so it may not read back digit for
// digit: a default of 0.1 comes back as 0.10000000149011612.
PyObject* scalar_parameter_default(PyObject* self, void*) {
  return PyFloat_FromDouble(unwrap<ScalarParameter>(self)->default_value);
}

PyObject* vector_parameter_default(PyObject* self, void*) {
  const Vec3& v = unwrap<VectorParameter>(self)->default_value;
  // The format reads three C doubles from a variadic call, so the arguments must really have that
  // type; the braces make the widening explicit.
  return Py_BuildValue("(ddd)", double{v[0]}, double{v[1]}, double{v[2]});
}

// The alpha channel is always 255 here, and left out.
PyObject* color_parameter_default(PyObject* self, void*) {
  const Color& c = unwrap<ColorParameter>(self)->default_value;
  return Py_BuildValue("(iii)", int{c.r}, int{c.g}, int{c.b});
}

// Parameter classes have no operators and no methods such as `clamp`. This makes an expression
// node from the parameter, and with it those operations: `parameter.expression() * 2` builds a
// product where `parameter * 2` has no slot to call.
template <class P, class E>
PyObject* parameter_expression(PyObject* self, PyObject*) {
  return wrap(E(*unwrap<P>(self)));
}

// The tables are static members of templates, so each parameter class gets its own copy with
// static lifetime. That lifetime matters: the descriptors the interpreter creates keep pointing at
// these entries.
template <class P, PyObject* (*Default)(PyObject*, void*)>
struct ParameterMembers {
  // The setter column is null, so both attributes are read-only and assigning to them raises
  // AttributeError.
  static inline PyGetSetDef getset[] = {
      {"name", parameter_name<P>, nullptr, nullptr, nullptr},
      {"default", Default, nullptr, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
};

template <class P, class E>
struct ParameterMethods {
  static inline PyMethodDef methods[] = {
      {"expression", method(parameter_expression<P, E>), METH_NOARGS, kExpressionDoc},
      {nullptr, nullptr, 0, nullptr},
  };
};

// Ties the two tables above to the matching deallocator. `P` must be the type held by the class
// that uses these slots in `specs`, since `dealloc<P>` destroys the value as a `P`.
template <class P, class E, PyObject* (*Default)(PyObject*, void*)>
struct ParameterSlots {
  static inline PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<P>)},
      {Py_tp_getset, ParameterMembers<P, Default>::getset},
      {Py_tp_methods, ParameterMethods<P, E>::methods},
      {0, nullptr},
  };
};

// --- VectorExpr ----------------------------------------------------------------------------

constexpr char kNormalizedDoc[] = "normalized($self)\n--\n\n";
constexpr char kDotDoc[] = "dot($self, right)\n--\n\n";
constexpr Signature kDot(kDotDoc, "VectorExpr");

// Only records the operation. No length is computed, so a zero vector gets a node like any other.
PyObject* vector_normalized(PyObject* self, PyObject*) {
  return wrap(VectorExpr(VectorExpr::Normalize{share(*unwrap<VectorExpr>(self))}));
}

// Crosses from vectors to scalars: the result is a `ScalarExpr`, so `a.dot(b).clamp(0, 1)` is a
// valid chain.
PyObject* vector_dot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kDot.bind(args, nargs, kwnames, bound)) return nullptr;
  VectorExpr right;
  if (!vector_expression(bound[0], &right)) return nullptr;
  return wrap(
      ScalarExpr(ScalarExpr::VectorDot{share(*unwrap<VectorExpr>(self)), share(std::move(right))}));
}

// Vector operations are never folded, not even between constants.
PyObject* vector_add(PyObject* left, PyObject* right) {
  // Only the left side has to be an expression already. `v + (1, 0, 0)` turns the tuple into a
  // constant node, while `(1, 0, 0) + v` declines here.
  const VectorExpr* expression = unwrap<VectorExpr>(left);
  if (expression == nullptr) Py_RETURN_NOTIMPLEMENTED;
  VectorExpr other;
  if (!vector_expression(right, &other)) return nullptr;
  return wrap(VectorExpr(VectorExpr::Add{share(*expression), share(std::move(other))}));
}

// The factor must be a scalar. For `v * v` the right side is neither a scalar expression nor a
// number, so `scalar_expression` fails with its ValueError; there is no componentwise product.
PyObject* vector_scale(PyObject* left, PyObject* right) {
  const VectorExpr* expression = unwrap<VectorExpr>(left);
  if (expression == nullptr) Py_RETURN_NOTIMPLEMENTED;
  ScalarExpr factor;
  if (!scalar_expression(right, &factor)) return nullptr;
  return wrap(VectorExpr(VectorExpr::Scale{share(*expression), share(std::move(factor))}));
}

PyMethodDef vector_methods[] = {
    {"normalized", method(vector_normalized), METH_NOARGS, kNormalizedDoc},
    {"dot", method(vector_dot), METH_FASTCALL | METH_KEYWORDS, kDotDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot vector_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<VectorExpr>)},
    {Py_tp_methods, vector_methods},
    {Py_nb_add, reinterpret_cast<void*>(vector_add)},
    {Py_nb_multiply, reinterpret_cast<void*>(vector_scale)},
    {0, nullptr},
};

// --- BoolExpr ----------------------------------------------------------------------------------

PyObject* bool_invert(PyObject* self) {
  // Reached by `~x` only. The class has no truth-value slot, so Python's `not x` is simply False
  // and `and` and `or` just pick one operand; conditions have to be combined with `~`, `&` and
  // `|`.
  return wrap(BoolExpr::canonical(BoolExpr::Not{share(*unwrap<BoolExpr>(self))}));
}

// No coercion: a Python bool on either side declines as well.
template <bool Conjunction>
PyObject* bool_combine(PyObject* left, PyObject* right) {
  // Both sides are tested because the interpreter calls this slot when either operand is a
  // `BoolExpr`. `x & True` therefore ends in a TypeError, although `style` takes `visible=True`.
  const BoolExpr* l = unwrap<BoolExpr>(left);
  const BoolExpr* r = unwrap<BoolExpr>(right);
  if (l == nullptr || r == nullptr) Py_RETURN_NOTIMPLEMENTED;
  return wrap(api::visual::fold_bool(*l, *r, Conjunction));
}

PyType_Slot bool_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<BoolExpr>)},
    {Py_nb_invert, reinterpret_cast<void*>(bool_invert)},
    {Py_nb_and, reinterpret_cast<void*>(bool_combine<true>)},
    {Py_nb_or, reinterpret_cast<void*>(bool_combine<false>)},
    {0, nullptr},
};

// --- ColorExpr ---------------------------------------------------------------------------------

PyType_Slot color_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<ColorExpr>)},
    {0, nullptr},
};

// --- VisualStyle -------------------------------------------------------------------------------
//
// A style compiled when `style` made it; the members compile it again on
// every call rather than keep the result, and never raise for a style.

constexpr char kStableHashDoc[] = "stable_hash($self)\n--\n\n";
constexpr char kExplainDoc[] = "explain($self)\n--\n\n";
constexpr char kWgslDoc[] = "wgsl($self)\n--\n\n";

// The separator goes in front of a name once there is text before it, so `a` and `b` give `a, b`
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Has no failure branch, unlike `explain` and `wgsl`, which compile the style themselves and must
// handle a refusal.
PyObject* style_stable_hash(PyObject* self, PyObject*) {
  return text(VisualStyle::stable_hash(*unwrap<VisualStyle>(self)));
}

PyObject* style_explain(PyObject* self, PyObject*) {
  auto compiled = VisualStyle::compile(*unwrap<VisualStyle>(self));
  // A compile error becomes part of the returned text, which keeps the method usable for display
  // without a try block.
  if (!compiled) return text("VisualStyle\ninvalid: " + compiled.error().text());
  // Refers into `compiled`, which has to stay in scope until the text is complete.
  const api::visual::CompiledVisual& c = compiled.value();
  std::string out = "VisualStyle\nhash: ";
  out += c.hash;
  out += "\nstage: ";
  out += api::visual::compile::debug_name(c.stage);
  out += "\nproperties: ";
  out += joined(c.properties);
  out += "\nparameters: ";
  out += joined(c.parameter_names);
  // The last two lines are fixed text, the same for every style that compiles; only the lines
  // before them come from the compiled result.
  out += "\ncompiled: typed-bytecode-interpreter-input\nspecialized-wgsl: emitted";
  return text(out);
}

PyObject* style_wgsl(PyObject* self, PyObject*) {
  auto compiled = VisualStyle::compile(*unwrap<VisualStyle>(self));
  // The error is written as a WGSL line comment, so the caller gets shader-style text in both
  // cases.
  if (!compiled) return text("// invalid visual style: " + compiled.error().text() + "\n");
  return text(compiled.value().wgsl);
}

PyMethodDef style_methods[] = {
    {"stable_hash", method(style_stable_hash), METH_NOARGS, kStableHashDoc},
    {"explain", method(style_explain), METH_NOARGS, kExplainDoc},
    {"wgsl", method(style_wgsl), METH_NOARGS, kWgslDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot style_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<VisualStyle>)},
    {Py_tp_methods, style_methods},
    {0, nullptr},
};

// --- class specs -------------------------------------------------------------------------------

// Instances come only from the builders, the operators and the methods:
// calling a class raises the interpreter's TypeError.
constexpr unsigned kFlags =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE;

// The instance size must cover the whole `Holder`, object header included, and not just `V`. The
// cast is there because the spec field is an int.
template <class V>
constexpr int size_of() {
  return static_cast<int>(sizeof(binding::Holder<V>));
}

// Entries follow the order of `Class`. The part before the dot becomes each class's `__module__`.
// The flags leave out the base-type flag, so Python code cannot subclass these classes.
PyType_Spec specs[kClassCount] = {
    {"_engine.ScalarExpr", size_of<ScalarExpr>(), 0, kFlags, scalar_slots},
    {"_engine.ScalarParameter", size_of<ScalarParameter>(), 0, kFlags,
     ParameterSlots<ScalarParameter, ScalarExpr, scalar_parameter_default>::slots},
    {"_engine.VectorExpr", size_of<VectorExpr>(), 0, kFlags, vector_slots},
    {"_engine.VectorParameter", size_of<VectorParameter>(), 0, kFlags,
     ParameterSlots<VectorParameter, VectorExpr, vector_parameter_default>::slots},
    {"_engine.BoolExpr", size_of<BoolExpr>(), 0, kFlags, bool_slots},
    {"_engine.ColorExpr", size_of<ColorExpr>(), 0, kFlags, color_slots},
    {"_engine.ColorParameter", size_of<ColorParameter>(), 0, kFlags,
     ParameterSlots<ColorParameter, ColorExpr, color_parameter_default>::slots},
    {"_engine.VisualStyle", size_of<VisualStyle>(), 0, kFlags, style_slots},
};

// The names under which `install` adds the classes to the module, in the order of `Class`; each
// repeats the tail of the matching name in `specs`.
constexpr const char* kClassNames[kClassCount] = {
    "ScalarExpr", "ScalarParameter", "VectorExpr",     "VectorParameter",
    "BoolExpr",   "ColorExpr",       "ColorParameter", "VisualStyle",
};

// One cell per class for the whole process, null at first and handed to `shared_type` at each
// lookup.
PyObject* cells[kClassCount] = {};

// Can give nullptr, which `install` checks for every class before the builders become reachable
// through the submodule.
PyTypeObject* type_of(Class c) { return trevanix::py::shared_type(cells[c], specs[c]); }

// --- the builder functions of `visual` -----------------------------------------------------

constexpr char kScalarDoc[] = "scalar(value)\n--\n\n";
// Builders are module functions, so their signatures have neither `$self` nor a class name.
constexpr Signature kScalar(kScalarDoc);
constexpr char kPropertyDoc[] = "property(property)\n--\n\n";
constexpr Signature kProperty(kPropertyDoc);
constexpr char kParameterDoc[] = "parameter(default, *, name)\n--\n\n";
// The `*` makes `name` keyword-only but does not change the numbering: `default` is still slot 0
// and `name` slot 1 of the bound array.
constexpr Signature kParameter(kParameterDoc);
constexpr char kVectorDoc[] = "vector(value)\n--\n\n";
constexpr Signature kVector(kVectorDoc);
constexpr char kVectorPropertyDoc[] = "vector_property(name)\n--\n\n";
constexpr Signature kVectorProperty(kVectorPropertyDoc);
constexpr char kVectorParameterDoc[] = "vector_parameter(default, *, name)\n--\n\n";
constexpr Signature kVectorParameter(kVectorParameterDoc);
constexpr char kColorParameterDoc[] = "color_parameter(default, *, name)\n--\n\n";
constexpr Signature kColorParameter(kColorParameterDoc);
constexpr char kStateDoc[] = "state(name)\n--\n\n";
constexpr Signature kState(kStateDoc);
constexpr char kColorDoc[] = "color(rgb)\n--\n\n";
constexpr Signature kColor(kColorDoc);
constexpr char kRampDoc[] = "ramp(value, *, palette, domain, missing=...)\n--\n\n";
// Slots follow the text: `value` 0, `palette` 1, `domain` 2, `missing` 3. An omitted `missing`
// leaves its slot null, which `ramp` tests.
constexpr Signature kRamp(kRampDoc);
constexpr char kWhereDoc[] = "where(condition, yes, no)\n--\n\n";
constexpr Signature kWhere(kWhereDoc);
constexpr char kStyleDoc[] = "style(*, color, opacity=None, visible=None)\n--\n\n";
// All three are keyword-only. `color` is required and has slot 0; `opacity` and `visible` may be
// omitted or None.
constexpr Signature kStyle(kStyleDoc);

using trevanix::py::to_f32;
using trevanix::py::to_rgb;
using trevanix::py::to_text;
using trevanix::py::to_tuple;

using Rgb = std::array<std::uint8_t, 3>;

// Every RGB tuple accepted here, whether a constant, a parameter default or the `missing` color,
// passes through this function. That is why the `default` getter can drop alpha without losing
// anything.
Color opaque(const Rgb& rgb) { return Color{rgb[0], rgb[1], rgb[2], 255}; }

bool to_vec3(PyObject* value, Vec3* out) { return to_tuple(value, out, to_f32); }

// Converts the two numbers only; their order is not compared here.
bool to_domain(PyObject* value, std::array<float, 2>* out) { return to_tuple(value, out, to_f32); }

// Takes a number and always gives a constant. It uses the same converter as `scalar_expression`,
// so a NaN passes here as well and is left for `style`.
PyObject* scalar(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kScalar.bind(args, nargs, kwnames, bound)) return nullptr;
  float value = 0;
  if (!argument("value", bound[0], to_f32, &value)) return nullptr;
  return wrap(ScalarExpr(ScalarExpr::Constant{value}));
}

PyObject* property(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kProperty.bind(args, nargs, kwnames, bound)) return nullptr;
  // Needs a `ScalarProperty` object; a property name given as a string is refused, unlike in
  // `vector_property`.
  const api::ScalarProperty* reference = authoring_binding::scalar_property_of(bound[0]);
  if (reference == nullptr) {
    // The error has to exist before `note_parameter` can attach the parameter's name to it.
    trevanix::py::instance_error(bound[0], "ScalarProperty");
    trevanix::py::note_parameter("property");
    return nullptr;
  }
  return wrap(ScalarExpr(ScalarExpr::Property{*reference}));
}

// `default`, then `name`.
template <class Value, class Default>
PyObject* make_parameter(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, bool (*convert)(PyObject*, Value*),
                         Default (*to_default)(const Value&)) {
  std::array<PyObject*, 2> bound{};
  if (!signature.bind(args, nargs, kwnames, bound)) return nullptr;
  Value value{};
  std::string name;
  if (!argument("default", bound[0], convert, &value) ||
      !argument("name", bound[1], to_text, &name)) {
    return nullptr;
  }
  // `Value` is what the Python argument converts to and `Default` is what the parameter stores;
  // they differ only for colors. With a default of `(10, 20, 30)`, `value` is that RGB triple and
  // `to_default` is `opaque`, which stores `Color{10, 20, 30, 255}`.
  return wrap(api::visual::Parameter<Default>{std::move(name), to_default(value)});
}

// The do-nothing `to_default` for scalar and vector parameters, whose converted value is stored
// unchanged.
template <class T>
T same(const T& value) {
  return value;
}

PyObject* parameter(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return make_parameter<float, float>(kParameter, args, nargs, kwnames, to_f32, same<float>);
}

PyObject* vector(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kVector.bind(args, nargs, kwnames, bound)) return nullptr;
  Vec3 value{};
  if (!argument("value", bound[0], to_vec3, &value)) return nullptr;
  return wrap(VectorExpr(VectorExpr::Constant{value}));
}

// The name is stored as given. Nothing is looked up here, so a misspelled name still makes a node.
PyObject* vector_property(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kVectorProperty.bind(args, nargs, kwnames, bound)) return nullptr;
  std::string name;
  if (!argument("name", bound[0], to_text, &name)) return nullptr;
  return wrap(VectorExpr(VectorExpr::Property{std::move(name)}));
}

PyObject* vector_parameter(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return make_parameter<Vec3, Vec3>(kVectorParameter, args, nargs, kwnames, to_vec3, same<Vec3>);
}

PyObject* color_parameter(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return make_parameter<Rgb, Color>(kColorParameter, args, nargs, kwnames, to_rgb, opaque);
}

// As with `vector_property`, only the text is converted; the state name is not compared with any
// list here.
PyObject* state(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kState.bind(args, nargs, kwnames, bound)) return nullptr;
  std::string name;
  if (!argument("name", bound[0], to_text, &name)) return nullptr;
  return wrap(BoolExpr(BoolExpr::State{std::move(name)}));
}

PyObject* color_value(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> bound{};
  if (!kColor.bind(args, nargs, kwnames, bound)) return nullptr;
  Rgb rgb{};
  if (!argument("rgb", bound[0], to_rgb, &rgb)) return nullptr;
  return wrap(ColorExpr(ColorExpr::Constant{opaque(rgb)}));
}

// `palette`, `domain`, `missing`, and `value` last.
PyObject* ramp(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 4> bound{};
  if (!kRamp.bind(args, nargs, kwnames, bound)) return nullptr;
  std::string palette;
  std::array<float, 2> domain{};
  // The mid-gray used when `missing` is left out; a given tuple overwrites it below.
  Rgb missing{128, 128, 128};
  if (!argument("palette", bound[1], to_text, &palette) ||
      !argument("domain", bound[2], to_domain, &domain)) {
    return nullptr;
  }
  // Only leaving `missing` out gives the default; None fails as a tuple.
  if (bound[3] != nullptr && !argument("missing", bound[3], to_rgb, &missing)) return nullptr;
  // Coerced last although it is the first argument, so with a bad `value` and a bad `palette` the
  // caller sees the palette error.
  ScalarExpr value;
  if (!scalar_expression(bound[0], &value)) return nullptr;
  return wrap(ColorExpr(
      ColorExpr::Ramp{share(std::move(value)), std::move(palette), domain, opaque(missing)}));
}

// `condition`, then `yes`, then `no`. A constant condition still selects.
PyObject* where_color(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 3> bound{};
  if (!kWhere.bind(args, nargs, kwnames, bound)) return nullptr;
  // A Python bool is not accepted as the condition, although `style` accepts one for `visible`.
  const BoolExpr* condition = unwrap<BoolExpr>(bound[0]);
  if (condition == nullptr) {
    trevanix::py::instance_error(bound[0], "BoolExpr");
    trevanix::py::note_parameter("condition");
    return nullptr;
  }
  ColorExpr yes;
  ColorExpr no;
  // Both branches are coerced, so plain RGB tuples and color parameters work as `yes` and `no`.
  // Both are always needed, whatever the condition is.
  if (!color_expression(bound[1], &yes) || !color_expression(bound[2], &no)) return nullptr;
  return wrap(
      ColorExpr(ColorExpr::Select{share(*condition), share(std::move(yes)), share(std::move(no))}));
}

// The only builder that validates: a style that does not compile is never
// made, so every `VisualStyle` object compiles. `opacity`, `visible`, then
// `color`, then compilation.
PyObject* style(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 3> bound{};
  if (!kStyle.bind(args, nargs, kwnames, bound)) return nullptr;
  // Fully opaque and, below, visible are the defaults. An omitted argument has a null slot, and
  // None is treated the same way, in contrast to `missing` in `ramp`.
  ScalarExpr opacity = ScalarExpr::Constant{1.0f};
  if (bound[1] != nullptr && bound[1] != Py_None && !scalar_expression(bound[1], &opacity)) {
    return nullptr;
  }
  BoolExpr visible = BoolExpr::Constant{true};
  if (bound[2] != nullptr && bound[2] != Py_None && !bool_expression(bound[2], &visible)) {
    return nullptr;
  }
  ColorExpr color;
  // No null test is needed, since `color` has no default and `bind` has already succeeded.
  if (!color_expression(bound[0], &color)) return nullptr;
  // Assembled as coerced: the hash folds the top nodes of opacity and
  // visible itself.
  VisualStyle assembled{std::move(color), std::move(opacity), std::move(visible)};
  // The compiled form serves only as a check here and as input to the size test below; the object
  // keeps `assembled`.
  auto compiled = VisualStyle::compile(assembled);
  if (!compiled) return binding::error(std::move(compiled).error());
  // A style too large for a visual program is refused here, not first when
  // a scene lowers it.
  if (auto refused = api::visual::native::unlowerable(assembled, compiled.value())) {
    return binding::error(std::move(*refused));
  }
  // The move comes last because both checks above still read `assembled`.
  return wrap(std::move(assembled));
}

using binding::kCall;

// Python names and C++ names differ in two rows: `color` is `color_value` and `where` is
// `where_color`. The table must have static lifetime, as the function objects made from it keep
// pointing at its entries.
PyMethodDef visual_functions[] = {
    {"scalar", method(scalar), kCall, kScalarDoc},
    {"property", method(property), kCall, kPropertyDoc},
    {"parameter", method(parameter), kCall, kParameterDoc},
    {"vector", method(vector), kCall, kVectorDoc},
    {"vector_property", method(vector_property), kCall, kVectorPropertyDoc},
    {"vector_parameter", method(vector_parameter), kCall, kVectorParameterDoc},
    {"color_parameter", method(color_parameter), kCall, kColorParameterDoc},
    {"state", method(state), kCall, kStateDoc},
    {"color", method(color_value), kCall, kColorDoc},
    {"ramp", method(ramp), kCall, kRampDoc},
    {"where", method(where_color), kCall, kWhereDoc},
    {"style", method(style), kCall, kStyleDoc},
};

}  // namespace

// Tries the expression, then the parameter, then a plain number. `*out` is written only on
// success, which is what lets `style` pass in its default opacity.
bool scalar_expression(PyObject* object, ScalarExpr* out) {
  if (const ScalarExpr* expression = unwrap<ScalarExpr>(object)) {
    *out = *expression;
    return true;
  }
  if (const ScalarParameter* parameter = unwrap<ScalarParameter>(object)) {
    *out = *parameter;
    return true;
  }
  // No finiteness check: a NaN becomes a constant that `style` refuses.
  // Whatever the conversion raised, the fixed text replaces it.
  float value = 0;
  if (!to_f32(object, &value)) {
    PyErr_Clear();
    return value_error(kNotScalar);
  }
  *out = ScalarExpr::Constant{value};
  return true;
}

// Same order as for scalars, with a tuple of three numbers as the last resort; a failed tuple
// conversion is likewise replaced by the fixed text.
bool vector_expression(PyObject* object, VectorExpr* out) {
  if (const VectorExpr* expression = unwrap<VectorExpr>(object)) {
    *out = *expression;
    return true;
  }
  if (const VectorParameter* parameter = unwrap<VectorParameter>(object)) {
    *out = *parameter;
    return true;
  }
  Vec3 value{};
  if (!to_vec3(object, &value)) {
    PyErr_Clear();
    return value_error(kNotVector);
  }
  *out = VectorExpr::Constant{value};
  return true;
}

// A tuple is the last form tried and becomes an opaque constant, so `(255, 0, 0)` is stored with
// alpha 255.
bool color_expression(PyObject* object, ColorExpr* out) {
  if (const ColorExpr* expression = unwrap<ColorExpr>(object)) {
    *out = *expression;
    return true;
  }
  if (const ColorParameter* parameter = unwrap<ColorParameter>(object)) {
    *out = *parameter;
    return true;
  }
  Rgb rgb{};
  if (!to_rgb(object, &rgb)) {
    PyErr_Clear();
    return value_error(kNotColor);
  }
  *out = ColorExpr::Constant{opaque(rgb)};
  return true;
}

// A query, not a coercion: for any other object it returns false without raising, and leaves
// `*kind` and `*name` as they were. Expressions do not count, not even one made by
// `parameter.expression()`.
bool parameter_of(PyObject* object, ParameterKind* kind, std::string* name) {
  if (const ScalarParameter* scalar = unwrap<ScalarParameter>(object)) {
    *kind = ParameterKind::scalar;
    *name = scalar->name;
  } else if (const VectorParameter* vector = unwrap<VectorParameter>(object)) {
    *kind = ParameterKind::vector;
    *name = vector->name;
  } else if (const ColorParameter* color = unwrap<ColorParameter>(object)) {
    *kind = ParameterKind::color;
    *name = color->name;
  } else {
    return false;
  }
  return true;
}

// The pointer leads into the Python object, so the caller must keep that object alive while using
// it. It is nullptr for anything but a `VisualStyle`.
const VisualStyle* visual_style_of(PyObject* object) { return unwrap<VisualStyle>(object); }

// Adds the classes to `module` itself, in the order of `Class`, and stops at the first failure;
// classes added before it are not removed.
bool install(PyObject* module) {
  for (std::size_t c = 0; c < kClassCount; ++c) {
    PyTypeObject* type = type_of(static_cast<Class>(c));
    if (type == nullptr ||
        !binding::add(module, kClassNames[c], reinterpret_cast<PyObject*>(type))) {
      return false;
    }
  }
  // Comes after the loop, so the builders are published only once every class they return has been
  // obtained.
  return binding::add_submodule(module, "visual", visual_functions);
}

}  // namespace vexora::py::visual_binding
