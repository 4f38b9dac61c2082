"""What the editor, selection and query classes promise beyond their main
paths: selections of different structures combined, the order of argument
checks, identity comparison, and that failing calls give back every
reference they took."""

import sys

import numpy as np
import pytest

import trevanix._native as native
from trevanix_testdata import TESTDATA


@pytest.fixture(scope="module")
def aki():
    return native.read(TESTDATA / "1aki.cif")


@pytest.fixture(scope="module")
def trpcage():
    return native.read(TESTDATA / "1l2y.cif")


# --- module ---------------------------------------------------------------------------


def test_module_docstring_and_unlisted_class():
    assert native.__doc__ == ""
    assert not hasattr(native, "SnapshotOwner")


@pytest.mark.parametrize("name", native.__all__[16:27])
def test_other_namespaces_stay_empty(name):
    module = getattr(native, name)
    assert [key for key in vars(module) if not key.startswith("__")] == []


# --- selections of different structures --------------------------------------------------


def test_operators_bind_the_result_to_the_left_structure(aki, trpcage):
    small = trpcage.select("all")  # 304 atoms
    large = aki.select("all")  # 1079 atoms
    cases = [
        # left, right, atoms in the set, indices kept (below the left's atom count)
        (small | large, 1079, np.arange(304)),
        (large | small, 1079, np.arange(1079)),
        (small & large, 304, np.arange(304)),
        (large & small, 304, np.arange(304)),
        (large - small, 775, np.arange(304, 1079)),
        (small - large, 0, np.arange(0)),
    ]
    for combined, count, kept in cases:
        assert len(combined) == count
        np.testing.assert_array_equal(combined.indices, kept.astype(np.uint32))
        assert combined.indices.dtype == np.uint32
    # The left operand's coordinates, model by model.
    np.testing.assert_array_equal((small | large).to_coordinates(model=3),
                                  small.to_coordinates(model=3))
    np.testing.assert_array_equal((large & small).to_coordinates(),
                                  aki.coordinates[:304])


# --- order of argument checks ----------------------------------------------------------


def test_select_checks_the_query_before_the_policy(aki):
    with pytest.raises(TypeError, match="'query'"):
        aki.select(5, policy=object())


def test_rename_converts_the_chain_before_the_label(aki):
    editor = aki.edit()
    with pytest.raises(TypeError, match="'chain'"):
        editor.rename_chain("0", 5)
    with pytest.raises(OverflowError, match="'chain'"):
        editor.rename_chain(-1, 5)


# One chain of three atoms, no extensions, so the chain can be renamed.
SMALL_CIF = "data_TEST\n_entry.id TEST\nloop_\n" + "".join(
    f"_atom_site.{name}\n"
    for name in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id",
        "label_entity_id", "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "pdbx_PDB_model_num",
    )
) + "".join(f"ATOM {i + 1} C CA ALA A 1 {i + 1} {3.0 * i} 0 0 1\n" for i in range(3))


def test_label_that_cannot_be_encoded_releases_the_editor():
    source = native.read(SMALL_CIF.encode(), name="small.cif")
    editor = source.edit()
    with pytest.raises(UnicodeEncodeError):
        editor.rename_chain(0, "\ud800")
    editor.rename_chain(0, "Q")
    assert editor.finish().chains[0].label == "Q"


def test_selection_and_query_compare_by_identity(aki):
    for obj in (aki.select("all"), native.Query("all")):
        cls = type(obj)
        assert cls.__eq__ is object.__eq__
        assert cls.__hash__ is object.__hash__
        assert obj == obj
        assert hash(obj) == object.__hash__(obj)
    assert aki.select("all") != aki.select("all")


# --- references --------------------------------------------------------------------


class _Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def _expect_raises(call, exception):
    try:
        call()
    except exception:
        return
    raise AssertionError(f"{call} did not raise {exception.__name__}")


def test_failing_calls_release_what_they_took(aki, trpcage):
    query = native.Query("name CA")
    selection = aki.select("name CA")
    label = "label-" + "x" * 10
    chain = _Index(2**40)
    big = int("1" + "0" * 20)  # an int object of its own, passed through unconverted
    bad_query = "within nan of all"
    editor = aki.edit()
    held = [aki, trpcage, query, selection, label, chain, big, bad_query, editor]
    calls = [
        (lambda: aki.select(bad_query), ValueError),
        (lambda: aki.select(query), TypeError),
        (lambda: aki.select("all", policy=label), NotImplementedError),
        (lambda: native.Query(bad_query).select(aki), ValueError),
        (lambda: native.Query("resname"), ValueError),
        (lambda: query.select(selection), TypeError),
        (lambda: selection.is_stale_for(query), TypeError),
        (lambda: selection.to_coordinates(model=chain), OverflowError),
        (lambda: selection & query, TypeError),
        (lambda: query | selection, TypeError),
        (lambda: editor.rename_chain(chain, label), OverflowError),
        (lambda: editor.rename_chain(big, label), OverflowError),
        (lambda: selection.to_coordinates(model=big), OverflowError),
        (lambda: editor.rename_chain(0, chain), TypeError),
        (lambda: editor.rename_chain(99, label), ValueError),
    ]
    for call, exception in calls:
        _expect_raises(call, exception)  # warm up caches and interned texts
    before = [sys.getrefcount(obj) for obj in held]
    for _ in range(50):
        for call, exception in calls:
            _expect_raises(call, exception)
    assert [sys.getrefcount(obj) for obj in held] == before


class _Reflected:
    """Handles every reflected operator, so a left operand that returns
    NotImplemented hands the operation over instead of raising."""

    def __rand__(self, other):
        return ("and", type(other).__name__)

    def __ror__(self, other):
        return ("or", type(other).__name__)

    def __rsub__(self, other):
        return ("sub", type(other).__name__)


def test_operators_hand_other_classes_over(aki):
    s = aki.select("all")
    q = native.Query("all")
    other = _Reflected()
    assert s & other == ("and", "Selection")
    assert s | other == ("or", "Selection")
    assert s - other == ("sub", "Selection")
    assert q & other == ("and", "Query")
    assert q | other == ("or", "Query")
    assert type(s).__and__(s, q) is NotImplemented
    assert type(q).__or__(q, s) is NotImplemented
