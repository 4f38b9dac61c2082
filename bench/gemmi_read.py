"""One timed read by the peer library, in a process of its own.

    gemmi_read.py structure|document FILE.cif

structure: gemmi.read_structure; document: gemmi.cif.read, then
gemmi.make_structure_from_block. Prints {"bytes", "atoms", "seconds"}.
"""
import json
import os
import sys
import time

import gemmi


def main():
    mode, path = sys.argv[1], sys.argv[2]
    start = time.perf_counter()
    if mode == "structure":
        st = gemmi.read_structure(path)
    elif mode == "document":
        doc = gemmi.cif.read(path)
        st = gemmi.make_structure_from_block(doc.sole_block() if len(doc) == 1 else doc[0])
    else:
        raise SystemExit(f"unknown mode {mode}")
    seconds = time.perf_counter() - start
    atoms = sum(1 for model in st for chain in model for residue in chain for _ in residue)
    print(json.dumps({"bytes": os.path.getsize(path), "atoms": atoms, "seconds": seconds}))


if __name__ == "__main__":
    main()
