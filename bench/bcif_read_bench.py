#!/usr/bin/env python3
"""BinaryCIF read benchmark: trevanix._native.read against Biotite and gemmi.

Inputs: every BinaryCIF file of the test data (1gbt.bcif.gz gunzipped first,
since no reader here takes compressed input) and a one-million-atom file:
bench/big.cif (made with make-big-cif.py) written as BinaryCIF by our writer
(the C++ tool bcif_round_trip, built with the C++ tests).

Every reader reads from bytes in memory, in a process of its own (so peak RSS
is its own): a warm-up read, then --runs timed reads; --rounds such processes per
reader, the readers taking turns, and the median over all their reads. Ours:
trevanix._native.read(bytes, name=...). Biotite: BinaryCIFFile.read of a
BytesIO plus get_structure of every model (a stack, or model by model when
models differ in size). gemmi: when the installed release reads BinaryCIF,
else the table says it does not. Columns: median wall seconds, median CPU
seconds (the machine may be shared), MB/s, million atoms/s (all models), peak
RSS of the process and how much of it the reads added. Bar: ours faster than
every peer on every input.

    python3 bench/bcif_read_bench.py [--runs 5] [--rounds 3] [--build build/cpp] [files...]

Peers: python3 -m venv bench/.peers && bench/.peers/bin/pip install gemmi biotite
Ours: make install-py (into the checkout's .venv). Run by hand; never in CI.
"""
import argparse
import gzip
import os
import subprocess
import sys
import tempfile

import read_runs


def big_bcif(build, atoms):
    path = os.path.join(read_runs.HERE, "big.bcif")
    if os.path.exists(path):
        return path
    cif = read_runs.big_file("cif", atoms)
    tool = os.path.join(build, "trevanix-bcif", "bcif_round_trip")
    if not os.path.exists(tool):
        raise SystemExit(f"{tool} is missing: make build (it is built with the C++ tests)")
    with open(os.devnull, "w") as sink:
        subprocess.run([tool, cif, path], check=True, stdout=sink)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    read_runs.add_arguments(ap)
    ap.add_argument("--build", default=os.path.join(read_runs.ROOT, "build", "cpp"))
    ap.add_argument("--big-atoms", type=int, default=1_000_000)
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    ours, peers = read_runs.pythons(args)

    scratch = tempfile.TemporaryDirectory()
    files = args.files
    if not files:
        testdata = os.path.join(read_runs.shared_dir(), "testdata")
        files = sorted(os.path.join(testdata, f) for f in os.listdir(testdata)
                       if f.endswith((".bcif", ".bcif.gz")))
        files.append(big_bcif(args.build, args.big_atoms))
    inputs = []
    for path in files:
        if path.endswith(".gz"):
            plain = os.path.join(scratch.name, os.path.basename(path)[:-3])
            with gzip.open(path, "rb") as src, open(plain, "wb") as dst:
                dst.write(src.read())
            inputs.append((os.path.basename(path), plain))
        else:
            inputs.append((os.path.basename(path), path))

    readers = [("ours", ours)]
    if peers:
        readers += [("biotite", peers), ("gemmi", peers)]

    print(read_runs.HEADER)
    print("-" * len(read_runs.HEADER))
    missed = []
    for label, path in inputs:
        rows = read_runs.measure_all(readers, "bytes", path, args.runs, args.rounds,
                                     name=os.path.basename(path))
        atoms = next((m["atoms"] for m in rows.values() if m.get("atoms")), None)
        for reader, m in rows.items():
            read_runs.print_row(label, reader, m, atoms)
        for peer, ratio, met in read_runs.compare(label, rows, want=1.0):
            if not met:
                missed.append(f"{label} against {peer} ({ratio:.2f}x)")
        if "median" not in rows["ours"]:
            missed.append(f"{label}: our read failed")
    print()
    print("bar (faster than every peer that reads BinaryCIF, on every input): "
          + ("met" if not missed else "MISSED on " + ", ".join(missed)))


if __name__ == "__main__":
    sys.exit(main())
