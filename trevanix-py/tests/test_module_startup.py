import importlib.machinery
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


_GEOMETRIC = """
import sys
import trevanix._native as native
structure = native.read(sys.argv[1])
for text in ("within 5 of resname HOH", "around 5 resname HOH", "byres (within 3.5 of chain A)"):
    print(text, len(structure.select(text)))
print("contacts", len(native.analysis.atom_contacts(structure, 5.0)))
"""


@pytest.mark.skipif(shutil.which("taskset") is None, reason="needs taskset")
def test_geometric_selection_on_one_cpu_writes_nothing_to_stderr():
    # Pinned to one CPU the parallel walk must not ask the thread library
    # for workers it cannot have: that printed a warning to stderr.
    command = [sys.executable, "-c", _GEOMETRIC, str(TESTDATA / "1aki.cif")]
    pinned = subprocess.run(["taskset", "-c", "0"] + command, capture_output=True, text=True,
                            timeout=120)
    free = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert pinned.returncode == 0, pinned.stderr
    assert free.returncode == 0, free.stderr
    assert pinned.stderr == ""
    assert free.stderr == ""
    # The same atoms on one CPU as on all of them.
    assert pinned.stdout == free.stdout
    assert "within 5 of resname HOH 750" in pinned.stdout
