"""The representation builders of `_engine.rep` and their argument
coercions. A built representation is watched through its explanation: the
form and selection lines, and the hash line, which covers every field."""

import hashlib

import pytest
from trevanix import _native

import vexora._engine as engine

rep = engine.rep


def form_line(representation):
    return representation.explain().split("\n")[1][len("form: ") :]


def selection_line(representation):
    return representation.explain().split("\n")[2][len("selection: ") :]


DEFAULTS = [
    (rep.cartoon, "Cartoon { width: 1.2, style: Ribbon }"),
    (rep.ball_and_stick, "BallAndStick { radius: 0.25, bond_radius: 0.18 }"),
    (rep.spacefill, "Spacefill { radius: 1.0 }"),
    (rep.licorice, "Licorice { radius: 1.0, bond_radius: 0.18 }"),
    (rep.lines, "Lines { width: 1.5 }"),
    (rep.points, "Points { size: 3.0 }"),
    (rep.surface, "Surface { surface: SolventExcluded, style: Solid, probe_radius: 1.4, isolevel: 0.0 }"),
    (rep.nucleic_acid, "NucleicAcid { width: 1.2 }"),
    (rep.bases, "Bases { radius: 0.25 }"),
    (rep.base_pairs, "BasePairs { radius: 0.25, bond_radius: 0.18 }"),
    (rep.glycan, "Glycan { width: 1.2 }"),
]


@pytest.mark.parametrize("builder, form", DEFAULTS, ids=[b.__name__ for b, _ in DEFAULTS])
def test_a_target_alone_gives_the_defaults(builder, form):
    built = builder(target="all")
    assert form_line(built) == form
    # None is the default too, for every size and name.
    names = builder.__text_signature__.strip("()").split(", ")[2:-2]
    nones = {name.split("=")[0]: None for name in names}
    assert builder(target="all", **nones).explain() == built.explain()


@pytest.mark.parametrize(
    "call, form",
    [
        (lambda: rep.cartoon(target="all", width=2, style="rocket"), "Cartoon { width: 2.0, style: Rocket }"),
        (lambda: rep.ball_and_stick(target="all", bond_radius=0.5), "BallAndStick { radius: 0.25, bond_radius: 0.5 }"),
        (lambda: rep.licorice(target="all", radius=0.3), "Licorice { radius: 0.3, bond_radius: 0.18 }"),
        (lambda: rep.points(target="all", size=True), "Points { size: 1.0 }"),
        (lambda: rep.surface(target="all", kind="gaussian", style="filled_contour", probe_radius=0.0, isolevel=-2),
         "Surface { surface: Gaussian, style: FilledContour, probe_radius: 0.0, isolevel: -2.0 }"),
        (lambda: rep.base_pairs(target="all", radius=1e20), "BasePairs { radius: 1e20, bond_radius: 0.18 }"),
        # Nothing is range-checked: a scene does that when it uses the form.
        (lambda: rep.cartoon(target="all", width=-1.0, opacity=2.0), "Cartoon { width: -1.0, style: Ribbon }"),
        (lambda: rep.lines(target="all", width=1e39), "Lines { width: inf }"),
    ],
)
def test_given_values_fill_their_fields(call, form):
    assert form_line(call()) == form


def canonical(color='{"kind":"element"}', opacity="1.0", form='{"kind":"spacefill","radius":1.0}'):
    return (
        '{"common":{"structure":null,"target":"all","color":' + color + ',"opacity":' + opacity
        + ',"visual":null,"parameters":{},"visible":true},"form":' + form + "}"
    )


# The hash line covers the whole written spec, so it pins every field.
@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: rep.spacefill(target="all"), canonical()),
        (lambda: rep.spacefill(target="all", color=None, opacity=1), canonical()),
        (lambda: rep.spacefill(target="all", color=engine.color.element()), canonical()),
        (lambda: rep.spacefill(target="all", color=(255, 0, 0), opacity=0.25),
         canonical('{"kind":"uniform","color":[255,0,0,255]}', "0.25")),
        (lambda: rep.spacefill(target="all", color=engine.color.uniform((1, 2, 3))),
         canonical('{"kind":"uniform","color":[1,2,3,255]}')),
        (lambda: rep.spacefill(target="all", color=engine.color.secondary_structure(), opacity=7),
         canonical('{"kind":"secondary_structure"}', "7.0")),
        (lambda: rep.surface(target="all", opacity=float("nan")),
         canonical(opacity="null", form='{"kind":"surface","surface":"solvent_excluded","style":"solid",'
                                        '"probe_radius":1.4,"isolevel":0.0}')),
    ],
)
def test_common_fields_reach_the_written_spec(call, text):
    assert call().explain().split("\n")[3] == "hash: " + hashlib.sha256(text.encode()).hexdigest()


@pytest.mark.parametrize(
    "target, selection",
    [
        ("protein and not water", "protein and not water"),
        ("  all ", "  all "),
        (_native.Query("name  CA"), "name  CA"),
        (type("HasSource", (), {"source": "chain A"})(), "chain A"),
        (type("Text", (str,), {})("resid 5"), "resid 5"),
    ],
)
def test_targets_are_taken_as_text(target, selection):
    assert selection_line(rep.cartoon(target=target)) == selection


CARTOON_STYLES = "ribbon, rocket, nucleic_acid, glycan"
SURFACE_KINDS = "van_der_waals, solvent_accessible, solvent_excluded, gaussian"
SURFACE_STYLES = "solid, contour, dots, filled_contour, mesh"
NOT_TARGET = "target must be a query string or trevanix Query"
NOT_COLOR = "color must be a ColorSpec or RGB tuple"


class IntSource:
    source = 5


class RaisingSource:
    @property
    def source(self):
        raise RuntimeError("no source")


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (lambda: rep.cartoon(target="all", style="Ribbon"), ValueError,
         f"unknown cartoon style 'Ribbon'; expected one of {CARTOON_STYLES}"),
        # Kind before style.
        (lambda: rep.surface(target="all", kind="vdw", style="wire"), ValueError,
         f"unknown surface kind 'vdw'; expected one of {SURFACE_KINDS}"),
        (lambda: rep.surface(target="all", style="wire"), ValueError,
         f"unknown surface style 'wire'; expected one of {SURFACE_STYLES}"),
        # The target before the names, the names before the colour; a text
        # that cannot be a selection is refused where it is written.
        (lambda: rep.cartoon(target=5, style="Ribbon"), ValueError, NOT_TARGET),
        (lambda: rep.cartoon(target="", style="Ribbon"), engine.SpecError,
         'invalid scene specification: selection "" does not compile\n'
         "error[TREVANIX-E4001]: selection is empty (offset: 0)"),
        (lambda: rep.cartoon(target="all", style="Ribbon", color=[255, 0, 0]), ValueError,
         f"unknown cartoon style 'Ribbon'; expected one of {CARTOON_STYLES}"),
        (lambda: rep.cartoon(target=IntSource()), ValueError, NOT_TARGET),
        (lambda: rep.cartoon(target=RaisingSource()), ValueError, NOT_TARGET),
        (lambda: rep.cartoon(target=None), ValueError, NOT_TARGET),
        (lambda: rep.cartoon(target="all", color=[255, 0, 0]), ValueError, NOT_COLOR),
        (lambda: rep.cartoon(target="all", color=(256, 0, 0)), ValueError, NOT_COLOR),
        (lambda: rep.cartoon(target="all", color=(1, 2)), ValueError, NOT_COLOR),
        (lambda: rep.cartoon(target="all", color=(1.0, 2, 3)), ValueError, NOT_COLOR),
        (lambda: rep.cartoon(target="all", color=engine.visual.color((1, 2, 3))), ValueError, NOT_COLOR),
    ],
)
def test_coercion_and_name_failures_in_their_order(call, kind, message):
    with pytest.raises(kind) as caught:
        call()
    assert str(caught.value) == message
    assert not getattr(caught.value, "__notes__", None)


@pytest.mark.parametrize(
    "call, parameter",
    [
        (lambda: rep.cartoon(target="all", opacity=None), "opacity"),
        (lambda: rep.cartoon(target="all", width="wide"), "width"),
        # A name that is not a str is reported before an unusable target.
        (lambda: rep.cartoon(target=5, style=3), "style"),
        (lambda: rep.surface(target="all", kind=b"gaussian"), "kind"),
        # Sizes before opacity, in parameter order.
        (lambda: rep.surface(target="all", isolevel=[1], opacity="x"), "isolevel"),
    ],
)
def test_conversion_failures_name_their_parameter(call, parameter):
    with pytest.raises(TypeError) as caught:
        call()
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: rep.cartoon(), "cartoon() missing 1 required keyword-only argument: 'target'"),
        (lambda: rep.cartoon("a"), "cartoon() takes 0 positional arguments but 1 was given"),
        (lambda: rep.glycan(target="all", radius=1.0), "glycan() got an unexpected keyword argument 'radius'"),
    ],
)
def test_binding_failures(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_a_colour_spec_object_is_copied_and_can_be_reused():
    red = engine.color.uniform((255, 0, 0))
    first = rep.lines(target="all", color=red)
    second = rep.points(target="protein", color=red)
    assert first.explain() != second.explain()
    assert red.legend_json() is None
