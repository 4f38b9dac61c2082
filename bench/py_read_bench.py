#!/usr/bin/env python3
"""Python read benchmark on one-million-atom mmCIF and PDB files:
trevanix._native.read against gemmi.read_structure and Biotite.

bench/big.cif and bench/big.pdb are made on first use with make-big-cif.py
(--atoms 1000000, --pdb for the second). Every reader reads the file by
path, in a fresh Python process: a warm-up read, then the median of --runs
reads. Ours: trevanix._native.read(path), and bonds, the same followed by
the first request for bonds (a bonded selection): their difference, printed
under each file, is what inferring the bonds the file implies costs (with
the adjacency the selection builds). gemmi: gemmi.read_structure(path).
Biotite: CIFFile.read / PDBFile.read of the path plus get_structure (every
model, every alternate location). Columns: median wall seconds, median CPU
seconds (the machine may be shared), MB/s, million atoms/s, peak RSS of the
process and how much of it the reads added. Bar: ours at least twice as fast
as gemmi on both files.

    python3 bench/py_read_bench.py [--runs 5] [--rounds 3] [files...]

Peers: python3 -m venv bench/.peers && bench/.peers/bin/pip install gemmi biotite
Ours: make install-py (into the checkout's .venv). Run by hand; never in CI.
"""
import argparse
import os
import sys

import read_runs


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    read_runs.add_arguments(ap)
    ap.add_argument("--big-atoms", type=int, default=1_000_000)
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    ours, peers = read_runs.pythons(args)
    files = args.files or [read_runs.big_file("cif", args.big_atoms), read_runs.big_file("pdb", args.big_atoms)]

    readers = [("ours", ours), ("bonds", ours)]
    if peers:
        readers += [("gemmi", peers), ("biotite", peers)]

    print(read_runs.HEADER)
    print("-" * len(read_runs.HEADER))
    verdicts = []
    for path in files:
        label = os.path.basename(path)
        rows = read_runs.measure_all(readers, "path", path, args.runs, args.rounds)
        atoms = next((m["atoms"] for m in rows.values() if m.get("atoms")), None)
        for reader, m in rows.items():
            read_runs.print_row(label, reader, m, atoms)
        read, asked = rows.get("ours", {}), rows.get("bonds", {})
        if "median" in read and "median" in asked:
            cost = asked["median"] - read["median"]
            print(f"{'':<14} inferred bonds (first request, adjacency included): {cost:.4f} s beside "
                  f"a read of {read['median']:.4f} s ({100 * cost / read['median']:.1f} %)")
        gemmi_ratio = None
        for peer, ratio, _ in read_runs.compare(label, rows, want=2.0, bar_peers={"gemmi"}):
            if peer == "gemmi":
                gemmi_ratio = ratio
        if gemmi_ratio is None:
            verdicts.append(f"{label}: no gemmi figure")
        elif gemmi_ratio < 2.0:
            verdicts.append(f"{label}: {gemmi_ratio:.2f}x")
    print()
    print("bar (at least 2x faster than gemmi on every file): "
          + ("met" if not verdicts else "MISSED on " + ", ".join(verdicts)))


if __name__ == "__main__":
    sys.exit(main())
