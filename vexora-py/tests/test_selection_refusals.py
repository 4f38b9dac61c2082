"""Selections that cannot be used are refused where they are written, by
SpecError, with a message naming the text and the cause: texts that do not
compile, texts that compile but that no structure can evaluate, and texts
the scene's structure cannot evaluate. A run of or-ed terms of one column
costs in proportion to its text."""

import json

import pytest

import trevanix._native as native
import vexora._engine as engine
from trevanix_testdata import TESTDATA

PREFIX = "invalid scene specification: "

# (text, message after the prefix): compile, but no structure evaluates them.
UNEVALUABLE = [
    ("resid 1 to 20",
     'selection "resid 1 to 20" cannot be evaluated\n'
     "error[TREVANIX-E4002]: selection value is incompatible with its column (value: )"),
    ("resid 99999999999999999999999999",
     'selection "resid 99999999999999999999999999" cannot be evaluated\n'
     "error[TREVANIX-E4002]: selection value is incompatible with its column"
     " (value: 99999999999999999999999999)"),
    ("within nan of resid 1",
     'selection "within nan of resid 1" cannot be evaluated\n'
     "error[TREVANIX-E4002]: selection value is incompatible with its column"),
    ("within -1 of resid 1",
     'selection "within -1 of resid 1" cannot be evaluated\n'
     "error[TREVANIX-E4002]: selection value is incompatible with its column"),
    ("name CA and sphlayer 2 1 resid 1",
     'selection "name CA and sphlayer 2 1 resid 1" cannot be evaluated\n'
     "error[TREVANIX-E4002]: selection value is incompatible with its column"
     " (geometry: invalid radius interval)"),
    ("point 0 0 0 inf",
     'selection "point 0 0 0 inf" cannot be evaluated\n'
     "error[TREVANIX-E4002]: selection value is incompatible with its column"
     " (geometry: invalid radius interval)"),
    ("protein or index 1-",
     'selection "protein or index 1-" cannot be evaluated\n'
     "error[TREVANIX-E4002]: selection value is incompatible with its column (value: )"),
    ("(",
     'selection "(" does not compile\n'
     "error[TREVANIX-E4001]: selection expression expected (offset: 0)"),
    ('name "CA',
     'selection "name \\"CA" does not compile\n'
     "error[TREVANIX-E4001]: quoted selection value is not closed (offset: 5)"),
]


@pytest.fixture(scope="module")
def aki():
    return native.read(TESTDATA / "1aki.cif")


def spec_json(scene, **changes):
    document = json.loads(scene.spec.to_json())
    document.update(changes)
    return json.dumps(document)


def patch_json(revision, *operations):
    return json.dumps({"base_revision": revision, "operations": list(operations)})


# Every place a selection text enters, each a function of (scene, text).
WRITERS = {
    "rep builder": lambda scene, text: engine.rep.cartoon(target=text),
    "annotation anchor": lambda scene, text: engine.annotation.selection(
        structure=scene.structure_id, target=text),
    "focus": lambda scene, text: scene.focus(text),
    "set_interaction": lambda scene, text: scene.set_interaction(
        channel="custom", name="mine", target=text),
    "staged focus": lambda scene, text: _staged(scene, text),
    "apply": lambda scene, text: scene.apply(engine.ScenePatch(patch_json(
        scene.revision, {"op": "set_focus", "selection": text}))),
    "SceneSpec": lambda scene, text: engine.SceneSpec(spec_json(scene, focus=text)),
    "SceneSpec.patched": lambda scene, text: scene.spec.patched(engine.ScenePatch(patch_json(
        scene.revision, {"op": "set_interaction", "channel": "hovered",
                         "selection": text}))),
}


def _staged(scene, text):
    with scene.transaction():
        scene.focus(text)


@pytest.mark.parametrize("writer", sorted(WRITERS))
@pytest.mark.parametrize("text, message", UNEVALUABLE, ids=[t for t, _ in UNEVALUABLE])
def test_an_unusable_selection_is_refused_where_it_is_written(aki, writer, text, message):
    scene = engine.Scene(aki)
    before = scene.spec.to_json()
    with pytest.raises(engine.SpecError) as e:
        WRITERS[writer](scene, text)
    assert str(e.value) == PREFIX + message
    assert scene.spec.to_json() == before
    assert scene.revision == 0


@pytest.mark.parametrize("edit, context", [
    (lambda scene, text: scene.add(engine.rep.cartoon(target=text)),
     "patch could not be resolved: "),
    (lambda scene, text: scene.focus(text), ""),
])
@pytest.mark.parametrize("text, finding", [
    ("sphzone 5 resname XYZ",
     "error[TREVANIX-E5003]: empty selection where atoms are required"),
    ("plddt > 50",
     "error[TREVANIX-E4003]: selection requires data this structure does not carry"
     " (required: requested annotation column, annotation: plddt)"),
])
def test_what_the_structure_cannot_evaluate_is_named_with_its_cause(aki, edit, context, text,
                                                                    finding):
    scene = engine.Scene(aki)
    with pytest.raises(engine.SpecError) as e:
        edit(scene, text)
    assert str(e.value) == (
        PREFIX + context + f'selection "{text}" cannot be evaluated\n' + finding)
    assert scene.revision == 0


def test_a_long_selection_is_named_by_its_head_and_length(aki):
    text = " or ".join(["resid 1"] * 100) + " or resid x"
    with pytest.raises(engine.SpecError) as e:
        engine.rep.cartoon(target=text)
    head = text[:120]
    assert str(e.value) == (
        PREFIX + f'selection "{head}\u2026" ({len(text)} bytes) cannot be evaluated\n'
        "error[TREVANIX-E4002]: selection value is incompatible with its column (value: x)")


def test_a_run_of_a_million_terms_is_one_lookup(aki):
    scene = engine.Scene(aki)
    text = " or ".join(["resid 1"] * 1_000_000)
    rid = scene.add(engine.rep.cartoon(target=text))
    scene.focus(text)
    assert scene.revision == 2
    assert rid is not None and text in scene.spec.to_json()
