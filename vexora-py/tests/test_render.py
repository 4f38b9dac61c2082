"""Renderer, PickResult and Image on the CPU Vulkan driver: arguments, the
explanation before and after the first image, picking, PNG encoding and
saving, and the borrows held while the interpreter lock is released.

One renderer serves the whole run (`opened_renderer` in conftest.py); images
stay small, and nothing is compared with a stored image.
"""

import os
import pathlib
import stat
import re
import struct
import threading
import zlib

import pytest

import trevanix._native as native
import vexora._engine as engine
from png_pixels import chunks, rgba, unfilter
from trevanix_testdata import TESTDATA


@pytest.fixture(scope="module")
def aki():
    return native.read(str(TESTDATA / "1aki.cif"))


@pytest.fixture(scope="module")
def cartoon(aki):
    scene = engine.Scene(aki)
    scene.add(engine.rep.cartoon(target="protein"))
    return scene


@pytest.fixture(scope="module")
def spacefill(aki):
    scene = engine.Scene(aki)
    scene.add(engine.rep.spacefill(target="protein"))
    return scene


# --- before any image (the session's renderer recorded these first) ------------


def test_a_new_renderer_answers_nothing_and_explains_its_opening_state(opened_renderer):
    assert opened_renderer.first_pick is None
    assert opened_renderer.first_explain == opened_renderer.scene.explain() + (
        "\ntarget fps: 60\nquality: Auto\nquality tier: Reduced\n"
        "smoothed frame time ns: 0\ntarget fps: 60\n"
    )


def test_after_an_image_the_tier_is_standard(opened_renderer, aki):
    r = opened_renderer.renderer
    styled = engine.Scene(aki)
    style = engine.visual.style(color=(200, 60, 60))
    styled.add(engine.rep.cartoon(target="protein").visual(style))
    r.render_image(styled, size=(8, 8))
    text = r.explain(styled)
    assert text.startswith(styled.explain() + "\ntarget fps: 60\nquality: Auto\n")
    assert "\nquality tier: Standard\n" in text
    entries = text.split("\ntarget fps: 60\n", 2)[2]
    # The styled cartoon's slot lists its specialised pipelines, one entry
    # each; an empty list would be a slot drawn without them.
    assert re.fullmatch(
        r"(pipeline: [^\n]+\ncache-key: [0-9a-f]{16}:(Uniform|Entity|Fragment):[a-z_]+\n"
        r"reason: [^\n]*\n)+",
        entries,
    ), entries


# --- arguments -------------------------------------------------------------------


def test_profile_must_be_a_render_profile_given_by_keyword():
    with pytest.raises(TypeError) as e:
        engine.Renderer(profile=3)
    assert e.value.args == ("'int' object is not an instance of 'RenderProfile'",)
    assert "while processing 'profile'" in e.value.__notes__
    with pytest.raises(TypeError):
        engine.Renderer(engine.profile.interactive())
    # The compile-all switch is a bool given by keyword, refused before any
    # device is opened.
    for given in (1, None, "yes"):
        with pytest.raises(TypeError) as e:
            engine.Renderer(compile_all=given)
        assert "while processing 'compile_all'" in e.value.__notes__
    with pytest.raises(TypeError):
        engine.Renderer(None, True)
    for cls in (engine.PickResult, engine.Image):
        with pytest.raises(TypeError):
            cls()
    assert engine.Renderer.__text_signature__ == "(*, profile=None, compile_all=False)"
    assert engine.Renderer.render_image.__text_signature__ == "($self, scene, *, size)"
    assert engine.Image.save.__text_signature__ == "($self, path)"


@pytest.mark.parametrize(
    "size, exception, text",
    [
        ((0, 10), engine.SpecError,
         "invalid scene specification: image width and height must be non-zero"),
        ([64, 64], TypeError, None),
        ((64,), ValueError, "expected tuple of length 2, but got tuple of length 1"),
        ((-1, 64), OverflowError, None),
        ((64, "a"), TypeError, None),
        ((1 << 20, 1), engine.VexoraError, "invalid off-screen image dimensions"),
    ],
)
def test_size_arguments(opened_renderer, cartoon, size, exception, text):
    with pytest.raises(exception) as e:
        opened_renderer.renderer.render_image(cartoon, size=size)
    if text is not None:
        assert e.value.args == (text,)
    if exception in (TypeError, ValueError, OverflowError):
        assert "while processing 'size'" in e.value.__notes__


def test_scene_and_pick_arguments(opened_renderer):
    r = opened_renderer.renderer
    with pytest.raises(TypeError, match="while processing|Scene"):
        r.render_image(3, size=(4, 4))
    with pytest.raises(TypeError):
        r.render_image(opened_renderer.scene, (4, 4))
    with pytest.raises(TypeError):
        r.explain("scene")
    with pytest.raises(OverflowError):
        r.pick(-1, 0)
    with pytest.raises(TypeError):
        r.pick(0.5, 0)


# --- end to end ----------------------------------------------------------------


def test_a_cartoon_image_is_drawn_and_saved_as_its_png(opened_renderer, cartoon, tmp_path):
    image = opened_renderer.renderer.render_image(cartoon, size=(64, 48))
    assert (image.width, image.height) == (64, 48)
    png = image.png_bytes()
    parts = chunks(png)
    assert struct.unpack(">IIBBBBB", parts[0][1]) == (64, 48, 8, 6, 0, 0, 0)
    _, pixels = unfilter(zlib.decompress(b"".join(d for k, d in parts if k == "IDAT")), 64, 48)
    assert len(set(pixels[i : i + 4] for i in range(0, len(pixels), 4))) > 1, "blank image"
    image.save(tmp_path / "cartoon.png")
    assert (tmp_path / "cartoon.png").read_bytes() == png


def test_pick_answers_the_atom_under_the_centre(opened_renderer, spacefill):
    r = opened_renderer.renderer
    r.render_image(spacefill, size=(32, 32))
    hit = r.pick(16, 16)
    assert hit.kind == "atom"
    assert isinstance(hit.dataset, int) and isinstance(hit.chunk, int)
    assert 0 <= hit.row < 1079
    assert hit.volume_label is None
    assert r.pick(0, 0) is None
    assert r.pick(32, 0) is None and r.pick(0, 32) is None
    with pytest.raises(AttributeError):
        hit.kind = "bond"
    # The bounds follow the last image: a smaller one shrinks them.
    r.render_image(spacefill, size=(8, 8))
    assert r.pick(16, 16) is None


# --- PNG -----------------------------------------------------------------------


def test_png_layout_filters_and_level(opened_renderer, cartoon):
    image = opened_renderer.renderer.render_image(cartoon, size=(65, 3))
    png = image.png_bytes()
    parts = chunks(png)
    kinds = [k for k, _ in parts]
    assert kinds[0] == "IHDR" and kinds[-1] == "IEND" and set(kinds[1:-1]) == {"IDAT"}
    assert struct.unpack(">IIBBBBB", parts[0][1]) == (65, 3, 8, 6, 0, 0, 0)
    assert parts[-1][1] == b""
    stream = b"".join(d for k, d in parts if k == "IDAT")
    assert stream[:2] == b"\x78\x9c"
    raw = zlib.decompress(stream)
    assert len(raw) == 3 * 261
    types, pixels = unfilter(raw, 65, 3)
    assert all(1 <= t <= 4 for t in types)
    assert len(pixels) == 780


def test_save_accepts_every_path_kind_and_replaces(opened_renderer, cartoon, tmp_path):
    image = opened_renderer.renderer.render_image(cartoon, size=(16, 16))
    png = image.png_bytes()
    target = tmp_path / "old.png"
    target.write_bytes(b"x" * 100000)
    image.save(str(target))
    assert target.read_bytes() == png
    image.save(bytes(tmp_path / "b.png"))
    image.save(tmp_path / "p.png")
    assert (tmp_path / "b.png").read_bytes() == (tmp_path / "p.png").read_bytes() == png
    with pytest.raises(TypeError) as e:
        image.save(3)
    assert "while processing 'path'" in e.value.__notes__


# Each case makes a target under a fresh folder and returns (path to save
# to, path whose bytes must then be the PNG, check of what else must hold).
def _new_file(d):
    return d / "new.png", d / "new.png", None


def _private_file(d):
    target = d / "private.png"
    target.write_bytes(b"old" * 1000)
    target.chmod(0o600)
    return target, target, lambda: (target.stat().st_mode & 0o777) == 0o600


def _symlink(d):
    real = d / "real.png"
    real.write_bytes(b"old")
    (d / "sub").mkdir()
    link = d / "sub" / "link.png"
    link.symlink_to("../real.png")
    return link, real, lambda: link.is_symlink()


def _dangling_symlink(d):
    link = d / "link.png"
    link.symlink_to("made.png")
    return link, d / "made.png", lambda: link.is_symlink()


def _hard_link(d):
    first = d / "first.png"
    first.write_bytes(b"old" * 1000)
    second = d / "second.png"
    second.hardlink_to(first)
    inode = first.stat().st_ino
    return second, first, lambda: second.stat().st_ino == inode == first.stat().st_ino


@pytest.mark.parametrize(
    "make", [_new_file, _private_file, _symlink, _dangling_symlink, _hard_link],
    ids=["new path", "mode 0600", "symlink", "dangling symlink", "hard link"])
def test_save_puts_the_bytes_where_the_path_points(opened_renderer, cartoon, tmp_path, make):
    image = opened_renderer.renderer.render_image(cartoon, size=(16, 16))
    png = image.png_bytes()
    path, holder, holds = make(tmp_path)
    image.save(path)
    assert holder.read_bytes() == png
    assert holds is None or holds()
    # No temporary file is left beside the target.
    assert not [p for p in tmp_path.rglob("*") if p.name.endswith(".tmp")]


def test_save_writes_into_a_fifo_in_place(opened_renderer, cartoon, tmp_path):
    image = opened_renderer.renderer.render_image(cartoon, size=(16, 16))
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()))
    reader.start()
    image.save(fifo)
    reader.join()
    assert got == [image.png_bytes()]
    assert stat.S_ISFIFO(fifo.lstat().st_mode)


@pytest.mark.parametrize(
    "where, error",
    [("missing/a.png", FileNotFoundError), ("folder", IsADirectoryError),
     ("link-to-folder", IsADirectoryError)])
def test_save_refuses_a_folder_or_missing_folder_with_oserror(
        opened_renderer, cartoon, tmp_path, where, error):
    image = opened_renderer.renderer.render_image(cartoon, size=(16, 16))
    folder = tmp_path / "folder"
    folder.mkdir()
    (folder / "inside").write_bytes(b"kept")
    (tmp_path / "link-to-folder").symlink_to("folder")
    before = sorted(tmp_path.rglob("*"))
    with pytest.raises(error) as e:
        image.save(tmp_path / where)
    assert e.value.filename == tmp_path / where
    assert sorted(tmp_path.rglob("*")) == before
    assert (folder / "inside").read_bytes() == b"kept"


# --- threads -------------------------------------------------------------------


def test_render_releases_the_lock_and_keeps_its_borrows(opened_renderer, aki):
    r = opened_renderer.renderer
    scene = engine.Scene(aki)
    rid = scene.add(engine.rep.cartoon(target="protein"))
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1

    counting = threading.Thread(target=count)
    counting.start()
    seen = {}
    try:
        for _ in range(5):
            started = counter[0]
            render = threading.Thread(target=r.render_image, args=(scene,), kwargs={"size": (64, 64)})
            render.start()
            while render.is_alive() and not seen:
                try:
                    r.pick(0, 0)
                    continue
                except RuntimeError as e:
                    assert str(e) == "Already borrowed"
                # The render holds its borrows now.
                revision = scene.revision
                errors = []
                for call in (lambda: scene.set_visible(rid, False), lambda: r.pick(0, 0),
                             lambda: r.explain(scene)):
                    try:
                        call()
                        errors.append(None)
                    except RuntimeError as e:
                        errors.append(str(e))
                if render.is_alive():
                    seen = {"revision": revision, "errors": errors, "started": started}
            render.join()
            if seen:
                assert counter[0] > seen["started"]
                break
    finally:
        stop.set()
        counting.join()
    assert seen, "render_image never ran with the lock released"
    assert seen["revision"] == 1
    assert seen["errors"] == ["Already borrowed", "Already borrowed", "Already mutably borrowed"]


# --- styled representations that are opaque -------------------------------------

# Channels of 0 and 255 only: a style's colour is read as sRGB and a colour
# scheme's as scene-linear, and the two agree on these.
PURPLE = (255, 0, 255)
YELLOW = (255, 255, 0)


def apart(a, b):
    """How many pixels of two RGBA images of one size are more than 6 and
    more than 24 levels apart in some channel."""
    over_six = over_twenty_four = 0
    for i in range(0, len(a), 4):
        most = max(abs(a[i + c] - b[i + c]) for c in range(4))
        over_six += most > 6
        over_twenty_four += most > 24
    return over_six, over_twenty_four


def within_reference_tolerance(a, b, pixels):
    """The render tests' reference rule: at most one pixel in 400 more than 6
    levels off, and one in 2000 more than 24."""
    over_six, over_twenty_four = apart(a, b)
    return over_six * 400 <= pixels and over_twenty_four * 2000 <= pixels


def grid_picks(r, width, height, step=4):
    return [
        (x, y, None if hit is None else (hit.kind, hit.dataset, hit.chunk, hit.row))
        for y in range(step // 2, height, step)
        for x in range(step // 2, width, step)
        for hit in [r.pick(x, y)]
    ]


@pytest.mark.parametrize("builder", [engine.rep.spacefill, engine.rep.cartoon])
def test_an_opaque_style_draws_and_picks_like_its_colour_given_directly(
    opened_renderer, aki, builder
):
    r = opened_renderer.renderer
    size = (96, 72)
    direct = engine.Scene(aki)
    direct.add(builder(target="protein", color=PURPLE))
    styled = engine.Scene(aki)
    styled.add(builder(target="protein").visual(engine.visual.style(color=PURPLE)))

    expected = rgba(r.render_image(direct, size=size))
    expected_picks = grid_picks(r, *size)
    got = rgba(r.render_image(styled, size=size))
    got_picks = grid_picks(r, *size)
    assert within_reference_tolerance(got, expected, size[0] * size[1]), apart(got, expected)
    assert sum(p[2] is not None for p in expected_picks) > 10
    assert got_picks == expected_picks
    # The styled slot has its specialised pipelines, listed by explain.
    entries = re.findall(r"pipeline: ([^\n]+)\ncache-key: [0-9a-f]{16}:\w+:([a-z_]+)\n",
                         r.explain(styled))
    assert entries, "no specialised pipeline for the styled representation"


def two_atoms(tmp_path, front_z):
    """Two carbons on the line of sight, 2.5 Å apart; the one at `front_z`
    and the other at -front_z."""
    lines = [
        "ATOM      1  CA  GLY A   1       0.000   0.000 %7.3f  1.00  0.00           C" % front_z,
        "ATOM      2  CA  GLY A   2       0.000   0.000 %7.3f  1.00  0.00           C" % -front_z,
        "END",
    ]
    path = tmp_path / "two.pdb"
    path.write_text("\n".join(lines) + "\n")
    return native.read(str(path))


def test_a_styled_atom_in_front_keeps_its_own_colour(opened_renderer, tmp_path):
    r = opened_renderer.renderer
    size = (48, 48)
    structure = two_atoms(tmp_path, 1.25)

    def scene(first, second):
        s = engine.Scene(structure)
        for target, color in (("index 0", first), ("index 1", second)):
            if color is not None:
                s.add(engine.rep.spacefill(target=target).visual(engine.visual.style(color=color)))
        return s

    both = rgba(r.render_image(scene(PURPLE, YELLOW), size=size))
    front = r.pick(24, 24)
    assert front is not None and front.kind == "atom"
    alone = (PURPLE, None) if front.row == 0 else (None, YELLOW)
    only_front = rgba(r.render_image(scene(*alone), size=size))
    centre = (24 * size[0] + 24) * 4
    got = both[centre : centre + 4]
    want = only_front[centre : centre + 4]
    assert max(abs(a - b) for a, b in zip(got, want)) <= 6, (list(got), list(want))
    # And the other way round: the back atom's colour does not reach it.
    swapped = rgba(r.render_image(scene(YELLOW, PURPLE), size=size))
    assert max(abs(a - b) for a, b in zip(swapped[centre : centre + 4], got)) > 24


# --- bonds the file implies ----------------------------------------------------


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def test_ball_and_stick_of_a_cif_file_looks_like_its_mmtf_form(opened_renderer):
    # mmCIF lists only the disulfides; MMTF lists every bond. The sticks the
    # mmCIF form implies make the two images alike, and unlike the image of
    # the mmCIF form with the file's bonds alone.
    def image(name, **options):
        scene = engine.Scene(native.read(str(TESTDATA / name), **options))
        scene.add(engine.rep.ball_and_stick(target="all"))
        return rgba(opened_renderer.renderer.render_image(scene, size=(96, 96)))

    from_cif = image("1aki.cif")
    from_mmtf = image("1aki.mmtf")
    bare = image("1aki.cif", file_bonds_only=True)
    assert mean_difference(from_cif, from_mmtf) * 4 < mean_difference(bare, from_mmtf)
