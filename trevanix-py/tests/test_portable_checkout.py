"""A clone of the repository in any folder, with `shared` beside it, finds
its test data: nothing in the tree names a folder of one machine."""

import os
import shutil
import subprocess
import sys

import pytest

from trevanix_testdata import ROOT, TESTDATA


def _git(*args, cwd):
    return subprocess.run(["git", *args], cwd=cwd, capture_output=True, text=True, check=False)


@pytest.fixture(scope="module")
def clone(tmp_path_factory):
    """HEAD cloned into a fresh folder, with the test data linked in `shared` beside it."""
    if shutil.which("git") is None or _git("rev-parse", "HEAD", cwd=ROOT).returncode != 0:
        pytest.skip("not a git checkout")
    if not TESTDATA.is_dir():
        pytest.skip("no test data beside the checkout")
    place = tmp_path_factory.mktemp("elsewhere")
    cloned = _git("clone", "--quiet", str(ROOT), str(place / "checkout"), cwd=place)
    assert cloned.returncode == 0, cloned.stderr
    (place / "shared").mkdir()
    (place / "shared" / "testdata").symlink_to(TESTDATA, target_is_directory=True)
    return place / "checkout"


def test_pytest_collects_every_test_in_a_clone_elsewhere(clone):
    env = {k: v for k, v in os.environ.items() if k != "TREVANIX_TESTDATA"}
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "--collect-only", "-p", "no:cacheprovider",
         "-c", str(clone / "pyproject.toml"), "--rootdir", str(clone),
         str(clone / "trevanix-py" / "tests"), str(clone / "vexora-py" / "tests")],
        cwd=clone.parent, capture_output=True, text=True, env=env, check=False,
    )
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]
    collected = run.stdout
    # Tests made from the test data's own listing are there, taken from the
    # shared folder beside the clone.
    every_file = "test_read.py::test_every_file_reads_the_same_by_path_pathlike_and_bytes"
    for name in ("1aki.cif", "1o1z.cif"):
        assert f"{every_file}[{name}]" in collected


def test_no_tracked_file_names_this_machines_shared_folder(clone):
    shared = str(TESTDATA.parent.resolve())
    found = _git("grep", "-I", "-l", "-F", shared, cwd=clone)
    # git grep exits 1 when nothing matches.
    assert found.returncode == 1, f"files naming {shared}:\n{found.stdout}"
