import gc

import numpy as np
import pytest

import trevanix._native as native
from trevanix_testdata import TESTDATA


@pytest.fixture(scope="module")
def aki():
    return native.read(TESTDATA / "1aki.cif")


def test_repr_and_first_and_last_atom(aki):
    assert repr(aki) == "Structure(models=1, chains=2, residues=207, atoms=1079)"
    first = aki.atoms[0]
    assert first.name == "N"
    assert first.coordinate == [float(np.float32(v)) for v in (35.365, 22.342, -11.98)]
    assert aki.atoms[-1].index == 1078


@pytest.mark.parametrize(
    "index, exception, text",
    [
        (lambda s: s.atoms[1079], IndexError, "hierarchy index is out of range"),
        (lambda s: s.atoms[-1080], IndexError, "hierarchy index is out of range"),
        (lambda s: s.atoms[2**70], IndexError, "hierarchy index is out of range"),
        (lambda s: s.residues[207], IndexError, "hierarchy index is out of range"),
        (lambda s: s.models[1], IndexError, "hierarchy index is out of range"),
        (lambda s: s.chains[1.5], TypeError, "'float' object cannot be interpreted as an integer"),
    ],
)
def test_indexing_errors(aki, index, exception, text):
    with pytest.raises(exception) as excinfo:
        index(aki)
    assert str(excinfo.value) == text


def test_slices_are_refused_naming_the_index(aki):
    for view in (aki.atoms, aki.residues, aki.models):
        with pytest.raises(TypeError, match="index"):
            view[1:3]


def test_chain_lookup_by_label(aki):
    assert aki.chains["B"].index == 1
    assert aki.chains["A"].index == 0
    with pytest.raises(KeyError) as excinfo:
        aki.chains["ZZ"]
    assert excinfo.value.args == ("ZZ",)
    # A model's chains search only that model's range.
    assert aki.models[0].chains["B"].index == 1


def test_objects_compare_by_identity_and_cannot_be_made(aki):
    assert (aki.atoms[0] == aki.atoms[0]) is False
    assert aki.atoms[0] != aki.atoms[0]
    for cls in (native.Structure, native.Atom, native.Atoms, native.Chains, native.Models):
        with pytest.raises(TypeError):
            cls()


def test_hierarchy_walks_every_atom_in_order(aki):
    walked = [
        atom.index
        for model in aki.models
        for chain in model.chains
        for residue in chain.residues
        for atom in residue.atoms
    ]
    assert walked == list(range(1079))
    assert [a.index for a in aki.atoms] == list(range(1079))
    for residue in aki.residues:
        assert residue.atoms[0].index == residue.atoms[0].index
    assert aki.residues[0].name == "LYS"
    assert aki.chains[0].label == "A"


def test_nmr_ensemble():
    s = native.read(TESTDATA / "1l2y.cif")
    assert repr(s) == "Structure(models=38, chains=1, residues=20, atoms=304)"
    assert len(s.models) == 38
    assert s.models[37].number == 38


def test_ragged_models_have_no_coordinates():
    s = native.read(TESTDATA / "2axd.cif")
    assert s.coordinates.shape == (0, 3)
    assert len(s.models) == 12
    assert s.models[11].number == 12
    # The outer record of a ragged ensemble holds only the model rows.
    assert len(s.atoms) == 0
    with pytest.raises(IndexError):
        s.atoms[0]


def test_coordinates_view_the_structure_without_copying():
    s = native.read(TESTDATA / "1aki.cif")
    a = s.coordinates
    assert a.dtype == np.float32
    assert a.shape == (len(s.atoms), 3)
    assert a.strides == (12, 4)
    assert not a.flags.writeable
    assert type(a.base).__name__ == "SnapshotOwner"
    with pytest.raises(ValueError):
        a[0, 0] = 1.0
    before = a.copy()
    del s
    gc.collect()
    assert np.array_equal(a, before)
