"""The science builders: what each holds once added to a scene, the order in
which arguments are converted (the first failure is the one reported), and
the trajectory frame's members."""

import json
import re

import numpy
import pytest

import trevanix._native as native
import vexora._engine as engine
from trevanix_testdata import TESTDATA

annotation, data, density = engine.annotation, engine.data, engine.density
measurement, interaction, trajectory = engine.measurement, engine.interaction, engine.trajectory

CLASSES = [
    "DataSource", "Anchor", "Volume", "Label", "Measurement", "ScientificInteraction",
    "Trajectory", "TrajectoryFrame",
]
SUBMODULES = {
    "data": ["source"],
    "annotation": ["world", "selection", "label"],
    "density": ["volume"],
    "measurement": ["distance", "angle", "dihedral"],
    "interaction": ["explicit"],
    "trajectory": ["bind", "frame", "TrajectoryFrame"],
}


@pytest.fixture(scope="module")
def aki():
    return native.read(TESTDATA / "1aki.cif")


def test_registration_order():
    names = engine.__all__
    start = names.index("DataSource")
    assert names[start:start + 14] == [*CLASSES, *SUBMODULES]
    assert names[names.index("Renderer") + 1] == "DataSource"
    assert names[start + 14] == "ScalarExpr"
    for name, members in SUBMODULES.items():
        submodule = getattr(engine, name)
        assert submodule.__name__ == name
        assert submodule.__all__ == members
    assert trajectory.TrajectoryFrame is engine.TrajectoryFrame
    assert annotation.label.__text_signature__ == "(*, anchor, text, color=...)"
    assert trajectory.bind.__doc__ is None


@pytest.mark.parametrize("name", CLASSES[:-1])
def test_builder_classes_cannot_be_called(name):
    with pytest.raises(TypeError):
        getattr(engine, name)()


def added(scene, item):
    """The document entry an item became, by the announcement's operation."""
    patches = []
    scene._subscribe(lambda: lambda text: patches.append(json.loads(text)))
    scene.add(item)
    (operation,) = patches[-1]["operations"]
    return operation


def test_what_the_builders_hold(aki):
    scene = engine.Scene(aki)
    source = data.source("hash", uri="file://map", format="ccp4")
    a, b = annotation.world((0, 0, 0)), annotation.world((1.5, 0, 0))
    site = annotation.selection(structure=scene.structure_id, target="resname HOH")
    operation = added(scene, density.volume(source=source, dimensions=(64, 64, 64)))
    assert operation["volume"] == {
        "source": {"content_hash": "hash", "uri": "file://map", "format": "ccp4"},
        "dimensions": [64, 64, 64], "spacing": [1.0, 1.0, 1.0], "origin": [0.0, 0.0, 0.0],
        "isovalue": 1.0, "color": [49, 104, 142, 255],
    }
    label = added(scene, annotation.label(anchor=site, text="water"))["annotation"]
    assert label["text"] == "water"
    assert label["color"] == [255, 255, 255, 255]
    assert json.dumps(label["anchor"]).count("resname HOH") == 1
    # One anchor object feeds two items and keeps the argument order.
    angle = added(scene, measurement.angle(b, a, b))["measurement"]
    assert json.dumps(angle).index("1.5") < json.dumps(angle).index("0.0")
    contact = added(scene, interaction.explicit(kind="salt_bridge", first=a, second=b))
    assert json.dumps(contact["interaction"]).count("salt_bridge") == 1
    bound = added(scene, trajectory.bind(structure=scene.structure_id, source=source,
                                         frame_count=2**64 - 1, time_step=0.1))
    assert bound["trajectory"]["frame_count"] == 2**64 - 1
    assert bound["trajectory"]["time_step"] == 0.1  # kept in double precision
    assert scene.revision == 5


def test_frames_built_alike_by_class_and_function():
    by_class = engine.TrajectoryFrame(0, 0.5, [(0, 0, 0), (1, 2, 3)])
    by_function = trajectory.frame(index=0, time=0.5, positions=((0, 0, 0), [1, 2, 3]))
    for frame in (by_class, by_function):
        assert type(frame) is engine.TrajectoryFrame
        assert frame.index == 0
        assert frame.time == 0.5
        assert frame.positions == [[0.0, 0.0, 0.0], [1.0, 2.0, 3.0]]
    assert engine.TrajectoryFrame(2**64 - 1, 0.1, []).positions == []
    rows = numpy.arange(6, dtype=numpy.float32).reshape(2, 3)
    assert trajectory.frame(1, numpy.float64(2), rows).positions == [[0, 1, 2], [3, 4, 5]]
    assert engine.TrajectoryFrame(0, 0.1, [(0, 0, 0)]).time == 0.10000000149011612
    assert engine.TrajectoryFrame.__text_signature__ == "(index, time, positions)"
    assert engine.TrajectoryFrame.time.__doc__ == (
        "Presentation time this frame was recorded at, in seconds.")
    with pytest.raises(AttributeError):
        by_class.index = 1


def structure_id(aki=[]):
    if not aki:
        aki.append(engine.Scene(native.read(TESTDATA / "1aki.cif")))
    return aki[0].structure_id


A = annotation.world((0, 0, 0))
S = data.source("hash")

# (call, exception, message pattern, the note naming the argument or None)
FAILURES = [
    (lambda: annotation.world([0, 0, 0]), TypeError, "'list' object is not an instance of 'tuple'",
     "position"),
    (lambda: annotation.world((0, 0)), ValueError,
     "^expected tuple of length 3, but got tuple of length 2$", "position"),
    (lambda: annotation.selection(structure=3, target="all"), TypeError,
     "^'int' object is not an instance of 'StructureId'$", None),
    (lambda: annotation.selection(structure=None, target="all"), TypeError,
     "^'None' is not an instance of 'StructureId'$", None),
    (lambda: annotation.selection(structure=structure_id(), target=None), ValueError,
     "^target must be a query string or trevanix Query$", None),
    (lambda: annotation.label(anchor=A, text="x", color=None), TypeError, "tuple", "color"),
    (lambda: annotation.label(anchor=S, text="x"), TypeError,
     "'DataSource' object is not an instance of 'Anchor'", "anchor"),
    (lambda: density.volume(source=S, dimensions=(64, 64)), ValueError,
     "^expected tuple of length 3, but got tuple of length 2$", "dimensions"),
    (lambda: density.volume(source=S, dimensions=(64, -1, 64)), OverflowError, "",
     "dimensions"),
    (lambda: density.volume(source=S, dimensions=(2**32, 1, 1)), OverflowError, "", "dimensions"),
    (lambda: density.volume(source=A, dimensions=(2, 2, 2)), TypeError, "DataSource", "source"),
    (lambda: density.volume(source=S, dimensions=(2, 2, 2), isovalue=None), TypeError, "",
     "isovalue"),
    (lambda: measurement.dihedral(A, A, A, 4), TypeError, "'int' object", "fourth"),
    (lambda: interaction.explicit(kind="Contact", first=A, second=A), TypeError,
     "^unknown scientific interaction kind$", None),
    (lambda: interaction.explicit(kind="Contact", first=A, second=S), TypeError,
     "'DataSource' object is not an instance of 'Anchor'", "second"),
    (lambda: trajectory.bind(structure=3, source=S, frame_count=-1), OverflowError, "",
     "frame_count"),
    (lambda: trajectory.bind(structure=3, source=S, frame_count=1), TypeError, "StructureId",
     None),
    (lambda: trajectory.bind(structure=structure_id(), source=S, frame_count=1, time_unit=2),
     TypeError, "str", "time_unit"),
    (lambda: engine.TrajectoryFrame(0, 0.1, "xyz"), TypeError,
     "^a str is not accepted where a sequence is expected$", "positions"),
    (lambda: engine.TrajectoryFrame(0, 0.1, [(0, 0)]), ValueError,
     r"^expected a sequence of length 3 \(got 2\)$", "positions"),
    (lambda: trajectory.frame(0, 0.1, [("0", 0, 0)]), TypeError, "", "positions"),
    (lambda: trajectory.frame(-1, 0.1, []), OverflowError, "", "index"),
    (lambda: trajectory.frame(0, 0.1, 5), TypeError, "'int' object is not an instance of "
     "'Sequence'", "positions"),
    (lambda: data.source(b"hash"), TypeError, "str", "content_hash"),
    (lambda: data.source("hash", uri=1), TypeError, "str", "uri"),
    (lambda: data.source("hash", "uri"), TypeError, "positional", None),
]


@pytest.mark.parametrize("call, error, message, note", FAILURES)
def test_conversion_failures(call, error, message, note):
    with pytest.raises(error) as raised:
        call()
    assert re.search(message, str(raised.value)), str(raised.value)
    notes = getattr(raised.value, "__notes__", None)
    assert notes == (None if note is None else [f"while processing '{note}'"])
