import ctypes
import gc
import threading

import numpy as np
import pytest

import trevanix._native as native
from trevanix_testdata import TESTDATA

STRUCTURE_FILES = sorted(
    p for p in TESTDATA.iterdir() if p.suffix != ".md" and not p.name.endswith(".gz")
)

SELECT = ctypes.CFUNCTYPE(
    ctypes.c_int64, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
    ctypes.c_size_t,
)
ENCODE = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)

PyCapsule_GetPointer = ctypes.pythonapi.PyCapsule_GetPointer
PyCapsule_GetPointer.restype = ctypes.c_void_p
PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
NAME = b"trevanix.StructureSource.v2"


class Record:
    def __init__(self, capsule):
        self.capsule = capsule
        self.ptr = PyCapsule_GetPointer(capsule, NAME)
        assert self.ptr

    def u32(self, offset):
        return ctypes.c_uint32.from_address(self.ptr + offset).value

    def u64(self, offset):
        return ctypes.c_uint64.from_address(self.ptr + offset).value

    def array(self, pointer_offset, count, dtype):
        n = self.u64(count)
        if n == 0:
            return np.zeros(0, dtype=dtype)
        address = self.u64(pointer_offset)
        size = n * np.dtype(dtype).itemsize
        return np.frombuffer((ctypes.c_char * size).from_address(address), dtype=dtype).copy()

    def atoms(self):
        return self.array(32, 40, np.dtype([("element", "<u2"), ("pad", "<u2"), ("residue", "<u4")]))

    def offsets(self):
        return [self.array(48, 56, np.uint32), self.array(64, 72, np.uint32), self.array(80, 88, np.uint32)]

    def bonds(self):
        return self.array(96, 104, np.dtype([("a", "<u4"), ("b", "<u4"), ("aromatic", "u1"), ("zero", "u1", 3)]))

    def select(self, query, buffer, capacity):
        return SELECT(self.u64(112))(self.ptr, query, len(query) if query is not None else 0, buffer, capacity)

    def encode(self, buffer, capacity):
        return ENCODE(self.u64(120))(self.ptr, buffer, capacity)


@pytest.fixture(scope="module")
def aki():
    return native.read(TESTDATA / "1aki.cif")


def test_record_public_part(aki):
    capsule = aki._trevanix_source_v2()
    r = Record(capsule)
    assert r.u32(0) == 2
    assert r.u64(8) == 0
    assert r.u64(24) == len(aki.coordinates)
    assert r.u64(40) == len(aki.atoms)
    assert r.u64(56) == len(aki.residues) + 1
    assert r.u64(72) == len(aki.chains) + 1
    assert r.u64(16) == aki.coordinates.ctypes.data
    first = r.atoms()[0]
    assert (int(first["element"]), int(first["residue"])) == (7, 0)
    residue_starts = r.offsets()[0]
    for i, residue in enumerate(aki.residues):
        assert residue_starts[i] == residue.atoms[0].index
    assert residue_starts[-1] == len(aki.atoms)


def test_bond_count_of_1gbt():
    # The file's 13 links alone, or with the bonds inside its residues that
    # the read infers: the capsule carries whichever the structure holds.
    bare = native.read(TESTDATA / "1GBT.cif", file_bonds_only=True)
    assert Record(bare._trevanix_source_v2()).u64(104) == 13
    s = native.read(TESTDATA / "1GBT.cif")
    assert Record(s._trevanix_source_v2()).u64(104) == 1685
    assert len(s.select("bonded (index 1) and not index 1").indices) > 0


def test_two_capsules_are_separate_and_equal(aki):
    one, two = Record(aki._trevanix_source_v2()), Record(aki._trevanix_source_v2())
    assert one.ptr != two.ptr
    assert one.u64(32) != two.u64(32)
    assert one.atoms().tobytes() == two.atoms().tobytes()
    for a, b in zip(one.offsets(), two.offsets()):
        assert a.tobytes() == b.tobytes()


def test_record_outlives_the_structure():
    s = native.read(TESTDATA / "1aki.cif")
    expected = s.coordinates.copy()
    r = Record(s._trevanix_source_v2())
    del s
    gc.collect()
    rows = r.u64(24)
    view = np.frombuffer((ctypes.c_char * (rows * 12)).from_address(r.u64(16)), dtype=np.float32)
    assert np.array_equal(view.reshape(-1, 3), expected)


def test_select_callback_codes(aki):
    r = Record(aki._trevanix_source_v2())
    n = len(aki.atoms)
    buf = (ctypes.c_uint32 * n)()
    assert r.select(b"all", ctypes.addressof(buf), n) == n
    assert list(buf) == list(range(n))

    small = (ctypes.c_uint32 * (n - 1))(*([7] * (n - 1)))
    assert r.select(b"all", ctypes.addressof(small), n - 1) == -4
    assert set(small) == {7}

    assert r.select(b"all", None, n) == -1
    assert r.select(b"all", None, 0) == -1
    assert r.select(b"\xff", ctypes.addressof(buf), n) == -2
    assert r.select(b"resname", ctypes.addressof(buf), n) == -3
    assert r.select(b"none", ctypes.addressof(buf), 0) == 0
    ca = r.select(b"name CA", ctypes.addressof(buf), n)
    assert ca == 129
    assert all(aki.atoms[i].name == "CA" for i in buf[:ca])


def test_callbacks_run_from_many_threads(aki):
    r = Record(aki._trevanix_source_v2())
    n = len(aki.atoms)
    results = []

    def work():
        buf = (ctypes.c_uint32 * n)()
        got = r.select(b"name CA", ctypes.addressof(buf), n)
        size = r.encode(None, 0)
        results.append((got, list(buf[:got]), size))

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 8
    assert all(res == results[0] for res in results)
    assert results[0][0] == 129 and results[0][2] > 0


def test_encode_callback(aki):
    r = Record(aki._trevanix_source_v2())
    size = r.encode(None, 0)
    assert size > 0
    assert r.encode(None, 5) == size
    assert r.encode(None, 0) == size
    short = (ctypes.c_uint8 * (size - 1))(*([0xAB] * (size - 1)))
    assert r.encode(ctypes.addressof(short), size - 1) == -1
    assert set(short) == {0xAB}
    full = (ctypes.c_uint8 * size)()
    assert r.encode(ctypes.addressof(full), size) == size
    again = native.read(bytes(full), name="structure.bcif")
    assert repr(again) == repr(aki)


def bond_set(record):
    return {(int(b["a"]), int(b["b"])) for b in record.bonds()}


@pytest.mark.parametrize("path", STRUCTURE_FILES, ids=lambda p: p.name)
def test_every_structure_round_trips_through_the_encode_callback(path):
    s = native.read(path)
    r = Record(s._trevanix_source_v2())
    size = r.encode(None, 0)
    assert size > 0, path.name
    buf = (ctypes.c_uint8 * size)()
    assert r.encode(ctypes.addressof(buf), size) == size
    back = native.read(bytes(buf), name="structure.bcif")
    assert repr(back) == repr(s)
    assert [a.name for a in back.atoms] == [a.name for a in s.atoms]
    np.testing.assert_allclose(back.coordinates, s.coordinates, atol=0.0005)
    rb = Record(back._trevanix_source_v2())
    assert rb.atoms().tobytes() == r.atoms().tobytes()
    for a, b in zip(rb.offsets(), r.offsets()):
        assert a.tobytes() == b.tobytes()
    assert bond_set(rb) == bond_set(r)
