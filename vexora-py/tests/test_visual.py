"""The visual expression classes, their operators and folding, and the
builders of `_engine.visual`. Folding is watched through style hashes: the
colour tree is hashed as built, and below the top node the opacity and
visible trees are too, so two expressions hash alike exactly when they were
built into the same nodes."""

import math

import numpy
import pytest

import vexora._engine as engine

visual = engine.visual
NAN = float("nan")
RED = (255, 0, 0)
RED_HASH = "6d9d2c12b949a42ffe8cad3e0c8f0d4c7f4935ff4161c56f7b6c7bd4e1eb0c74"


def k():
    return visual.parameter(0.5, name="k").expression()


def ramp_of(value, **options):
    return visual.ramp(value, palette="viridis", domain=(0.0, 1.0), **options)


def hash_of(color=RED, **options):
    return visual.style(color=color, **options).stable_hash()


def ramp_hash(value):
    return hash_of(ramp_of(value))


def where_hash(condition):
    return hash_of(visual.where(condition, RED, (0, 0, 255)))


def spec_error(**options):
    options.setdefault("color", RED)
    with pytest.raises(engine.SpecError) as caught:
        visual.style(**options)
    assert type(caught.value) is engine.SpecError
    prefix = "invalid scene specification: "
    text = str(caught.value)
    assert text.startswith(prefix), text
    return text[len(prefix) :]


TRUE = lambda: visual.scalar(1.0).less(2.0)  # noqa: E731  (a constant true)
FALSE = lambda: visual.scalar(2.0).less(1.0)  # noqa: E731


# --- styles and their texts ------------------------------------------------------------


def test_default_opacity_and_visibility_hash_like_explicit_ones():
    assert hash_of() == RED_HASH
    assert hash_of(opacity=1.0, visible=True) == RED_HASH
    assert hash_of(opacity=None, visible=None) == RED_HASH
    assert hash_of(opacity=0.5) != RED_HASH
    assert hash_of(visible=False) != RED_HASH


@pytest.mark.parametrize(
    "options, stage, parameters",
    [
        ({}, "Uniform", ""),
        ({"visible": visual.state("selected")}, "Entity", ""),
        ({"color": ramp_of(visual.parameter(0.25, name="b"))}, "Fragment", "b"),
        (
            {
                "opacity": visual.parameter(0.5, name="b").expression()
                * visual.parameter(0.5, name="a").expression(),
                "visible": visual.scalar(0.25).less(visual.parameter(0.5, name="b")),
            },
            "Uniform",
            "a, b",
        ),
    ],
)
def test_hash_wgsl_and_explain_agree(options, stage, parameters):
    style = visual.style(**{"color": RED, **options})
    digest = style.stable_hash()
    assert len(digest) == 64 and int(digest, 16) >= 0 and digest == digest.lower()
    wgsl = style.wgsl()
    assert wgsl.splitlines()[0] == "// visual-style " + digest
    for function in ("visual_color", "visual_opacity", "visual_visible"):
        assert f"fn {function}()" in wgsl
    assert style.explain() == (
        f"VisualStyle\nhash: {digest}\nstage: {stage}\nproperties: \nparameters: {parameters}\n"
        "compiled: typed-bytecode-interpreter-input\nspecialized-wgsl: emitted"
    )


def test_signatures_are_the_documentation():
    assert visual.style.__text_signature__ == "(*, color, opacity=None, visible=None)"
    assert visual.ramp.__text_signature__ == "(value, *, palette, domain, missing=...)"
    assert visual.color.__text_signature__ == "(rgb)"
    assert visual.where.__text_signature__ == "(condition, yes, no)"
    assert engine.ScalarExpr.clamp.__text_signature__ == "($self, minimum, maximum)"
    assert engine.VectorExpr.dot.__text_signature__ == "($self, right)"
    assert engine.VisualStyle.wgsl.__text_signature__ == "($self)"
    for function in (visual.style, visual.scalar, engine.ScalarExpr.clamp, engine.VisualStyle.explain):
        assert function.__doc__ is None


# --- parameters ------------------------------------------------------------------------


def test_parameter_objects():
    scalar = visual.parameter(0.1, name="k")
    assert scalar.name == "k"
    assert scalar.default == 0.10000000149011612
    vector = visual.vector_parameter((1.0, 0.1, -2), name="v")
    assert vector.default == (1.0, 0.10000000149011612, -2.0)
    color = visual.color_parameter((10, 20, 30), name="c")
    assert (color.name, color.default) == ("c", (10, 20, 30))
    with pytest.raises(AttributeError):
        scalar.name = "j"
    # A parameter object and its expression are the same node.
    assert hash_of(color) == hash_of(color.expression())
    assert hash_of(opacity=scalar) == hash_of(opacity=scalar.expression())
    assert ramp_hash(visual.vector((1.0, 0.0, 0.0)).dot(vector)) == ramp_hash(
        visual.vector((1.0, 0.0, 0.0)).dot(vector.expression())
    )


# --- operators and folding ----------------------------------------------------------------


@pytest.mark.parametrize(
    "built, expected",
    [
        (lambda: visual.scalar(1.0) + 2, lambda: 3.0),
        (lambda: visual.scalar(2.0) * visual.scalar(3.0), lambda: 6.0),
        (lambda: visual.scalar(0.1) + 0.2, lambda: numpy.float32(0.1) + numpy.float32(0.2)),
        (lambda: visual.scalar(2.0).clamp(0.0, 1.0), lambda: 1.0),
        (lambda: visual.scalar(-1.0).clamp(0.0, 1.0), lambda: 0.0),
        (lambda: visual.scalar(0.5).clamp(1.0, 1.0), lambda: 1.0),
        (lambda: visual.scalar(0.5).clamp(minimum=0.0, maximum=1.0), lambda: 0.5),
    ],
)
def test_scalar_constants_fold(built, expected):
    # The ramp's value is hashed as built, so only a folded node matches.
    assert ramp_hash(built()) == ramp_hash(float(expected()))
    # ... and below the top of the opacity.
    assert hash_of(opacity=built() * k()) == hash_of(opacity=visual.scalar(float(expected())) * k())


@pytest.mark.parametrize(
    "left, right",
    [
        (lambda: k() + 0, k),  # no algebra: adding 0 keeps the node
        (lambda: k() * 1, k),
        (lambda: visual.scalar(1.0) + k(), lambda: k() + 1.0),  # operands keep their order
        (lambda: k().clamp(0.0, 1.0), k),
        (lambda: visual.vector((1.0, 0.0, 0.0)).dot((0.0, 1.0, 0.0)), lambda: 0.0),
        (
            lambda: (visual.vector((1.0, 0.0, 0.0)) + (0.0, 1.0, 0.0)).dot((1.0, 1.0, 1.0)),
            lambda: visual.vector((1.0, 1.0, 0.0)).dot((1.0, 1.0, 1.0)),
        ),
        (
            lambda: (visual.vector((1.0, 0.0, 0.0)) * 2).dot((1.0, 1.0, 1.0)),
            lambda: visual.vector((2.0, 0.0, 0.0)).dot((1.0, 1.0, 1.0)),
        ),
        (
            lambda: visual.vector((1.0, 0.0, 0.0)).normalized().dot((1.0, 1.0, 1.0)),
            lambda: visual.vector((1.0, 0.0, 0.0)).dot((1.0, 1.0, 1.0)),
        ),
    ],
)
def test_what_does_not_fold(left, right):
    assert ramp_hash(left()) != ramp_hash(right())


@pytest.mark.parametrize(
    "built, expected",
    [
        (lambda: visual.state("a") & TRUE(), lambda: visual.state("a")),
        (lambda: TRUE() & visual.state("a"), lambda: visual.state("a")),
        (lambda: visual.state("a") & FALSE(), FALSE),
        (lambda: visual.state("a") | TRUE(), TRUE),
        (lambda: FALSE() | visual.state("a"), lambda: visual.state("a")),
        (lambda: ~TRUE(), FALSE),
        (lambda: visual.scalar(NAN).less(1.0), FALSE),
        (lambda: visual.scalar(1.0).less(NAN), FALSE),
        (lambda: visual.scalar(1.0).less(visual.scalar(2.0)), TRUE),
    ],
)
def test_boolean_folding(built, expected):
    assert where_hash(built()) == where_hash(expected())
    # Below the top of the visible tree.
    assert hash_of(visible=~built()) == hash_of(visible=~expected())


def test_boolean_nodes_that_stay():
    a = visual.state("a")
    assert where_hash(~~a) != where_hash(a)
    assert where_hash(a & visual.state("b")) != where_hash(visual.state("b") & a)
    assert where_hash(a | visual.state("b")) != where_hash(a & visual.state("b"))
    # A constant condition still selects.
    assert where_hash(TRUE()) != hash_of()


def test_folding_reaches_below_the_top_node():
    assert hash_of(visible=~(visual.state("a") & TRUE())) == hash_of(visible=~visual.state("a"))
    assert hash_of(opacity=visual.scalar(2.0).clamp(0.0, 1.0) * k()) == hash_of(
        opacity=visual.scalar(1.0) * k()
    )


@pytest.mark.parametrize(
    "operation",
    [
        lambda: 2 + visual.scalar(1.0),
        lambda: 2.0 * visual.scalar(1.0),
        lambda: 2.0 * visual.vector((1.0, 0.0, 0.0)),
        lambda: visual.parameter(0.5, name="k") + 1,
        lambda: visual.state("a") & True,
        lambda: True & visual.state("a"),
        lambda: visual.state("a") | 1,
        lambda: ~visual.scalar(1.0),
        lambda: visual.color(RED) + visual.color(RED),
        lambda: visual.scalar(1.0) - 1,
    ],
)
def test_unsupported_operands_are_the_interpreters_type_error(operation):
    with pytest.raises(TypeError, match="unsupported operand|bad operand"):
        operation()


SCALAR_TEXT = "expected a scalar expression, parameter, or finite number"
VECTOR_TEXT = "expected a vector expression, parameter, or tuple"


@pytest.mark.parametrize(
    "operation, text",
    [
        (lambda: visual.scalar(1.0) + "x", SCALAR_TEXT),
        (lambda: visual.scalar(1.0) + (1, 2, 3), SCALAR_TEXT),
        (lambda: visual.scalar(1.0) * visual.vector((1.0, 0.0, 0.0)), SCALAR_TEXT),
        (lambda: visual.scalar(1.0) + None, SCALAR_TEXT),
        (lambda: visual.scalar(1.0) + 10**400, SCALAR_TEXT),
        (lambda: visual.scalar(1.0).less("x"), SCALAR_TEXT),
        (lambda: visual.vector((1.0, 0.0, 0.0)) * (1.0, 2.0, 3.0), SCALAR_TEXT),
        (lambda: visual.vector((1.0, 0.0, 0.0)) + [0.0, 1.0, 0.0], VECTOR_TEXT),
        (lambda: visual.vector((1.0, 0.0, 0.0)) + visual.scalar(1.0), VECTOR_TEXT),
        (lambda: visual.vector((1.0, 0.0, 0.0)) + (0.0, 1.0), VECTOR_TEXT),
        (lambda: visual.vector((1.0, 0.0, 0.0)).dot((0.0, "y", 0.0)), VECTOR_TEXT),
    ],
)
def test_right_operands_go_through_the_coercions(operation, text):
    with pytest.raises(ValueError) as caught:
        operation()
    assert str(caught.value) == text
    assert not getattr(caught.value, "__notes__", None)


def test_non_finite_constants_build_and_style_refuses_them():
    for value in (NAN, math.inf, 1e39):  # 1e39 lies beyond the f32 range
        built = visual.scalar(1.0) + value
        assert isinstance(built, engine.ScalarExpr)
        assert spec_error(opacity=built) == "visual values must be finite"
    assert spec_error(opacity=NAN) == "visual values must be finite"
    assert spec_error(color=ramp_of(visual.scalar(NAN).clamp(0.0, 1.0))) == "visual values must be finite"


@pytest.mark.parametrize("bounds", [(1.0, 0.0), (NAN, 1.0), (0.0, NAN), (NAN, NAN)])
def test_clamp_with_unusable_bounds_builds_a_node_style_refuses(bounds):
    for value in (visual.scalar(0.5), k()):
        clamped = value.clamp(*bounds)
        assert isinstance(clamped, engine.ScalarExpr)
        assert spec_error(opacity=clamped) == "visual domains must be finite and increasing"
        assert spec_error(opacity=clamped * k()) == "visual domains must be finite and increasing"


def test_clamp_of_a_constant_between_ordered_infinite_bounds_folds():
    assert ramp_hash(visual.scalar(0.5).clamp(0.0, math.inf)) == ramp_hash(0.5)
    assert ramp_hash(visual.scalar(0.5).clamp(-math.inf, 0.25)) == ramp_hash(0.25)
    refused = k().clamp(0.0, math.inf)
    assert spec_error(opacity=refused) == "visual domains must be finite and increasing"


# --- the builders' conversions ------------------------------------------------------------


@pytest.mark.parametrize(
    "call, error, text, parameter",
    [
        (lambda: visual.color((255, 0, 0, 128)), ValueError,
         "expected tuple of length 3, but got tuple of length 4", "rgb"),
        (lambda: visual.color((256, 0, 0)), OverflowError,
         "out of range integral type conversion attempted", "rgb"),
        (lambda: visual.color((0, -1, 0)), OverflowError,
         "out of range integral type conversion attempted", "rgb"),
        (lambda: visual.color((0, 0, 2**70)), OverflowError, None, "rgb"),
        (lambda: visual.color((1.0, 0, 0)), TypeError, None, "rgb"),
        (lambda: visual.color([255, 0, 0]), TypeError, "'list' object is not an instance of 'tuple'", "rgb"),
        (lambda: visual.vector([1.0, 0.0, 0.0]), TypeError,
         "'list' object is not an instance of 'tuple'", "value"),
        (lambda: visual.vector((1.0, 0.0)), ValueError,
         "expected tuple of length 3, but got tuple of length 2", "value"),
        (lambda: visual.scalar(visual.scalar(1.0)), TypeError, None, "value"),
        (lambda: visual.scalar("1"), TypeError, None, "value"),
        (lambda: visual.where(True, RED, RED), TypeError,
         "'bool' object is not an instance of 'BoolExpr'", "condition"),
        (lambda: visual.where(None, RED, RED), TypeError,
         "'None' is not an instance of 'BoolExpr'", "condition"),
        (lambda: visual.property(1), TypeError,
         "'int' object is not an instance of 'ScalarProperty'", "property"),
        (lambda: visual.property(None), TypeError,
         "'None' is not an instance of 'ScalarProperty'", "property"),
        (lambda: ramp_of(0.5, missing=None), TypeError, "'None' is not an instance of 'tuple'", "missing"),
        (lambda: visual.state(b"a"), TypeError, "'bytes' object is not an instance of 'str'", "name"),
        (lambda: visual.vector_property(None), TypeError, "'None' is not an instance of 'str'", "name"),
        (lambda: visual.parameter(0.5, name=1), TypeError, "'int' object is not an instance of 'str'", "name"),
        (lambda: visual.scalar(1.0).clamp("0", 1.0), TypeError, None, "minimum"),
        (lambda: visual.scalar(1.0).clamp(0.0, maximum=None), TypeError, None, "maximum"),
        # Conversion orders: the first failing argument in that order reports.
        (lambda: visual.parameter("x", name=1), TypeError, None, "default"),
        (lambda: visual.vector_parameter([0.0, 0.0, 0.0], name=1), TypeError, None, "default"),
        (lambda: visual.color_parameter((0, 0, 300), name=1), OverflowError, None, "default"),
        (lambda: visual.ramp("x", palette=1, domain=[0, 1], missing=None), TypeError, None, "palette"),
        (lambda: visual.ramp("x", palette="viridis", domain=[0, 1], missing=None), TypeError, None,
         "domain"),
        (lambda: visual.ramp("x", palette="viridis", domain=(0, 1), missing=(1, 2)), ValueError, None,
         "missing"),
        (lambda: visual.where(1, "x", "y"), TypeError, None, "condition"),
    ],
)
def test_typed_arguments_raise_their_own_error_with_a_note(call, error, text, parameter):
    with pytest.raises(error) as caught:
        call()
    assert type(caught.value) is error
    if text is not None:
        assert str(caught.value) == text
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]


COLOR_TEXT = "expected a color expression or RGB tuple"
BOOL_TEXT = "expected a boolean expression or bool"


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: visual.style(color=[255, 0, 0]), COLOR_TEXT),
        (lambda: visual.style(color=(1.0, 0, 0)), COLOR_TEXT),
        (lambda: visual.style(color=(255, 0, 256)), COLOR_TEXT),
        (lambda: visual.style(color=visual.color_parameter(RED, name="c").name), COLOR_TEXT),
        (lambda: visual.style(color=RED, visible=1), BOOL_TEXT),
        (lambda: visual.style(color=RED, visible=numpy.int64(1)), BOOL_TEXT),
        (lambda: visual.style(color=RED, visible="yes"), BOOL_TEXT),
        (lambda: visual.style(color=RED, opacity="x"), SCALAR_TEXT),
        (lambda: visual.style(color=RED, opacity=(0.5,)), SCALAR_TEXT),
        # Opacity, then visible, then colour.
        (lambda: visual.style(color="x", opacity="x", visible=1), SCALAR_TEXT),
        (lambda: visual.style(color="x", visible=1), BOOL_TEXT),
        (lambda: visual.where(TRUE(), "x", 1), COLOR_TEXT),
        (lambda: visual.where(TRUE(), RED, [0, 0, 0]), COLOR_TEXT),
        (lambda: visual.ramp("x", palette="viridis", domain=(0, 1)), SCALAR_TEXT),
    ],
)
def test_coerced_arguments_raise_the_fixed_value_error(call, text):
    with pytest.raises(ValueError) as caught:
        call()
    assert str(caught.value) == text
    assert not getattr(caught.value, "__notes__", None)


def test_accepted_plain_values():
    # Booleans count as channels; NumPy integers and booleans as what they are.
    assert hash_of((True, False, 255)) == hash_of((1, 0, 255))
    assert hash_of((numpy.uint8(255), 0, 0)) == RED_HASH
    assert hash_of(visual.color(RED)) == RED_HASH
    assert hash_of(visible=numpy.bool_(True)) == RED_HASH
    assert hash_of(visible=numpy.bool_(False)) == hash_of(visible=False)
    assert hash_of(opacity=numpy.float64(1.0)) == RED_HASH
    assert hash_of(opacity=True) == RED_HASH
    # A subclass of tuple is a tuple.

    class Rgb(tuple):
        pass

    assert hash_of(Rgb(RED)) == RED_HASH
    assert ramp_hash(0.5) == hash_of(ramp_of(0.5, missing=(128, 128, 128)))
    assert ramp_hash(0.5) != hash_of(ramp_of(0.5, missing=(128, 128, 127)))
    assert ramp_hash(visual.parameter(0.5, name="k")) == ramp_hash(k())


# --- binding -----------------------------------------------------------------------------------

# The same parameters written in Python: the binder's messages are CPython's
# own for these.


def style(*, color, opacity=None, visible=None):
    pass


def parameter(default, *, name):
    pass


def where(condition, yes, no):
    pass


def ramp(value, *, palette, domain, missing=...):
    pass


C = object()  # a placeholder never converted: binding fails first
BINDING_CASES = [
    (style, (1,), {}, "style() takes 0 positional arguments but 1 was given"),
    (style, (1,), {"color": RED},
     "style() takes 0 positional arguments but 1 positional argument (and 1 keyword-only argument) were given"),
    (style, (), {}, "style() missing 1 required keyword-only argument: 'color'"),
    (style, (), {"color": RED, "colour": 1}, "style() got an unexpected keyword argument 'colour'"),
    (parameter, (0.5, "k"), {}, "parameter() takes 1 positional argument but 2 were given"),
    (parameter, (), {}, "parameter() missing 1 required positional argument: 'default'"),
    (parameter, (0.5,), {}, "parameter() missing 1 required keyword-only argument: 'name'"),
    (parameter, (0.5,), {"default": 0.5, "name": "k"}, "parameter() got multiple values for argument 'default'"),
    (where, (), {}, "where() missing 3 required positional arguments: 'condition', 'yes', and 'no'"),
    (where, (C,), {}, "where() missing 2 required positional arguments: 'yes' and 'no'"),
    (where, (C, C), {"condition": C}, "where() got multiple values for argument 'condition'"),
    (where, (C, C, C, C), {}, "where() takes 3 positional arguments but 4 were given"),
    (ramp, (C, C), {"palette": "viridis", "domain": (0, 1)},
     "ramp() takes 1 positional argument but 2 positional arguments (and 2 keyword-only arguments) were given"),
    (ramp, (C,), {}, "ramp() missing 2 required keyword-only arguments: 'palette' and 'domain'"),
]


@pytest.mark.parametrize("reference, args, kwargs, text", BINDING_CASES)
def test_binding_errors_read_as_cpythons(reference, args, kwargs, text):
    with pytest.raises(TypeError) as caught:
        getattr(visual, reference.__name__)(*args, **kwargs)
    assert str(caught.value) == text
    with pytest.raises(TypeError) as expected:
        reference(*args, **kwargs)
    assert str(expected.value) == text


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda e: e.clamp(0.0), "ScalarExpr.clamp() missing 1 required positional argument: 'maximum'"),
        (lambda e: e.clamp(0.0, 1.0, 2.0), "ScalarExpr.clamp() takes 2 positional arguments but 3 were given"),
        (lambda e: e.clamp(0.0, minimum=1.0), "ScalarExpr.clamp() got multiple values for argument 'minimum'"),
        (lambda e: e.less(), "ScalarExpr.less() missing 1 required positional argument: 'right'"),
        (lambda e: e.less(1.0, other=1), "ScalarExpr.less() got an unexpected keyword argument 'other'"),
    ],
)
def test_method_binding_errors(call, text):
    with pytest.raises(TypeError) as caught:
        call(visual.scalar(0.5))
    assert str(caught.value) == text


def test_arguments_bind_by_keyword_too():
    assert hash_of(visual.color(rgb=RED)) == RED_HASH
    assert ramp_hash(visual.scalar(value=0.5)) == ramp_hash(0.5)
    assert ramp_hash(visual.scalar(0.5).clamp(maximum=0.25, minimum=0.0)) == ramp_hash(0.25)
    assert where_hash(visual.scalar(1.0).less(right=2.0)) == where_hash(TRUE())
    assert hash_of(visual.where(yes=RED, no=RED, condition=TRUE())) == hash_of(
        visual.where(TRUE(), RED, RED)
    )
    assert visual.parameter(default=0.5, name="k").default == 0.5


# --- what style refuses --------------------------------------------------------------------------


def nested(levels):
    expression = k()
    for _ in range(levels - 1):
        expression = expression * k()
    return expression


@pytest.mark.parametrize(
    "options, detail",
    [
        ({"color": visual.ramp(0.5, palette="magma", domain=(0.0, 1.0))},
         "unknown color ramp 'magma'; known ramps are viridis, plasma, coolwarm"),
        ({"color": visual.ramp(0.5, palette="Viridis", domain=(0.0, 1.0))},
         "unknown color ramp 'Viridis'; known ramps are viridis, plasma, coolwarm"),
        ({"opacity": visual.vector_property("position").dot((1.0, 0.0, 0.0))},
         "unknown vector input 'position'; the renderer exposes local_position, world_position, normal, "
         "view_direction"),
        ({"opacity": visual.parameter(0.5, name="1k")}, 'visual input name "1k" is not a WGSL identifier'),
        ({"visible": visual.state("a-b")}, 'visual input name "a-b" is not a WGSL identifier'),
        ({"visible": visual.state("")}, "visual input names cannot be empty"),
        ({"opacity": visual.parameter(0.5, name="k").expression() * visual.parameter(0.25, name="k")},
         "visual parameter 'k' has conflicting declarations"),
        ({"opacity": k(), "color": visual.color_parameter(RED, name="k")},
         "visual parameter 'k' has conflicting declarations"),
        ({"color": visual.ramp(0.5, palette="viridis", domain=(1.0, 0.0))},
         "visual domains must be finite and increasing"),
        ({"color": visual.ramp(0.5, palette="viridis", domain=(0.5, 0.5))},
         "visual domains must be finite and increasing"),
        ({"opacity": visual.vector_parameter((0.0, NAN, 0.0), name="v").expression().dot((1.0, 0.0, 0.0))},
         "visual values must be finite"),
        ({"opacity": nested(129)}, "visual expression nests deeper than 128 levels"),
    ],
)
def test_style_refuses_what_does_not_compile(options, detail):
    assert spec_error(**options) == detail


def test_what_style_accepts_at_the_limits():
    once = visual.parameter(0.5, name="k")
    assert isinstance(visual.style(color=RED, opacity=once.expression() * once), engine.VisualStyle)
    # Equal declarations made apart are one parameter.
    assert "parameters: k\n" in visual.style(color=RED, opacity=k() * k()).explain()
    # A tree 128 levels deep passes the nesting check, but its 128 distinct
    # nodes fit no visual program, so style refuses it by the instruction
    # limit; one level more meets the nesting limit first.
    with pytest.raises(engine.SpecError, match="exceeds its 64-instruction limit$"):
        visual.style(color=RED, opacity=nested(128))
    with pytest.raises(engine.SpecError, match="nests deeper than 128 levels$"):
        visual.style(color=RED, opacity=nested(129))


def _layers(n):
    """A colour chosen by `n` nested selects on distinct colours: one state
    test, n + 1 colour constants and n selects."""
    chosen = visual.color((0, 0, 0))
    for i in range(n):
        chosen = visual.where(visual.state("selected"), (i + 1, 0, 0), chosen)
    return chosen


def test_style_refuses_what_no_visual_program_can_hold():
    # 42 instructions fit; 82 exceed the program's 64 and are refused here,
    # where the style is written, not first by a scene's set_visual.
    assert visual.style(color=_layers(20)).stable_hash()
    with pytest.raises(engine.SpecError) as e:
        visual.style(color=_layers(40))
    assert str(e.value) == ("invalid scene specification: invalid visual program: "
                            "visual program exceeds its 64-instruction limit")
