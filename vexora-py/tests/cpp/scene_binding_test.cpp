// The native structure adapter and the Scene class in the embedded
// interpreter, for what Python cannot reach: selections through the capsule
// (no Python member selects yet), the identity's byte stream, the decoded
// full structure shared by copies, the release of the capsule on a thread
// that is not attached, the id values only the engine makes, a refused
// structure patch, a transaction whose scene lost its staging and a
// representation id with no successor.
#define PY_SSIZE_T_CLEAN
#include "scene_binding.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "id_binding.hpp"
#include "native_adapter.hpp"
#include "trevanix/capsule/structure_source.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "vexora/api/hash/siphash.hpp"

namespace vexora::py {
namespace {

using trevanix::capsule::NativeAtom;
using trevanix::capsule::NativeBond;
using trevanix::capsule::StructureSourceV2;

// The returned string is a copy, so it stays valid after the Ref to the Python str is dropped. An
// object whose str() raises yields a marker text rather than a null pointer.
std::string str_of(PyObject* object) {
  Ref text(PyObject_Str(object));
  if (!text) {
    // Without the clear, the failed str() would stay pending and be taken for an error of whatever
    // call comes next.
    PyErr_Clear();
    return "<str failed>";
  }
  return PyUnicode_AsUTF8(text.get());
}

// The pending exception's class and text, cleared.
std::pair<PyObject*, std::string> take_raised() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // The fetch moves the three references to this function and clears the interpreter's error
  // indicator, so the next check starts with none pending.
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return {nullptr, ""};
  // Before normalizing, value may be null or a bare message instead of an exception instance;
  // afterwards str() of it gives the text a Python caller would see.
  PyErr_NormalizeException(&type, &value, &traceback);
  std::string text = str_of(value);
  // The class pointer is returned without a reference of its own. Callers compare it by identity
  // with a known exception class and must not use it as an owned object.
  Py_DECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return {type, text};
}

// Py_eval_input accepts a single expression, which is why the tests build classes with type(...)
// and functions with lambda instead of statements. On failure the Ref is empty and the exception
// is still pending.
Ref evaluate(const char* expression) {
  Ref globals(PyDict_New());
  Ref builtins(PyImport_ImportModule("builtins"));
  // Names such as type and __import__ in the expressions are found through this entry, as the
  // globals start out empty.
  PyDict_SetItemString(globals.get(), "__builtins__", builtins.get());
  return Ref(PyRun_String(expression, Py_eval_input, globals.get(), globals.get()));
}

// A Python object whose `_trevanix_source_v2` returns `capsule`.
Ref structure_object(PyObject* capsule) {
  Ref object = evaluate("type('S', (), {'_trevanix_source_v2': lambda self: self.capsule})()");
  EXPECT_TRUE(object);
  // The attribute holds its own reference, so the capsule lives at least as long as the returned
  // object.
  EXPECT_EQ(PyObject_SetAttrString(object.get(), "capsule", capsule), 0);
  return object;
}

// The count runs across tests in this process, so a test that checks it sets it to zero first.
std::atomic<int> encode_calls{0};

// A negative result without any bytes written: a record using this has no full structure to
// decode, and the counter shows how often one was asked for.
std::int64_t failing_encode(const StructureSourceV2*, std::uint8_t*, std::size_t) {
  ++encode_calls;
  return -1;
}

std::int64_t failing_select(const StructureSourceV2*, const char*, std::size_t, std::uint32_t*,
                            std::size_t) {
  return -3;
}

// Three atoms in one residue, chain and model, the second and third bonded.
struct HandRecord {
  // Three floats per atom, so atom i starts at index 3 * i; the atoms sit at x = 0, 1 and 2.
  std::array<float, 9> coordinates{0, 0, 0, 1, 0, 0, 2, 0, 0};
  std::array<NativeAtom, 3> atoms{NativeAtom{6, 0, 0}, NativeAtom{7, 0, 0}, NativeAtom{8, 0, 0}};
  // Offset arrays have one entry more than the items they delimit: {0, 3} is one residue holding
  // atoms 0 up to but not including 3. The chain and model arrays work the same way, one level up.
  std::array<std::uint32_t, 2> residue_atom_start{0, 3};
  std::array<std::uint32_t, 2> chain_residue_start{0, 1};
  std::array<std::uint32_t, 2> model_chain_start{0, 1};
  std::array<NativeBond, 1> bonds{NativeBond{1, 2, 0, {0, 0, 0}}};
  StructureSourceV2 record{};

  // The record holds raw pointers into this object's arrays, so a test can alter an array or a
  // count after construction and the record shows the change.
  HandRecord() {
    record.abi_version = 2;
    record.coordinates = coordinates.data();
    // Counted in rows, not floats: 3 rows for the 9 values.
    record.coordinate_rows = 3;
    record.atoms = atoms.data();
    record.atom_count = 3;
    record.residue_atom_start = residue_atom_start.data();
    record.residue_atom_start_len = 2;
    record.chain_residue_start = chain_residue_start.data();
    record.chain_residue_start_len = 2;
    record.model_chain_start = model_chain_start.data();
    record.model_chain_start_len = 2;
    record.bonds = bonds.data();
    record.bond_count = 1;
    record.select = failing_select;
    record.encode_bcif = failing_encode;
  }
  // A copied record would still point at the arrays of the object it was copied from, so copying
  // is forbidden.
  HandRecord(const HandRecord&) = delete;
  HandRecord& operator=(const HandRecord&) = delete;

  // The null destructor means the capsule does not own the record. The HandRecord must outlive the
  // capsule and every provider imported from it, hence the tests declare it first.
  Ref capsule() { return Ref(PyCapsule_New(&record, trevanix::capsule::kCapsuleName, nullptr)); }
};

// The Python object dies on return; the provider keeps the capsule alive with a reference of its
// own. A failed import is reported with its Python message, which also clears the exception, and
// the caller then stops on the empty optional.
std::optional<NativeProvider> import_capsule(PyObject* capsule) {
  Ref object = structure_object(capsule);
  std::optional<NativeProvider> provider = NativeProvider::import(object.get());
  if (!provider) ADD_FAILURE() << take_raised().second;
  return provider;
}

void destroy_built_record(PyObject* capsule) {
  // Takes back the ownership given up by release() in real_capsule. The name passed to
  // PyCapsule_GetPointer must equal the one the capsule was created with, or the lookup gives
  // null.
  trevanix::capsule::StructureSourceRecord::adopt(
      PyCapsule_GetPointer(capsule, trevanix::capsule::kCapsuleName));
}

// The structure library's own capsule over a shared test file.
Ref real_capsule(const char* file_name) {
  const std::string path = std::string(VX_TESTDATA_DIR) + "/" + file_name;
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  auto read = trevanix::read_buffer(bytes, file_name, trevanix::core::ReadOptions{});
  if (!read) return Ref();
  // From here the record is a raw pointer that nothing owns until the capsule below takes it with
  // destroy_built_record as its destructor.
  void* record = trevanix::capsule::StructureSourceRecord::release(
      trevanix::capsule::StructureSourceRecord::build(read.value().structure));
  return Ref(PyCapsule_New(record, trevanix::capsule::kCapsuleName, destroy_built_record));
}

// Runs the same selections as text and as compiled queries. The result's kind must follow from how
// many atoms match: 1079 of 1079 is All, 0 is Empty, and 129 is a Sorted index list.
TEST(NativeAdapter, SelectionsTakeTheirFormFromTheCount) {
  Ref capsule = real_capsule("1aki.cif");
  ASSERT_TRUE(capsule);
  std::optional<NativeProvider> provider = import_capsule(capsule.get());
  ASSERT_TRUE(provider);
  using Kind = core::AtomSelection::Kind;
  const struct {
    const char* text;
    Kind kind;
    std::uint64_t count;
  } cases[] = {
      {"all", Kind::All, 1079},
      {"none", Kind::Empty, 0},
      {"name CA", Kind::Sorted, 129},
  };
  for (const auto& c : cases) {
    auto selected = provider->select(c.text);
    ASSERT_TRUE(selected.ok()) << c.text;
    EXPECT_EQ(selected->kind(), c.kind) << c.text;
    EXPECT_EQ(selected->count(1079), c.count) << c.text;
    auto query = trevanix::query::Query::compile(c.text);
    ASSERT_TRUE(query.ok());
    auto compiled = provider->select_compiled(*query);
    ASSERT_TRUE(compiled.ok()) << c.text;
    // Both routes must agree in full, not just in kind and count.
    EXPECT_EQ(*compiled, *selected) << c.text;
  }
  auto ca = provider->select("name CA");
  const std::vector<std::uint32_t>& atoms = *ca->as_sorted();
  EXPECT_TRUE(std::is_sorted(atoms.begin(), atoms.end()));

  // A text the capsule cannot evaluate is named by the finding the decoded
  // structure gives it; one that is not UTF-8 is refused as text.
  const std::pair<const char*, const char*> failures[] = {
      {"resname",
       "invalid selection: error[TREVANIX-E4001]: selection column requires at least one value "
       "(offset: 0)"},
      {"plddt > 5",
       "invalid selection: error[TREVANIX-E4003]: selection requires data this structure does "
       "not carry (required: requested annotation column, annotation: plddt)"},
      {"\xff", "invalid selection: Trevanix query evaluation failed"},
  };
  for (const auto& [text, message] : failures) {
    // The first two texts fail with a numbered finding. The byte 0xff cannot occur in UTF-8, so
    // the last one gets the general message without a number.
    auto failed = provider->select(text);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), message) << text;
    // A failed selection comes back as an error value; a Python exception left pending here would
    // surface in some unrelated later call.
    EXPECT_FALSE(PyErr_Occurred());
  }
}

TEST(NativeAdapter, CoordinatesAndGenerationAreReadInPlace) {
  HandRecord hand;
  Ref capsule = hand.capsule();
  std::optional<NativeProvider> provider = import_capsule(capsule.get());
  ASSERT_TRUE(provider);
  // Equal addresses prove that no copy was made; the size is 3 because the view counts points, not
  // floats.
  EXPECT_EQ(static_cast<const void*>(provider->coordinates().data()), hand.coordinates.data());
  EXPECT_EQ(provider->coordinates().size(), 3u);
  // Index 3 is the x of atom 1. The change and the new generation are seen through the provider
  // imported before them, without a second import.
  hand.coordinates[3] = 5;
  hand.record.coordinate_generation = 4;
  EXPECT_EQ(provider->coordinates()[1].x, 5.0f);
  EXPECT_EQ(provider->coordinate_revision(), 4u);
  // The topology is a copy: changing the record afterwards changes nothing.
  hand.atoms[0].element = 9;
  EXPECT_EQ(core::view(provider->topology().atoms)[0].element, 6);
}

TEST(NativeAdapter, IdentityIsSipHashOfTheTopologyStream) {
  HandRecord hand;
  hand.bonds[0].aromatic = 7;  // any non-zero byte is the flag
  Ref capsule = hand.capsule();
  std::optional<NativeProvider> provider = import_capsule(capsule.get());
  ASSERT_TRUE(provider);
  // The 7 is reduced to a boolean on import, so the stream below ends in 1 and not in 7.
  EXPECT_TRUE(core::view(provider->topology().bonds)[0].aromatic);
  // Written out by hand: atom count, (element, residue) per atom, each
  // offset array with its length, then per bond 2, its atoms, its flag.
  std::string stream;
  auto u8 = [&](std::uint8_t v) { stream.push_back(static_cast<char>(v)); };
  // Least significant byte first, whatever the host's order: 1 becomes 01 00 00 00.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u64(3);
  // Five bytes per atom, 15 in all; the residue index is 0 for the three of them.
  for (std::uint8_t element : {6, 7, 8}) {
    u8(element);
    u32(0);
  }
  // One pass each for the residue, chain and model offsets, {0, 3}, {0, 1} and {0, 1}: a length of
  // 2 in eight bytes, then two values of four, so 16 bytes per array.
  for (std::uint32_t last : {3u, 1u, 1u}) {
    u64(2);
    u32(0);
    u32(last);
  }
  // The bond takes 8 + 4 + 4 + 1 = 17 bytes: the number 2, atoms 1 and 2, and the flag.
  u64(2);
  u32(1);
  u32(2);
  u8(1);
  // 8 + 15 + 48 + 17 = 88 bytes. This checks the hand-written stream itself, so that a slip in it
  // is told apart from a wrong identity.
  EXPECT_EQ(stream.size(), 8u + 15 + 3 * 16 + 17);
  EXPECT_EQ(provider->identity(), api::siphash13_zero_key(stream));
}

TEST(NativeAdapter, IdentityIgnoresCoordinatesAndFollowsTheAromaticFlag) {
  HandRecord base;
  HandRecord moved;
  moved.coordinates = {9, 9, 9, 8, 8, 8, 7, 7, 7};
  moved.record.coordinate_generation = 3;
  HandRecord aromatic;
  aromatic.bonds[0].aromatic = 1;
  HandRecord unbonded;
  // The bond array stays in place; a count of zero is enough to make the structure unbonded.
  unbonded.record.bond_count = 0;
  std::vector<std::uint64_t> identities;
  // The order fixes the indices compared below: 0 base, 1 moved, 2 aromatic, 3 unbonded.
  for (HandRecord* hand : {&base, &moved, &aromatic, &unbonded}) {
    Ref capsule = hand->capsule();
    std::optional<NativeProvider> provider = import_capsule(capsule.get());
    ASSERT_TRUE(provider);
    identities.push_back(provider->identity());
  }
  EXPECT_EQ(identities[0], identities[1]);
  EXPECT_NE(identities[0], identities[2]);
  EXPECT_NE(identities[0], identities[3]);
  // Differing from the base is not enough: an aromatic bond and no bond must also be told apart
  // from each other.
  EXPECT_NE(identities[2], identities[3]);
}

TEST(NativeAdapter, FullStructureIsDecodedOnceForAllCopies) {
  Ref capsule = real_capsule("1aki.cif");
  ASSERT_TRUE(capsule);
  std::optional<NativeProvider> provider = import_capsule(capsule.get());
  ASSERT_TRUE(provider);
  core::MolecularSource copy = native_adapter::source(*provider);
  std::optional<trevanix::handle::Structure> full = copy->trevanix();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->core().atom_count(), 1079u);

  HandRecord hand;
  Ref failing = hand.capsule();
  std::optional<NativeProvider> absent = import_capsule(failing.get());
  ASSERT_TRUE(absent);
  // The copy is made before the first decode, so a result found through one of the two can reach
  // the other only through state they share.
  core::MolecularSource shared = native_adapter::source(*absent);
  encode_calls = 0;
  // A failed decode is remembered as well: three requests over two copies lead to one call of the
  // encoder.
  EXPECT_FALSE(absent->trevanix());
  EXPECT_FALSE(shared->trevanix());
  EXPECT_FALSE(absent->trevanix());
  EXPECT_EQ(encode_calls.load(), 1);
}

// A copy made and the last copy dropped on a thread that is not attached
// to the interpreter: the increment attaches, the release waits for the
// interpreter's next pending calls, and the count comes back exactly.
TEST(NativeAdapter, ReferencesAreTakenAndReleasedOffTheInterpreter) {
  HandRecord hand;
  Ref capsule = hand.capsule();
  // The checks below are relative to this count, taken while the provider does not exist yet.
  const Py_ssize_t before = Py_REFCNT(capsule.get());
  std::optional<NativeProvider> provider = import_capsule(capsule.get());
  ASSERT_TRUE(provider);
  Py_ssize_t during = 0;
  // The worker has to attach to take its reference. If this thread kept the interpreter while
  // waiting in join, neither could go on, so the join stays inside the block.
  Py_BEGIN_ALLOW_THREADS;
  std::thread worker([&] {
    core::MolecularSource copy = native_adapter::source(*provider);
    // One reference for the provider and one for the copy, which gives before + 2.
    during = Py_REFCNT(capsule.get());
    copy.reset();
  });
  worker.join();
  Py_END_ALLOW_THREADS;
  EXPECT_EQ(during, before + 2);
  // Released only once the interpreter runs its pending calls.
  EXPECT_EQ(Py_REFCNT(capsule.get()), before + 2);
  // Runs the release queued by the worker, leaving the provider's own reference.
  ASSERT_EQ(Py_MakePendingCalls(), 0);
  EXPECT_EQ(Py_REFCNT(capsule.get()), before + 1);
  // This thread is attached, so the last reference goes at once, with no pending call to wait for.
  provider.reset();
  EXPECT_EQ(Py_REFCNT(capsule.get()), before);
}

TEST(IdClasses, LargestValueConvertsInFull) {
  Ref module(PyImport_ImportModule("_engine"));
  ASSERT_TRUE(module);
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  Ref id(id_binding::make(id_binding::IdKind::Trajectory, kLargest));
  ASSERT_TRUE(id);
  // 2^64 - 1 does not fit a signed 64-bit integer; a signed conversion on the way would show up as
  // -1.
  EXPECT_EQ(str_of(Ref(PyObject_Repr(id.get())).get()), "TrajectoryId(18446744073709551615)");
  Ref value(PyNumber_Index(id.get()));
  EXPECT_EQ(PyLong_AsUnsignedLongLong(value.get()), kLargest);
  Ref as_int(PyNumber_Long(id.get()));
  EXPECT_EQ(str_of(as_int.get()), "18446744073709551615");
}

TEST(IdClasses, CoercionsTakeOnlyTheirOwnClass) {
  Ref structure(id_binding::make(api::StructureId{4}));
  Ref representation(id_binding::make(api::RepresentationId{5}));
  Ref three(PyLong_FromLong(3));
  std::uint64_t out = 0;
  ASSERT_TRUE(id_binding::structure_id(structure.get(), &out));
  EXPECT_EQ(out, 4u);
  ASSERT_TRUE(id_binding::representation_id(representation.get(), &out));
  EXPECT_EQ(out, 5u);
  // Each row pairs a coercion with an object of the wrong class: a plain int, the other id class,
  // or None, whose message has a wording of its own.
  const struct {
    bool (*coerce)(PyObject*, std::uint64_t*);
    PyObject* given;
    const char* text;
  } refused[] = {
      {id_binding::structure_id, three.get(), "'int' object is not an instance of 'StructureId'"},
      {id_binding::structure_id, representation.get(),
       "'RepresentationId' object is not an instance of 'StructureId'"},
      {id_binding::structure_id, Py_None, "'None' is not an instance of 'StructureId'"},
      {id_binding::representation_id, structure.get(),
       "'StructureId' object is not an instance of 'RepresentationId'"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(c.coerce(c.given, &out));
    // A refusal returns false with a TypeError pending. Taking it here also clears it before the
    // next row runs.
    auto [type, text] = take_raised();
    EXPECT_EQ(type, PyExc_TypeError);
    EXPECT_EQ(text, c.text);
  }
}

// A refused structure patch (here: no id left to give) leaves providers,
// next id, browser sources and subscribers as they were and calls nobody.
TEST(SceneClass, RefusedStructurePatchChangesNothing) {
  Ref module(PyImport_ImportModule("_engine"));
  ASSERT_TRUE(module);
  HandRecord first;
  HandRecord second;
  Ref first_capsule = first.capsule();
  Ref second_capsule = second.capsule();
  Ref first_object = structure_object(first_capsule.get());
  Ref second_object = structure_object(second_capsule.get());
  Ref scene(PyObject_CallOneArg(reinterpret_cast<PyObject*>(scene_binding::scene_type()),
                                first_object.get()));
  ASSERT_TRUE(scene) << take_raised().second;
  Ref calls = evaluate("[]");
  Ref append(PyObject_GetAttrString(calls.get(), "append"));
  // The callback appends one item per call, so the list's length is the number of announcements.
  Ref counting = evaluate("lambda append: (lambda: append(1))");
  Ref counted(PyObject_CallOneArg(counting.get(), append.get()));
  Ref subscribed(PyObject_CallMethod(scene.get(), "_subscribe", "O", counted.get()));
  ASSERT_TRUE(subscribed);

  scene_binding::PyScene* state = scene_binding::state_of(scene.get());
  ASSERT_NE(state, nullptr);
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  // Sets the counter directly, since reaching this value by adding structures is not practical.
  state->scene.next_structure_id = kLargest;
  Ref added(PyObject_CallMethod(scene.get(), "_add_structure", "O", second_object.get()));
  EXPECT_FALSE(added);
  auto [type, text] = take_raised();
  EXPECT_EQ(type, binding::exception_classes()->spec_error);
  EXPECT_EQ(text, "invalid scene specification: structure identity space is exhausted");
  EXPECT_EQ(state->scene.next_structure_id, kLargest);
  EXPECT_EQ(state->scene.providers.size(), 1u);
  EXPECT_EQ(state->scene.spec.revision, 0u);
  EXPECT_EQ(state->browser_sources.size(), 1u);
  EXPECT_EQ(state->subscribers.size(), 1u);
  EXPECT_EQ(PyList_Size(calls.get()), 0);
  // The refused call must have given back its borrow of the scene; one left behind would keep the
  // word from returning to 0.
  EXPECT_EQ(scene_binding::borrow_of(scene.get())->word(), 0u);

  // Inside a transaction the structure object is not even asked for its
  // capsule.
  state->scene.next_structure_id = 2;
  // Staging a copy of the spec by hand puts the scene in the state of an open transaction without
  // a transaction object to close later.
  state->staged.emplace(state->scene.spec);
  Ref asked = evaluate("[]");
  // Calling the capsule method leaves a mark in the list, so an empty list proves that the refusal
  // came first.
  Ref asking = evaluate(
      "lambda asked: type('S', (), {'_trevanix_source_v2': lambda self: asked.append(1)})()");
  Ref unasked(PyObject_CallOneArg(asking.get(), asked.get()));
  Ref staged(PyObject_CallMethod(scene.get(), "_add_structure", "O", unasked.get()));
  EXPECT_FALSE(staged);
  auto [staged_type, staged_text] = take_raised();
  EXPECT_EQ(staged_type, PyExc_ValueError);
  EXPECT_EQ(staged_text, "structures cannot be added inside a scene transaction");
  EXPECT_EQ(PyList_Size(asked.get()), 0);
  EXPECT_EQ(state->scene.spec.revision, 0u);
  // The staging must go before the next add, which would otherwise be refused as being inside a
  // transaction.
  state->staged.reset();

  // With ids left the same structure is added and announced.
  Ref again(PyObject_CallMethod(scene.get(), "_add_structure", "O", second_object.get()));
  ASSERT_TRUE(again) << take_raised().second;
  // The id is the one set above: neither refusal used it up.
  EXPECT_EQ(str_of(again.get()), "StructureId(2)");
  EXPECT_EQ(PyList_Size(calls.get()), 1);
}

}  // namespace
}  // namespace vexora::py

namespace vexora::py {
namespace {

// What no Python caller can bring about: a transaction whose scene lost its
// staging, and a representation id with no successor.
TEST(SceneTransaction, StatesPythonCannotReach) {
  Ref module(PyImport_ImportModule("_engine"));
  ASSERT_TRUE(module);
  HandRecord record;
  Ref capsule = record.capsule();
  Ref object = structure_object(capsule.get());
  Ref scene(
      PyObject_CallOneArg(reinterpret_cast<PyObject*>(scene_binding::scene_type()), object.get()));
  ASSERT_TRUE(scene) << take_raised().second;
  scene_binding::PyScene* state = scene_binding::state_of(scene.get());
  ASSERT_NE(state, nullptr);
  Ref calls = evaluate("[]");
  Ref append(PyObject_GetAttrString(calls.get(), "append"));
  Ref counting = evaluate("lambda append: (lambda: append)");
  Ref counted(PyObject_CallOneArg(counting.get(), append.get()));
  Ref subscribed(PyObject_CallMethod(scene.get(), "_subscribe", "O", counted.get()));
  ASSERT_TRUE(subscribed);

  Ref transaction(PyObject_CallMethod(scene.get(), "transaction", nullptr));
  ASSERT_TRUE(transaction) << take_raised().second;
  // The staging exists as soon as transaction() returns, without __enter__, so the test can take
  // it away at once.
  ASSERT_TRUE(state->staged.has_value());
  state->staged.reset();
  // Three None values are what a with block passes when its body ended without an exception.
  Ref exited(PyObject_CallMethod(transaction.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
  EXPECT_FALSE(exited);
  auto [type, text] = take_raised();
  EXPECT_EQ(type, PyExc_RuntimeError);
  EXPECT_EQ(text, "scene transaction is not active");
  // That exit closed the transaction: dropping it warns of nothing.
  Ref again(PyObject_CallMethod(transaction.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
  // The second exit fails with a different text from the first, which shows that the first one
  // closed the transaction although it raised.
  EXPECT_FALSE(again);
  EXPECT_EQ(take_raised().second, "scene transaction is already closed");
  EXPECT_EQ(PyList_Size(calls.get()), 0);

  // The largest id cannot be given out: the add is refused by the apply and
  // announces nothing.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  state->scene.next_representation_id = kLargest;
  // The import is written as a call because evaluate takes an expression, not a statement.
  Ref cartoon = evaluate("__import__('_engine').rep.cartoon(target='all')");
  ASSERT_TRUE(cartoon) << take_raised().second;
  Ref added(PyObject_CallMethod(scene.get(), "add", "O", cartoon.get()));
  EXPECT_FALSE(added);
  auto [add_type, add_text] = take_raised();
  // The same exception class as for exhausted structure ids; the text names which id space ran
  // out.
  EXPECT_EQ(add_type, binding::exception_classes()->spec_error);
  EXPECT_EQ(add_text, "invalid scene specification: representation identity space is exhausted");
  EXPECT_EQ(state->scene.spec.revision, 0u);
  EXPECT_EQ(PyList_Size(calls.get()), 0);
  EXPECT_EQ(scene_binding::borrow_of(scene.get())->word(), 0u);
}

}  // namespace
}  // namespace vexora::py
