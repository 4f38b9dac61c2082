"""A live Scene and a SceneSpec patched offline give one answer for every
patch: custom channel edits keep a highlight on its atoms and refuse to drop
a channel a style tests, a patch carrying a selection that does not compile
is refused by both even when a later operation replaces it, revisions stop
at the largest one, a transaction refuses an edit when it is staged, and a
seeded run of random edits replays, patch by patch, on the document."""

import json
import random

import pytest

import trevanix._native as native
import vexora._engine as engine
from png_pixels import rgba
from trevanix_testdata import TESTDATA

rep, visual = engine.rep, engine.visual

LAST = 2**64 - 1
RED, BLUE = (255, 0, 0), (0, 0, 255)
MINE = visual.style(color=visual.where(visual.state("mine"), RED, BLUE))
IN_USE = ("invalid scene specification: custom interaction channel 'mine' is read by "
          "representation 1 and cannot be removed")


@pytest.fixture(scope="module")
def aki():
    return native.read(TESTDATA / "1aki.cif")


def red_and_blue(renderer, scene):
    """How many pixels of a small image are mostly red, and mostly blue."""
    pixels = rgba(renderer.render_image(scene, size=(32, 32)))
    red = blue = 0
    for i in range(0, len(pixels), 4):
        r, b = pixels[i], pixels[i + 2]
        red += r > b + 40
        blue += b > r + 40
    return red, blue


def patch_of(revision, *operations):
    return engine.ScenePatch(json.dumps({"base_revision": revision, "operations": list(operations)}))


def custom(name, selection):
    return {"op": "set_interaction", "channel": {"custom": name}, "selection": selection}


def outcome(call):
    """("ok", result) or (exception class, message)."""
    try:
        return "ok", call()
    except engine.VexoraError as error:
        return type(error), str(error)


def without_revision(spec):
    document = json.loads(spec.to_json())
    document.pop("revision")
    return document


# --- custom channels ------------------------------------------------------------------------


@pytest.mark.parametrize("operations, refusal", [
    pytest.param([custom("aaa", "resid 1")], None, id="add before"),
    pytest.param([custom("zzz", "resid 2")], None, id="add after"),
    pytest.param([custom("aaa", "resid 1"), custom("zzz", "resid 2")], None, id="add around"),
    pytest.param([custom("mine", None)], IN_USE, id="remove in use"),
    pytest.param([{"op": "set_focus", "selection": "resid 3"}, custom("mine", None)], IN_USE,
                 id="remove in use with another edit"),
    pytest.param([custom("other", None)], None, id="remove unused"),
    pytest.param([{"op": "set_visual", "id": 1, "visual": None}, custom("mine", None)], None,
                 id="remove with its reader's style"),
])
def test_channel_edits_live_and_offline(aki, opened_renderer, operations, refusal):
    scene = engine.Scene(aki)
    scene.set_interaction(channel="custom", name="mine", target="all")
    scene.add(rep.spacefill(target="all").visual(MINE))
    if any(op.get("channel") == {"custom": "other"} for op in operations):
        scene.set_interaction(channel="custom", name="other", target="resid 5")
    renderer = opened_renderer.renderer
    red, blue = red_and_blue(renderer, scene)
    assert red > 50 and blue == 0
    before = scene.spec
    patch = patch_of(scene.revision, *operations)
    live = outcome(lambda: scene.apply(patch))
    offline = outcome(lambda: before.patched(patch))
    if refusal is not None:
        assert live == offline == (engine.SpecError, refusal)
        assert scene.spec.to_json() == before.to_json()
        assert red_and_blue(renderer, scene) == (red, blue)
        return
    assert live[0] == offline[0] == "ok"
    assert offline[1].to_json() == scene.spec.to_json()
    assert scene.revision == before.revision + 1
    if "mine" in json.loads(scene.to_json())["custom_interactions"]:
        # The highlight stays on its atoms whatever the channel's new bit.
        assert red_and_blue(renderer, scene) == (red, blue)


def test_unknown_channel_is_refused_alike(aki):
    text = ("invalid scene specification: unknown interaction channel 'nope'; the renderer "
            "exposes selected, hovered, focused, muted, hidden, mine")
    style = visual.style(color=visual.where(visual.state("nope"), RED, BLUE))
    # The representation's document form, from a scene where it is valid.
    holder = engine.Scene(aki)
    holder.set_interaction(channel="custom", name="nope", target="all")
    holder.add(rep.spacefill(target="all").visual(style))
    representation = json.loads(holder.to_json())["representations"]["1"]

    scene = engine.Scene(aki)
    scene.set_interaction(channel="custom", name="mine", target="all")
    before = scene.spec
    with pytest.raises(engine.SpecError) as live:
        scene.add(rep.spacefill(target="all").visual(style))
    assert str(live.value) == text
    patch = patch_of(before.revision, {"op": "add_representation", "id": 1,
                                       "representation": representation})
    assert outcome(lambda: before.patched(patch)) == (engine.SpecError, text)
    assert outcome(lambda: scene.apply(patch)) == (engine.SpecError, text)
    assert scene.spec.to_json() == before.to_json()


# --- patches carrying a replaced selection -------------------------------------------------


@pytest.mark.parametrize("operations", [
    [{"op": "set_interaction", "channel": "selected", "selection": "("},
     {"op": "set_interaction", "channel": "selected", "selection": "all"}],
    [{"op": "set_focus", "selection": "("}, {"op": "set_focus", "selection": "resid 1"}],
    [custom("pin", "("), custom("pin", None)],
    [{"op": "remove_representation", "id": 1}, {"op": "set_focus", "selection": "("},
     {"op": "set_focus", "selection": "all"}],
], ids=["selected", "focus", "custom", "full path"])
def test_a_replaced_invalid_selection_is_refused_live_and_offline(aki, operations):
    scene = engine.Scene(aki)
    scene.add(rep.cartoon(target="protein"))
    heard = []
    scene._subscribe(lambda: heard.append)
    before = scene.spec
    patch = patch_of(scene.revision, *operations)
    live = outcome(lambda: scene.apply(patch))
    offline = outcome(lambda: before.patched(patch))
    assert live == offline
    assert live[0] is engine.SpecError
    assert live[1].startswith("invalid scene specification: selection")
    assert heard == []
    assert scene.spec.to_json() == before.to_json()


def test_a_transaction_refuses_an_edit_when_it_is_staged(aki):
    scene = engine.Scene(aki)
    scene.set_interaction(channel="custom", name="mine", target="all")
    rid = scene.add(rep.spacefill(target="all").visual(MINE))
    heard = []
    scene._subscribe(lambda: heard.append)
    with scene.transaction():
        scene.set_visible(rid, False)
        with pytest.raises(engine.SpecError, match="^invalid scene specification: selection"):
            scene.focus("(")
        with pytest.raises(engine.SpecError) as in_use:
            scene.set_interaction(channel="custom", name="mine")
        assert str(in_use.value) == IN_USE
        scene.focus("resid 1")
        assert heard == []
    (patch,) = heard
    assert [op["op"] for op in json.loads(patch)["operations"]] == ["set_visibility", "set_focus"]
    assert scene.revision == 3


# --- identifiers and revisions -------------------------------------------------------------


def test_the_largest_representation_id_is_refused_live_and_offline(aki):
    scene = engine.Scene(aki)
    scene.add(rep.cartoon(target="protein"))
    representation = json.loads(scene.to_json())["representations"]["1"]
    before = scene.spec
    patch = patch_of(scene.revision, {"op": "add_representation", "id": LAST,
                                      "representation": representation})
    live = outcome(lambda: scene.apply(patch))
    assert live == outcome(lambda: before.patched(patch)) == (
        engine.SpecError, "invalid scene specification: representation identity space is exhausted")
    assert scene.spec.to_json() == before.to_json()


def test_the_largest_revision_cannot_advance():
    spec = engine.SceneSpec(json.dumps({"revision": LAST, "structures": {}, "representations": {},
                                        "extensions": {}}))
    refused = (engine.SpecError,
               f"invalid scene specification: revision {LAST} cannot advance")
    patch = patch_of(LAST, {"op": "set_focus", "selection": "all"})
    assert outcome(lambda: spec.patched(patch)) == refused
    assert outcome(lambda: patch.inverse(spec)) == refused
    # Nothing wraps round: a patch written for revision 0 stays stale.
    stale = outcome(lambda: spec.patched(patch_of(0, {"op": "set_focus", "selection": "all"})))
    assert stale == (engine.RevisionConflict,
                     f"patch expects revision 0, scene is at revision {LAST}")
    assert spec.patched(patch_of(LAST)).revision == LAST


# --- a seeded run of random edits ------------------------------------------------------------


GAIN = visual.parameter(0.5, name="gain")
STYLES = [
    None,
    MINE,
    visual.style(color=visual.where(visual.state("aaa"), RED, BLUE)),
    visual.style(color=BLUE, opacity=GAIN),
    visual.style(color=visual.where(visual.state("selected"), RED, BLUE)),
]
TARGETS = ["all", "resid 1", "resname LYS", "protein", "("]
NAMES = ["mine", "aaa", "zzz"]
CHANNELS = ["selected", "hovered", "focused", "muted", "hidden", "custom"]


def random_edit(rng, scene, known, staged=False):
    """One edit a script might make, some of them refused; a staged one
    only changes settings. `known`: every representation id made so far,
    removed ones included."""
    kind = rng.randrange(2 if staged else 0, 10)
    if not known and kind < 6:
        kind = 0 if not staged else 7
    rid = rng.choice(known) if known else None
    if kind == 0:
        style = rng.choice(STYLES)
        made = rep.spacefill(target=rng.choice(TARGETS))
        known.append(scene.add(made if style is None else made.visual(style)))
    elif kind == 1:
        scene.apply(patch_of(scene.revision, {"op": "remove_representation", "id": rid.value}))
    elif kind == 2:
        scene.set_visible(rid, rng.random() < 0.5)
    elif kind == 3:
        scene.set_opacity(rid, rng.choice([0.0, 0.5, 1.0, 1.5]))
    elif kind == 4:
        scene.set_visual(rid, rng.choice(STYLES))
    elif kind == 5:
        scene.set_parameter(rid, GAIN, rng.choice([0.0, 0.25, 1.0]))
    elif kind == 6:
        scene.focus(rng.choice(TARGETS))
    else:
        target = rng.choice(TARGETS + [None, None])
        scene.set_interaction(channel=rng.choice(CHANNELS), name=rng.choice(NAMES), target=target)


def test_every_announced_patch_replays_offline_and_its_inverse_restores(aki):
    rng = random.Random(107)
    scene = engine.Scene(aki)
    heard = []
    scene._subscribe(lambda: heard.append)
    known = []
    accepted = refused = 0
    for _ in range(300):
        before, count = scene.spec, len(heard)
        try:
            if rng.random() < 0.2:
                with scene.transaction():
                    for _ in range(rng.randrange(1, 4)):
                        random_edit(rng, scene, known, staged=True)
            else:
                random_edit(rng, scene, known)
        except (engine.VexoraError, ValueError):
            refused += 1
            assert len(heard) == count
            assert scene.spec.to_json() == before.to_json()
            continue
        accepted += 1
        (text,) = heard[count:]
        patch = engine.ScenePatch(text)
        after = before.patched(patch)
        assert after.to_json() == scene.spec.to_json()
        restored = after.patched(patch.inverse(before))
        assert without_revision(restored) == without_revision(before)
    # The run exercises both sides.
    assert accepted > 100 and refused > 30
