"""Crafted BinaryCIF and MMTF inputs of about 1 MB: time and peak memory of
each read, each in a process of its own (peak RSS from its resource usage).

    python3 bench/hostile_binary.py [--size 1000000] [--build build/cpp]
                                    [--memory-cap-gb 4.5] [--timeout 120]

Needs the C++ build (make build); compiles bench/hostile_binary_read.cpp
against it. The address space of each read is capped (4.5 GB by default)
so that a runaway read aborts instead of swapping a shared machine; such a
read shows as "abort" with the time it took to get there.
"""
import argparse
import json
import os
import resource
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


# --- MessagePack, the few forms the shapes need ------------------------------

def mp_uint(v):
    if v < 0x80:
        return bytes([v])
    if v < 0x100:
        return b"\xcc" + bytes([v])
    if v < 0x10000:
        return b"\xcd" + struct.pack(">H", v)
    if v < 0x100000000:
        return b"\xce" + struct.pack(">I", v)
    return b"\xcf" + struct.pack(">Q", v)


def mp_u32(v):
    return b"\xce" + struct.pack(">I", v)


def mp_str(s):
    b = s.encode()
    if len(b) < 32:
        return bytes([0xA0 | len(b)]) + b
    return b"\xdb" + struct.pack(">I", len(b)) + b


def mp_bin(b):
    return b"\xc6" + struct.pack(">I", len(b)) + bytes(b)


def mp_arr(n):
    return b"\xdd" + struct.pack(">I", n)


def mp_map(n):
    return b"\xdf" + struct.pack(">I", n)


def le32(*values):
    return b"".join(struct.pack("<i", v) for v in values)


# --- BinaryCIF ---------------------------------------------------------------

def byte_array(t=3):
    return mp_map(2) + mp_str("kind") + mp_str("ByteArray") + mp_str("type") + mp_uint(t)


def run_length(rows):
    return mp_map(3) + mp_str("kind") + mp_str("RunLength") + mp_str("srcType") + mp_uint(3) + \
        mp_str("srcSize") + mp_u32(rows)


def column(name, steps, payload):
    data = mp_map(2) + mp_str("encoding") + mp_arr(len(steps)) + b"".join(steps) + mp_str("data") + mp_bin(payload)
    return mp_map(3) + mp_str("name") + mp_str(name) + mp_str("data") + data + mp_str("mask") + b"\xc0"


def run_column(name, rows, value=1):
    return column(name, [run_length(rows), byte_array()], le32(value, rows))


def run_text_column(name, text, rows):
    step = mp_map(5) + mp_str("kind") + mp_str("StringArray") + mp_str("dataEncoding") + mp_arr(2) + \
        run_length(rows) + byte_array() + mp_str("stringData") + mp_str(text) + mp_str("offsetEncoding") + \
        mp_arr(1) + byte_array() + mp_str("offsets") + mp_bin(le32(0, len(text)))
    return column(name, [step], le32(0, rows))


def run_float_column(name, rows, thousandths):
    fixed = mp_map(3) + mp_str("kind") + mp_str("FixedPoint") + mp_str("factor") + mp_uint(1000) + \
        mp_str("srcType") + mp_uint(32)
    return column(name, [fixed, run_length(rows), byte_array()], le32(thousandths, rows))


def counting_column(name, rows):
    delta = mp_map(3) + mp_str("kind") + mp_str("Delta") + mp_str("origin") + mp_uint(0) + mp_str("srcType") + mp_uint(3)
    return column(name, [delta, run_length(rows), byte_array()], le32(1, rows))


def category(name, rows, columns):
    return mp_map(3) + mp_str("name") + mp_str(name) + mp_str("rowCount") + mp_u32(rows) + mp_str("columns") + \
        mp_arr(len(columns)) + b"".join(columns)


def bcif(categories):
    return mp_map(1) + mp_str("dataBlocks") + mp_arr(1) + mp_map(2) + mp_str("header") + mp_str("HOSTILE") + \
        mp_str("categories") + mp_arr(len(categories)) + b"".join(categories)


def fill(size, make, one):
    """The most copies of `one` that keep make(copies) within size."""
    base = len(make([]))
    n = max(0, (size - base) // len(one))
    return make([one] * n)


def padding(size, others):
    """An unread category bringing bcif(others + padding) to size bytes."""
    bare = len(bcif(others + [category("pdbx_padding", 1, [column("v", [byte_array(4)], b"")])]))
    return category("pdbx_padding", 1, [column("v", [byte_array(4)], bytes(max(0, size - bare)))])


def shape_run_length_columns(size):
    return fill(size, lambda cols: bcif([category("entity", 60000, cols)]), run_column("id", 60000))


def shape_repeated_item(size):
    # 400-row run-length columns under one name: within the value budget at
    # 1 MB, each continuing the one document column.
    return fill(size, lambda cols: bcif([category("exptl", 400, cols)]), run_column("method", 400))


def shape_junk_entries(size):
    def make(junk):
        step = mp_map(3) + mp_str("kind") + mp_str("ByteArray") + mp_str("type") + mp_uint(3) + mp_str("junk") + \
            mp_arr(junk) + b"\x00" * junk
        return bcif([category("entity", 1, [column("id", [step], le32(1))])])
    return make(size - len(make(0)))


def atom_site(rows):
    return category("atom_site", rows, [
        run_text_column("group_PDB", "ATOM", rows),
        counting_column("id", rows),
        run_text_column("type_symbol", "C", rows),
        run_text_column("label_atom_id", "CA", rows),
        run_text_column("label_comp_id", "GLY", rows),
        run_text_column("label_asym_id", "A", rows),
        run_text_column("label_entity_id", "1", rows),
        counting_column("label_seq_id", rows),
        run_float_column("Cartn_x", rows, 1000),
        run_float_column("Cartn_y", rows, 2000),
        run_float_column("Cartn_z", rows, 3000),
        run_float_column("occupancy", rows, 1000),
        run_float_column("B_iso_or_equiv", rows, 20000),
        run_column("pdbx_PDB_model_num", rows, 1),
    ])


def shape_bcif_atoms(size):
    # As many rows as the declared-rows bound of 65,536 + 64 per byte allowed.
    probe = atom_site(70000)
    pad = padding(size, [probe])
    rows = 65536 + 64 * len(bcif([probe, pad]))
    return bcif([atom_site(rows), pad])


def small_atom_site(rows):
    return category("atom_site", rows, [
        run_text_column("label_atom_id", "CA", rows),
        run_text_column("label_comp_id", "GLY", rows),
        counting_column("label_seq_id", rows),
        run_float_column("Cartn_x", rows, 1000),
        run_float_column("Cartn_y", rows, 2000),
        run_float_column("Cartn_z", rows, 3000),
    ])


def shape_bcif_atoms_accepted(size):
    # The most atoms the atom bound (65,536 + 1 per byte) accepts, with the
    # few columns the value budget leaves room for at that count.
    probe = small_atom_site(70000)
    pad = padding(size, [probe])
    rows = 65536 + len(bcif([probe, pad]))
    return bcif([small_atom_site(rows), pad])


# --- MMTF --------------------------------------------------------------------

def mmtf_field(codec, length, param, payload):
    return mp_bin(struct.pack(">iii", codec, length, param) + payload)


def int_run(value, count):
    return mmtf_field(7, count, 0, struct.pack(">ii", value, count))


def float_run(value, count):
    return mmtf_field(9, count, 1000, struct.pack(">ii", value, count))


def mmtf(entries):
    return mp_map(len(entries)) + b"".join(mp_str(k) + v for k, v in entries)


def mmtf_base(atoms, chains_per_model=None):
    group = mp_map(5) + mp_str("formalChargeList") + mp_arr(1) + mp_uint(0) + mp_str("atomNameList") + \
        mp_arr(1) + mp_str("CA") + mp_str("groupName") + mp_str("GLY") + mp_str("singleLetterCode") + \
        mp_str("G") + mp_str("chemCompType") + mp_str("L-PEPTIDE LINKING")
    chain_ids = mmtf_field(5, 1, 4, b"A\x00\x00\x00")
    return [
        ("mmtfVersion", mp_str("1.0")), ("mmtfProducer", mp_str("bench")), ("numBonds", mp_uint(0)),
        ("numAtoms", mp_u32(atoms)), ("numGroups", mp_u32(atoms)), ("numChains", mp_uint(1)),
        ("numModels", mp_uint(1)), ("groupList", mp_arr(1) + group),
        ("xCoordList", float_run(1000, atoms)), ("yCoordList", float_run(2000, atoms)),
        ("zCoordList", float_run(3000, atoms)), ("groupIdList", int_run(1, atoms)),
        ("groupTypeList", int_run(0, atoms)), ("chainIdList", chain_ids),
        ("groupsPerChain", mp_arr(1) + mp_u32(atoms)),
        ("chainsPerModel", chains_per_model if chains_per_model is not None else mp_arr(1) + mp_uint(1)),
    ]


def shape_mmtf_atoms(size):
    probe = mmtf_base(70000) + [("padding", mp_bin(b""))]
    pad = bytes(max(0, size - len(mmtf(probe))))
    rows = 65536 + 64 * (len(mmtf(probe)) + len(pad))
    return mmtf(mmtf_base(rows) + [("padding", mp_bin(pad))])


def shape_mmtf_atoms_accepted(size):
    probe = mmtf_base(70000) + [("padding", mp_bin(b""))]
    pad = bytes(max(0, size - len(mmtf(probe))))
    rows = 65536 + len(mmtf(probe)) + len(pad)
    return mmtf(mmtf_base(rows) + [("padding", mp_bin(pad))])


def shape_mmtf_models_accepted(size):
    # The most empty models the model bound (1,024 + 1 per 32 bytes) accepts,
    # padded to the size.
    models = 1024 + size // 32
    probe = mmtf_base(1, mp_arr(models) + mp_uint(1) + b"\x00" * (models - 1)) + [("padding", mp_bin(b""))]
    pad = bytes(max(0, size - len(mmtf(probe))))
    return mmtf(probe[:-1] + [("padding", mp_bin(pad))])


def shape_mmtf_models(size):
    base = len(mmtf(mmtf_base(1, mp_arr(1) + mp_uint(1))))
    models = size - base + 1
    return mmtf(mmtf_base(1, mp_arr(models) + mp_uint(1) + b"\x00" * (models - 1)))


SHAPES = [
    ("bcif run-length columns", "bcif", shape_run_length_columns),
    ("bcif repeated item name", "bcif", shape_repeated_item),
    ("bcif junk step entries", "bcif", shape_junk_entries),
    ("bcif atoms at row bound", "bcif", shape_bcif_atoms),
    ("mmtf atoms at row bound", "mmtf", shape_mmtf_atoms),
    ("mmtf empty models", "mmtf", shape_mmtf_models),
    # The worst inputs the new bounds still accept.
    ("bcif atoms, accepted", "bcif", shape_bcif_atoms_accepted),
    ("mmtf atoms, accepted", "mmtf", shape_mmtf_atoms_accepted),
    ("mmtf models, accepted", "mmtf", shape_mmtf_models_accepted),
]


def build_driver(build, out):
    libs = ["trevanix-pdb", "trevanix-bcif", "trevanix-cif", "trevanix-core"]
    subprocess.run(["cmake", "--build", build, "--target"] + libs, check=True, stdout=subprocess.DEVNULL)
    includes = []
    for lib in libs:
        includes += ["-I", os.path.join(ROOT, lib, "include")]
    archives = [os.path.join(build, lib, f"lib{lib}.a") for lib in libs]
    subprocess.run(["g++", "-std=c++20", "-O2", "-DNDEBUG", "-o", out, os.path.join(HERE, "hostile_binary_read.cpp")]
                   + includes + archives + ["-ltbb", "-lz", "-lpthread"], check=True)


def run_one(driver, fmt, path, cap_bytes, timeout):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (cap_bytes, cap_bytes))
    start = time.monotonic()
    proc = subprocess.Popen([driver, fmt, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return {"outcome": f"timeout after {timeout} s", "seconds": float(timeout), "peak_mb": float("nan")}
    wall = time.monotonic() - start
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    if proc.returncode != 0:
        return {"outcome": f"abort ({proc.returncode}) {err.decode(errors='replace').strip()[:60]}",
                "seconds": wall, "peak_mb": peak}
    r = json.loads(out)
    r["peak_mb"] = peak
    return r


def run_isolated(driver, fmt, path, cap_bytes, timeout):
    """run_one in a fresh Python process, so RUSAGE_CHILDREN holds one read."""
    code = ("import json, sys; sys.path.insert(0, %r); import hostile_binary as h; "
            "print(json.dumps(h.run_one(*json.loads(sys.argv[1]))))" % HERE)
    out = subprocess.run([sys.executable, "-c", code, json.dumps([driver, fmt, path, cap_bytes, timeout])],
                         check=True, stdout=subprocess.PIPE).stdout
    return json.loads(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size", type=int, default=1_000_000)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "cpp"))
    ap.add_argument("--memory-cap-gb", type=float, default=4.5)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--only", default="", help="run only shapes whose name contains this text")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        driver = os.path.join(tmp, "hostile_binary_read")
        build_driver(args.build, driver)
        print(f"{'shape':<26} {'bytes':>9} {'seconds':>8} {'peak MB':>8}  outcome")
        for name, fmt, make in SHAPES:
            if args.only not in name:
                continue
            path = os.path.join(tmp, name.replace(" ", "_"))
            data = make(args.size)
            with open(path, "wb") as f:
                f.write(data)
            r = run_isolated(driver, fmt, path, int(args.memory_cap_gb * (1 << 30)), args.timeout)
            print(f"{name:<26} {len(data):>9} {r['seconds']:>8.3f} {r['peak_mb']:>8.1f}  {r['outcome']}")


if __name__ == "__main__":
    main()
