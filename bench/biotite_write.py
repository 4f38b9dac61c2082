"""Timed BinaryCIF writes by the peer library, in a process of its own.

    biotite_write.py FILE.cif REPEATS

Reads FILE.cif into an AtomArray (not timed), then times REPEATS writes with
the default writer: set_structure into a fresh BinaryCIFFile, then write to
memory. Prints {"atoms", "bytes", "seconds": [...]}.
"""
import io
import json
import sys
import time

import biotite.structure.io.pdbx as pdbx


def main():
    path, repeats = sys.argv[1], int(sys.argv[2])
    atoms = pdbx.get_structure(pdbx.CIFFile.read(path), model=1)
    seconds = []
    size = 0
    for _ in range(repeats):
        start = time.perf_counter()
        out = pdbx.BinaryCIFFile()
        pdbx.set_structure(out, atoms)
        buffer = io.BytesIO()
        out.write(buffer)
        seconds.append(time.perf_counter() - start)
        size = buffer.getbuffer().nbytes
    print(json.dumps({"atoms": len(atoms), "bytes": size, "seconds": seconds}))


if __name__ == "__main__":
    main()
