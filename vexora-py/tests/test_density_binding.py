"""Density grids bound to a Scene from NumPy (`bind_density`): the grid a
volume descriptor names is drawn as its isosurface whichever of the two comes
first, a refused grid leaves the scene as it was, a new grid replaces the old
one, and binding copies the values once."""

import json
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import trevanix._native as native
import vexora._engine as engine
from png_pixels import rgba
from trevanix_testdata import TESTDATA

density, data = engine.density, engine.data

SIZE = 64
# A ball of density around a point of 1aki's surface, on a 16^3 grid of
# 1 A spacing: exp(-r^2 / 18), so the isosurface at 0.5 is a sphere of
# radius 3.5 A.
DIMS = (16, 16, 16)
SPACING = (1.0, 1.0, 1.0)
MISMATCH = "invalid scene specification: density source 'map' does not match its descriptor"


def ball(centre_voxel, dims=DIMS):
    z, y, x = np.meshgrid(*(np.arange(n, dtype=np.float64) for n in dims[::-1]), indexing="ij")
    r2 = (x - centre_voxel[0]) ** 2 + (y - centre_voxel[1]) ** 2 + (z - centre_voxel[2]) ** 2
    return np.exp(-r2 / 18.0)


@pytest.fixture(scope="module")
def aki():
    return native.read(str(TESTDATA / "1aki.cif"))


@pytest.fixture(scope="module")
def placement(aki):
    """Grid origin and the camera looking at it past the protein."""
    xyz = aki.select("protein").to_coordinates().astype(np.float64)
    centre = xyz.mean(axis=0)
    far = xyz[np.argmax(np.linalg.norm(xyz - centre, axis=1))]
    # The ball sits on the atom farthest from the centre, between the camera
    # and the protein, so it hides cartoon and background alike.
    origin = tuple(float(v) for v in far - 8.0)
    eye = tuple(float(v) for v in centre + 2.2 * (far - centre))
    camera = engine.Camera(position=eye, target=tuple(float(v) for v in centre),
                           up=(0.0, 1.0, 0.0) if abs(far[1] - centre[1]) < 5 else (1.0, 0.0, 0.0),
                           fov_y=0.9)
    return origin, camera


def volume(origin, isovalue=0.5, hash="map", dims=DIMS):
    return density.volume(source=data.source(hash), dimensions=dims, spacing=SPACING,
                          origin=origin, isovalue=isovalue)


def scene_of(aki, camera, cartoon):
    scene = engine.Scene(aki)
    scene.set_camera(camera)
    if cartoon:
        scene.add(engine.rep.cartoon(target="protein"))
    return scene


def pixels(image):
    """The image's RGBA bytes as an (h, w, 4) int array."""
    return np.frombuffer(rgba(image), np.uint8).astype(np.int64).reshape(image.height, image.width, 4)


def render(opened_renderer, scene):
    return pixels(opened_renderer.renderer.render_image(scene, size=(SIZE, SIZE)))


def differs(a, b, tolerance=2):
    return np.abs(a[..., :3] - b[..., :3]).max(axis=-1) > tolerance


def grown(mask, by):
    out = mask.copy()
    for _ in range(by):
        step = out.copy()
        step[1:] |= out[:-1]
        step[:-1] |= out[1:]
        step[:, 1:] |= out[:, :-1]
        step[:, :-1] |= out[:, 1:]
        out = step
    return out


# --- arguments and refusals --------------------------------------------------------------------


def test_signature_and_docs():
    assert engine.Scene.bind_density.__text_signature__ == (
        "($self, *, source_hash, values, spacing, origin)")
    assert engine.Scene.bind_density.__doc__.startswith(
        "Binds the density grid a volume descriptor with this source draws.")


def three_atoms():
    lines = [f"ATOM  {i + 1:5d}  C{i + 1:<2d} ALA A   1    {1.5 * i:8.3f}{0:8.3f}{0:8.3f}"
             "  1.00  0.00           C" for i in range(3)]
    return native.read(("\n".join(lines) + "\nEND\n").encode(), name="three.pdb")


GOOD = dict(source_hash="map", values=np.ones((4, 3, 2), np.float32), spacing=(0.5, 0.5, 0.5),
            origin=(1.0, 2.0, 3.0))


def with_nan():
    v = np.ones((4, 3, 2))
    v[3, 2, 1] = np.nan
    return v


def with_inf():
    v = np.ones((4, 3, 2), np.float32)
    v[0, 0, 0] = -np.inf
    return v


REFUSED = [
    ("dimensions", dict(values=np.ones((4, 2, 3))), engine.SpecError, MISMATCH),
    ("spacing", dict(spacing=(0.5, 0.5, 0.25)), engine.SpecError, MISMATCH),
    ("origin", dict(origin=(1.0, 2.0, 3.0001)), engine.SpecError, MISMATCH),
    ("nan", dict(values=with_nan()), engine.VexoraError,
     "invalid density volume: density values must be finite"),
    ("infinity", dict(values=with_inf()), engine.VexoraError,
     "invalid density volume: density values must be finite"),
    ("two axes", dict(values=np.ones((3, 2))), ValueError,
     "density values must have three axes (nz, ny, nx), not 2"),
    ("four axes", dict(values=np.ones((1, 4, 3, 2))), ValueError,
     "density values must have three axes (nz, ny, nx), not 4"),
    ("one point along z", dict(values=np.ones((1, 3, 2))), ValueError,
     "invalid density volume: dimensions must be between 2 and 65535"),
    ("over the limit", dict(values=np.broadcast_to(np.float32(1), (65535, 65535, 2))),
     ValueError, "density grid of 8589672450 values exceeds the limit of 1073741824"),
    # A source no volume names yet is checked on its own.
    ("zero spacing", dict(source_hash="other", spacing=(0.5, 0.0, 0.5)), engine.VexoraError,
     "invalid density volume: origin and positive spacing must be finite"),
    ("singular transform", dict(source_hash="other", spacing=(1e-3, 1e-3, 1e-3)),
     engine.VexoraError, "invalid density volume: voxel transform must be finite and invertible"),
    ("object array", dict(values=np.array([[[1.0, 2.0]] * 3] * 4, dtype=object)), TypeError,
     "density values must be integers or floats, not dtype 'object'"),
    ("booleans", dict(values=np.ones((4, 3, 2), bool)), TypeError,
     "density values must be integers or floats, not dtype 'bool'"),
    ("text", dict(values="dense"), TypeError,
     "density values must be integers or floats, not dtype '<U5'"),
    ("spacing as a list", dict(spacing=[0.5, 0.5, 0.5]), TypeError, None),
    ("blank hash", dict(source_hash=" "), engine.SpecError,
     "invalid scene specification: density binding requires a content hash"),
]


@pytest.mark.parametrize("bound_before", [False, True])
def test_refused_bindings_leave_the_scene_as_it_was(bound_before):
    scene = engine.Scene(three_atoms())
    scene.add(density.volume(source=data.source("map"), dimensions=(2, 3, 4),
                             spacing=(0.5, 0.5, 0.5), origin=(1.0, 2.0, 3.0)))
    if bound_before:
        scene.bind_density(**GOOD)
    revision, document = scene.revision, scene.to_json()
    for what, change, error, text in REFUSED:
        with pytest.raises(error) as caught:
            scene.bind_density(**{**GOOD, **change})
        if text is not None:
            assert str(caught.value) == text, what
        if error in (ValueError, TypeError):
            assert caught.value.__notes__[-1] in (
                "while processing 'values'", "while processing 'spacing'"), what
        assert scene.revision == revision, what
        assert scene.to_json() == document, what
    scene.bind_density(**GOOD)
    assert scene.revision == revision + 1


def test_binding_holds_the_scene_and_announces_nothing():
    scene = engine.Scene(three_atoms())
    patches = []
    scene._subscribe(lambda: patches.append)

    class Reentrant:
        # NumPy asks for the values while the scene is bound exclusively.
        def __array__(self, dtype=None, copy=None):
            scene.revision
            return np.ones((4, 3, 2))

    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        scene.bind_density(**{**GOOD, "values": Reentrant()})
    assert scene.revision == 0
    scene.add(density.volume(source=data.source("map"), dimensions=(2, 3, 4),
                             spacing=(0.5, 0.5, 0.5), origin=(1.0, 2.0, 3.0)))
    scene.bind_density(**GOOD)
    assert scene.revision == 2
    assert len(patches) == 1  # the volume's addition only


def test_a_failed_copy_reports_its_own_error():
    # A cast that overflows warns; with warnings raised the copy fails part
    # way, and that error, not one of the view's release, reaches the caller.
    scene = engine.Scene(three_atoms())
    values = np.ones((4, 3, 2))
    values[2, 1, 0] = 1e300
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="overflow") as caught:
            scene.bind_density(**{**GOOD, "values": values})
    assert caught.value.__notes__ == ["while processing 'values'"]
    assert scene.revision == 0
    with pytest.raises(engine.VexoraError, match="density values must be finite"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            scene.bind_density(**{**GOOD, "values": values})
    assert scene.revision == 0


def test_descriptor_is_compared_bit_for_bit():
    scene = engine.Scene(three_atoms())
    scene.add(density.volume(source=data.source("map"), dimensions=(2, 3, 4),
                             spacing=(0.5, 0.5, 0.5), origin=(0.0, 2.0, 3.0)))
    with pytest.raises(engine.SpecError) as caught:
        scene.bind_density(**{**GOOD, "origin": (-0.0, 2.0, 3.0)})
    assert str(caught.value) == MISMATCH
    scene.bind_density(**{**GOOD, "origin": (0.0, 2.0, 3.0)})


def test_a_volume_added_after_binding_must_match_it():
    scene = engine.Scene(three_atoms())
    scene.bind_density(**GOOD)
    assert scene.revision == 1
    with pytest.raises(engine.SpecError, match="density source 'map' does not match"):
        scene.add(density.volume(source=data.source("map"), dimensions=(2, 3, 5),
                                 spacing=(0.5, 0.5, 0.5), origin=(1.0, 2.0, 3.0)))
    assert scene.revision == 1
    assert json.loads(scene.to_json())["volumes"] == {}


def test_values_are_copied_not_kept():
    scene = engine.Scene(three_atoms())
    values = np.ones((4, 3, 2), np.float32)
    before = sys.getrefcount(values)
    scene.bind_density(**{**GOOD, "values": values})
    assert sys.getrefcount(values) == before
    # Any layout and numeric type NumPy holds is taken: a transposed view of
    # integers, a nested list.
    scene.bind_density(**{**GOOD, "values": np.arange(24).reshape(2, 3, 4).T})
    scene.bind_density(**{**GOOD, "values": np.ones((4, 3, 2)).tolist()})


def test_binding_a_256_cubed_map_costs_at_most_two_copies():
    # Peak resident memory of a fresh process, before and after the bind:
    # the grid arrives as float64, so a cast through a float32 temporary
    # would cost a copy more than the one the binding keeps. The peak is read
    # from the process's own memory map (VmHWM): getrusage's maximum carries
    # the forked test runner's size across exec and can hide the growth.
    script = textwrap.dedent(f"""
        import numpy as np
        import trevanix._native as native
        import vexora._engine as engine
        def peak():
            with open("/proc/self/status") as status:
                line = next(l for l in status if l.startswith("VmHWM:"))
            return int(line.split()[1])
        n = 256
        values = np.empty((n, n, n))
        values[...] = 0.25
        values[n // 2, n // 2, n // 2] = 1.0
        scene = engine.Scene(native.read({str(TESTDATA / "1aki.cif")!r}))
        scene.add(engine.density.volume(source=engine.data.source("big"), dimensions=(n, n, n)))
        before = peak()
        scene.bind_density(source_hash="big", values=values, spacing=(1.0, 1.0, 1.0),
                           origin=(0.0, 0.0, 0.0))
        after = peak()
        print((after - before) * 1024)
    """)
    grown_bytes = int(subprocess.run([sys.executable, "-c", script], check=True,
                                     capture_output=True, text=True).stdout)
    one_copy = 256**3 * 4
    assert one_copy * 0.9 <= grown_bytes <= 2 * one_copy


# --- drawing -----------------------------------------------------------------------------------


def test_a_bound_map_is_drawn_where_its_isosurface_projects(opened_renderer, aki, placement):
    origin, camera = placement
    values = ball((8, 8, 8))
    images = {}
    for cartoon in (False, True):
        for with_volume in (False, True):
            scene = scene_of(aki, camera, cartoon)
            if with_volume:
                scene.add(volume(origin))
                scene.bind_density(source_hash="map", values=values, spacing=SPACING,
                                   origin=origin)
            images[cartoon, with_volume] = render(opened_renderer, scene)
    # Where the ball alone shows against the background is where it projects.
    ball_mask = differs(images[False, True], images[False, False])
    assert 20 < ball_mask.sum() < SIZE * SIZE // 2
    changed = differs(images[True, True], images[True, False])
    assert changed[ball_mask].mean() > 0.5
    # Elsewhere the cartoon is unchanged but for the edge pixels the ball's
    # outline shares and the light it takes from what it hides.
    assert changed[~grown(ball_mask, 2)].sum() <= 4


def test_binding_before_or_after_adding_the_volume_draws_the_same(opened_renderer, aki, placement):
    origin, camera = placement
    values = ball((8, 8, 8))
    first = scene_of(aki, camera, True)
    first.bind_density(source_hash="map", values=values, spacing=SPACING, origin=origin)
    first.add(volume(origin))
    second = scene_of(aki, camera, True)
    second.add(volume(origin))
    plain = render(opened_renderer, second)
    second.bind_density(source_hash="map", values=values, spacing=SPACING, origin=origin)
    assert first.revision == second.revision
    drawn = render(opened_renderer, first)
    assert np.array_equal(drawn, render(opened_renderer, second))
    assert differs(drawn, plain).any()


def test_replacing_a_binding_redraws_with_the_new_values(opened_renderer, aki, placement):
    origin, camera = placement
    scene = scene_of(aki, camera, False)
    scene.add(volume(origin))
    scene.bind_density(source_hash="map", values=ball((8, 8, 8)), spacing=SPACING, origin=origin)
    centred = render(opened_renderer, scene)
    moved_values = ball((4, 8, 8))
    scene.bind_density(source_hash="map", values=moved_values, spacing=SPACING, origin=origin)
    moved = render(opened_renderer, scene)
    assert differs(moved, centred).sum() > 20
    fresh = scene_of(aki, camera, False)
    fresh.add(volume(origin))
    fresh.bind_density(source_hash="map", values=moved_values, spacing=SPACING, origin=origin)
    assert np.array_equal(moved, render(opened_renderer, fresh))
