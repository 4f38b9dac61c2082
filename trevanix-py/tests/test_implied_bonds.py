"""Bonds a file implies but does not list: reads infer them from distances,
so bonded and SMARTS selections answer on files without connectivity."""

import numpy as np
import pytest

import trevanix._native as native
from trevanix_testdata import TESTDATA

REFUSAL = "selection requires data this structure does not carry"


@pytest.fixture(scope="module")
def trpcage():
    return native.read(TESTDATA / "1l2y.cif")


def names(structure, indices):
    return [structure.atoms[int(i)].name for i in indices]


def test_bonded_answers_on_a_file_without_connectivity(trpcage):
    # Atom 1 is the first residue's CA: N, C, CB and its hydrogen HA.
    assert trpcage.atoms[1].name == "CA"
    partners = trpcage.select("bonded (index 1) and not index 1").indices
    assert sorted(names(trpcage, partners)) == ["C", "CB", "HA", "N"]


def test_smarts_answers_on_a_file_without_connectivity(trpcage):
    # The backbone carbonyl of every residue but the last, whose C holds
    # OXT instead of a next N.
    matched = trpcage.select("smarts 'C(~O)~N'").indices
    assert names(trpcage, matched).count("C") == 19
    assert names(trpcage, matched).count("N") >= 19


@pytest.mark.parametrize("query", ["bonded (index 1)", "smarts 'CN'"])
def test_file_bonds_only_keeps_the_old_refusal(query):
    bare = native.read(TESTDATA / "1l2y.cif", file_bonds_only=True)
    with pytest.raises(ValueError, match=REFUSAL):
        bare.select(query)


def test_file_bonds_only_keeps_the_files_own_bonds():
    # 1aki lists its four disulfides and nothing else.
    bare = native.read(TESTDATA / "1aki.cif", file_bonds_only=True)
    sulfurs = bare.select("bonded (name SG) and not name SG").indices
    assert len(sulfurs) == 0
    both = bare.select("bonded (name SG)").indices
    assert len(both) == 8
    full = native.read(TESTDATA / "1aki.cif")
    assert np.array_equal(full.select("name SG").indices, both)
    assert len(full.select("bonded (name SG) and not name SG").indices) == 8


def test_file_bonds_only_must_be_a_keyword():
    with pytest.raises(TypeError):
        native.read(TESTDATA / "1l2y.cif", None, True)
