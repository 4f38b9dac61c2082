import os
import shutil
import threading

import numpy as np
import pytest

import trevanix._native as native
from trevanix_testdata import TESTDATA

STRUCTURE_FILES = sorted(
    p for p in TESTDATA.iterdir() if p.suffix != ".md" and not p.name.endswith(".gz")
)


def message(excinfo):
    return excinfo.value.args[0]


def test_text_signatures_are_the_only_docs():
    assert native.read.__text_signature__ == "(source, *, name=None, file_bonds_only=False)"
    assert native.read.__doc__ is None
    assert native.Reader.__text_signature__ == "(data, *, name=None)"
    assert native.Reader.read.__text_signature__ == "($self)"


def test_module_lists_its_names_in_order():
    # The whole list is checked with the module's start-up; here only where
    # the reading entries sit in it.
    assert native.__all__[12:14] == ["Reader", "read"]
    assert not hasattr(native, "SnapshotOwner")


@pytest.mark.parametrize(
    "content, file_name, expected",
    [
        (b"\x1f\x8b", "x.pdb", "error[TREVANIX-E1901]: input is compressed with a container this build does not include"),
        (b"\x1f\x8b\x08\x00rest", "x.cif", "error[TREVANIX-E1901]: input is compressed with a container this build does not include"),
        (b"\x28\xb5\x2f\xfd", "x.cif", "error[TREVANIX-E1901]: input is compressed with a container this build does not include"),
        (b"\x28\xb5\x2f", "x.bin", "error[TREVANIX-E1001]: format could not be determined"),
        (b"", "x.dat", "error[TREVANIX-E1001]: format could not be determined"),
        (b"hello", "README", "error[TREVANIX-E1001]: format could not be determined"),
    ],
)
def test_path_failures(tmp_path, content, file_name, expected):
    path = tmp_path / file_name
    path.write_bytes(content)
    with pytest.raises(ValueError) as excinfo:
        native.read(str(path), name="x.pdb")
    assert message(excinfo) == expected
    assert len(excinfo.value.args) == 1


def test_empty_pdb_file_gets_the_pdb_readers_verdict(tmp_path):
    path = tmp_path / "x.pdb"
    path.write_bytes(b"")
    with pytest.raises(ValueError) as from_path:
        native.read(path)
    with pytest.raises(ValueError) as from_bytes:
        native.read(b"", name="x.pdb")
    # The PDB reader's own finding, not the detection failure.
    assert message(from_path) != "error[TREVANIX-E1001]: format could not be determined"
    assert message(from_path) == "error[TREVANIX-E1001]: the file contains no coordinate records"
    assert message(from_path) == message(from_bytes)


def test_gzip_testdata_file_is_refused_by_path_and_as_content():
    path = TESTDATA / "1gbt.bcif.gz"
    compressed = (
        "error[TREVANIX-E1901]: input is compressed with a container this build does not include"
    )
    with pytest.raises(ValueError) as excinfo:
        native.read(str(path))
    assert message(excinfo) == compressed
    with pytest.raises(ValueError) as as_bytes:
        native.read(path.read_bytes(), name=path.name)
    assert message(as_bytes) == compressed


def test_missing_path():
    with pytest.raises(ValueError) as excinfo:
        native.read("/nonexistent/dir/x.cif")
    assert message(excinfo) == "error[TREVANIX-E1901]: input could not be opened"


def test_empty_bytes_and_content_that_looks_like_a_path():
    for source in (b"", b"x.cif", bytearray(b"x.cif")):
        with pytest.raises(ValueError) as excinfo:
            native.read(source)
        assert message(excinfo) == "error[TREVANIX-E1001]: format could not be determined"


def test_unknown_content_with_a_known_name_reads_that_format_only_for_bytes(tmp_path):
    path = tmp_path / "x.dat"
    path.write_bytes(b"")
    with pytest.raises(ValueError) as excinfo:
        native.read(path, name="x.pdb")
    assert message(excinfo) == "error[TREVANIX-E1001]: format could not be determined"


def test_fifo_fed_gzip_magic_has_no_size(tmp_path):
    fifo = tmp_path / "pipe.cif"
    os.mkfifo(fifo)

    def feed():
        with open(fifo, "wb") as f:
            f.write(b"\x1f\x8b\x08\x00")

    writer = threading.Thread(target=feed)
    writer.start()
    try:
        with pytest.raises(ValueError) as excinfo:
            native.read(str(fifo))
    finally:
        writer.join()
    assert message(excinfo) == "error[TREVANIX-E1901]: compressed input size could not be determined"


def test_three_findings_show_the_first_and_count_the_rest():
    bad = b"ATOM      1  N   ALA A   1      xx.104  13.207   2.100  1.00  0.00           N\n"
    with pytest.raises(ValueError) as excinfo:
        native.read(bad * 3)
    assert message(excinfo) == (
        "error[TREVANIX-E1202]: a coordinate could not be read (and 2 more)"
    )
    with pytest.raises(ValueError) as one:
        native.read(bad)
    assert message(one) == "error[TREVANIX-E1202]: a coordinate could not be read"


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: native.read(5), "source"),
        (lambda: native.read(5, name=5), "name"),
        (lambda: native.read(b"x", name=5), "name"),
        (lambda: native.Reader("t"), "data"),
        (lambda: native.Reader(b"x", name=b"x.cif"), "name"),
    ],
)
def test_argument_errors_name_the_argument(call, argument):
    with pytest.raises(TypeError) as excinfo:
        call()
    assert f"'{argument}'" in str(excinfo.value)


def test_path_like_giving_bytes_is_refused():
    class BytesPath:
        def __fspath__(self):
            return bytes(TESTDATA / "1aki.cif")

    with pytest.raises(TypeError):
        native.read(BytesPath())


def test_reader_copies_a_bytearray_and_references_bytes():
    data = bytearray((TESTDATA / "1aki.pdb").read_bytes())
    reader = native.Reader(data, name="1aki.pdb")
    before = repr(reader.read())
    data[:] = b"garbage"
    assert repr(reader.read()) == before
    assert reader.read() is not reader.read()
    assert native.Reader(b"").byte_length == 0
    assert native.Reader(b"abc").byte_length == 3


def structure_signature(s):
    names = [a.name for a in s.atoms]
    return repr(s), names, s.coordinates.copy()


def assert_same_structure(got, expected):
    got, expected = structure_signature(got), structure_signature(expected)
    assert got[0] == expected[0]
    assert got[1] == expected[1]
    assert got[2].tobytes() == expected[2].tobytes()


@pytest.mark.parametrize("path", STRUCTURE_FILES, ids=lambda p: p.name)
def test_every_file_reads_the_same_by_path_pathlike_and_bytes(path):
    by_str = native.read(str(path))
    by_path = native.read(path)
    by_bytes = native.read(path.read_bytes(), name=path.name)
    for other in (by_path, by_bytes):
        assert_same_structure(other, by_str)


def test_readme_is_not_a_structure():
    with pytest.raises(ValueError) as excinfo:
        native.read(TESTDATA / "README.md")
    assert message(excinfo) == "error[TREVANIX-E1001]: format could not be determined"


def test_directory_path_gives_no_name_and_fails_to_read(tmp_path):
    with pytest.raises(ValueError) as excinfo:
        native.read(str(tmp_path) + "/..")
    assert message(excinfo).startswith("error[TREVANIX-E1901]")


def test_read_releases_the_interpreter_lock(tmp_path):
    big = tmp_path / "big.pdb"
    line = (
        "ATOM  {:5d}  CA  ALA A{:4d}      11.104  13.207   2.100  1.00  0.00           C\n"
    )
    with open(big, "w") as f:
        for i in range(1_000_000):
            f.write(line.format(i % 100000, (i // 10) % 10000))
    data = big.read_bytes()
    for source in (str(big), data):
        count = 0
        stop = threading.Event()

        def counter():
            nonlocal count
            while not stop.is_set():
                count += 1

        thread = threading.Thread(target=counter)
        thread.start()
        try:
            before = count
            native.read(source)
            during = count - before
        finally:
            stop.set()
            thread.join()
        assert during > 0


def _crlf_without_final_feed(text):
    return text.replace(b"\n", b"\r\n").rstrip(b"\r\n")


def _models_that_differ(text):
    atoms = [line for line in text.splitlines(keepends=True) if line.startswith((b"ATOM", b"HETATM"))]
    return (b"MODEL        1\n" + b"".join(atoms) + b"ENDMDL\nMODEL        2\n"
            + b"".join(atoms[:-1]) + b"ENDMDL\nCONECT    1    2\nEND\n")


@pytest.mark.parametrize(
    "case, name, make",
    [
        ("crlf", "big.pdb", _crlf_without_final_feed),
        ("ragged", "big.pdb", _models_that_differ),
        ("long first line", "big.pdb", lambda text: b"REMARK " + b"x" * 70000 + b"\n" + text),
        ("pqr", "big.pqr", None),
    ],
)
def test_large_pdb_family_files_read_the_same_by_path_and_bytes(tmp_path, case, name, make):
    # Files past the first 64 KB are read from the path in pieces; the bytes
    # are read whole.
    source = "adk_open.pqr" if name.endswith(".pqr") else "1aki.pdb"
    text = (TESTDATA / source).read_bytes()
    if make is not None:
        text = make(text)
    assert len(text) > 64 * 1024
    path = tmp_path / name
    path.write_bytes(text)
    by_path = native.read(str(path))
    by_bytes = native.read(text, name=name)
    assert_same_structure(by_path, by_bytes)
    assert len(by_path.models) == (2 if case == "ragged" else len(by_bytes.models))


def test_large_pdb_file_with_invalid_text_late_fails_alike_by_path_and_bytes(tmp_path):
    text = (TESTDATA / "1aki.pdb").read_bytes()
    text = text[:-200] + b"\xc3(" + text[-200:]
    path = tmp_path / "late.pdb"
    path.write_bytes(text)
    with pytest.raises(ValueError) as by_path:
        native.read(str(path))
    with pytest.raises(ValueError) as by_bytes:
        native.read(text, name="late.pdb")
    assert message(by_path) == message(by_bytes)
    assert "TREVANIX-E1201" in message(by_path)


def _tiled_cif(tail):
    # 1aki's atom rows repeated as chains of their own, moved apart, until
    # the text passes 16 MB: a byte out of place anywhere breaks a row, a
    # chain or a coordinate.
    text = (TESTDATA / "1aki.cif").read_bytes()
    lines = text.splitlines(keepends=True)
    rows = [i for i, line in enumerate(lines) if line.startswith((b"ATOM", b"HETATM"))]
    head, atoms, rest = lines[: rows[0]], lines[rows[0] : rows[-1] + 1], lines[rows[-1] + 1 :]
    fields = [line.split() for line in atoms]
    out = list(head)
    serial = 0
    copy = 0
    size = sum(map(len, head)) + sum(map(len, rest))
    while size < (17 << 20):
        for f in fields:
            serial += 1
            row = list(f)
            row[1] = b"%d" % serial
            # The first copy keeps chain A, which struct_conn names.
            if copy:
                row[6] = row[18] = b"C%d" % copy
            row[10] = b"%.3f" % (float(f[10]) + 50.0 * copy)
            line = b" ".join(row) + b"\n"
            out.append(line)
            size += len(line)
        copy += 1
    return b"".join(out + rest) + tail


@pytest.mark.parametrize(
    "case, tail",
    [("valid", b"# the end\n"), ("invalid text in the last bytes", b"# \xc3(\n")],
)
def test_large_mmcif_files_read_the_same_by_path_and_bytes(tmp_path, case, tail):
    # Files of 16 MB and more are read from the path in blocks on the pool.
    text = _tiled_cif(tail)
    assert len(text) > 16 << 20 and len(text) % (4 << 20) != 0
    path = tmp_path / "spread.cif"
    path.write_bytes(text)
    if case == "valid":
        by_path = native.read(str(path))
        by_bytes = native.read(text, name="spread.cif")
        assert_same_structure(by_path, by_bytes)
        assert len(by_path.atoms) > 180_000
        return
    with pytest.raises(ValueError) as by_path:
        native.read(str(path))
    with pytest.raises(ValueError) as by_bytes:
        native.read(text, name="spread.cif")
    assert message(by_path) == message(by_bytes)
    assert "TREVANIX-E1201" in message(by_path)


def test_large_mmcif_fed_through_a_fifo_reads_as_its_bytes(tmp_path):
    # A pipe has no size: the buffer starts small and doubles past the size
    # where it becomes a mapping of its own, moving what it holds each time.
    text = _tiled_cif(b"# the end\n")
    fifo = tmp_path / "pipe.cif"
    os.mkfifo(fifo)

    def feed():
        with open(fifo, "wb") as f:
            f.write(text)

    writer = threading.Thread(target=feed)
    writer.start()
    try:
        by_fifo = native.read(str(fifo))
    finally:
        writer.join()
    by_bytes = native.read(text, name="pipe.cif")
    assert_same_structure(by_fifo, by_bytes)
    assert len(by_fifo.atoms) > 180_000
