import ctypes
import gc

import numpy as np
import pytest

import trevanix._native as native
from trevanix_testdata import TESTDATA


# The capsule's select callback: record, query bytes and length, output
# buffer and its capacity; the count of atoms written, or a negative code.
SELECT = ctypes.CFUNCTYPE(
    ctypes.c_int64, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
    ctypes.c_size_t,
)
PyCapsule_GetPointer = ctypes.pythonapi.PyCapsule_GetPointer
PyCapsule_GetPointer.restype = ctypes.c_void_p
PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def capsule_select(structure, query):
    capsule = structure._trevanix_source_v2()
    record = PyCapsule_GetPointer(capsule, b"trevanix.StructureSource.v2")
    callback = SELECT(ctypes.c_uint64.from_address(record + 112).value)
    capacity = len(structure.atoms)
    out = (ctypes.c_uint32 * max(capacity, 1))()
    text = query.encode()
    n = callback(record, text, len(text), ctypes.addressof(out), capacity)
    assert n >= 0, (query, n)
    return np.frombuffer(out, dtype=np.uint32, count=n).copy()


@pytest.fixture(scope="module")
def aki():
    return native.read(TESTDATA / "1aki.cif")


@pytest.fixture(scope="module")
def trpcage():
    return native.read(TESTDATA / "1l2y.cif")


# --- signatures and documentation ---------------------------------------------


@pytest.mark.parametrize(
    "member, signature",
    [
        (lambda: native.Structure.select, "($self, query, *, policy=None)"),
        (lambda: native.Selection.to_coordinates, "($self, *, model=0)"),
        (lambda: native.Selection.is_stale_for, "($self, structure)"),
        (lambda: native.Query, "(source)"),
        (lambda: native.Query.select, "($self, structure)"),
    ],
)
def test_text_signatures(member, signature):
    assert member().__text_signature__ == signature


def test_attribute_docs_and_no_selection_doc():
    assert native.Query.fingerprint.__doc__ == "Stable identity of the normalized typed query plan."
    assert native.Query.source.__doc__ == "Canonical text accepted by every `Trevanix` query consumer."
    assert native.Selection.__doc__ is None


# --- Query ----------------------------------------------------------------------


def test_fingerprints_of_all_and_none():
    assert native.Query("all").fingerprint == "query-fnv1a64:af63bd4c8601b7df"
    assert native.Query("none").fingerprint == "query-fnv1a64:af63bc4c8601b62c"
    assert native.Query(source="all").source == "all"


@pytest.mark.parametrize(
    "combine, source, spelled",
    [
        (lambda: ~native.Query("all"), "not (all)", "not all"),
        (lambda: native.Query("protein") & native.Query("water"), "(protein) and (water)", "protein and water"),
        (lambda: native.Query("protein") | native.Query("water"), "(protein) or (water)", "protein or water"),
        (
            lambda: ~(native.Query("name CA") | native.Query("resname GLY and name N")),
            "not ((name CA) or (resname GLY and name N))",
            "not (name CA or (resname GLY and name N))",
        ),
    ],
)
def test_query_operators(combine, source, spelled):
    q = combine()
    assert type(q) is native.Query
    assert q.source == source
    assert q.fingerprint == native.Query(spelled).fingerprint
    assert q.fingerprint == native.Query(q.source).fingerprint


def test_operands_are_left_unchanged():
    q = native.Query("name CA")
    r = native.Query("resname GLY")
    before = (q.source, q.fingerprint, r.source, r.fingerprint)
    ~q, q & r, q | r
    assert (q.source, q.fingerprint, r.source, r.fingerprint) == before


def test_nested_operators_stop_at_the_nesting_limit():
    # Each "not (...)" opens two levels of the text: the 129th of 300 goes
    # past 256 and is refused with the parser's own finding.
    q = native.Query("name CA")
    with pytest.raises(ValueError) as excinfo:
        for depth in range(300):
            q = ~q
    assert depth == 128
    assert "selection nesting exceeds 256 levels" in str(excinfo.value)
    with pytest.raises(ValueError) as spelled:
        native.Query("not (" + q.source + ")")
    assert str(excinfo.value) == str(spelled.value)
    # The query made so far still stands: 256 levels compile again.
    assert native.Query(q.source).fingerprint == q.fingerprint


def test_deep_operator_query_compiles_from_its_source(aki):
    # "and" and "or" add one level each: 255 levels.
    leaf = native.Query("resname GLY")
    q = native.Query("name CA")
    for level in range(255):
        q = (q | leaf) if level % 2 else (leaf & q)
    again = native.Query(q.source)
    assert again.fingerprint == q.fingerprint
    selected = q.select(aki)
    assert np.array_equal(selected.indices, again.select(aki).indices)
    assert np.array_equal(selected.indices, aki.select(q.source).indices)
    assert len(selected) > 0
    with pytest.raises(ValueError, match="selection nesting exceeds 256 levels"):
        ~q
    # One level more is still within the limit; two are not.
    deeper = q & leaf
    with pytest.raises(ValueError, match="selection nesting exceeds 256 levels"):
        deeper | leaf


def test_deepest_operator_queries_run_on_a_small_thread_stack(aki):
    # 128 nested "not" and 256 levels of "and"/"or" are the deepest the
    # operators make; they compile, fingerprint and select on a 1 MB stack.
    import threading

    results = {}

    def run():
        q = native.Query("name CA")
        for _ in range(128):
            q = ~q
        results["not"] = (len(q.select(aki)), q.fingerprint == native.Query(q.source).fingerprint)
        r = native.Query("name CA")
        leaf = native.Query("resname GLY")
        for level in range(256):
            r = (r | leaf) if level % 2 else (leaf & r)
        results["and/or"] = (len(r.select(aki)), len(aki.select(r.source)))

    previous = threading.stack_size(1 << 20)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    assert results["not"] == (len(aki.select("name CA")), True)
    count, by_text = results["and/or"]
    assert count == by_text > 0


def test_query_compares_by_identity():
    q = native.Query("all")
    assert q != native.Query("all")
    assert q == q
    assert hash(q) == hash(q)


def test_invalid_query_text():
    with pytest.raises(ValueError) as excinfo:
        native.Query("resname")
    assert str(excinfo.value) == "error[TREVANIX-E4001]: selection column requires at least one value"


@pytest.mark.parametrize(
    "call, named",
    [
        (lambda s: native.Query(5), "source"),
        (lambda s: native.Query("all").select(5), "structure"),
        (lambda s: native.Query("all").select(s.atoms), "structure"),
        (lambda s: s.select(5), "query"),
        (lambda s: s.select(b"all"), "query"),
        (lambda s: s.select("all").is_stale_for("x"), "structure"),
    ],
)
def test_argument_type_errors(aki, call, named):
    with pytest.raises(TypeError, match=f"'{named}'"):
        call(aki)


@pytest.mark.parametrize(
    "call",
    [
        lambda s: native.Query("all") & 1,
        lambda s: 1 | native.Query("all"),
        lambda s: native.Query("all") - native.Query("all"),
        lambda s: native.Query("all") & s.select("all"),
        lambda s: s.select("all") & "x",
        lambda s: s.select("all") | native.Query("all"),
        lambda s: s.select("all") - 1,
        lambda s: ~s.select("all"),
    ],
)
def test_operators_with_other_classes(aki, call):
    with pytest.raises(TypeError):
        call(aki)


def test_query_select_failure_raises_findings(aki):
    q = native.Query("within nan of all")
    with pytest.raises(ValueError) as excinfo:
        q.select(aki)
    assert str(excinfo.value).startswith("error[TREVANIX-E4002]")


# --- Selection --------------------------------------------------------------------


def test_all_and_none(aki):
    everything = aki.select("all")
    assert len(everything) == 1079
    assert everything
    indices = everything.indices
    assert indices.dtype == np.uint32 and indices.ndim == 1
    assert indices.flags.writeable and indices.flags.owndata
    np.testing.assert_array_equal(indices, np.arange(1079, dtype=np.uint32))
    # Each read is a fresh copy.
    indices[0] = 99
    assert everything.indices[0] == 0

    nothing = aki.select("none")
    assert not nothing
    assert len(nothing) == 0
    assert nothing.indices.dtype == np.uint32 and nothing.indices.shape == (0,)
    assert nothing.to_coordinates().shape == (0, 3)


def test_set_operations(aki):
    ca = aki.select("name CA")
    n = aki.select("name N")
    assert len(ca) == 129
    disjoint = ca & n
    assert len(disjoint) == 0 and not disjoint
    assert disjoint.indices.dtype == np.uint32 and disjoint.indices.shape == (0,)
    assert len(ca - ca) == 0
    np.testing.assert_array_equal((ca | ca).indices, ca.indices)
    np.testing.assert_array_equal((ca | n).indices, aki.select("name CA or name N").indices)
    backbone = aki.select("name CA or name N or name C")
    np.testing.assert_array_equal((backbone - ca).indices, aki.select("name N or name C").indices)
    np.testing.assert_array_equal((backbone & ca).indices, ca.indices)
    assert type(ca & n) is native.Selection


def test_selection_is_neither_constructible_nor_iterable(aki):
    s = aki.select("name CA")
    with pytest.raises(TypeError):
        native.Selection()
    with pytest.raises(TypeError):
        iter(s)
    with pytest.raises(TypeError):
        s[0]


def test_to_coordinates(aki):
    ca = aki.select("name CA")
    xyz = ca.to_coordinates()
    assert xyz.dtype == np.float32 and xyz.shape == (129, 3)
    assert xyz.flags.writeable and xyz.flags.owndata and xyz.flags.c_contiguous
    np.testing.assert_array_equal(xyz, aki.coordinates[ca.indices])
    xyz[:] = 0
    np.testing.assert_array_equal(ca.to_coordinates(), aki.coordinates[ca.indices])
    assert ca.to_coordinates(model=1).shape == (0, 3)
    assert ca.to_coordinates(model=1).dtype == np.float32


@pytest.mark.parametrize(
    "model, exception",
    [(-1, OverflowError), (2**32, OverflowError), (2**80, OverflowError), ("0", TypeError), (0.0, TypeError)],
)
def test_to_coordinates_model_argument(aki, model, exception):
    with pytest.raises(exception, match="'model'"):
        aki.select("all").to_coordinates(model=model)


def test_to_coordinates_is_keyword_only(aki):
    with pytest.raises(TypeError):
        aki.select("all").to_coordinates(0)


def test_to_coordinates_per_model(trpcage):
    everything = trpcage.select("all")
    last = everything.to_coordinates(model=37)
    assert last.shape == (304, 3)
    np.testing.assert_array_equal(last[-1], np.array([2.347, 9.513, 2.048], dtype=np.float32))
    assert not np.array_equal(last, everything.to_coordinates())
    assert everything.to_coordinates(model=38).shape == (0, 3)


def test_selection_keeps_its_structure_alive():
    s = native.read(TESTDATA / "1aki.cif")
    backbone = s.select("all") - s.select("not (name N or name CA)")
    assert len(backbone) == 2 * 129
    expected = s.coordinates[backbone.indices].copy()
    del s
    gc.collect()
    np.testing.assert_array_equal(backbone.to_coordinates(), expected)


def test_select_policy_and_failures(aki):
    with pytest.raises(NotImplementedError) as excinfo:
        aki.select("all", policy=object())
    assert str(excinfo.value) == "custom policy objects are not yet accepted by this binding"
    assert len(aki.select("all", policy=None)) == 1079
    with pytest.raises(TypeError):
        aki.select("all", object())
    with pytest.raises(ValueError) as excinfo:
        aki.select("within nan of all")
    assert str(excinfo.value).startswith("error[TREVANIX-E4002]")
    with pytest.raises(ValueError) as excinfo:
        aki.select("resname")
    assert str(excinfo.value) == "error[TREVANIX-E4001]: selection column requires at least one value"


# The atom sets behind these take every form the indices are listed from:
# everything, nothing, one block (the waters close the file), a few blocks,
# a sparse list and a bitmap.
QUERIES = [
    "all",
    "none",
    "name CA",
    "resname LYS and not name CA",
    "within 4 of resname HIS",
    "resname HOH or name N",
    "not (name CA or name N)",
    "resname HOH",
    "resid 1 or resid 64 or resname HOH",
    "index 7",
]


@pytest.mark.parametrize("text", QUERIES)
def test_three_ways_to_select_agree(aki, text):
    expected = aki.select(text).indices
    np.testing.assert_array_equal(native.Query(text).select(aki).indices, expected)
    np.testing.assert_array_equal(capsule_select(aki, text), expected)


# A PDB file stores an author name for every atom, an mmCIF file only those
# that differ from the label name; `name` matches the author name where one
# is stored.
@pytest.mark.parametrize("file", ["1aki.pdb", "1aki.cif", "3o5r.pdb", "5ugo.pdb"])
def test_names_select_the_atoms_so_named(file):
    s = native.read(TESTDATA / file)
    names = [atom.name for atom in s.atoms]
    for wanted in (["CA"], ["N", "O"], ["CA", "N", "C", "O", "CB", "CG", "CD", "OG", "P"]):
        expected = [i for i, name in enumerate(names) if name in wanted]
        assert expected, (file, wanted)
        got = s.select("name " + " ".join(wanted)).indices
        np.testing.assert_array_equal(got, np.array(expected, dtype=np.uint32), err_msg=file)


def test_indices_are_listed_after_the_structure_is_dropped():
    s = native.read(TESTDATA / "1aki.cif")
    expected = {text: capsule_select(s, text) for text in QUERIES}
    selections = {text: s.select(text) for text in QUERIES}
    del s
    gc.collect()
    for text, selection in selections.items():
        np.testing.assert_array_equal(selection.indices, expected[text], err_msg=text)


def test_combined_query_selects_like_its_text(aki):
    q = (native.Query("resname LYS") & ~native.Query("name CA")) | native.Query("resname HIS")
    np.testing.assert_array_equal(q.select(aki).indices, aki.select(q.source).indices)
    np.testing.assert_array_equal(
        q.select(aki).indices, aki.select("(resname LYS and not name CA) or resname HIS").indices
    )


# --- staleness ------------------------------------------------------------------------


def test_not_stale_for_structures_of_the_same_generation(aki, trpcage):
    s = aki.select("name CA")
    assert s.is_stale_for(aki) is False
    assert s.is_stale_for(trpcage) is False
    assert native.Query("all").select(trpcage).is_stale_for(aki) is False


# Three carbon atoms of one chain, 3 Å apart; no extensions, so the chain
# can be renamed.
SMALL_CIF = "data_TEST\n_entry.id TEST\nloop_\n" + "".join(
    f"_atom_site.{name}\n"
    for name in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id",
        "label_entity_id", "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "pdbx_PDB_model_num",
    )
) + "".join(f"ATOM {i + 1} C CA ALA A 1 {i + 1} {3.0 * i} 0 0 1\n" for i in range(3))


@pytest.mark.skipif(not hasattr(native.Structure, "edit"), reason="needs StructureEditor")
def test_not_stale_for_an_edited_copy():
    source = native.read(SMALL_CIF.encode(), name="small.cif")
    selection = source.select("all")
    editor = source.edit()
    editor.rename_chain(0, "Z")
    edited = editor.finish()
    assert edited.chains[0].label == "Z"
    assert selection.is_stale_for(edited) is False
    assert native.Query("all").select(edited).is_stale_for(source) is False


def test_bonded_reaches_only_partners_in_the_stored_coordinates():
    # 1o1z's sodium contacts two atoms of a symmetry copy (3_545); their
    # stored twins lie about 24 Å away and are no bond partners.
    s = native.read(TESTDATA / "1o1z.cif")
    sodium = s.select("resname NA").to_coordinates()
    assert sodium.shape == (1, 3)
    partners = s.select("bonded resname NA and not resname NA").to_coordinates()
    assert len(partners) == 3
    assert np.linalg.norm(partners - sodium[0], axis=1).max() < 3.5
