"""Biotite reads the BinaryCIF files we write as our own reader reads them back.

The C++ tool bcif_round_trip, built with the C++ tests into build/cpp, reads a
test file, writes it as BinaryCIF and prints what our BinaryCIF reader reads
back. Biotite is a peer, never a dependency of the product: it lives in its
own environment under build/, made once and reused, and biotite_check.py runs
there as a subprocess.
"""

import json
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOL = ROOT / "build" / "cpp" / "trevanix-bcif" / "bcif_round_trip"
PEERS = ROOT / "build" / "peers-venv"
CHECK = pathlib.Path(__file__).with_name("biotite_check.py")
# Biotite and what its CIF reading imports; its other dependencies (the
# trajectory formats with SciPy, the database clients) are left out to keep
# the one-time install small.
PEER_PACKAGES = ["biotite==1.6.0", "msgpack==1.2.4", "numpy==2.4.6", "networkx==3.6.1", "packaging==26.4"]

FILES = [
    "1aki.cif",
    "1aki.bcif",
    "1l2y.cif",
    "1l2y.bcif",
    "2axd.cif",
    "2axd.bcif",
    "3o5r.cif",
    "3o5r.bcif",
    "5ugo.cif",
    "5ugo.bcif",
    "2d0f.cif",
    "2d0f.bcif",
    "1GBT.cif",
    "1gbt.bcif.gz",
    "edge_altloc.cif",
    "edge_res_ids.cif",
    "1dix.cif",
    "1o1z.cif",
]


def _peer_python():
    """The peers' interpreter with Biotite, installing it on first use."""
    python = PEERS / "bin" / "python"
    stamp = PEERS / "installed.txt"
    wanted = " ".join(PEER_PACKAGES)
    if python.is_file() and stamp.is_file() and stamp.read_text() == wanted:
        return python
    steps = (
        [sys.executable, "-m", "venv", "--clear", str(PEERS)],
        [str(python), "-m", "pip", "install", "-q", "--disable-pip-version-check", "--no-deps", *PEER_PACKAGES],
    )
    for step in steps:
        try:
            run = subprocess.run(step, capture_output=True, text=True, timeout=600, check=False)
        except (OSError, subprocess.TimeoutExpired) as error:
            pytest.skip(f"Biotite cannot be installed: {error}")
        if run.returncode != 0:
            tail = (run.stderr or run.stdout).strip().splitlines()[-3:]
            pytest.skip("Biotite cannot be installed: " + " / ".join(tail))
    stamp.write_text(wanted)
    return python


@pytest.fixture(scope="module")
def verdicts(testdata, tmp_path_factory):
    """Per file: the tool's failure, or Biotite's differences from our re-read."""
    if not TOOL.is_file():
        pytest.skip(f"{TOOL.relative_to(ROOT)} is not built; `make test` builds it first")
    python = _peer_python()
    work = tmp_path_factory.mktemp("biotite")
    pairs, failed = {}, {}
    for i, name in enumerate(FILES):
        written, ours = work / f"{i}.bcif", work / f"{i}.json"
        run = subprocess.run(
            [str(TOOL), str(testdata / name), str(written)],
            capture_output=True,
            text=True,
            check=False,
        )
        if run.returncode != 0:
            failed[name] = [f"bcif_round_trip failed: {run.stderr.strip()}"]
            continue
        ours.write_text(run.stdout)
        pairs[name] = {"bcif": str(written), "ours": str(ours)}
    listing = work / "pairs.json"
    listing.write_text(json.dumps(pairs))
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    check = subprocess.run(
        [str(python), str(CHECK), str(listing)], capture_output=True, text=True, env=env, check=False
    )
    assert check.returncode == 0, check.stderr
    return {**json.loads(check.stdout), **failed}


@pytest.mark.parametrize("name", FILES)
def test_biotite_reads_what_we_read_back(name, verdicts):
    assert verdicts[name] == [], "\n".join(verdicts[name])
