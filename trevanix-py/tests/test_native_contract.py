"""What the classes of trevanix._native promise beside their data: none but
Reader can be made from Python, objects compare and hash by identity, a
Reader keeps bytes by reference, and the capsule's callbacks answer every
code from many threads at once."""

import ctypes
import sys
import threading
import time

import pytest

import trevanix._native as native
from trevanix_testdata import TESTDATA


CLASSES = [
    "Structure", "Atom", "Atoms", "Residue", "Residues", "Chain", "Chains", "Model", "Models",
]


@pytest.fixture(scope="module")
def aki():
    return native.read(TESTDATA / "1aki.cif")


@pytest.mark.parametrize("name", CLASSES)
def test_library_classes_cannot_be_made_from_python(name):
    cls = getattr(native, name)
    with pytest.raises(TypeError):
        cls()
    assert cls.__doc__ is None
    assert cls.__module__ == "trevanix._native"


def test_reader_is_the_one_callable_class():
    reader = native.Reader(b"")
    assert type(reader) is native.Reader
    assert native.Reader.read.__doc__ is None


def every_kind_of_object(s):
    return [
        s, s.atoms, s.atoms[0], s.residues, s.residues[0], s.chains, s.chains[0],
        s.models, s.models[0], native.Reader(b"x"),
    ]


def test_objects_compare_and_hash_by_identity(aki):
    for obj in every_kind_of_object(aki):
        cls = type(obj)
        assert cls.__eq__ is object.__eq__, cls.__name__
        assert cls.__hash__ is object.__hash__, cls.__name__
        assert obj == obj
        assert hash(obj) == object.__hash__(obj)
        with pytest.raises(TypeError):
            obj < obj
    # Each access builds a new object, so two views of one atom differ.
    assert aki.atoms[5] != aki.atoms[5]
    assert aki.chains["A"] != aki.chains["A"]


def test_reader_keeps_bytes_by_reference_and_copies_a_bytearray():
    data = (TESTDATA / "1aki.pdb").read_bytes()
    before = sys.getrefcount(data)
    reader = native.Reader(data, name="1aki.pdb")
    assert sys.getrefcount(data) == before + 1
    del reader
    assert sys.getrefcount(data) == before

    mutable = bytearray(data)
    before = sys.getrefcount(mutable)
    reader = native.Reader(mutable, name="1aki.pdb")
    assert sys.getrefcount(mutable) == before
    assert reader.byte_length == len(data)


def test_gzip_bytes_named_binary_cif_are_refused_as_compressed():
    data = (TESTDATA / "1gbt.bcif.gz").read_bytes()
    # Recognised by the first bytes, not handed to the BinaryCIF reader.
    for call in (lambda: native.read(data, name="1gbt.bcif.gz"),
                 lambda: native.Reader(data, name="x.bcif").read(),
                 lambda: native.read(data)):
        with pytest.raises(ValueError) as excinfo:
            call()
        assert excinfo.value.args[0] == (
            "error[TREVANIX-E1901]: input is compressed with a container this build does not include"
        )


SELECT = ctypes.CFUNCTYPE(
    ctypes.c_int64, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
    ctypes.c_size_t,
)
ENCODE = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
PyCapsule_GetPointer = ctypes.pythonapi.PyCapsule_GetPointer
PyCapsule_GetPointer.restype = ctypes.c_void_p
PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def test_every_callback_code_from_eight_threads_at_once(aki):
    capsule = aki._trevanix_source_v2()
    record = PyCapsule_GetPointer(capsule, b"trevanix.StructureSource.v2")
    select_fn = SELECT(ctypes.c_uint64.from_address(record + 112).value)
    encode_fn = ENCODE(ctypes.c_uint64.from_address(record + 120).value)
    n = len(aki.atoms)
    ca = [a.index for a in aki.atoms if a.name == "CA"]
    assert len(ca) == 129

    def select(query, buffer, capacity):
        return select_fn(record, query, len(query), buffer, capacity)

    def one_thread():
        out = {}
        full = (ctypes.c_uint32 * n)()
        short = (ctypes.c_uint32 * (n - 1))(*([7] * (n - 1)))
        out["all"] = (select(b"all", ctypes.addressof(full), n), list(full))
        out["short"] = (select(b"all", ctypes.addressof(short), n - 1), set(short))
        out["null"] = select(b"all", None, n)
        out["null empty"] = select(b"all", None, 0)
        out["not utf-8"] = select(b"\xff", ctypes.addressof(full), n)
        out["no values"] = select(b"resname", ctypes.addressof(full), n)
        out["none"] = select(b"none", ctypes.addressof(full), 0)
        got = select(b"name CA", ctypes.addressof(full), n)
        out["name CA"] = (got, list(full[:got]))
        size = encode_fn(record, None, 0)
        out["sizes"] = (size, encode_fn(record, None, 5))
        small = (ctypes.c_uint8 * (size - 1))(*([0xAB] * (size - 1)))
        out["encode short"] = (encode_fn(record, ctypes.addressof(small), size - 1), set(small))
        return out

    barrier = threading.Barrier(8)
    results = [None] * 8

    def run(i):
        barrier.wait()
        results[i] = one_thread()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    size = results[0]["sizes"][0]
    assert size > 0
    expected = {
        "all": (n, list(range(n))),
        "short": (-4, {7}),
        "null": -1,
        "null empty": -1,
        "not utf-8": -2,
        "no values": -3,
        "none": 0,
        "name CA": (129, ca),
        "sizes": (size, size),
        "encode short": (-1, {0xAB}),
    }
    for got in results:
        assert got == expected


def test_other_threads_run_through_the_whole_read(tmp_path):
    # A million atoms: long enough that the read's middle half is measurable.
    line = "ATOM  {:5d}  CA  ALA A{:4d}      11.104  13.207   2.100  1.00  0.00           C\n"
    block = "".join(line.format(i, i // 10) for i in range(10_000)).encode()
    data = block * 100
    path = tmp_path / "big.pdb"
    path.write_bytes(data)
    for source in (str(path), data):
        stamps = []
        stop = threading.Event()

        def counter():
            count = 0
            while not stop.is_set():
                count += 1
                if count % 1000 == 0:
                    stamps.append(time.perf_counter())

        thread = threading.Thread(target=counter)
        thread.start()
        try:
            start = time.perf_counter()
            s = native.read(source)
            end = time.perf_counter()
        finally:
            stop.set()
            thread.join()
        assert len(s.atoms) == 1_000_000
        # Progress in the middle of the read, not only at its edges where the
        # interpreter may switch threads anyway.
        quarter = (end - start) / 4
        middle = [t for t in stamps if start + quarter < t < end - quarter]
        assert middle, type(source).__name__
