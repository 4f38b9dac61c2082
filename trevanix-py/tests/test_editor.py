
import numpy as np
import pytest

import trevanix._native as native
from trevanix_testdata import TESTDATA


FINISHED = "editor has already been finished"
NO_SUCH_CHAIN = "error[TREVANIX-E6006]: requested chain does not exist"
EMPTY_LABEL = "error[TREVANIX-E6007]: identifier is empty"

_COLUMNS = (
    "group_PDB id type_symbol label_atom_id label_comp_id label_asym_id label_entity_id "
    "label_seq_id Cartn_x Cartn_y Cartn_z occupancy B_iso_or_equiv auth_asym_id "
    "pdbx_PDB_model_num"
).split()


def _two_chain_cif(occupancy="1.0"):
    """Two chains of two atoms each; the second atom carries `occupancy`."""
    rows = [
        ("N", "ALA", "A", 1, 0.0),
        ("CA", "ALA", "A", 1, 1.5),
        ("N", "GLY", "B", 2, 5.0),
        ("CA", "GLY", "B", 2, 6.5),
    ]
    lines = ["data_edit", "loop_"] + ["_atom_site." + c for c in _COLUMNS]
    for i, (name, comp, chain, entity, x) in enumerate(rows):
        occ = occupancy if i == 1 else "1.0"
        lines.append(
            f"ATOM {i + 1} {name[0]} {name} {comp} {chain} {entity} 1 {x} 0.0 0.0 {occ} 10.0 {chain} 1"
        )
    return "\n".join(lines) + "\n"


@pytest.fixture
def written(tmp_path):
    def write(occupancy="1.0"):
        path = tmp_path / f"edit-{occupancy}.cif"
        path.write_text(_two_chain_cif(occupancy))
        return native.read(path)

    return write


def labels(structure):
    return [chain.label for chain in structure.chains]


def test_rename_gives_a_new_structure_and_leaves_the_opened_one(written):
    s = written()
    editor = s.edit()
    assert type(editor) is native.StructureEditor
    assert editor.rename_chain(0, "Z") is None
    t = editor.finish()
    assert type(t) is native.Structure
    assert t.chains[0].label == "Z"
    assert t.chains["Z"].index == 0
    assert labels(t) == ["Z", "B"]
    assert labels(s) == ["A", "B"]
    with pytest.raises(KeyError):
        s.chains["Z"]
    np.testing.assert_array_equal(t.coordinates, s.coordinates)


def test_later_renames_win_and_keywords_are_accepted(written):
    s = written()
    editor = s.edit()
    editor.rename_chain(1, "first")
    editor.rename_chain(chain=1, label="second")
    assert labels(editor.finish()) == ["A", "second"]


def test_finish_without_rename_reads_the_same(written):
    s = written()
    t = s.edit().finish()
    assert t is not s
    assert repr(t) == repr(s)
    assert labels(t) == labels(s)
    np.testing.assert_array_equal(t.coordinates, s.coordinates)
    assert [a.name for a in t.atoms] == [a.name for a in s.atoms]


@pytest.mark.parametrize(
    "chain, label, message",
    [
        (2, "Z", NO_SUCH_CHAIN),
        # The chain is checked before the label.
        (2, "", NO_SUCH_CHAIN),
        (2**32 - 1, "Z", NO_SUCH_CHAIN),
        (0, "", EMPTY_LABEL),
    ],
)
def test_refused_rename_changes_nothing(written, chain, label, message):
    s = written()
    editor = s.edit()
    with pytest.raises(ValueError) as excinfo:
        editor.rename_chain(chain, label)
    assert str(excinfo.value) == message
    # The editor stays open and unchanged.
    assert labels(editor.finish()) == ["A", "B"]


def test_chain_index_equal_to_chain_count_is_refused(written):
    s = written()
    with pytest.raises(ValueError, match=r"^error\[TREVANIX-E6006\]"):
        s.edit().rename_chain(len(s.chains), "Z")


def test_structure_with_extensions_cannot_be_renamed():
    s = native.read(TESTDATA / "1aki.pdb")
    editor = s.edit()
    with pytest.raises(ValueError) as excinfo:
        editor.rename_chain(0, "Z")
    assert str(excinfo.value) == (
        "error[TREVANIX-E3014]: domain extensions would be invalidated by a topology change"
    )
    # Finishing without a change still works.
    assert labels(editor.finish()) == labels(s)


class _Index:
    def __init__(self, value, hook=None):
        self.value = value
        self.hook = hook

    def __index__(self):
        if self.hook is not None:
            self.hook()
        return self.value


@pytest.mark.parametrize(
    "chain, label, exception, word",
    [
        ("0", "Z", TypeError, "chain"),
        (1.0, "Z", TypeError, "chain"),
        (2**32, "Z", OverflowError, "chain"),
        (-1, "Z", OverflowError, "chain"),
        (2**100, "Z", OverflowError, "chain"),
        (0, 5, TypeError, "label"),
        (0, b"Z", TypeError, "label"),
    ],
)
def test_argument_errors_name_the_argument(written, chain, label, exception, word):
    editor = written().edit()
    with pytest.raises(exception) as excinfo:
        editor.rename_chain(chain, label)
    assert type(excinfo.value) is exception
    assert word in str(excinfo.value)
    assert labels(editor.finish()) == ["A", "B"]


def test_index_objects_are_chains(written):
    editor = written().edit()
    editor.rename_chain(_Index(1), "Q")
    assert labels(editor.finish()) == ["A", "Q"]


def test_missing_and_surplus_arguments(written):
    editor = written().edit()
    with pytest.raises(TypeError):
        editor.rename_chain(0)
    with pytest.raises(TypeError):
        editor.rename_chain(0, "Z", "extra")
    with pytest.raises(TypeError):
        editor.finish(1)


def test_reentrant_call_finds_the_editor_borrowed(written):
    editor = written().edit()
    seen = []

    def call_back():
        try:
            editor.rename_chain(1, "inner")
        except RuntimeError as error:
            seen.append(str(error))
            raise

    with pytest.raises(RuntimeError) as excinfo:
        editor.rename_chain(_Index(0, call_back), "outer")
    assert str(excinfo.value) == "Already borrowed"
    assert seen == ["Already borrowed"]

    def finish_back():
        editor.finish()

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        editor.rename_chain(_Index(0, finish_back), "outer")
    # Released on every path: the editor works afterwards and is still open.
    editor.rename_chain(0, "after")
    assert labels(editor.finish()) == ["after", "B"]


def test_finished_editor_refuses_every_call(written):
    editor = written().edit()
    editor.finish()
    for call in (editor.finish, lambda: editor.rename_chain(0, "Z"),
                 lambda: editor.rename_chain(99, "")):
        with pytest.raises(RuntimeError) as excinfo:
            call()
        assert str(excinfo.value) == FINISHED


def test_arguments_are_converted_before_the_finished_check(written):
    editor = written().edit()
    editor.finish()
    with pytest.raises(TypeError, match="chain"):
        editor.rename_chain("0", "Z")


def test_failed_validation_lists_findings_and_finishes_the_editor(written):
    s = written("1.5")
    # Without a topology change only the coordinates are checked.
    assert labels(s.edit().finish()) == ["A", "B"]

    editor = s.edit()
    editor.rename_chain(0, "Z")
    with pytest.raises(ValueError) as excinfo:
        editor.finish()
    message = str(excinfo.value)
    assert message.startswith("[Diagnostic { code: TREVANIX-E3009,")
    assert message.endswith("}]")
    assert '("occupancy", "1.5")' in message
    with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
        editor.finish()
    with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
        editor.rename_chain(0, "Y")
    assert labels(s) == ["A", "B"]


def test_the_class_cannot_be_made_and_carries_only_signatures():
    with pytest.raises(TypeError):
        native.StructureEditor()
    assert native.StructureEditor.__doc__ is None
    assert native.StructureEditor.rename_chain.__text_signature__ == "($self, chain, label)"
    assert native.StructureEditor.finish.__text_signature__ == "($self)"
    assert native.Structure.edit.__text_signature__ == "($self)"
    for method in (native.StructureEditor.rename_chain, native.StructureEditor.finish,
                   native.Structure.edit):
        assert method.__doc__ is None


def test_editors_of_one_structure_are_independent(written):
    s = written()
    first, second = s.edit(), s.edit()
    first.rename_chain(0, "P")
    second.rename_chain(1, "Q")
    assert labels(first.finish()) == ["P", "B"]
    assert labels(second.finish()) == ["A", "Q"]

