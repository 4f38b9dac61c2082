"""Edits of a Scene: `add`, `apply`, `focus` and the `set_*` methods, each
applied as one patch and announced under the scene's borrow, and
transactions that stage single edits into one patch at their exit."""

import gc
import json
import re
import weakref

import numpy
import pytest

import trevanix._native as native
import vexora._engine as engine
from trevanix_testdata import TESTDATA

rep, visual = engine.rep, engine.visual


@pytest.fixture(scope="module")
def aki():
    return native.read(TESTDATA / "1aki.cif")


class Log:
    """A subscriber whose callback keeps every patch, parsed."""

    def __init__(self, scene, action=None):
        self.patches = []
        self.action = action
        self.callback = self._receive
        scene._subscribe(lambda: self.callback)

    def _receive(self, text):
        assert isinstance(text, str)
        self.patches.append(json.loads(text))
        if self.action is not None:
            self.action()

    def operations(self):
        return [[op["op"] for op in patch["operations"]] for patch in self.patches]


TINT = visual.color_parameter((10, 20, 30), name="tint")
GAIN = visual.parameter(0.5, name="gain")
AXIS = visual.vector_parameter((0, 0, 1), name="axis")


class Edited:
    """A scene with the id of its one representation and a subscriber's log;
    the scene's own members are reached through it."""

    def __init__(self, scene, rid, log):
        self.scene, self.rid, self.log = scene, rid, log

    def __getattr__(self, name):
        return getattr(self.scene, name)


@pytest.fixture
def scene(aki):
    """A scene of 1aki with one cartoon whose style has three parameters."""
    scene = engine.Scene(aki)
    visible = visual.scalar(0).less(AXIS.expression().dot((0, 0, 1)))
    style = visual.style(color=TINT, opacity=GAIN, visible=visible)
    rid = scene.add(rep.cartoon(target="protein").visual(style))
    return Edited(scene, rid, Log(scene))


# --- add and apply ------------------------------------------------------------------------


def test_a_representation_is_added_for_the_only_structure(aki):
    scene = engine.Scene(aki)
    log = Log(scene)
    rid = scene.add(rep.cartoon(target="protein"))
    assert repr(rid) == "RepresentationId(1)"
    assert scene.revision == 1
    (patch,) = log.patches
    assert patch["base_revision"] == 0
    (operation,) = patch["operations"]
    assert (operation["op"], operation["id"]) == ("add_representation", 1)
    assert operation["representation"]["common"]["structure"] == 1
    assert repr(scene.add(rep.lines(target="all"))) == "RepresentationId(2)"


def test_apply_checks_the_revision_and_announces_what_it_applied(aki):
    scene = engine.Scene(aki)
    scene.add(rep.cartoon(target="protein"))
    log = Log(scene)
    with pytest.raises(engine.RevisionConflict,
                       match="^patch expects revision 0, scene is at revision 1$"):
        scene.apply(engine.ScenePatch('{"base_revision":0,"operations":[]}'))
    assert log.patches == []
    assert scene.apply(engine.ScenePatch('{"base_revision":1,"operations":[]}')) is None
    assert scene.revision == 1
    assert log.patches == [{"base_revision": 1, "operations": []}]
    with pytest.raises(TypeError, match="'str' object is not an instance of 'ScenePatch'"):
        scene.apply('{"base_revision":1,"operations":[]}')


def test_a_second_structure_needs_an_explicit_one(aki):
    scene = engine.Scene(aki)
    scene._add_structure(aki)
    log = Log(scene)
    with pytest.raises(engine.SpecError, match=(
            "^invalid scene specification: multi-structure scenes require an explicit "
            "representation structure$")):
        scene.add(rep.cartoon(target="all"))
    assert scene.revision == 1
    assert log.patches == []


def test_science_items_are_added_and_announced_at_the_prior_revision(aki):
    scene = engine.Scene(aki)
    scene.add(rep.cartoon(target="protein"))
    log = Log(scene)
    a, b = engine.annotation.world((0, 0, 0)), engine.annotation.world((3, 4, 0))
    mid = scene.add(engine.measurement.distance(a, b))
    assert repr(mid) == "MeasurementId(1)"
    assert scene.revision == 2
    (patch,) = log.patches
    assert patch["base_revision"] == 1
    (operation,) = patch["operations"]
    assert (operation["op"], operation["id"]) == ("add_measurement", 1)
    assert repr(scene.add(engine.measurement.distance(b, a))) == "MeasurementId(2)"
    assert repr(scene.add(engine.annotation.label(anchor=a, text="x"))) == "AnnotationId(1)"
    with pytest.raises(engine.SpecError,
                       match="^invalid scene specification: annotation text cannot be empty$"):
        scene.add(engine.annotation.label(anchor=a, text=""))
    with pytest.raises(TypeError, match="^expected a representation or scientific scene item$"):
        scene.add(engine.TrajectoryFrame(0, 0.1, [(0, 0, 0)]))
    assert scene.revision == 4
    assert len(log.patches) == 3


def test_a_science_kind_without_a_next_id_is_refused(aki):
    scene = engine.Scene(aki)
    largest = 2**64 - 1
    measurement = {"kind": "distance", "anchors": [
        {"kind": "world", "position": [0.0, 0.0, 0.0]},
        {"kind": "world", "position": [1.0, 0.0, 0.0]}]}
    scene.apply(engine.ScenePatch(json.dumps({"base_revision": 0, "operations": [
        {"op": "add_measurement", "id": largest, "measurement": measurement}]})))
    log = Log(scene)
    a, b = engine.annotation.world((0, 0, 0)), engine.annotation.world((0, 0, 1))
    with pytest.raises(engine.SpecError, match=(
            "^invalid scene specification: measurement identity space is exhausted$")):
        scene.add(engine.measurement.distance(a, b))
    assert scene.revision == 1
    assert log.patches == []
    # Other kinds count on their own.
    assert repr(scene.add(engine.annotation.label(anchor=a, text="a"))) == "AnnotationId(1)"


# --- single edits ---------------------------------------------------------------------------


def test_set_opacity_is_judged_when_applied(scene):
    with pytest.raises(engine.SpecError, match=(
            "^patch contains invalid state: opacity must be finite and between zero and one$")):
        scene.set_opacity(scene.rid, 1.5)
    assert scene.revision == 1
    assert scene.log.patches == []
    scene.set_opacity(scene.rid, 0.25)
    assert scene.log.patches[-1]["operations"] == [
        {"op": "set_opacity", "id": 1, "opacity": 0.25}]


def test_each_visibility_edit_is_a_patch_of_its_own(scene):
    # Setting what is already set is still an accepted patch.
    scene.set_visible(scene.rid, True)
    scene.set_visible(scene.rid, True)
    assert scene.revision == 3
    scene.set_visible(representation=scene.rid, visible=numpy.bool_(False))
    assert scene.revision == 4
    assert [p["base_revision"] for p in scene.log.patches] == [1, 2, 3]
    assert [p["operations"][0]["visible"] for p in scene.log.patches] == [True, True, False]
    assert json.loads(scene.to_json())["representations"]["1"]["common"]["visible"] is False


def test_parameter_values_in_their_parameter_kind(scene):
    scene.set_parameter(scene.rid, TINT, (255, 0, 10))
    scene.set_parameter(scene.rid, GAIN, 1)
    scene.set_parameter(scene.rid, AXIS, (0, 1.5, 0))
    values = [p["operations"][0] for p in scene.log.patches]
    assert [(v["name"], v["value"]) for v in values] == [
        ("tint", {"type": "color", "value": [255, 0, 10, 255]}),
        ("gain", {"type": "scalar", "value": 1.0}),
        ("axis", {"type": "vector", "value": [0.0, 1.5, 0.0]}),
    ]
    assert scene.revision == 4


# (method, arguments, exception, message pattern, note or None)
REFUSED = [
    ("set_visible", ("rid", 1), TypeError, "'int' object is not an instance of 'bool'",
     "visible"),
    ("set_visible", (1, True), TypeError, "^'int' object is not an instance of "
     "'RepresentationId'$", None),
    ("set_opacity", ("rid", "0.5"), TypeError, "", "opacity"),
    ("set_visual", ("rid", 3), TypeError, "VisualStyle", "visual"),
    ("set_parameter", ("rid", TINT, (256, 0, 0)), OverflowError, "", None),
    ("set_parameter", ("rid", TINT, [255, 0, 0]), TypeError, "tuple", None),
    ("set_parameter", ("rid", AXIS, (0, 1)), ValueError,
     "^expected tuple of length 3, but got tuple of length 2$", None),
    ("set_parameter", ("rid", "tint", (1, 2, 3)), ValueError,
     "^expected a scalar, vector, or color parameter$", None),
    ("set_parameter", (None, "tint", (1, 2, 3)), TypeError, "'None' is not an instance", None),
    ("set_camera", (3,), TypeError, "Camera", "camera"),
    ("focus", (None,), ValueError, "^target must be a query string or trevanix Query$", None),
]


@pytest.mark.parametrize("method, arguments, error, message, note", REFUSED)
def test_arguments_refused_before_anything_is_staged(scene, method, arguments, error, message,
                                                      note):
    arguments = [scene.rid if a == "rid" else a for a in arguments]
    with pytest.raises(error) as raised:
        getattr(scene, method)(*arguments)
    assert re.search(message, str(raised.value)), str(raised.value)
    assert getattr(raised.value, "__notes__", None) == (
        None if note is None else [f"while processing '{note}'"])
    assert scene.revision == 1
    assert scene.log.patches == []


# (keyword arguments, the channel announced or the ValueError's text)
CHANNELS = [
    ({"channel": "hovered", "target": "resname HOH", "name": "ignored"}, "hovered"),
    ({"channel": "hidden"}, "hidden"),
    ({"channel": "custom", "name": "  pocket  ", "target": "resid 35"},
     {"custom": "  pocket  "}),
    ({"channel": "Hovered"}, "unknown interaction channel"),
    ({"channel": "custom", "name": "   "}, "custom channels require a name"),
    ({"channel": "custom", "name": "\u3000\t"}, "custom channels require a name"),
    ({"channel": "custom"}, "custom channels require a name"),
]


@pytest.mark.parametrize("arguments, expected", CHANNELS)
def test_interaction_channels(scene, arguments, expected):
    if isinstance(expected, str) and " " in expected:
        with pytest.raises(ValueError, match=f"^{expected}$"):
            scene.set_interaction(**arguments)
        assert scene.log.patches == []
        return
    scene.set_interaction(**arguments)
    (operation,) = scene.log.patches[-1]["operations"]
    assert operation == {"op": "set_interaction", "channel": expected,
                         "selection": arguments.get("target")}


def test_focus_and_camera(scene):
    scene.focus("resid 35")
    camera = engine.Camera(position=(0, 0, 50), target=(0, 0, 0))
    scene.set_camera(camera)
    scene.set_camera(None)
    operations = [p["operations"][0] for p in scene.log.patches]
    assert operations[0] == {"op": "set_focus", "selection": "resid 35"}
    assert operations[1]["op"] == "set_camera" and operations[1]["camera"] is not None
    assert operations[2] == {"op": "set_camera", "camera": None}
    assert json.loads(scene.to_json())["camera"] is None


def test_the_scene_stays_borrowed_through_the_delivery(scene):
    seen = []

    def reenter():
        for call in (scene._browser_sources, lambda: scene.revision,
                     lambda: scene.set_visible(scene.rid, True)):
            try:
                call()
            except RuntimeError as error:
                seen.append(str(error))

    scene.log.action = reenter
    scene.set_visible(scene.rid, False)
    assert seen == ["Already borrowed", "Already mutably borrowed", "Already borrowed"]
    assert scene.revision == 2


# --- transactions -----------------------------------------------------------------------------


def test_a_transaction_applies_its_edits_as_one_patch(scene):
    transaction = scene.transaction()
    assert type(transaction) is engine.SceneTransaction
    with transaction as bound:
        assert bound is scene.scene
        scene.set_visible(scene.rid, False)
        scene.set_opacity(scene.rid, 0.5)
        assert scene.revision == 1
        assert scene.log.patches == []
    assert scene.revision == 2
    assert scene.log.operations() == [["set_visibility", "set_opacity"]]
    assert scene.log.patches[0]["base_revision"] == 1


def test_an_empty_transaction_still_delivers(scene):
    with scene.transaction():
        pass
    assert scene.log.patches == [{"base_revision": 1, "operations": []}]
    assert scene.revision == 1


def test_a_raising_block_discards_its_edits(scene):
    with pytest.raises(KeyError, match="block"):
        with scene.transaction():
            scene.set_visible(scene.rid, False)
            raise KeyError("block")
    assert scene.revision == 1
    assert scene.log.patches == []
    # The scene is idle again: edits apply at once.
    scene.set_visible(scene.rid, False)
    assert scene.revision == 2


def test_an_invalid_edit_is_refused_where_it_is_staged(scene):
    # Refused when staged, so the block may go on and the rest applies.
    with scene.transaction():
        scene.set_visible(scene.rid, False)
        with pytest.raises(engine.SpecError, match="opacity"):
            scene.set_opacity(scene.rid, 2)
        assert scene.revision == 1
    assert scene.revision == 2
    assert scene.log.operations() == [["set_visibility"]]
    assert json.loads(scene.to_json())["representations"]["1"]["common"]["visible"] is False
    # A block that lets the refusal through discards everything it staged.
    with pytest.raises(engine.SpecError, match="opacity"):
        with scene.transaction():
            scene.set_visible(scene.rid, True)
            scene.set_opacity(scene.rid, 2)
    assert scene.revision == 2
    assert len(scene.log.patches) == 1


def test_what_cannot_run_inside_a_transaction(scene, aki):
    transaction = scene.transaction()
    with pytest.raises(ValueError, match="^scene transactions cannot be nested$"):
        scene.transaction()
    for call, text in [
        (lambda: scene.add(rep.cartoon(target="all")),
         "scene items cannot be added inside a scene transaction"),
        (lambda: scene.apply(engine.ScenePatch('{"base_revision":1,"operations":[]}')),
         "patches cannot be applied inside a scene transaction"),
        (lambda: scene._add_structure(aki),
         "structures cannot be added inside a scene transaction"),
    ]:
        with pytest.raises(ValueError, match=f"^{text}$"):
            call()
    assert scene.set_visual(scene.rid, None) is None
    assert scene.revision == 1
    assert transaction.__exit__(None, None, None) is False
    with pytest.raises(RuntimeError, match="^scene transaction is already closed$"):
        transaction.__exit__(None, None, None)
    assert scene.log.operations() == [["set_visual"]]
    with scene.transaction():
        scene.focus("all")
    assert scene.revision == 3
    with pytest.raises(TypeError):
        transaction.__exit__(None, None)


def test_custom_channels_up_to_the_state_word(scene):
    for count, accepted in ((27, True), (28, False)):
        def stage():
            with scene.transaction():
                for i in range(count):
                    scene.set_interaction(channel="custom", name=f"c{i:02}", target="all")
        if accepted:
            stage()
            assert scene.revision == 2
        else:
            with pytest.raises(engine.SpecError, match=(
                    "^invalid scene specification: custom interaction channel 27 exceeds the "
                    "state word$")):
                stage()
    assert scene.revision == 2
    assert [len(p["operations"]) for p in scene.log.patches] == [27]


def test_a_dropped_transaction_returns_its_scene_to_idle(scene):
    transaction = scene.transaction()
    scene.set_visible(scene.rid, False)
    with pytest.warns(ResourceWarning, match="staged edits are discarded"):
        del transaction
        gc.collect()
    assert scene.revision == 1
    scene.set_visible(scene.rid, False)
    assert scene.revision == 2
    assert scene.log.operations() == [["set_visibility"]]
    scene.transaction().__exit__(None, None, None)


def test_a_transaction_dropped_while_its_scene_is_in_use_ends_at_the_next_use(scene):
    holder = [scene.transaction()]
    scene.set_visible(scene.rid, False)

    class Dropping:
        """An opacity whose conversion drops the open transaction."""

        def __float__(self):
            holder.clear()
            return 0.5

    with pytest.warns(ResourceWarning, match="staged edits are discarded"):
        scene.set_opacity(scene.rid, Dropping())
    # The edit in progress applied at once; the staged one was discarded.
    assert scene.revision == 2
    assert scene.log.operations() == [["set_opacity"]]
    with scene.transaction():
        scene.set_visible(scene.rid, False)
    assert scene.log.operations() == [["set_opacity"], ["set_visibility"]]


def test_an_exit_refused_while_the_scene_is_busy_leaves_the_transaction_open(scene):
    transaction = scene.transaction()
    refused = []

    class Target:
        @property
        def source(self):
            try:
                transaction.__exit__(None, None, None)
            except RuntimeError as error:
                refused.append(str(error))
            return "resid 35"

    scene.focus(Target())
    assert refused == ["Already borrowed"]
    assert scene.revision == 1
    assert transaction.__exit__(None, None, None) is False
    assert scene.log.patches == [{"base_revision": 1, "operations": [
        {"op": "set_focus", "selection": "resid 35"}]}]
    assert scene.revision == 2


def test_signatures():
    assert engine.Scene.add.__text_signature__ == "($self, item)"
    assert engine.Scene.set_interaction.__text_signature__ == (
        "($self, *, channel, target=None, name=None)")
    assert engine.Scene.set_parameter.__text_signature__ == (
        "($self, representation, parameter, value)")
    assert engine.Scene.transaction.__text_signature__ == "($self)"
    assert engine.SceneTransaction.__exit__.__text_signature__ == (
        "($self, exception_type, _exception, _traceback)")
    with pytest.raises(TypeError):
        engine.SceneTransaction()
