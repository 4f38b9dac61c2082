"""The authoring classes: colourings of `_engine.color`, render profiles of
`_engine.profile`, and `Camera`. A `ScalarProperty` comes only from a
scene's property binding, so the property colouring and its legend are
tested in C++ beside the binding."""

import math

import pytest

import vexora._engine as engine

color = engine.color
profile = engine.profile
Camera = engine.Camera


def notes_of(error):
    return getattr(error, "__notes__", [])


# --- colourings -----------------------------------------------------------------------------


@pytest.mark.parametrize("name", ["element", "chain", "residue", "secondary_structure"])
def test_plain_colourings_have_no_legend(name):
    spec = getattr(color, name)()
    assert type(spec) is engine.ColorSpec
    assert spec.legend_json() is None
    with pytest.raises(TypeError):
        getattr(color, name)(1)


@pytest.mark.parametrize(
    "rgb, kind, message",
    [
        ([255, 0, 0], TypeError, "'list' object is not an instance of 'tuple'"),
        ((255, 0), ValueError, "expected tuple of length 3, but got tuple of length 2"),
        ((256, 0, 0), OverflowError, "out of range integral type conversion attempted"),
        ((-1, 0, 0), OverflowError, "out of range integral type conversion attempted"),
        ((1.0, 0, 0), TypeError, "'float' object cannot be interpreted as an integer"),
    ],
)
def test_uniform_takes_a_tuple_of_three_channels(rgb, kind, message):
    with pytest.raises(kind) as caught:
        color.uniform(rgb)
    assert str(caught.value) == message
    assert notes_of(caught.value) == ["while processing 'rgb'"]


def test_uniform_colour_is_opaque():
    # Seen through a representation's written spec, as the colour it holds.
    assert engine.rep.lines(target="all", color=color.uniform(rgb=(255, 0, 0))).explain() == (
        engine.rep.lines(target="all", color=(255, 0, 0)).explain()
    )


@pytest.mark.parametrize(
    "options, parameter",
    [
        (dict(property=None, ramp="viridis", domain=(0, 1)), "property"),
        (dict(property=color.element(), ramp="viridis", domain=(0, 1)), "property"),
    ],
)
def test_property_colouring_needs_a_scalar_property(options, parameter):
    with pytest.raises(TypeError) as caught:
        color.property(**options)
    assert "is not an instance of 'ScalarProperty'" in str(caught.value)
    assert notes_of(caught.value) == [f"while processing '{parameter}'"]


def test_property_colouring_arguments_are_keyword_only():
    with pytest.raises(TypeError, match="missing 3 required keyword-only arguments"):
        color.property()
    assert color.property.__text_signature__ == "(*, property, ramp, domain, units=None, missing=...)"


# --- profiles --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "target, expected",
    [(0, 1), (1, 1), (60, 60), (999, 999), (1000, 1000), (1001, 1000), (5000, 1000), (65535, 1000), (True, 1)],
)
def test_adaptive_clamps_to_one_through_a_thousand(target, expected):
    made = profile.adaptive(target)
    assert (made.target_fps, made.quality) == (expected, "auto")


@pytest.mark.parametrize(
    "target, kind, message",
    [
        (65536, OverflowError, "out of range integral type conversion attempted"),
        (-1, OverflowError, "out of range integral type conversion attempted"),
        (30.0, TypeError, "'float' object cannot be interpreted as an integer"),
        ("60", TypeError, "'str' object cannot be interpreted as an integer"),
    ],
)
def test_adaptive_refuses_what_is_no_16_bit_integer(target, kind, message):
    with pytest.raises(kind) as caught:
        profile.adaptive(target)
    assert str(caught.value) == message
    assert notes_of(caught.value) == ["while processing 'target_fps'"]


def test_the_fixed_profiles():
    interactive = profile.interactive()
    assert type(interactive) is engine.RenderProfile
    assert (interactive.target_fps, interactive.quality) == (60, "auto")
    adaptive = profile.adaptive(target_fps=60)
    assert (adaptive.target_fps, adaptive.quality) == (60, "auto")
    publication = profile.publication()
    assert (publication.target_fps, publication.quality) == (1, "publication")
    with pytest.raises(AttributeError):
        publication.target_fps = 2


# --- cameras ---------------------------------------------------------------------------------

BASE = dict(position=(0, 0, 10), target=(0, 0, 0))
NAN = float("nan")


def test_a_camera_from_position_and_target():
    camera = Camera(**BASE)
    assert camera.position == (0.0, 0.0, 10.0)
    assert camera.target == (0.0, 0.0, 0.0)
    assert camera.up == (0.0, 1.0, 0.0)
    assert all(type(v) is float for v in camera.up)
    assert Camera(**BASE, fov_y=None).up == (0.0, 1.0, 0.0)
    assert Camera.__text_signature__ == "(*, position, target, up=..., fov_y=None, aspect=1.0, near=0.1, far=10000.0)"


@pytest.mark.parametrize(
    "changes",
    [
        # Along the view is no degeneracy; no normalisation either.
        dict(up=(0, 0, 5)),
        # One f32 below pi, and a squared distance one ulp above the float
        # epsilon (2**-23), computed in f32.
        dict(fov_y=3.1415925),
        dict(position=(2.0 ** -12 + 2.0 ** -35, 2.0 ** -12, 0)),
        dict(near=1e-6, far=2e-6),
        dict(aspect=1e-30, fov_y=1e-30),
    ],
)
def test_accepted_cameras(changes):
    camera = Camera(**{**BASE, **changes})
    if "up" in changes:
        assert camera.up == (0.0, 0.0, 5.0)


@pytest.mark.parametrize(
    "changes",
    [
        dict(position=(0, 0, 0)),
        # A squared distance of exactly the float epsilon is too short.
        dict(position=(2.0 ** -12, 2.0 ** -12, 0)),
        dict(up=(2.0 ** -12, 0, 2.0 ** -12)),
        dict(fov_y=0),
        dict(fov_y=math.pi),
        dict(fov_y=4.0),
        dict(fov_y=-0.5),
        dict(near=0),
        dict(near=-1),
        dict(near=5.0, far=5.0),
        dict(far=0.01),
        dict(up=(0, 0, 0)),
        dict(aspect=0),
        dict(position=(0, 0, NAN)),
        dict(target=(math.inf, 0, 0)),
        dict(up=(0, NAN, 0)),
        dict(far=math.inf),
        dict(aspect=NAN),
        dict(fov_y=NAN),
    ],
)
def test_degenerate_cameras_are_spec_errors(changes):
    with pytest.raises(engine.SpecError) as caught:
        Camera(**{**BASE, **changes})
    assert str(caught.value) == (
        "invalid scene specification: camera vectors and perspective parameters must be finite and non-degenerate"
    )


@pytest.mark.parametrize(
    "arguments, kind, parameter",
    [
        (dict(BASE, up=None), TypeError, "up"),
        (dict(BASE, near=None), TypeError, "near"),
        (dict(BASE, aspect=None), TypeError, "aspect"),
        (dict(position=[0, 0, 1], target=(0, 0, 0)), TypeError, "position"),
        (dict(position=(0, 0, 1), target=(0, 0)), ValueError, "target"),
        (dict(BASE, fov_y="wide"), TypeError, "fov_y"),
        # Converted in order: `position` fails before a bad `far`.
        (dict(position=(0, 0), target=(0, 0, 0), far=None), ValueError, "position"),
    ],
)
def test_camera_conversions_name_their_parameter(arguments, kind, parameter):
    with pytest.raises(kind) as caught:
        Camera(**arguments)
    assert notes_of(caught.value) == [f"while processing '{parameter}'"]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Camera((0, 0, 1), (0, 0, 0)), "Camera() takes 0 positional arguments but 2 were given"),
        (lambda: Camera(position=(0, 0, 1)), "Camera() missing 1 required keyword-only argument: 'target'"),
        (lambda: Camera(**BASE, fov=1.0), "Camera() got an unexpected keyword argument 'fov'"),
    ],
)
def test_camera_binding_failures(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message
