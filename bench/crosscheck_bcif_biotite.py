"""Cross-check, run by hand: our BinaryCIF files read by Biotite give the atoms
our own reader reads back.

Run: bench/.peers/bin/pip install biotite==1.6.0 pytest numpy, build the C++
tests (make build), then bench/.peers/bin/pytest bench/crosscheck_bcif_biotite.py

The C++ test tool `bcif_round_trip` (built with the C++ tests) reads each test
file, writes it as BinaryCIF and prints what our reader reads back from it.
"""

import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

pdbx = pytest.importorskip(
    "biotite.structure.io.pdbx", reason="Biotite cannot be installed here"
)
import msgpack  # noqa: E402  (a dependency of Biotite)

ROOT = pathlib.Path(__file__).resolve().parents[1]
TOOL = ROOT / "build" / "cpp" / "trevanix-bcif" / "bcif_round_trip"


def _testdata() -> pathlib.Path:
    for candidate in (ROOT.parent / "shared" / "testdata", pathlib.Path("/work/shared/testdata")):
        if candidate.is_dir():
            return candidate
    raise AssertionError("the shared test data folder is missing")


def _read_with_biotite(path: pathlib.Path):
    """BinaryCIFFile.read, after giving maskless columns a nil "mask".

    Our files leave the "mask" key out of a column without absent rows; the
    Biotite releases installable on this Python (1.x) look the key up
    unconditionally, so it is filled in here and nothing else is touched.
    """
    content = msgpack.unpackb(path.read_bytes(), use_list=True, raw=False)
    for block in content["dataBlocks"]:
        for category in block["categories"]:
            for column in category["columns"]:
                column.setdefault("mask", None)
    return pdbx.BinaryCIFFile.deserialize(content)


FILES = [
    "1aki.cif",
    "1aki.bcif",
    "1l2y.bcif",
    "2axd.cif",
    "3o5r.cif",
    "5ugo.bcif",
    "2d0f.cif",
    "1GBT.cif",
    "1gbt.bcif.gz",
    "edge_altloc.cif",
]


@pytest.mark.parametrize("name", FILES)
def test_biotite_reads_what_we_read_back(name, tmp_path):
    assert TOOL.is_file(), f"{TOOL} is built with the C++ tests"
    written = tmp_path / (name.split(".")[0] + ".bcif")
    run = subprocess.run(
        [str(TOOL), str(_testdata() / name), str(written)],
        capture_output=True,
        text=True,
        check=False,
    )
    assert run.returncode == 0, run.stderr
    ours = json.loads(run.stdout)

    bcif = _read_with_biotite(written)
    assert len(ours["models"]) == len(ours["model_numbers"]) > 0
    for k, model in enumerate(ours["models"], start=1):
        theirs = pdbx.get_structure(bcif, model=k, altloc="all", use_author_fields=False)
        assert list(theirs.atom_name) == model["atom_name"], f"model {k}"
        assert list(theirs.res_name) == model["res_name"], f"model {k}"
        assert list(theirs.chain_id) == model["chain_id"], f"model {k}"
        coord = np.array(
            [[np.nan if v is None else v for v in xyz] for xyz in model["coord"]],
            dtype=np.float32,
        ).reshape(-1, 3)
        known = ~np.isnan(coord).any(axis=1)
        np.testing.assert_array_equal(theirs.coord[known], coord[known], err_msg=f"model {k}")
