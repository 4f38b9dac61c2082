import importlib.machinery
import math
import os
import pathlib
import shutil
import subprocess
import sys
import types

import pytest

import trevanix._native as native
from trevanix_testdata import TESTDATA

NAMES = [
    "Structure", "StructureEditor", "Atom", "Atoms", "Residue", "Residues", "Chain", "Chains",
    "Model", "Models", "Selection", "Query", "Reader", "read", "geometry", "analysis", "sel",
    "trajectory", "sequence", "crystal", "validation", "motif", "chemistry", "compare", "query",
    "spatial", "surface", "formats",
]
NAMESPACES = NAMES[14:]
FORMATS = ["cif", "bcif", "pdb", "modelcif"]

# The test-only initialisers are built with the C++ tests, next to the module
# those tests build.
SEAM_DIR = pathlib.Path(__file__).resolve().parents[2] / "build" / "cpp" / "python-seam"


def test_all_lists_the_names_in_order():
    assert native.__all__ == NAMES
    for name in NAMES:
        assert hasattr(native, name), name
    assert native.formats.__all__ == FORMATS


def test_classes_and_read():
    for name in NAMES[:13]:
        assert isinstance(getattr(native, name), type), name
        assert getattr(native, name).__name__ == name
    assert native.read.__self__ is native


def test_namespaces_are_plain_modules_named_by_their_short_name():
    for name in NAMESPACES:
        module = getattr(native, name)
        assert isinstance(module, types.ModuleType)
        assert module.__name__ == name
    for name in FORMATS:
        module = getattr(native.formats, name)
        assert isinstance(module, types.ModuleType)
        assert module.__name__ == name
        assert vars(module).keys() <= {"__name__", "__doc__", "__package__", "__loader__",
                                       "__spec__"}


def test_required_functions_are_in_their_namespaces():
    for namespace, function in [("geometry", "centroid"), ("geometry", "distance_matrix"),
                                ("geometry", "rmsd"), ("analysis", "atom_contacts")]:
        assert callable(getattr(getattr(native, namespace), function))


@pytest.mark.parametrize("name", ["trevanix._native.geometry", "trevanix._native.formats.cif"])
def test_namespaces_are_not_importable(name):
    with pytest.raises(ModuleNotFoundError):
        __import__(name)
    assert name not in sys.modules
    for short in ("geometry", "formats", "cif"):
        module = sys.modules.get(short)
        assert module is None or module is not getattr(native, short, None)


def _seam():
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = SEAM_DIR / f"registration_seam{suffix}"
        if path.exists():
            return path
    pytest.skip(f"test-only initialisers not built in {SEAM_DIR}; run `make build` first")


_IMPORT = """
import importlib.machinery, importlib.util, sys
name, path = sys.argv[1], sys.argv[2]
loader = importlib.machinery.ExtensionFileLoader(name, path)
spec = importlib.util.spec_from_file_location(name, path, loader=loader)
try:
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
except BaseException as error:
    print(f"{type(error).__name__}: {error}")
else:
    print("imported", ",".join(module.__all__))
"""


def _import_seam(name):
    done = subprocess.run([sys.executable, "-c", _IMPORT, name, str(_seam())],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_seam_with_every_function_imports():
    assert _import_seam("complete") == "imported " + ",".join(NAMES)


@pytest.mark.parametrize(
    "name, message",
    [
        ("without_centroid", "module 'geometry' has no attribute 'centroid'"),
        ("without_distance_matrix", "module 'geometry' has no attribute 'distance_matrix'"),
        ("without_rmsd", "module 'geometry' has no attribute 'rmsd'"),
        ("without_atom_contacts", "module 'analysis' has no attribute 'atom_contacts'"),
        # With two missing, the first in check order is named.
        ("without_atom_contacts_and_rmsd", "module 'geometry' has no attribute 'rmsd'"),
        ("without_atom_contacts_and_centroid", "module 'geometry' has no attribute 'centroid'"),
    ],
)
def test_import_fails_naming_the_first_missing_function(name, message):
    assert _import_seam(name) == f"AttributeError: {message}"


# --- what importing starts ------------------------------------------------------------

_STARTUP = """
import os, sys
import trevanix._native as native
print("numpy" in sys.modules, len(os.listdir("/proc/self/task")))
structure = native.read(sys.argv[1])
coordinates = structure.coordinates
print("numpy" in sys.modules, type(coordinates).__module__, coordinates.shape)
"""


def test_import_loads_no_numpy_and_starts_no_thread():
    # NumPy (and the BLAS threads it starts) is loaded by the first array
    # handed out, not by the import.
    done = subprocess.run([sys.executable, "-c", _STARTUP, str(TESTDATA / "1aki.cif")],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    at_import, after_array = done.stdout.splitlines()
    assert at_import == "False 1"
    assert after_array == "True numpy (1079, 3)"
    assert done.stderr == ""


# --- one CPU ---------------------------------------------------------------------------

# The tiled entry: 223 copies of 1aki (240,617 atoms) 80 Angstrom apart, its
# mmCIF and PDB texts above the 16 MiB at which their readers go to the pool
# and above the 65,536 atoms at which the BinaryCIF reader decodes columns
# side by side, so that every parallel path of reading, selecting and
# contacts runs when the CPUs are free.
COPIES = 223
# Our BinaryCIF writer, through the test tool built with the C++ tests.
BCIF_TOOL = (pathlib.Path(__file__).resolve().parents[2] / "build" / "cpp" / "trevanix-bcif" /
             "bcif_round_trip")


def _offsets():
    side = math.ceil(COPIES ** (1 / 3))
    for k in range(COPIES):
        yield k, (80.0 * (k % side), 80.0 * (k // side % side), 80.0 * (k // (side * side)))


def _tiled_cif(path):
    lines = (TESTDATA / "1aki.cif").read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("_atom_site."))
    names = []
    while lines[start + len(names)].startswith("_atom_site."):
        names.append(lines[start + len(names)].split()[0])
    column = {name[len("_atom_site."):]: i for i, name in enumerate(names)}
    # Each row as a template of its id, its copy's chain ids and coordinates.
    rows = []
    for line in lines[start + len(names):]:
        if not line.startswith(("ATOM", "HETATM")):
            break
        fields = line.split()
        xyz = [float(fields[column[axis]]) for axis in ("Cartn_x", "Cartn_y", "Cartn_z")]
        fields[column["id"]] = "{0}"
        for asym in ("label_asym_id", "auth_asym_id"):
            fields[column[asym]] += "{1}"
        for i, axis in enumerate(("Cartn_x", "Cartn_y", "Cartn_z")):
            fields[column[axis]] = "{%d:.3f}" % (i + 2)
        rows.append((" ".join(fields), xyz))
    out = ["data_BIG", "loop_"] + names
    for k, (dx, dy, dz) in _offsets():
        out.extend(template.format(k * len(rows) + i + 1, k, x + dx, y + dy, z + dz)
                   for i, (template, (x, y, z)) in enumerate(rows))
    path.write_text("\n".join(out) + "\n")


def _hybrid36(n):
    # Atom serials past 99,999 in five columns, as PDB files write them.
    if n < 100000:
        return f"{n:5d}"
    n += 10 * 36 ** 4 - 100000
    digits = ""
    while n:
        n, d = divmod(n, 36)
        digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[d] + digits
    return digits


def _tiled_pdb(path):
    rows = [(line[:6] + "{0}" + line[11:21] + "{1}" + line[22:30] + "{2:8.3f}{3:8.3f}{4:8.3f}" +
             line[54:], [float(line[30 + 8 * a:38 + 8 * a]) for a in range(3)])
            for line in (TESTDATA / "1aki.pdb").read_text().splitlines()
            if line.startswith(("ATOM  ", "HETATM"))]
    chains = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    out = []
    for k, (dx, dy, dz) in _offsets():
        chain = chains[k % len(chains)]
        out.extend(template.format(_hybrid36(k * len(rows) + i + 1), chain, x + dx, y + dy, z + dz)
                   for i, (template, (x, y, z)) in enumerate(rows))
        out.append("TER")
    path.write_text("\n".join(out) + "\nEND\n")


_ONE_CPU = """
import sys
import trevanix._native as native
for path in sys.argv[1:]:
    structure = native.read(path)
    counts = [len(structure.atoms)]
    for text in ("within 5 of resname HOH", "around 5 resname HOH",
                 "byres (within 3.5 of resname LYS)"):
        counts.append(len(structure.select(text)))
    counts.append(len(native.analysis.atom_contacts(structure, 5.0)))
    print(path.rsplit(".", 1)[1], *counts)
"""


@pytest.mark.skipif(shutil.which("taskset") is None, reason="needs taskset")
def test_reading_selecting_and_contacts_on_one_cpu_write_nothing_to_stderr(tmp_path):
    # Pinned to one CPU no parallel path may ask the thread library for
    # workers it cannot have: that printed a warning to stderr.
    if not BCIF_TOOL.exists():
        pytest.skip(f"{BCIF_TOOL} not built; run `make build` first")
    cif, pdb, bcif = tmp_path / "big.cif", tmp_path / "big.pdb", tmp_path / "big.bcif"
    _tiled_cif(cif)
    _tiled_pdb(pdb)
    assert cif.stat().st_size >= 16 << 20 and pdb.stat().st_size >= 16 << 20
    written = subprocess.run([str(BCIF_TOOL), str(cif), str(bcif)], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, timeout=600)
    assert written.returncode == 0, written.stderr
    command = [sys.executable, "-c", _ONE_CPU, str(cif), str(pdb), str(bcif)]
    usable = sorted(os.sched_getaffinity(0))
    pinned = subprocess.run(["taskset", "-c", str(usable[0])] + command, capture_output=True,
                            text=True, timeout=600)
    free = subprocess.run(command, capture_output=True, text=True, timeout=600)
    assert pinned.returncode == 0, pinned.stderr
    assert free.returncode == 0, free.stderr
    assert pinned.stderr == ""
    assert free.stderr == ""
    # Two CPUs start the parallel paths with room for one worker beside the
    # calling thread: a path asking for a fixed number of workers is refused.
    runs = [pinned, free]
    if len(usable) >= 2:
        two = subprocess.run(["taskset", "-c", f"{usable[0]},{usable[1]}"] + command,
                             capture_output=True, text=True, timeout=600)
        assert two.returncode == 0, two.stderr
        assert two.stderr == ""
        runs.append(two)
    # The same atoms on one CPU as on all of them, alike in every format, and
    # every copy of the entry alike.
    assert all(run.stdout == pinned.stdout for run in runs)
    counts = {line.split()[0]: line.split()[1:] for line in pinned.stdout.splitlines()}
    assert counts.keys() == {"cif", "pdb", "bcif"}
    assert counts["cif"] == counts["pdb"] == counts["bcif"]
    assert counts["cif"][:2] == [str(1079 * COPIES), str(750 * COPIES)]
