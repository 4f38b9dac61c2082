// The engine module's binding layer run in an embedded interpreter, for what
// Python cannot reach: every kind of scene-API error, conversions and borrow
// flags that no class uses yet, and a `ScalarProperty`, which only the
// engine makes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <system_error>

#include "authoring_binding.hpp"
#include "binding.hpp"
#include "trevanix/py/arguments.hpp"
#include "trevanix/py/borrow.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/json_error.hpp"
#include "vexora/core/storage/error.hpp"
#include "vexora/render/error.hpp"

// Declared at global scope because the definition lives in the engine module. `main` registers it
// as a built-in module, so importing `_engine` in a test runs this function instead of searching
// the path for an extension file.
PyMODINIT_FUNC PyInit__engine();

namespace vexora::py {
namespace {

using trevanix::py::Signature;

// The pending exception, taken: its class and its `str()`. Empty class
// when nothing was raised.
struct Raised {
  // Held without a reference, since `take_raised` drops the one it fetched. The tests only compare
  // this pointer for identity with classes that are kept alive elsewhere.
  PyObject* type = nullptr;
  std::string text;
  // The entries of `__notes__` in the order they were added; empty when the exception has no such
  // attribute.
  std::vector<std::string> notes;
};

// A `str()` that itself raises gives a placeholder and has its error cleared, so a second
// exception cannot stay pending and be mistaken for the result of the next check.
std::string str_of(PyObject* object) {
  Ref text(PyObject_Str(object));
  if (!text) {
    PyErr_Clear();
    return "<str failed>";
  }
  return PyUnicode_AsUTF8(text.get());
}

Raised take_raised() {
  Raised out;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Fetching also clears the interpreter's error indicator, so each call consumes one exception
  // and the next case starts with none pending.
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return out;
  // A fetched value may still be a bare message or null instead of an exception instance.
  // Normalizing makes it an instance, so that `str()` and the `__notes__` lookup below act on the
  // real exception.
  PyErr_NormalizeException(&type, &value, &traceback);
  out.type = type;
  out.text = str_of(value);
  Ref notes(PyObject_GetAttrString(value, "__notes__"));
  if (notes) {
    for (Py_ssize_t i = 0; i < PyList_Size(notes.get()); ++i) {
      out.notes.push_back(str_of(PyList_GetItem(notes.get(), i)));
    }
  } else {
    // An exception without notes has no `__notes__`, so the lookup raises AttributeError; left
    // pending, it would leak into the calls that follow.
    PyErr_Clear();
  }
  Py_DECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return out;
}

// Evaluates one Python expression in a fresh namespace, so cases share no names. An expression
// that fails gives an empty Ref with the error still pending.
Ref evaluate(const char* expression) {
  Ref globals(PyDict_New());
  Ref builtins(PyImport_ImportModule("builtins"));
  PyDict_SetItemString(globals.get(), "__builtins__", builtins.get());
  return Ref(PyRun_String(expression, Py_eval_input, globals.get(), globals.get()));
}

TEST(ErrorMapping, EveryKindRaisesItsClassWithItsDisplayText) {
  const binding::ExceptionClasses* classes = binding::exception_classes();
  ASSERT_NE(classes, nullptr);
  const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
  const struct {
    api::Error error;
    PyObject* type;
    // An owning string, because the I/O row takes its text from `missing.message()`, a temporary
    // whose wording depends on the platform.
    std::string text;
  } cases[] = {
      {api::Error(api::PatchError::revision_conflict(3, 4)), classes->revision_conflict,
       "patch expects revision 3, scene is at revision 4"},
      {api::Error::invalid_spec("visual values must be finite"), classes->spec_error,
       "invalid scene specification: visual values must be finite"},
      {api::Error(api::PatchError::missing_object()), classes->spec_error,
       "patch refers to an absent scene object"},
      {api::Error(api::PatchError::invalid_state("camera")), classes->spec_error,
       "patch contains invalid state: camera"},
      {api::Error::unknown_id(), classes->vexora_error, "scene identifier does not exist"},
      {api::Error(core::CoreError::stale_handle()), classes->vexora_error,
       "stale handle: the referenced entry was removed"},
      {api::Error(render::RenderError::picking_entity_row(268435455u)), classes->vexora_error,
       "entity row 268435455 exceeds the GPU picking limit 268435454"},
      {api::Error(api::JsonError{"EOF while parsing a value", 1, 0}), classes->vexora_error,
       "EOF while parsing a value at line 1 column 0"},
      {api::Error(api::JsonError{"trailing characters", 0, 5}), classes->vexora_error,
       "trailing characters"},
      {api::Error::io(missing), classes->vexora_error, missing.message()},
      // A carried text that is not UTF-8 still raises, its bad byte replaced.
      {api::Error::invalid_spec("bad \xff byte"), classes->spec_error,
       "invalid scene specification: bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The mapper sets the Python error and returns nullptr, the value a C API function returns to
    // signal failure, so a binding can return the call's result directly.
    EXPECT_EQ(binding::error(c.error), nullptr);
    const Raised raised = take_raised();
    EXPECT_EQ(raised.type, c.type);
    EXPECT_EQ(raised.text, c.text);
  }
}

TEST(ErrorMapping, ClassesAreMadeOncePerProcessAndAreTheModules) {
  const binding::ExceptionClasses* first = binding::exception_classes();
  const binding::ExceptionClasses* again = binding::exception_classes();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->vexora_error, again->vexora_error);
  EXPECT_EQ(first->spec_error, again->spec_error);
  // The import goes through the table filled in `main`. The attributes it exposes must be the very
  // objects `exception_classes` returns; equal names would not be enough for an `except` clause to
  // match.
  Ref module(PyImport_ImportModule("_engine"));
  ASSERT_TRUE(module) << take_raised().text;
  Ref spec_error(PyObject_GetAttrString(module.get(), "SpecError"));
  Ref conflict(PyObject_GetAttrString(module.get(), "RevisionConflict"));
  EXPECT_EQ(spec_error.get(), first->spec_error);
  EXPECT_EQ(conflict.get(), first->revision_conflict);
  // Compared with 1 instead of tested for truth, because the call returns -1 on error, which would
  // also count as true.
  EXPECT_EQ(PyObject_IsSubclass(first->revision_conflict, first->vexora_error), 1);
}

// The signature parser runs at compile time.
constexpr char kDoc[] = "f($self, a, b=0, *, c, d=None)\n--\n\n";
// The text has the layout CPython uses for built-in signatures, ended by the `--` line. `$self`
// and the bare `*` are not counted as parameters: `a` and `b` are positional, `c` and `d`
// keyword-only, which gives size 4 with 2 positional.
constexpr Signature kF(kDoc, "Owner");
// Checked while compiling, so a parser change that breaks these facts stops the build instead of
// failing a test run.
static_assert(kF.name() == "f" && kF.size() == 4 && kF.positional() == 2);
static_assert(kF[0].name == "a" && kF[0].required && !kF[0].keyword_only);
static_assert(kF[1].name == "b" && !kF[1].required && !kF[1].keyword_only);
static_assert(kF[2].name == "c" && kF[2].required && kF[2].keyword_only);
static_assert(kF[3].name == "d" && !kF[3].required && kF[3].keyword_only);
constexpr char kNoneDoc[] = "g()\n--\n\n";
static_assert(Signature(kNoneDoc).size() == 0);

TEST(ArgumentBinder, FromAndToDefaultsNameTheOwner) {
  // A positional parameter with a default changes the count CPython reports.
  Ref one(PyLong_FromLong(1));
  std::array<PyObject*, 4> args{one.get(), one.get(), one.get(), one.get()};
  std::array<PyObject*, 4> out{};
  // Three positional values against two positional slots. As `b` has a default, the accepted count
  // is a range, and the message reads "from 1 to 2" instead of a single number.
  EXPECT_FALSE(kF.bind(args.data(), 3, nullptr, out));
  EXPECT_EQ(take_raised().text,
            "Owner.f() takes from 1 to 2 positional arguments but 3 were given");
  Ref names(Py_BuildValue("(s)", "c"));
  // Arguments follow the vectorcall layout: one positional value, then the keyword values in the
  // order of the names tuple. So `args[0]` goes to `a` and `args[1]` to `c`, while the omitted
  // optionals `b` and `d` come back as nullptr.
  ASSERT_TRUE(kF.bind(args.data(), 1, names.get(), out));
  EXPECT_EQ(out[0], one.get());
  EXPECT_EQ(out[1], nullptr);
  EXPECT_EQ(out[2], one.get());
  EXPECT_EQ(out[3], nullptr);
}

TEST(ArgumentConversions, SequencesOfFixedLength) {
  // Fixes the element converter, giving the two-argument form that `argument` calls with a value
  // and its destination.
  const auto f32_pair = [](PyObject* value, std::array<float, 2>* out) {
    return trevanix::py::to_sequence(value, out, trevanix::py::to_f32);
  };
  const struct {
    const char* value;
    PyObject* type;  // nullptr: converts, to `second` as the second item
    const char* text;
    // Defaulted so that the failing rows, which never read it, can leave it out.
    float second = 0;
  } cases[] = {
      {"[1.5, 2]", nullptr, "", 2.0f},
      {"(1.5, 2)", nullptr, "", 2.0f},
      {"range(2)", nullptr, "", 1.0f},
      {"[1.5]", PyExc_ValueError, "expected a sequence of length 2 (got 1)"},
      {"(1, 2, 3)", PyExc_ValueError, "expected a sequence of length 2 (got 3)"},
      {"'ab'", PyExc_TypeError, "a str is not accepted where a sequence is expected"},
      {"{1, 2}", PyExc_TypeError, "'set' object is not an instance of 'Sequence'"},
      {"None", PyExc_TypeError, "'None' is not an instance of 'Sequence'"},
      {"[1, 'x']", PyExc_TypeError, "must be real number, not str"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Ref value = evaluate(c.value);
    ASSERT_TRUE(value);
    std::array<float, 2> pair{};
    // `argument` runs the converter and, on failure, adds a note with the argument's name. The
    // class and text of the error stay those of the converter, as with the float error for `[1,
    // 'x']`.
    const bool ok = trevanix::py::argument("positions", value.get(), f32_pair, &pair);
    if (c.type == nullptr) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(pair[1], c.second);
      continue;
    }
    EXPECT_FALSE(ok);
    const Raised raised = take_raised();
    EXPECT_EQ(raised.type, c.type);
    EXPECT_EQ(raised.text, c.text);
    EXPECT_EQ(raised.notes, std::vector<std::string>{"while processing 'positions'"});
  }
}

// The limits are those of 16 bits: 65535 converts and 65536 does not. Negative numbers raise the
// same OverflowError as large ones, and True converts to 1 because bool is a subclass of int.
TEST(ArgumentConversions, UnsignedIntegersAtTheirBounds) {
  const struct {
    const char* value;
    PyObject* type;
    const char* text;
    std::uint16_t converted;
  } cases[] = {
      {"0", nullptr, "", 0},
      {"65535", nullptr, "", 65535},
      {"True", nullptr, "", 1},
      {"65536", PyExc_OverflowError, "out of range integral type conversion attempted", 0},
      {"-1", PyExc_OverflowError, "out of range integral type conversion attempted", 0},
      {"-2**63", PyExc_OverflowError, "out of range integral type conversion attempted", 0},
      // Beyond 64 bits the interpreter's own conversion refuses first.
      {"2**64", PyExc_OverflowError, "int too big to convert", 0},
      {"1.0", PyExc_TypeError, "'float' object cannot be interpreted as an integer", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Ref value = evaluate(c.value);
    ASSERT_TRUE(value);
    // Starts at 7, which no row expects, so a conversion that reported success without writing its
    // output would be caught.
    std::uint16_t out = 7;
    const bool ok = trevanix::py::to_unsigned(value.get(), &out);
    if (c.type == nullptr) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(out, c.converted);
      continue;
    }
    EXPECT_FALSE(ok);
    const Raised raised = take_raised();
    EXPECT_EQ(raised.type, c.type);
    EXPECT_EQ(raised.text, c.text);
  }
}

TEST(BorrowFlags, SharedReadersExcludeAWriterAndAWriterExcludesAll) {
  trevanix::py::BorrowFlag flag;
  {
    trevanix::py::SharedBorrow first(flag);
    trevanix::py::SharedBorrow second(flag);
    ASSERT_TRUE(first && second);
    // The word counts the shared borrows, so two live readers make 2. The refused writer below
    // must leave that count alone, or the scope would not end at 0.
    EXPECT_EQ(flag.word(), 2u);
    trevanix::py::ExclusiveBorrow writer(flag);
    EXPECT_FALSE(writer);
    const Raised raised = take_raised();
    EXPECT_EQ(raised.type, PyExc_RuntimeError);
    EXPECT_EQ(raised.text, "Already borrowed");
  }
  EXPECT_EQ(flag.word(), 0u);
  {
    trevanix::py::ExclusiveBorrow writer(flag);
    ASSERT_TRUE(writer);
    EXPECT_EQ(flag.word(), trevanix::py::BorrowFlag::kExclusive);
    trevanix::py::SharedBorrow reader(flag);
    EXPECT_FALSE(reader);
    // Taken before the next attempt so that each refusal is checked on its own. A reader refused
    // by a writer gets a different text from a writer refused by any borrow.
    Raised raised = take_raised();
    EXPECT_EQ(raised.type, PyExc_RuntimeError);
    EXPECT_EQ(raised.text, "Already mutably borrowed");
    trevanix::py::ExclusiveBorrow second(flag);
    EXPECT_FALSE(second);
    raised = take_raised();
    EXPECT_EQ(raised.text, "Already borrowed");
    // A refused borrow releases nothing it did not take.
    EXPECT_EQ(flag.word(), trevanix::py::BorrowFlag::kExclusive);
  }
  EXPECT_EQ(flag.word(), 0u);
  // A new reader succeeds once the writer's scope has closed, so neither the exclusive mark nor
  // the refused attempts leave the flag blocked.
  trevanix::py::SharedBorrow after(flag);
  EXPECT_TRUE(after);
}

TEST(VisualBuilders, TakesAScalarPropertyOnlyTheEngineMakes) {
  Ref module(PyImport_ImportModule("_engine"));
  ASSERT_TRUE(module) << take_raised().text;
  Ref visual(PyObject_GetAttrString(module.get(), "visual"));
  ASSERT_TRUE(visual);

  Ref charge(
      authoring_binding::make_scalar_property(api::ScalarProperty{api::StructureId{7}, "charge"}));
  ASSERT_TRUE(charge);
  const api::ScalarProperty* held = authoring_binding::scalar_property_of(charge.get());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->name, "charge");
  Ref type = Ref::borrow(reinterpret_cast<PyObject*>(authoring_binding::scalar_property_type()));
  // The type cannot be called from Python, which is why the test has to obtain its object through
  // `make_scalar_property`.
  EXPECT_EQ(Ref(PyObject_CallNoArgs(type.get())).get(), nullptr);
  EXPECT_EQ(take_raised().type, PyExc_TypeError);

  Ref globals(PyDict_New());
  PyDict_SetItemString(globals.get(), "visual", visual.get());
  PyDict_SetItemString(globals.get(), "charge", charge.get());
  // Passes the property once by position and once by keyword. Both uses name `charge`, yet the
  // explanation lists it a single time, and the parameters line is empty.
  Ref explained(
      PyRun_String("visual.style(color=visual.ramp(visual.property(charge), palette='plasma', "
                   "domain=(-1.0, 1.0)), opacity=visual.property(property=charge) * 0.5).explain()",
                   Py_eval_input, globals.get(), globals.get()));
  ASSERT_TRUE(explained) << take_raised().text;
  const std::string text = PyUnicode_AsUTF8(explained.get());
  EXPECT_NE(text.find("\nstage: Fragment\nproperties: charge\nparameters: \n"), std::string::npos)
      << text;

  // The property's name is checked when a style is made, not before.
  Ref bad(authoring_binding::make_scalar_property(api::ScalarProperty{api::StructureId{7}, "1x"}));
  PyDict_SetItemString(globals.get(), "bad", bad.get());
  // Wrapping the badly named property succeeds; the error must come from the `style` call below,
  // where `1x` is refused because an identifier cannot start with a digit.
  Ref expression(PyRun_String("visual.property(bad)", Py_eval_input, globals.get(), globals.get()));
  ASSERT_TRUE(expression) << take_raised().text;
  PyDict_SetItemString(globals.get(), "expression", expression.get());
  EXPECT_EQ(Ref(PyRun_String("visual.style(color=(1, 2, 3), opacity=expression)", Py_eval_input,
                             globals.get(), globals.get()))
                .get(),
            nullptr);
  const Raised raised = take_raised();
  EXPECT_EQ(raised.type, binding::exception_classes()->spec_error);
  EXPECT_EQ(raised.text,
            "invalid scene specification: visual input name \"1x\" is not a WGSL identifier");
}

// The legend is compared parsed, by Python's own JSON reader, so the test
// holds the content and leaves number spelling to the writer's own tests.
TEST(ColorLegend, PropertyColouringsWriteTheirRampOverTheDomain) {
  Ref module(PyImport_ImportModule("_engine"));
  ASSERT_TRUE(module) << take_raised().text;
  Ref charge(authoring_binding::make_scalar_property(
      api::ScalarProperty{api::StructureId{3}, "formal\"charge\""}));
  ASSERT_TRUE(charge);
  Ref globals(PyDict_New());
  Ref builtins(PyImport_ImportModule("builtins"));
  Ref json(PyImport_ImportModule("json"));
  ASSERT_TRUE(json);
  PyDict_SetItemString(globals.get(), "__builtins__", builtins.get());
  PyDict_SetItemString(globals.get(), "engine", module.get());
  PyDict_SetItemString(globals.get(), "json", json.get());
  PyDict_SetItemString(globals.get(), "charge", charge.get());

  const struct {
    const char* options;  // of color.property, after property=charge
    // A Python expression, not JSON: None stands for null and strings may use single quotes. Stops
    // lie at the start, middle and end of the domain, so (-2, 6) gives -2, 2 and 6. In the last
    // row 1e39 is too large for f32 and becomes infinite, hence null.
    const char* expected;
  } cases[] = {
      {"ramp='plasma', domain=(0, 10)",
       R"({"title": 'formal"charge"', "units": None, "stops": [)"
       R"({"value": 0.0, "color": [13, 8, 135, 255]},)"
       R"({"value": 5.0, "color": [203, 71, 120, 255]},)"
       R"({"value": 10.0, "color": [240, 249, 33, 255]}], "missing": [128, 128, 128, 255]})"},
      // An unknown ramp is no error here: the viridis colours stand in.
      {"ramp='Plasma', domain=(-2.0, 6.0), units='e', missing=(1, 2, 3)",
       R"({"title": 'formal"charge"', "units": 'e', "stops": [)"
       R"({"value": -2.0, "color": [68, 1, 84, 255]},)"
       R"({"value": 2.0, "color": [33, 145, 140, 255]},)"
       R"({"value": 6.0, "color": [253, 231, 37, 255]}], "missing": [1, 2, 3, 255]})"},
      // A downward domain runs downward; the numbers are f32 in shortest form.
      {"ramp='coolwarm', domain=(1.0, 0.1)",
       R"({"title": 'formal"charge"', "units": None, "stops": [)"
       R"({"value": 1.0, "color": [59, 76, 192, 255]},)"
       R"({"value": 0.55, "color": [221, 221, 221, 255]},)"
       R"({"value": 0.1, "color": [180, 4, 38, 255]}], )"
       R"("missing": [128, 128, 128, 255]})"},
      // Numbers that are not finite are written as null.
      {"ramp='viridis', domain=(float('nan'), 1e39)",
       R"({"title": 'formal"charge"', "units": None, "stops": [)"
       R"({"value": None, "color": [68, 1, 84, 255]},)"
       R"({"value": None, "color": [33, 145, 140, 255]},)"
       R"({"value": None, "color": [253, 231, 37, 255]}], "missing": [128, 128, 128, 255]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // The options are spliced into a call as source text, so each row can use any Python literal
    // or expression, such as `float('nan')`.
    const std::string call =
        std::string("engine.color.property(property=charge, ") + c.options + ").legend_json()";
    Ref legend(PyRun_String(call.c_str(), Py_eval_input, globals.get(), globals.get()));
    ASSERT_TRUE(legend) << take_raised().text;
    ASSERT_TRUE(PyUnicode_Check(legend.get()));
    const std::string text = PyUnicode_AsUTF8(legend.get());
    // No title, unit or key in these rows contains a space, so any space found would come from the
    // writer's separators.
    EXPECT_EQ(text.find(' '), std::string::npos) << text;  // compact
    PyDict_SetItemString(globals.get(), "legend", legend.get());
    // Comparing parsed dictionaries ignores key order and treats 5 and 5.0 as equal. It still
    // catches an f32 widened to double: 0.1 would then read about 0.1000000015 and differ from the
    // literal.
    const std::string compare = std::string("json.loads(legend) == ") + c.expected;
    Ref same(PyRun_String(compare.c_str(), Py_eval_input, globals.get(), globals.get()));
    ASSERT_TRUE(same) << take_raised().text;
    EXPECT_EQ(same.get(), Py_True) << text;
  }
  // Only a property colouring has a legend.
  Ref none(PyRun_String("engine.color.element().legend_json()", Py_eval_input, globals.get(),
                        globals.get()));
  EXPECT_EQ(none.get(), Py_None);
}

}  // namespace
}  // namespace vexora::py

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Must come before `Py_Initialize`, since the table of built-in modules is read when the
  // interpreter starts.
  PyImport_AppendInittab("_engine", PyInit__engine);
  Py_Initialize();
  // Runs on the thread that initialized the interpreter and so holds the GIL, which lets the tests
  // call the C API directly. Their references are locals, released before the interpreter is
  // finalized.
  const int result = RUN_ALL_TESTS();
  // A failed shutdown, such as an error while flushing buffered output, overrides the test result
  // with 120, the status the Python executable itself uses for this.
  if (Py_FinalizeEx() < 0) return 120;
  return result;
}
