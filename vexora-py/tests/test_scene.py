"""The class Scene made from structures: the capsule import, the id
classes, browser sources, adding structures and their announcement, and the
borrows that keep re-entrant calls apart.

Hand-made structures are ctypes records behind a capsule, with callbacks
that count their calls; real ones come from `trevanix._native.read`.
"""

import ctypes
import json
import operator
import re
import sys
import weakref

import pytest

import trevanix._native as native
import vexora._engine as engine
from trevanix_testdata import TESTDATA

NAME = b"trevanix.StructureSource.v2"
SELECT = ctypes.CFUNCTYPE(
    ctypes.c_int64, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
    ctypes.c_size_t,
)
ENCODE = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)

PyCapsule_New = ctypes.pythonapi.PyCapsule_New
PyCapsule_New.restype = ctypes.py_object
PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
# The capsule keeps the name's pointer, so the names live as long as the module.
NAMES = {name: ctypes.create_string_buffer(name) for name in (NAME, b"other.Capsule")}


class Record(ctypes.Structure):
    _fields_ = [
        ("abi", ctypes.c_uint32), ("padding", ctypes.c_uint32), ("generation", ctypes.c_uint64),
        ("coordinates", ctypes.c_void_p), ("rows", ctypes.c_uint64),
        ("atoms", ctypes.c_void_p), ("atom_count", ctypes.c_uint64),
        ("residue_atom_start", ctypes.c_void_p), ("residue_atom_start_len", ctypes.c_uint64),
        ("chain_residue_start", ctypes.c_void_p), ("chain_residue_start_len", ctypes.c_uint64),
        ("model_chain_start", ctypes.c_void_p), ("model_chain_start_len", ctypes.c_uint64),
        ("bonds", ctypes.c_void_p), ("bond_count", ctypes.c_uint64),
        ("select", ctypes.c_void_p), ("encode", ctypes.c_void_p),
    ]


assert ctypes.sizeof(Record) == 128


class Atom(ctypes.Structure):
    _fields_ = [("element", ctypes.c_uint16), ("padding", ctypes.c_uint16),
                ("residue", ctypes.c_uint32)]


def u32_array(values):
    return (ctypes.c_uint32 * len(values))(*values)


_LIVING_FAKES = []


class Fake:
    """A structure object of three atoms in one residue, chain and model.

    `payload` is what the encode callback hands over (None: it fails);
    `sizes` and `fills` count its size queries and its fills. The capsule is
    made once, so its reference count shows what the engine keeps of it.
    """

    def __init__(self, elements=(6, 7, 8), abi=2, payload=b"not a structure", name=NAME,
                 on_fill=None):
        n = len(elements)
        self.coordinates = (ctypes.c_float * (3 * n))(*range(3 * n))
        self.atoms = (Atom * n)(*[Atom(e, 0, 0) for e in elements])
        self.offsets = [u32_array([0, n]), u32_array([0, 1]), u32_array([0, 1])]
        self.payload = payload
        self.on_fill = on_fill
        self.sizes = 0
        self.fills = 0
        self.encode = ENCODE(self._encode)
        self.select = SELECT(lambda record, text, length, out, capacity: -3)
        self.record = Record(
            abi, 0, 0, ctypes.addressof(self.coordinates), n, ctypes.addressof(self.atoms), n,
            ctypes.addressof(self.offsets[0]), 2, ctypes.addressof(self.offsets[1]), 2,
            ctypes.addressof(self.offsets[2]), 2, None, 0,
            ctypes.cast(self.select, ctypes.c_void_p), ctypes.cast(self.encode, ctypes.c_void_p),
        )
        self.capsule = PyCapsule_New(ctypes.addressof(self.record), NAMES[name], None)
        # The capsule points into this object's buffers, and the engine keeps
        # the capsule (a real structure's capsule owns its data): the fake
        # lives as long as the test run, or a later resolution that reads an
        # earlier structure again would read freed memory.
        _LIVING_FAKES.append(self)

    def _encode(self, record, out, capacity):
        if self.payload is None:
            return -1
        if not out:
            self.sizes += 1
            return len(self.payload)
        self.fills += 1
        if self.on_fill is not None:
            self.on_fill()
        ctypes.memmove(out, self.payload, len(self.payload))
        return len(self.payload)

    def _trevanix_source_v2(self):
        return self.capsule


class Returns:
    """A structure object whose capsule method returns `value`."""

    def __init__(self, value):
        self.value = value

    def _trevanix_source_v2(self):
        return self.value


@pytest.fixture(scope="module")
def aki():
    return native.read(TESTDATA / "1aki.cif")


# --- the capsule import ---------------------------------------------------------


@pytest.mark.parametrize(
    "structure, error, text",
    [
        (object(), AttributeError, "_trevanix_source_v2"),
        (Returns(5), TypeError, "^'int' object is not an instance of 'PyCapsule'$"),
        (Fake(name=b"other.Capsule"), ValueError, "incorrect name"),
        (Fake(abi=3), ValueError, "^unsupported Trevanix native source ABI 3$"),
        (Fake(elements=(6, 256)), ValueError, "^atomic number exceeds the renderer format$"),
    ],
)
def test_a_structure_that_cannot_be_imported_raises_and_keeps_no_reference(structure, error, text):
    capsule = getattr(structure, "capsule", None)
    before = sys.getrefcount(capsule) if capsule is not None else None
    with pytest.raises(error, match=text):
        engine.Scene(structure)
    if capsule is not None:
        assert sys.getrefcount(capsule) == before


def test_atomic_number_255_is_accepted():
    assert engine.Scene(Fake(elements=(255, 6))).revision == 0


def test_a_scene_holds_its_capsule_until_it_is_dropped():
    fake = Fake()
    before = sys.getrefcount(fake.capsule)
    scene = engine.Scene(fake)
    held = sys.getrefcount(fake.capsule)
    del scene
    after = sys.getrefcount(fake.capsule)
    assert held > before
    assert after == before


# --- a scene of 1aki -----------------------------------------------------------------


def test_a_new_scene_of_1aki(aki):
    scene = engine.Scene(aki)
    assert repr(scene.structure_id) == "StructureId(1)"
    assert scene.revision == 0
    assert scene.explain() == (
        "SceneSpec\nrevision: 0\nstructures: 1\nrepresentations: 0 (0 visible)\n"
        "canonical selections: 0"
    )
    sources = scene._browser_sources()
    assert [(i, name) for i, name, _ in sources] == [(1, "structure.bcif")]
    assert isinstance(sources[0][2], bytes)
    assert len(native.read(sources[0][2], name="structure.bcif").atoms) == 1079


def test_the_content_hash_names_the_file_alike_in_two_reads(aki):
    hashes = []
    for structure in (aki, native.read(TESTDATA / "1aki.cif")):
        document = json.loads(engine.Scene(structure).to_json())
        assert document["structures"]["1"]["uri"] is None
        hashes.append(document["structures"]["1"]["content_hash"])
    assert re.fullmatch("[0-9a-f]{64}", hashes[0])
    assert hashes[0] == hashes[1]
    # Another structure is named otherwise.
    other = json.loads(engine.Scene(Fake()).to_json())["structures"]["1"]["content_hash"]
    assert other != hashes[0]


def test_scene_signature_and_argument_errors(aki):
    assert engine.Scene.__text_signature__ == "(structure)"
    assert engine.Scene._add_structure.__text_signature__ == "($self, structure)"
    assert engine.Scene._add_structure.__doc__.startswith(
        "Adds another molecular source and announces it to subscribers.")
    assert engine.Scene(structure=aki).revision == 0
    with pytest.raises(TypeError):
        engine.Scene()
    with pytest.raises(TypeError):
        engine.Scene(aki, aki)
    scene = engine.Scene(aki)
    with pytest.raises(TypeError):
        scene._subscribe()
    with pytest.raises(TypeError):
        scene._add_structure(aki, structure=aki)


# --- browser sources and their encoding --------------------------------------------------


def test_a_failing_encoding_still_builds_and_is_retried_by_each_call():
    fake = Fake(payload=None)
    fails = []
    fake.encode_calls = 0
    original = fake._encode

    def counting(record, out, capacity):
        fails.append(out)
        return original(record, out, capacity)

    fake.encode = ENCODE(counting)
    fake.record.encode = ctypes.cast(fake.encode, ctypes.c_void_p)
    scene = engine.Scene(fake)
    # The full structure was asked for once, for the content hash.
    assert len(fails) == 1
    for calls in (2, 3):
        with pytest.raises(ValueError, match="^Trevanix BCIF encoding failed$"):
            scene._browser_sources()
        assert len(fails) == calls
    fake.payload = b"late"
    assert scene._browser_sources()[0][2] == b"late"


def test_each_payload_is_encoded_once_over_repeated_calls():
    first, second = Fake(payload=b"first"), Fake(payload=b"second")
    scene = engine.Scene(first)
    # The content hash decodes the payload once (it does not read, so the
    # full structure stays absent and is not asked again).
    assert (first.sizes, first.fills) == (1, 1)
    assert scene._browser_sources() == [(1, "structure.bcif", b"first")]
    scene._add_structure(second)
    assert (second.sizes, second.fills) == (1, 1)
    for _ in range(3):
        assert scene._browser_sources() == [
            (1, "structure.bcif", b"first"), (2, "structure-2.bcif", b"second"),
        ]
    assert (first.sizes, first.fills) == (2, 2)
    assert (second.sizes, second.fills) == (2, 2)


def test_a_payload_encoded_before_a_failure_stays_cached():
    good, bad = Fake(payload=b"good"), Fake(payload=b"bad")
    scene = engine.Scene(good)
    scene._add_structure(bad)
    bad.payload = None
    with pytest.raises(ValueError, match="encoding failed"):
        scene._browser_sources()
    bad.payload = b"mended"
    assert [p for _, _, p in scene._browser_sources()] == [b"good", b"mended"]
    assert good.fills == 2  # one for the content hash, one payload


def test_the_scene_is_borrowed_while_an_encoding_runs():
    seen = []
    fake = Fake(payload=b"x")
    scene = engine.Scene(fake)

    def reenter():
        for call in (lambda: scene.revision, lambda: scene._subscribe(print)):
            try:
                call()
            except RuntimeError as error:
                seen.append(str(error))

    fake.on_fill = reenter
    scene._browser_sources()
    assert seen == ["Already mutably borrowed", "Already borrowed"]
    assert scene.revision == 0


# --- adding structures and announcing them ---------------------------------------------


class Recorder:
    """A subscriber's callback recording every patch it is given."""

    def __init__(self, log=None, name=None, action=None):
        self.patches = []
        self.log = log
        self.name = name
        self.action = action

    def __call__(self, text):
        assert isinstance(text, str)
        self.patches.append(json.loads(text))
        if self.log is not None:
            self.log.append(self.name)
        if self.action is not None:
            self.action()


def test_two_added_structures_are_announced_in_turn(aki):
    scene = engine.Scene(aki)
    spec_before = scene.spec
    recorder = Recorder()
    scene._subscribe(weakref.ref(recorder))
    ids = [scene._add_structure(aki), scene._add_structure(structure=aki)]
    assert [repr(i) for i in ids] == ["StructureId(2)", "StructureId(3)"]
    assert scene.revision == 2
    assert spec_before.revision == 0
    assert repr(scene.structure_id) == "StructureId(1)"
    assert [(i, name) for i, name, _ in scene._browser_sources()] == [
        (1, "structure.bcif"), (2, "structure-2.bcif"), (3, "structure-3.bcif"),
    ]
    content_hash = json.loads(scene.to_json())["structures"]["1"]["content_hash"]
    assert recorder.patches == [
        {"base_revision": base, "operations": [{
            "op": "add_structure", "id": base + 2,
            "source": {"content_hash": content_hash, "uri": None, "format": None},
        }]}
        for base in (0, 1)
    ]
    assert scene.explain().startswith("SceneSpec\nrevision: 2\nstructures: 3\n")


def test_a_subscriber_reads_the_new_source_during_the_announcement(aki):
    scene = engine.Scene(aki)
    seen = []
    recorder = Recorder(action=lambda: seen.append(
        [name for _, name, _ in scene._browser_sources()] + [scene.revision]))
    scene._subscribe(weakref.ref(recorder))
    scene._add_structure(Fake(payload=b"added"))
    assert seen == [["structure.bcif", "structure-2.bcif", 1]]


def test_a_structure_that_cannot_be_imported_changes_nothing(aki):
    scene = engine.Scene(aki)
    recorder = Recorder()
    scene._subscribe(weakref.ref(recorder))
    with pytest.raises(ValueError, match="ABI 3"):
        scene._add_structure(Fake(abi=3))
    assert scene.revision == 0
    assert len(scene._browser_sources()) == 1
    assert recorder.patches == []
    assert repr(scene._add_structure(Fake())) == "StructureId(2)"


# --- subscribers -----------------------------------------------------------------------


class Subscriber:
    """A subscriber that counts its calls and returns `callback`."""

    def __init__(self, callback):
        self.calls = 0
        self.callback = callback

    def __call__(self):
        self.calls += 1
        return self.callback


def test_a_dead_reference_is_retired():
    scene = engine.Scene(Fake())
    recorder = Recorder()
    reference = weakref.ref(recorder)
    dead = Subscriber(None)
    scene._subscribe(dead)
    scene._subscribe(reference)
    scene._add_structure(Fake())
    del recorder
    assert reference() is None
    scene._add_structure(Fake())
    scene._add_structure(Fake())
    # Called once, answered None, never called again.
    assert dead.calls == 1
    assert scene.revision == 3


def test_a_raising_subscriber_loses_no_subscriber():
    scene = engine.Scene(Fake())
    log = []

    def fail(text):
        log.append("raising")
        raise KeyError("subscriber failed")

    first = Recorder(log, "first")
    last = Recorder(log, "last")
    raising = Subscriber(fail)
    for subscriber in (Subscriber(first), raising, Subscriber(last)):
        scene._subscribe(subscriber)
    with pytest.raises(KeyError, match="subscriber failed"):
        scene._add_structure(Fake())
    # The structure stays added; delivery stopped at the raising one.
    assert scene.revision == 1
    assert len(scene._browser_sources()) == 2
    assert log == ["first", "raising"]
    raising.callback = Recorder(log, "mended")
    scene._add_structure(Fake())
    assert log == ["first", "raising", "first", "mended", "last"]


def test_a_subscriber_registered_during_the_announcement_is_kept_last():
    scene = engine.Scene(Fake())
    log = []
    late = Subscriber(Recorder(log, "late"))
    registered = []

    def register():
        if not registered:
            registered.append(True)
            scene._subscribe(late)

    scene._subscribe(Subscriber(Recorder(log, "early", action=register)))
    scene._subscribe(Subscriber(Recorder(log, "second")))
    scene._add_structure(Fake())
    assert log == ["early", "second"]
    scene._add_structure(Fake())
    assert log == ["early", "second", "early", "second", "late"]


def test_subscribing_none_makes_each_later_delivery_raise():
    scene = engine.Scene(Fake())
    recorder = Recorder()
    scene._subscribe(None)
    scene._subscribe(Subscriber(recorder))
    for revision in (1, 2):
        with pytest.raises(TypeError, match="'NoneType' object is not callable"):
            scene._add_structure(Fake())
        assert scene.revision == revision
    assert recorder.patches == []


# --- the id classes --------------------------------------------------------------------

ID_CLASSES = [
    "RepresentationId", "StructureId", "VolumeId", "AnnotationId", "MeasurementId",
    "ScientificInteractionId", "TrajectoryId",
]


def test_ids_convert_alike_and_compare_by_identity(aki):
    scene = engine.Scene(aki)
    scene._add_structure(aki)
    added = scene._add_structure(aki)
    assert int(added) == operator.index(added) == added.value == 3
    assert hex(added) == "0x3"
    assert [10, 11, 12, 13][added] == 13
    assert scene.structure_id != scene.structure_id
    assert not (scene.structure_id == scene.structure_id)
    first = scene.structure_id
    assert first == first
    with pytest.raises(AttributeError):
        added.value = 4


@pytest.mark.parametrize("name", ID_CLASSES)
def test_id_classes_cannot_be_made_from_python(name):
    cls = getattr(engine, name)
    with pytest.raises(TypeError):
        cls(1)
    assert cls.__doc__ is None
    assert cls.__name__ == name
