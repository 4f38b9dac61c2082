"""The offline documents: `SceneSpec`, `ScenePatch` and `Representation`.
Specs are patched and inverted without a live scene; patch texts are read
by the patch's own top-level reader."""

import hashlib
import json
import re

import pytest

import vexora._engine as engine

rep = engine.rep
visual = engine.visual

# Only these four members are required in a document's object form.
EMPTY = '{"revision":0,"structures":{"1":{"content_hash":"abc","uri":null,"format":null}},"representations":{},"extensions":{}}'


def representation_json(structure=1, target="all"):
    return {
        "common": {"structure": structure, "target": target, "color": {"kind": "element"},
                   "opacity": 1.0, "visual": None, "parameters": {}, "visible": True},
        "form": {"kind": "cartoon", "width": 1.2, "style": "ribbon"},
    }


def add_patch(base=0, structure=1, id=1):
    operation = {"op": "add_representation", "id": id, "representation": representation_json(structure)}
    return engine.ScenePatch(json.dumps({"base_revision": base, "operations": [operation]}))


def raised(call, kind):
    with pytest.raises(kind) as caught:
        call()
    assert type(caught.value) is kind, type(caught.value)
    return str(caught.value)


# --- ScenePatch --------------------------------------------------------------------------


def test_patch_object_keys_in_any_order_and_the_array_form_agree():
    by_keys = engine.ScenePatch('{"operations":[],"base_revision":4,"x":{"y":[1]}}')
    assert by_keys.base_revision == 4
    assert by_keys.to_json() == engine.ScenePatch("[4, []]").to_json()
    assert by_keys.to_json() == '{"base_revision":4,"operations":[]}'


def deep(levels):
    # The patch object, the operations array and one operation are three
    # levels; the operation's member brings the rest.
    inner = levels - 3
    return '{"base_revision":0,"operations":[{"op":"set_focus","selection":' + "[" * inner + "]" * inner + "}]}"


@pytest.mark.parametrize(
    "source, message",
    [
        ("", "EOF while parsing a value at line 1 column 0"),
        ('{"operations":[],"operations":[]}', "duplicate field `operations` at line 1 column 29"),
        ("[4]", "invalid length 1, expected struct ScenePatch with 2 elements at line 1 column 3"),
        ("[]", "invalid length 0, expected struct ScenePatch with 2 elements at line 1 column 2"),
        ("[4, [], 5]", "trailing characters at line 1 column 9"),
        ('{"operations":[]}', "missing field `base_revision` at line 1 column 17"),
        ("[4, []] [4, []]", "trailing characters at line 1 column 9"),
        ('"x"', 'invalid type: string "x", expected struct ScenePatch at line 1 column 3'),
        ("[-1, []]", "invalid value: integer `-1`, expected u64 at line 1 column 4"),
        (deep(128), "recursion limit exceeded at line 1 column"),
        ('[0, [{"op":"nope"}]]', None),
    ],
)
def test_patch_reading_failures_are_vexora_errors_with_a_position(source, message):
    text = raised(lambda: engine.ScenePatch(source), engine.VexoraError)
    assert re.search(r" at line \d+ column \d+$", text), text
    if message is not None:
        assert text.startswith(message), text


def test_one_level_less_than_the_limit_is_read_past_the_nesting():
    text = raised(lambda: engine.ScenePatch(deep(127)), engine.VexoraError)
    assert "recursion limit" not in text, text


def test_the_patch_text_must_be_a_str():
    with pytest.raises(TypeError) as caught:
        engine.ScenePatch(b"[0, []]")
    assert caught.value.__notes__ == ["while processing 'source'"]
    with pytest.raises(TypeError):
        engine.ScenePatch()


def test_inverse_undoes_the_patch_against_its_base():
    spec = engine.SceneSpec(EMPTY)
    patch = add_patch()
    inverse = patch.inverse(spec)
    assert inverse.base_revision == 1
    assert json.loads(inverse.to_json())["operations"] == [{"op": "remove_representation", "id": 1}]
    patched = spec.patched(patch)
    assert patched.patched(inverse).to_json() == spec.to_json().replace('"revision":0', '"revision":2')


def test_inverse_against_another_revision_is_a_conflict():
    later = engine.SceneSpec(EMPTY).patched(add_patch())
    text = raised(lambda: add_patch().inverse(later), engine.RevisionConflict)
    assert text == "patch expects revision 0, scene is at revision 1"
    with pytest.raises(TypeError) as caught:
        add_patch().inverse(add_patch())
    assert str(caught.value) == "'ScenePatch' object is not an instance of 'SceneSpec'"
    assert caught.value.__notes__ == ["while processing 'base'"]


# --- SceneSpec -------------------------------------------------------------------------------


def test_stable_hash_is_the_sha256_of_exactly_to_json():
    for spec in (engine.SceneSpec(EMPTY), engine.SceneSpec(EMPTY).patched(add_patch())):
        assert spec.stable_hash() == hashlib.sha256(spec.to_json().encode()).hexdigest()


def test_texts_differing_in_whitespace_and_key_order_hash_alike():
    shuffled = (
        '{ "extensions" : {}, "representations": {},\n'
        '  "structures": {"1": {"format": null, "uri": null, "content_hash": "abc"}}, "revision": 0 }'
    )
    assert engine.SceneSpec(shuffled).stable_hash() == engine.SceneSpec(EMPTY).stable_hash()
    assert engine.SceneSpec(shuffled).to_json() == engine.SceneSpec(EMPTY).to_json()


def test_patched_raises_the_revision_and_leaves_the_original():
    spec = engine.SceneSpec(EMPTY)
    patched = spec.patched(add_patch())
    assert (spec.revision, patched.revision) == (0, 1)
    assert json.loads(patched.to_json())["representations"]["1"] == representation_json()
    assert json.loads(spec.to_json())["representations"] == {}
    # No live scene is involved: the same patch gives the same document again.
    assert spec.patched(add_patch()).to_json() == patched.to_json()


def test_a_patch_without_operations_gives_an_unchanged_copy():
    spec = engine.SceneSpec(EMPTY).patched(add_patch())
    same = spec.patched(engine.ScenePatch("[1, []]"))
    assert same is not spec
    assert same.to_json() == spec.to_json()
    assert same.revision == 1


@pytest.mark.parametrize(
    "patch, kind, message",
    [
        # The revision is compared before any operation is looked at.
        (lambda: add_patch(base=0, structure=9), engine.RevisionConflict,
         "patch expects revision 0, scene is at revision 1"),
        (lambda: add_patch(base=2), engine.RevisionConflict,
         "patch expects revision 2, scene is at revision 1"),
        (lambda: add_patch(base=1, structure=9, id=2), engine.SpecError,
         "invalid scene specification: representation targets an unknown structure"),
        (lambda: add_patch(base=1, id=1), engine.SpecError,
         "patch contains invalid state: representation ID already exists"),
        (lambda: engine.ScenePatch('[1, [{"op":"remove_volume","id":3}]]'), engine.SpecError,
         "patch refers to an absent scene object"),
    ],
)
def test_patched_failures(patch, kind, message):
    spec = engine.SceneSpec(EMPTY).patched(add_patch())
    assert raised(lambda: spec.patched(patch()), kind) == message
    assert spec.revision == 1


def test_spec_reading_and_validation_errors():
    assert raised(lambda: engine.SceneSpec(""), engine.VexoraError).startswith("EOF while parsing a value")
    document = json.loads(EMPTY)
    document["representations"] = {"1": representation_json(structure=9)}
    text = raised(lambda: engine.SceneSpec(json.dumps(document)), engine.SpecError)
    assert text.startswith("invalid scene specification: ")
    with pytest.raises(TypeError) as caught:
        engine.SceneSpec(None)
    assert caught.value.__notes__ == ["while processing 'source'"]
    with pytest.raises(TypeError) as caught:
        engine.SceneSpec(EMPTY).patched(engine.SceneSpec(EMPTY))
    assert caught.value.__notes__ == ["while processing 'patch'"]


def test_docstrings_are_the_signatures():
    assert engine.SceneSpec.__text_signature__ == "(source)"
    assert engine.ScenePatch.__text_signature__ == "(source)"
    assert engine.SceneSpec.patched.__text_signature__ == "($self, patch)"
    assert engine.ScenePatch.inverse.__text_signature__ == "($self, base)"
    assert engine.Representation.__doc__ is None


# --- Representation --------------------------------------------------------------------------


def explained(representation):
    lines = representation.explain().split("\n")
    assert len(lines) == 4
    assert lines[0] == "Representation"
    assert re.fullmatch(r"hash: [0-9a-f]{64}", lines[3]), lines[3]
    return lines


def test_explain_names_form_selection_and_hash():
    lines = explained(rep.cartoon(target="protein"))
    assert lines[1:3] == ["form: Cartoon { width: 1.2, style: Ribbon }", "selection: protein"]
    # The default cartoon of everything, whose hash the representation
    # JSON tests of the library pin too.
    assert explained(rep.cartoon(target="all"))[3] == (
        "hash: 7e2dfaf3235bf66c538106059fcb6e0614624efe0f13b35a0c17e58dd1483350"
    )


def test_visual_replaces_the_style_and_changes_only_the_hash():
    first = visual.style(color=(255, 0, 0))
    second = visual.style(color=(0, 0, 255), opacity=0.5)
    plain = rep.cartoon(target="protein", width=2.0)
    twice = plain.visual(first).visual(second)
    once = plain.visual(second)
    assert twice.explain() == once.explain()
    assert explained(twice)[:3] == explained(plain)[:3]
    assert explained(twice)[3] != explained(plain)[3]
    assert explained(plain.visual(first))[3] not in (explained(plain)[3], explained(once)[3])
    # The original is unchanged.
    assert plain.explain() == rep.cartoon(target="protein", width=2.0).explain()
    with pytest.raises(TypeError) as caught:
        plain.visual((255, 0, 0))
    assert str(caught.value) == "'tuple' object is not an instance of 'VisualStyle'"
    assert caught.value.__notes__ == ["while processing 'style'"]
