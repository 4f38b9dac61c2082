"""Renderer, PickResult and Image on the CPU Vulkan driver: arguments, the
explanation before and after the first image, picking, PNG encoding and
saving, and the borrows held while the interpreter lock is released.

One renderer serves the whole run (`opened_renderer` in conftest.py); images
stay small, and nothing is compared with a stored image.
"""

import pathlib
import re
import struct
import threading
import zlib

import pytest

import trevanix._native as native
import vexora._engine as engine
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


def chunks(png):
    """(type, data) of every chunk, checking each CRC."""
    assert png[:8] == bytes([137, 80, 78, 71, 13, 10, 26, 10])
    at, out = 8, []
    while at < len(png):
        (length,) = struct.unpack(">I", png[at : at + 4])
        kind = png[at + 4 : at + 8]
        data = png[at + 8 : at + 8 + length]
        (crc,) = struct.unpack(">I", png[at + 8 + length : at + 12 + length])
        assert crc == zlib.crc32(kind + data)
        out.append((kind.decode(), data))
        at += 12 + length
    return out


def unfilter(raw, width, height):
    """The rows' filter types and the RGBA bytes they encode."""
    stride = width * 4
    types, pixels, prior = [], bytearray(), bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1) : (y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        types.append(kind)
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = prior[i]
            c = prior[i - 4] if i >= 4 else 0
            if kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            elif kind == 4:
                e = a + b - c
                pa, pb, pc = abs(e - a), abs(e - b), abs(e - c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            else:
                p = 0
            row[i] = (row[i] + p) & 0xFF
        pixels += row
        prior = row
    return types, bytes(pixels)


# --- before any image (the session's renderer recorded these first) ------------


def test_a_new_renderer_answers_nothing_and_explains_its_opening_state(opened_renderer):
    assert opened_renderer.first_pick is None
    assert opened_renderer.first_explain == opened_renderer.scene.explain() + (
        "\ntarget fps: 60\nquality: Auto\nquality tier: Reduced\n"
        "smoothed frame time ns: 0\ntarget fps: 60\n"
    )


def test_after_an_image_the_tier_is_standard(opened_renderer, cartoon):
    r = opened_renderer.renderer
    r.render_image(cartoon, size=(8, 8))
    text = r.explain(cartoon)
    assert text.startswith(cartoon.explain() + "\ntarget fps: 60\nquality: Auto\n")
    assert "\nquality tier: Standard\n" in text
    entries = text.split("\ntarget fps: 60\n", 2)[2]
    assert re.fullmatch(
        r"(pipeline: [^\n]+\ncache-key: [0-9a-f]{16}:(Uniform|Entity|Fragment):[a-z_]+\n"
        r"reason: [^\n]*\n)*",
        entries,
    )


# --- arguments -------------------------------------------------------------------


def test_profile_must_be_a_render_profile_given_by_keyword():
    with pytest.raises(TypeError) as e:
        engine.Renderer(profile=3)
    assert e.value.args == ("'int' object is not an instance of 'RenderProfile'",)
    assert "while processing 'profile'" in e.value.__notes__
    with pytest.raises(TypeError):
        engine.Renderer(engine.profile.interactive())
    for cls in (engine.PickResult, engine.Image):
        with pytest.raises(TypeError):
            cls()
    assert engine.Renderer.__text_signature__ == "(*, profile=None)"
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
    with pytest.raises(engine.VexoraError) as e:
        image.save(tmp_path / "missing" / "a.png")
    assert e.value.args == ("No such file or directory",)
    folder = tmp_path / "folder"
    folder.mkdir()
    (folder / "inside").write_bytes(b"kept")
    before = sorted(tmp_path.iterdir())
    with pytest.raises(engine.VexoraError):
        image.save(folder)
    assert sorted(tmp_path.iterdir()) == before
    assert [p.name for p in folder.iterdir()] == ["inside"]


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


# --- bonds the file implies ----------------------------------------------------


def decoded_pixels(image):
    parts = chunks(image.png_bytes())
    stream = b"".join(d for k, d in parts if k == "IDAT")
    return unfilter(zlib.decompress(stream), image.width, image.height)[1]


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def test_ball_and_stick_of_a_cif_file_looks_like_its_mmtf_form(opened_renderer):
    # mmCIF lists only the disulfides; MMTF lists every bond. The sticks the
    # mmCIF form implies make the two images alike, and unlike the image of
    # the mmCIF form with the file's bonds alone.
    def image(name, **options):
        scene = engine.Scene(native.read(str(TESTDATA / name), **options))
        scene.add(engine.rep.ball_and_stick(target="all"))
        return decoded_pixels(opened_renderer.renderer.render_image(scene, size=(96, 96)))

    from_cif = image("1aki.cif")
    from_mmtf = image("1aki.mmtf")
    bare = image("1aki.cif", file_bonds_only=True)
    assert mean_difference(from_cif, from_mmtf) * 4 < mean_difference(bare, from_mmtf)
