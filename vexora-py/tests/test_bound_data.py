"""Data bound to a Scene outside patches (`bind_property`, `bind_trajectory`,
`set_trajectory_time`), and the science items that resolution places: what a
refused item reports and that a refused item leaves the scene unchanged."""

import json
import math

import pytest

import trevanix._native as native
import vexora._engine as engine

annotation, measurement, interaction = engine.annotation, engine.measurement, engine.interaction
trajectory, data, color, visual, rep = (
    engine.trajectory, engine.data, engine.color, engine.visual, engine.rep)

UNRESOLVED = "invalid scene specification: patch could not be resolved: "
INVALID_PROPERTY = (
    "invalid scene specification: property binding requires a name, source, matching atom "
    "rows, finite values or NaN missing values, a finite increasing domain, and non-empty units")
INVALID_TRAJECTORY = (
    "invalid scene specification: trajectory binding requires a content hash, two "
    "equal-length finite frames with increasing indices and times, and a finite sample time")
OUTSIDE = "invalid trajectory segment: sample time must lie within the resident frame interval"


def pdb(count):
    lines = [
        f"ATOM  {i + 1:5d}  C{i + 1:<2d} ALA A   1    {1.5 * i:8.3f}{0:8.3f}{0:8.3f}"
        "  1.00  0.00           C"
        for i in range(count)
    ]
    return ("\n".join(lines) + "\nEND\n").encode()


@pytest.fixture
def scene():
    return engine.Scene(native.read(pdb(3), name="three.pdb"))


def announced(scene):
    patches = []
    scene._subscribe(lambda: lambda text: patches.append(json.loads(text)))
    return patches


# --- science items in resolution ---------------------------------------------------------------


def test_distance_needs_distinct_anchors(scene):
    a = annotation.world((0, 0, 0))
    with pytest.raises(engine.SpecError) as caught:
        scene.add(measurement.distance(a, a))
    assert str(caught.value) == (UNRESOLVED + "distance anchors "
                                 "must resolve to distinct finite positions")
    assert scene.revision == 0
    assert repr(scene.add(measurement.distance(a, annotation.world((3, 4, 0))))) == \
        "MeasurementId(1)"


def test_interaction_endpoints_must_not_coincide(scene):
    a = annotation.world((0, 0, 0))
    with pytest.raises(engine.SpecError) as caught:
        scene.add(interaction.explicit(kind="contact", first=a,
                                       second=annotation.world((1e-4, 0, 0))))
    assert str(caught.value) == (
        UNRESOLVED + "invalid molecular interaction: interaction anchors must not coincide")
    assert scene.revision == 0
    scene.add(interaction.explicit(kind="contact", first=a, second=annotation.world((1e-3, 0, 0))))
    assert scene.revision == 1


@pytest.mark.parametrize("text, stored", [
    ("x" * 4096, True), ("é" * 2048, True), ("x" * 4097, False), ("   ", False)])
def test_annotation_text_bytes(scene, text, stored):
    label = annotation.label(anchor=annotation.world((1, 2, 3)), text=text)
    if stored:
        scene.add(label)
        assert scene.revision == 1
        return
    with pytest.raises(engine.SpecError) as caught:
        scene.add(label)
    assert str(caught.value) == UNRESOLVED + (
        "invalid annotation or measurement: annotation text must contain 1 to 4096 bytes")
    assert scene.revision == 0


def test_an_annotation_reports_before_a_measurement(scene):
    log = announced(scene)
    a = annotation.world((0, 0, 0))
    scene.add(measurement.distance(a, annotation.world((1, 0, 0))))
    scene.add(annotation.label(anchor=a, text="note"))
    (added_measurement,), (added_label,) = (p["operations"] for p in log)
    # Both made invalid, in one patch; the measurement comes first in it.
    added_measurement["measurement"] = json.loads(
        json.dumps(added_measurement["measurement"]).replace("1.0", "0.0"))
    added_label["annotation"]["text"] = " "
    added_measurement["id"] += 1
    added_label["id"] += 1
    patch = {"base_revision": 2, "operations": [added_measurement, added_label]}
    with pytest.raises(engine.SpecError, match="annotation text must contain"):
        scene.apply(engine.ScenePatch(json.dumps(patch)))
    assert scene.revision == 2


# --- bind_property -----------------------------------------------------------------------------


def test_bind_property_signature_and_docs():
    assert engine.Scene.bind_property.__text_signature__ == (
        "($self, *, structure, name, source_hash, values, units=None, domain=None)")
    assert engine.Scene.bind_property.__doc__ is None
    assert engine.Scene.bind_trajectory.__doc__ == (
        "Binds the two resident frames a trajectory descriptor samples between.\n\n"
        "The pair replaces whatever interval the structure held, and the sample\n"
        "time is clamped to it.")
    assert engine.Scene.set_trajectory_time.__doc__ == (
        "Advances a structure's presentation time inside its resident interval.")


@pytest.mark.parametrize("values, domain", [
    ([1.0, math.nan, 3.0], (1.0, 3.0)), ([2.0, 2.0, math.nan], (1.5, 2.5))])
def test_bind_property_takes_the_domain_from_the_values(scene, values, domain):
    log = announced(scene)
    p = scene.bind_property(structure=scene.structure_id, name="p", source_hash="h",
                            values=values)
    assert type(p) is engine.ScalarProperty
    assert scene.revision == 1
    assert log == []
    assert json.loads(scene.to_json())["properties"]["p"]["domain"] == list(domain)


@pytest.mark.parametrize("options", [
    dict(values=[1, 2, 3], domain=(1.0, 1.0)),
    dict(values=[1, 2, 3], units=" "),
    dict(values=[1, 2]),
    dict(values=[1, 2, math.inf]),
    dict(values=[1, -math.inf, 3]),
    dict(values=[math.nan] * 3),
])
def test_bind_property_validation(scene, options):
    with pytest.raises(engine.SpecError) as caught:
        scene.bind_property(structure=scene.structure_id, name="p", source_hash="h", **options)
    assert str(caught.value) == INVALID_PROPERTY
    assert scene.revision == 0
    assert json.loads(scene.to_json())["properties"] == {}


def test_bind_property_once_per_name_and_at_once_in_a_transaction(scene):
    with scene.transaction():
        p = scene.bind_property(structure=scene.structure_id, name="p", source_hash="h",
                                values=(0.0, 5.0, 10.0), units="K")
        assert scene.revision == 1
    with pytest.raises(engine.SpecError) as caught:
        scene.bind_property(structure=scene.structure_id, name="p", source_hash="g",
                            values=[1, 2, 3])
    assert str(caught.value) == "invalid scene specification: property 'p' is already bound"
    with pytest.raises(TypeError):
        scene.bind_property(structure=scene.structure_id, name="q", source_hash="h", values="abc")
    legend = json.loads(color.property(property=p, ramp="plasma", domain=(0, 10)).legend_json())
    assert legend == {
        "title": "p", "units": None,
        "stops": [{"value": 0.0, "color": [13, 8, 135, 255]},
                  {"value": 5.0, "color": [203, 71, 120, 255]},
                  {"value": 10.0, "color": [240, 249, 33, 255]}],
        "missing": [128, 128, 128, 255],
    }
    rid = scene.add(rep.spacefill(target="all"))
    scene.set_visual(rid, visual.style(color=visual.ramp(visual.property(p), palette="plasma",
                                                         domain=(0.0, 10.0))))
    assert scene.revision == 3


# --- bind_trajectory and set_trajectory_time ---------------------------------------------------


def frame(index, time, count=3):
    return trajectory.frame(index=index, time=time, positions=[(0, 0, i) for i in range(count)])


@pytest.fixture
def traced(scene):
    scene.add(trajectory.bind(structure=scene.structure_id, source=data.source("h"),
                              frame_count=10))
    return scene


@pytest.mark.parametrize("start, end", [(frame(5, 0), frame(5, 1)), (frame(1, 1), frame(2, 1))])
def test_bind_trajectory_refuses_frames_that_do_not_increase(traced, start, end):
    with pytest.raises(engine.SpecError) as caught:
        traced.bind_trajectory(source_hash="h", start=start, end=end, sample_time=0.5)
    assert str(caught.value) == INVALID_TRAJECTORY
    assert traced.revision == 1


def test_bind_trajectory_is_withdrawn_when_resolution_fails(traced):
    with pytest.raises(engine.SpecError, match="holds 4 atoms but its structure has 3"):
        traced.bind_trajectory(source_hash="h", start=frame(1, 0, 4), end=frame(2, 1, 4),
                               sample_time=0.5)
    assert traced.revision == 1
    with pytest.raises(engine.VexoraError) as caught:
        traced.bind_trajectory(source_hash="h", start=frame(1, 1), end=frame(2, 2))
    assert str(caught.value) == OUTSIDE
    assert traced.revision == 1
    traced.bind_trajectory(source_hash="h", start=frame(1, 0), end=frame(2, 1), sample_time=0.5)
    assert traced.revision == 2
    with pytest.raises(engine.SpecError) as caught:
        traced.bind_trajectory(source_hash="h", start=frame(1, 0), end=frame(2, 1))
    assert str(caught.value) == "invalid scene specification: trajectory source 'h' is already bound"


def test_set_trajectory_time(traced):
    with pytest.raises(engine.VexoraError) as caught:
        traced.set_trajectory_time(structure=traced.structure_id, seconds=0.5)
    assert str(caught.value) == (
        "invalid trajectory segment: structure has no active trajectory segment")
    traced.bind_trajectory(source_hash="h", start=frame(1, 2), end=frame(2, 4), sample_time=3)
    for seconds in (2.0, 4.0, 3.0):
        traced.set_trajectory_time(structure=traced.structure_id, seconds=seconds)
    for seconds in (1.9999, 4.0001, math.nan):
        with pytest.raises(engine.VexoraError) as caught:
            traced.set_trajectory_time(structure=traced.structure_id, seconds=seconds)
        assert str(caught.value) == OUTSIDE
    other = engine.Scene(native.read(pdb(3), name="three.pdb"))
    second = other._add_structure(native.read(pdb(2), name="two.pdb"))
    assert repr(second) == "StructureId(2)"
    with pytest.raises(engine.SpecError) as caught:
        traced.set_trajectory_time(structure=second, seconds=3.0)
    assert str(caught.value) == (
        "invalid scene specification: trajectory time targets an unbound structure")
    assert traced.revision == 2
